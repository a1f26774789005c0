// The film negative converter, one object per input: frame size, depth,
// region, adjustments and exposure tables come from the input, then a
// sequence of calls (measurement pass, analysis, preview and final tables,
// caller tables, conversion of the frame and of a file) in the order the
// input gives. Exposure tables are held in buffers of exactly their count,
// so that a read past it is seen. The target works in its scratch folder
// (the converter writes "out.tif" where it runs): give it absolute corpus
// paths, as fuzz/run.sh does.
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_helpers.h"
#include "negative/CNegative.h"
#include "support/CTiff.h"

namespace {

struct Frame {
  int32_t width, height, bits;
  int32_t x, y, regionWidth, regionHeight;
  std::vector<uint8_t> pixels;  // width * height * 3 samples of `bits`
};

Frame ReadFrame(fuzz::Input& in) {
  Frame f;
  // Up to 48 x 32: the analysis needs 200 pixels inside the region's margins.
  f.width = in.Range(0, 48);
  f.height = in.Range(0, 32);
  f.bits = in.U8() & 1 ? 16 : 8;
  f.x = in.Range(-4, 52);
  f.y = in.Range(-4, 36);
  f.regionWidth = in.Range(-4, 52);
  f.regionHeight = in.Range(-4, 36);
  const size_t bytes = size_t(f.width) * size_t(f.height) * 3 * size_t(f.bits / 8);
  f.pixels = in.Bytes(bytes);
  // A short input still fills the frame: a ramp past its end.
  for (size_t k = f.pixels.size(); k < bytes; ++k) f.pixels.push_back(uint8_t(k * 7));
  if (f.pixels.empty()) f.pixels.push_back(0);  // never a null buffer
  return f;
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
    const std::string file = WriteFrame(f_);
    for (int step = 0; step < 16 && in_.Left() > 0; ++step) {
      switch (in_.U8() % 9) {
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
