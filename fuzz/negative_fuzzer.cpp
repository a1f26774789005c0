// The film negative converter, one object per input: frame size, depth,
// region and pixels come from the input (a few bytes describe frames of up
// to 50 000 pixels, rows up to 8448 pixels wide, so that they reach the
// kernels' 128-pixel segments and fill their counters), and the
// kernels' form (plain, SSE2, AVX2, AVX-512, as the machine has them).
//
// The frame's rows go first through the per-pixel kernels in every form the
// machine has (histograms, selected histograms under a level window from
// the input, tables applied), each of which must equal its plain reference
// exactly; when the input asks, the tables also on the frame repeated to
// 200 000 pixels, where they go through tables of byte pairs. Then a
// sequence of calls (measurement pass, analysis, preview and final tables,
// caller tables, exposure tables, conversion of the frame, of its file and
// of a file of the input's bytes) in the order the input gives, in the input's form. Exposure
// tables are held in buffers of exactly their count, so that a read past it is seen. The target
// works in its scratch folder (the converter writes "out.tif" where it runs): give it absolute
// corpus paths, as fuzz/run.sh does.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_helpers.h"
#include "negative/CNegative.h"
#include "negative/NegativeKernels.h"
#include "support/CTiff.h"
#include "support/CpuFeatures.h"

namespace {

namespace nk = negative_kernels;

struct Frame {
  int32_t width, height, bits;
  int32_t x, y, regionWidth, regionHeight;
  std::vector<uint8_t> pixels;  // width * height * 3 samples of `bits`
  SimdForm form;
  int lo[3], hi[3], hole;  // the selection window of the kernel check
};

Frame ReadFrame(fuzz::Input& in) {
  Frame f;
  // The analysis needs 200 pixels inside the region's margins; rows of 128
  // pixels and more take the histogram's segment path, and rows of 63
  // segments (8064 pixels) at one level fill its byte counters: up to 8448
  // pixels wide, 96 rows high, 50 000 pixels in all.
  fuzz::Frame pixels = fuzz::ReadFrame(in, 8448, 96, 50000, [&](const fuzz::Frame& size) {
    const int32_t w = int32_t(size.width), h = int32_t(size.height);
    f.x = in.Range(-4, w + 4);
    f.y = in.Range(-4, h + 4);
    f.regionWidth = in.Range(-4, w + 4);
    f.regionHeight = in.Range(-4, h + 4);
    const std::vector<SimdForm> forms = CpuFeatures::Available();
    f.form = forms[in.U8() % forms.size()];
    for (int c = 0; c < 3; ++c) f.lo[c] = in.U8();
    for (int c = 0; c < 3; ++c) f.hi[c] = in.U8();
    f.hole = in.U8();
  });
  f.width = int32_t(pixels.width);
  f.height = int32_t(pixels.height);
  f.bits = pixels.bits;
  f.pixels = std::move(pixels.pixels);
  return f;
}

// The frame's rows, or the region's part of them when it lies inside, as
// the kernels take them: for 16-bit samples the high bytes.
nk::PixelRun RunOf(const Frame& f, bool region) {
  const size_t lane = f.bits == 16 ? 2 : 1, step = 3 * lane;
  const size_t stride = size_t(f.width) * step;
  nk::PixelRun run{
      f.pixels.data() + (lane - 1), size_t(f.width), lane, step, size_t(f.height), stride};
  if (region && f.x >= 0 && f.y >= 0 && f.regionWidth > 0 && f.regionHeight > 0 &&
      f.x + f.regionWidth <= f.width && f.y + f.regionHeight <= f.height) {
    run.p += size_t(f.y) * stride + size_t(f.x) * step;
    run.count = size_t(f.regionWidth);
    run.rows = size_t(f.regionHeight);
  }
  return run;
}

// Every form of the per-pixel kernels gives its plain reference's result.
void CompareKernels(const Frame& f) {
  if (f.width == 0 || f.height == 0) return;
  bool sel[3][256];
  uint8_t table[3][256];
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 256; ++v) {
      sel[c][v] = v >= f.lo[c] && v <= f.hi[c] && (f.hole == 0 || v % (f.hole % 16 + 2) != 0);
      table[c][v] = uint8_t(v * (2 * c + 3) + f.hole);
    }
  for (const bool region : {false, true}) {
    const nk::PixelRun run = RunOf(f, region);
    uint32_t want[3][256] = {}, wantSel[3][256] = {};
    nk::HistogramReference(run, want);
    const uint32_t wantCount = nk::SelectHistogramReference(run, sel, wantSel);
    std::vector<uint8_t> wantApplied;
    if (f.bits == 8) {
      wantApplied = f.pixels;
      nk::ApplyTablesReference(wantApplied.data() + (run.p - f.pixels.data()), run.count, table,
                               run.rows, run.stride);
    }
    for (const SimdForm form : CpuFeatures::Available()) {
      CpuFeatures::Force(form);
      uint32_t got[3][256] = {}, gotSel[3][256] = {};
      nk::Histogram(run, got);
      const uint32_t gotCount = nk::SelectHistogram(run, sel, gotSel);
      if (std::memcmp(got, want, sizeof got) != 0 || gotCount != wantCount ||
          std::memcmp(gotSel, wantSel, sizeof gotSel) != 0)
        __builtin_trap();
      if (f.bits == 8) {
        std::vector<uint8_t> applied = f.pixels;
        nk::ApplyTables(applied.data() + (run.p - f.pixels.data()), run.count, table, run.rows,
                        run.stride);
        if (applied != wantApplied) __builtin_trap();
      }
    }
  }
  // A frame of 200 000 pixels and more converts through tables of byte
  // pairs: the frame repeated that far, when the input asks for it.
  if (f.bits == 8 && (f.hole & 0x80) != 0) {
    std::vector<uint8_t> many;
    while (many.size() < 3 * size_t(200000))
      many.insert(many.end(), f.pixels.begin(), f.pixels.end());
    std::vector<uint8_t> want = many;
    const size_t rows = many.size() / (3 * size_t(f.width));
    nk::ApplyTablesReference(want.data(), size_t(f.width), table, rows, 3 * size_t(f.width));
    nk::ApplyTables(many.data(), size_t(f.width), table, rows, 3 * size_t(f.width));
    if (many != want) __builtin_trap();
  }
  CpuFeatures::Force(f.form);
}

// The image a file conversion reads: the frame's pixels as a TIFF of its size.
std::string WriteFrame(const Frame& f) {
  std::string path = fuzz::ScratchDir() + "/frame.tif";
  KS_Tiff::CTiff t;
  if (f.width == 0 || f.height == 0) return path;
  if (t.SetFormat(f.width, f.height, 300, 3, f.bits) != 1) return path;
  const int32_t rowBytes = f.width * 3 * (f.bits / 8);
  for (int32_t y = 0; y < f.height; ++y)
    t.PutRow8(f.pixels.data() + size_t(y) * rowBytes, y, rowBytes);
  t.Write(path.c_str());
  return path;
}

class Session {
 public:
  Session(fuzz::Input& in, Frame frame) : in_(in), f_(std::move(frame)) {}

  void Run() {
    CompareKernels(f_);
    const std::string file = WriteFrame(f_);
    for (int step = 0; step < 16 && in_.Left() > 0; ++step) {
      const uint8_t op = in_.U8();
      // The top values: the analysis again on the frame held, and a file
      // of the input's bytes converted (kept apart so that the older
      // inputs keep their meaning).
      if (op >= 248) {
        ConvertFile(fuzz::WriteScratch("given.tif", in_.Bytes(size_t(in_.Range(0, 4096)))));
        continue;
      }
      if (op >= 240) {
        const int32_t r = n_.Analyse();
        if (r != 1 && r != -1) __builtin_trap();
        continue;
      }
      switch (op % 9) {
        case 0:
          Analyse(0);
          break;
        case 1:
          Analyse(1);
          break;
        case 2:
          Tables(false);
          break;
        case 3:
          Tables(true);
          break;
        case 4:
          ConvertFrame();
          break;
        case 5:
          CallerTables();
          break;
        case 6:
          ExposureTables();
          break;
        case 7:
          Adjust();
          break;
        default:
          ConvertFile(file);
          break;
      }
    }
  }

 private:
  void Analyse(int32_t mode) {
    const int32_t r = n_.Input(f_.pixels.data(), f_.width, f_.height, f_.x, f_.y, f_.regionWidth,
                               f_.regionHeight, 3, f_.bits, mode);
    if (r != 1 && r != -1) __builtin_trap();
    if ((f_.width == 0 || f_.height == 0) && r != -1) __builtin_trap();
  }

  void Tables(bool final) {
    const int32_t bits = in_.U8() & 1 ? 16 : 8;
    const int32_t gamma = in_.Range(-10, 400);
    const size_t n = bits == 16 ? 65536 : 256;
    std::vector<uint16_t> r(n), g(n), b(n);
    const int32_t rc = final ? n_.GetGamma(r.data(), g.data(), b.data(), gamma, bits)
                             : n_.GetPreviewGamma(r.data(), g.data(), b.data(), gamma, bits);
    (void)rc;
  }

  void ConvertFrame() {
    // The 8-bit frame of the last analysis, whatever depth it had.
    const size_t bytes = size_t(n_.stats.width) * size_t(n_.stats.height) * 3;
    std::vector<uint8_t> frame(bytes + 1, 128);
    const int32_t r = n_.Convert(frame.data());
    if (r != 1 && r != -1) __builtin_trap();
  }

  void CallerTables() {
    std::vector<uint8_t> t = in_.Bytes(768);
    t.resize(768, 0);
    n_.SetGamma(t.data(), t.data() + 256, t.data() + 512, in_.U8() & 1);
  }

  void ExposureTables() {
    int32_t counts[3];
    std::vector<uint16_t> tables[3];
    for (int c = 0; c < 3; ++c) {
      counts[c] = in_.Range(-2, 258);
      // Exactly the entries a caller's table of that count holds.
      tables[c].resize(size_t(counts[c] < 0 ? 0 : counts[c]));
      for (uint16_t& v : tables[c]) v = in_.U16();
    }
    if (n_.exposure.SetTables(counts[0], counts[1], counts[2], tables[0].data(), tables[1].data(),
                              tables[2].data()) != 0)
      __builtin_trap();
  }

  void Adjust() {
    int32_t v[5];
    for (int32_t& a : v) a = in_.Range(-150, 150);
    n_.Reset();
    n_.SetAdjust(v[0], v[1], v[2], v[3], v[4]);
    for (int32_t a : n_.adjust)
      if (a < -100 || a > 100) __builtin_trap();
  }

  void ConvertFile(const std::string& file) {
    // The converter writes "out.tif" in the working folder: the scratch one.
    const int32_t r = n_.ConvertFile(file.c_str());
    if (r != 1 && r != -1) __builtin_trap();
  }

  fuzz::Input& in_;
  Frame f_;
  CNegative n_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Once: the converter's own output file goes to the scratch folder.
  static const bool moved = chdir(fuzz::ScratchDir().c_str()) == 0;
  if (!moved) return 0;
  fuzz::Input in(data, size);
  Frame frame = ReadFrame(in);
  Session(in, std::move(frame)).Run();
  return 0;
}
