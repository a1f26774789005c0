// negative: a scanned colour negative to a positive, by the density method
// (film base, densities normalised between the scene's shadow and its
// densest area, printed with a true black and white; whole rolls with one
// setting) or by the library's converter (CNegative, driven as
// KS_Negative_Adjust, KS_Negative_Input and KS_Negative_GetGamma drive the
// library's), with an optional SVG plot of the applied tone curves.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "frontend/Commands.h"
#include "frontend/ContactSheet.h"
#include "frontend/CurvesPlot.h"
#include "frontend/FileList.h"
#include "frontend/OutputRules.h"
#include "frontend/PageLoop.h"
#include "frontend/Pixels.h"
#include "frontend/ReducedCopy.h"
#include "frontend/RollView.h"
#include "frontend/SamplePacking.h"
#include "frontend/Text.h"
#include "frontend/TiffIo.h"
#include "negative/CNegative.h"
#include "negative/density/DensityAnalysis.h"
#include "negative/density/DensityColour.h"
#include "negative/density/DensityPrint.h"

namespace scancolor::frontend {
namespace {

namespace nd = negative_density;

void Report(const Messages& messages, const std::string& lines) {
  if (messages.report) messages.report(lines);
}

// The positive and its plot are written both or neither: the plot waits
// under its temporary name while the positive is written and is renamed only
// after it, so a plot that cannot be created leaves no positive behind.
bool WriteWithPlot(const std::function<bool(std::string&)>& writePositive,
                   const std::string& plotPath, const std::function<std::string()>& svg,
                   std::string& error, bool force) {
  if (plotPath.empty()) return writePositive(error);
  return AtomicWrite(
      plotPath,
      [&](int fd, const std::string&, std::string& err) {
        return writePositive(err) && WriteBytes(fd, svg(), plotPath, err);
      },
      error, force);
}

// The region's refusal, checked before narrowing so that 4294967297 is not
// taken for 1.
Status CheckRegion(const std::vector<int64_t>& r, int64_t w, int64_t h,
                   const char* option = "--region") {
  if (r[0] < 0 || r[1] < 0 || r[2] <= 0 || r[3] <= 0 || r[0] > w || r[1] > h || r[2] > w - r[0] ||
      r[3] > h - r[1])
    return Status::Usage(std::string(option) + " " + std::to_string(r[0]) + "," +
                         std::to_string(r[1]) + "," + std::to_string(r[2]) + "," +
                         std::to_string(r[3]) + " does not lie inside the " + std::to_string(w) +
                         " x " + std::to_string(h) + " image");
  return Status::Ok();
}

// The scan's form: three 8- or 16-bit RGB samples (and perhaps alpha).
Status CheckScanForm(const std::string& in, const Image& img, bool greyByPhotometric) {
  const bool grey = greyByPhotometric ? (img.sourcePhotometric == kPhotoMinIsBlack ||
                                         img.sourcePhotometric == kPhotoMinIsWhite)
                                      : HeldGreyOrPalette(img);
  if (grey || img.ColorSamples() < 3)
    return Status::Refusal(in +
                           ": a grey scan cannot be converted; a colour negative needs red, "
                           "green and blue");
  if (img.photometric != kPhotoRgb || img.ColorSamples() != 3)
    return Status::Refusal(in + ": " + PhotometricName(img.photometric) +
                           " data cannot be converted; an RGB scan is needed");
  if (img.bits != 8 && img.bits != 16)
    return Status::Refusal(in + ": " + std::to_string(img.bits) + "-bit samples are not supported");
  return Status::Ok();
}

// The scan's colour, held whole: its form checked, alpha dropped.
Status CheckScan(const std::string& in, Image& img, bool greyByPhotometric) {
  if (Status st = CheckScanForm(in, img, greyByPhotometric); !st.ok()) return st;
  if (img.samples > 3 && !KeepSamples(img, 3)) return Status::Refusal(in + ": cannot drop alpha");
  return Status::Ok();
}

Status DepthFits(int depth, const Image& img) {
  if (depth == 16 && img.bits == 8)
    return Status::Usage("--depth 16 needs a 16-bit scan (this one has 8 bits)");
  return Status::Ok();
}

// ---- The density method --------------------------------------------------------

nd::FrameView View(const Image& img) {
  return {img.pixels.data(), img.width, img.height, img.bits};
}

std::string Triple(const double v[3], bool sign = false) {
  double r[3];
  for (int c = 0; c < 3; ++c) r[c] = std::round(v[c] * 1000.0) / 1000.0 + 0.0;
  char buf[96];
  std::snprintf(buf, sizeof buf, sign ? "%+.3f %+.3f %+.3f" : "%.3f %.3f %.3f", r[0], r[1], r[2]);
  return buf;
}

std::string SettingsReport(const char* title, const nd::DensitySettings& s,
                           const nd::PrintOptions& o) {
  return Format("%s\n", title) + "  film base     " + Triple(s.base) + "\n" + "  shadow        " +
         Triple(s.shadow, true) + " (above the base: black)\n" + "  highlight     " +
         Triple(s.highlight, true) + " (above the base: white)\n" + "  middle        " +
         Triple(s.middle, true) + " (above the base: the meter)\n" + "  gamma         " +
         (s.gamma[0] > 0 ? Triple(s.gamma) + " (density per decade)"
                         : std::string("(from the range)")) +
         "\n" + Format("  scene range   %.2f decades\n", nd::SceneRange(s, o)) +
         Format("  crosstalk     %.3f %.3f %.3f / %.3f %.3f %.3f / %.3f %.3f %.3f (undone)\n",
                s.crosstalk[0][0], s.crosstalk[0][1], s.crosstalk[0][2], s.crosstalk[1][0],
                s.crosstalk[1][1], s.crosstalk[1][2], s.crosstalk[2][0], s.crosstalk[2][1],
                s.crosstalk[2][2]) +
         Format("  saturation    %.2f\n", s.saturation);
}

std::string AnalysisLine(const std::string& name, const nd::FrameAnalysis& a) {
  double range[3];
  for (int c = 0; c < 3; ++c) range[c] = a.highlight[c] - a.shadow[c];
  return Format("%-24s base %s  range %s  axis %s%s  %s%s\n", name.c_str(), Triple(a.base).c_str(),
                Triple(range).c_str(), Triple(a.axis).c_str(),
                a.neutralPicked ? " (grey picked)" : "", a.rebate ? "rebate" : "no rebate",
                a.empty ? ", nearly empty (left out of the roll's balance)" : "");
}

// Black and white points and the channel means of a positive, for the
// report, gathered band by band (one tally a worker, added up at the end).
struct Figures {
  // A histogram a channel (the means come from them; three apart, so that
  // counting one sample does not wait for the last one's count).
  uint64_t hist[3][256] = {};

  void Add(const uint8_t* out, int bits, uint64_t pixels) {
    if (bits == 16)
      Tally(reinterpret_cast<const uint16_t*>(out), pixels);
    else
      Tally(out, pixels);
  }
  template <typename Sample>
  void Tally(const Sample* v, uint64_t pixels) {
    for (uint64_t p = 0; p < pixels; ++p, v += 3)
      for (int c = 0; c < 3; ++c) ++hist[c][sizeof(Sample) == 2 ? v[c] / 257u : v[c]];
  }
  void Add(const Figures& o) {
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 256; ++i) hist[c][i] += o.hist[c][i];
  }
  std::string Text() const {
    uint64_t all[256], n = 0;
    double mean[3] = {0, 0, 0};
    for (int i = 0; i < 256; ++i) {
      all[i] = hist[0][i] + hist[1][i] + hist[2][i];
      n += all[i];
      for (int c = 0; c < 3; ++c) mean[c] += double(i) * double(hist[c][i]);
    }
    uint64_t seen = 0;
    int black = 0, white = 255;
    while (black < 255 && (seen += all[black]) <= n / 500) ++black;
    seen = 0;
    while (white > 0 && (seen += all[white]) <= n / 500) --white;
    const double k = n == 0 ? 0 : 3.0 / double(n);
    return Format("black %d, white %d, means %.0f %.0f %.0f", black, white, mean[0] * k,
                  mean[1] * k, mean[2] * k);
  }
};

// The density method measures a copy of the scan whose long side is at most
// this: its blocks (a 40th of the short side) are still some 38 pixels of
// the copy, far more than the scanner's noise needs, and a 48 MP scan is
// measured on 3 MP read in bands instead of held whole.
constexpr uint32_t kAnalysisSide = 2048;

// The RGB samples of a reduced copy (alpha dropped), for the analysis.
void KeepRgb(ReducedCopy& copy) {
  if (copy.samples == 3) return;
  const uint64_t pixels = uint64_t(copy.width) * copy.height;
  for (uint64_t p = 0; p < pixels; ++p)
    for (int c = 0; c < 3; ++c) copy.pixels[p * 3 + c] = copy.pixels[p * copy.samples + c];
  copy.pixels.resize(size_t(pixels * 3));
  copy.samples = 3;
}

// A region of the page (X, Y, W, H, checked inside it) on a copy of it
// `width` x `height`: every copy pixel the region touches.
nd::Rect OnCopy(const std::vector<int64_t>& r, uint32_t pageWidth, uint32_t pageHeight,
                uint32_t width, uint32_t height) {
  const auto from = [](int64_t v, uint32_t page, uint32_t copy) {
    return uint32_t(uint64_t(v) * copy / page);
  };
  const auto to = [](int64_t v, uint32_t page, uint32_t copy) {
    return uint32_t((uint64_t(v) * copy + page - 1) / page);
  };
  const uint32_t x0 = std::min(from(r[0], pageWidth, width), width - 1);
  const uint32_t y0 = std::min(from(r[1], pageHeight, height), height - 1);
  const uint32_t x1 = std::clamp(to(r[0] + r[2], pageWidth, width), x0 + 1, width);
  const uint32_t y1 = std::clamp(to(r[1] + r[3], pageHeight, height), y0 + 1, height);
  return {x0, y0, x1 - x0, y1 - y0};
}

// The scan's 16-bit copy at the scan's own depth (for the plot, whose
// histogram levels are the tables' entries).
Image CopyAsScan(const ReducedCopy& copy, uint16_t bits) {
  Image img;
  img.width = copy.width;
  img.height = copy.height;
  img.samples = 3;
  img.bits = bits;
  img.photometric = kPhotoRgb;
  if (!img.Allocate()) return img;
  for (size_t i = 0; i < copy.pixels.size(); ++i) {
    if (bits == 16)
      img.Data16()[i] = copy.pixels[i];
    else
      img.Data8()[i] = uint8_t((copy.pixels[i] + 128u) / 257u);
  }
  return img;
}

// One frame (a page of a file) of the density method: its analysis, the
// settings and tables it is printed with, and what its positive showed.
struct DensityFrame {
  std::string name;   // as the reports name it
  uint16_t bits = 8;  // the scan's
  int depth = 8;      // the positive's
  nd::FrameAnalysis analysis;
  nd::DensitySettings settings;
  double base[3] = {0, 0, 0};
  // Made in place (never assigned: the tables are large).
  std::shared_ptr<const nd::DensityPrinter> printer;
  std::string figures;
  // The negative's thumbnail for the contact sheet (RGB on the 16-bit
  // scale, as the reduced copy's), empty without a sheet.
  std::vector<uint16_t> thumb;
  uint32_t thumbWidth = 0, thumbHeight = 0;
};

// A positive page's form: the scan's size and metadata, three RGB samples
// of `depth` bits, no extra samples and no profile of the scan's.
Image PositiveForm(const Image& page, int depth) {
  Image result = page;
  result.samples = 3;
  result.bits = static_cast<uint16_t>(depth);
  result.photometric = kPhotoRgb;
  result.extraSamples.clear();
  result.icc.clear();
  return result;
}

// The density method's per-pixel mapping, the one call for every positive.
void PrintPixels(const DensityFrame& f, const uint8_t* in, uint16_t stride, uint64_t pixels,
                 uint8_t* out) {
  f.printer->Print(in, pixels, out, stride);
}

// The conversion pass of the density method: each page's rows streamed
// through its frame's tables.
class DensityPages : public PageWork {
 public:
  DensityPages(DensityFrame* frames, uint16_t pages) : frames_(frames), pages_(pages) {}

  Status SetUpPage(const Image& page, uint16_t index, uint16_t, Image& result,
                   int& workers) override {
    if (index >= pages_) return Status::Failure("the file has more pages than were measured");
    frame_ = &frames_[index];
    result = PositiveForm(page, frame_->depth);
    figures_.assign(size_t(std::max(1, workers)), Figures());
    return Status::Ok();
  }

  bool Work(int worker, const Image& page, Band& band, std::string&) override {
    const uint64_t pixels = uint64_t(page.width) * band.rows;
    PrintPixels(*frame_, band.InRows(), page.samples, pixels, band.out.data());
    figures_[size_t(worker)].Add(band.out.data(), frame_->depth, pixels);
    return true;
  }

  // After the page's last band: its figures.
  void Finish() {
    Figures all;
    for (const Figures& f : figures_) all.Add(f);
    frame_->figures = all.Text();
  }

 private:
  DensityFrame* frames_;
  uint16_t pages_;
  DensityFrame* frame_ = nullptr;
  std::vector<Figures> figures_;
};

// Every page of an open reader through the density method into `out`.
bool WriteDensityPages(TiffReader& reader, const std::string& out, const RunSettings& run,
                       DensityPages& work, Status& pageStatus, std::string& error) {
  return WriteTiffPages(
      out, reader.Pages(),
      [&](TiffWriter& writer, uint16_t page, std::string& e) {
        // The measuring pass read the pages before: start again at the first.
        if (page == 0 && !reader.SelectPage(0, e)) return false;
        pageStatus = ConvertPagesWith(reader, writer, page, run, work);
        e = pageStatus.reason;
        if (pageStatus.ok()) work.Finish();
        return pageStatus.ok();
      },
      error, run.force);
}

// The thumbnails' long side on the contact sheet.
constexpr uint32_t kThumbSide = 200;

// A frame on the contact sheet: its negative as scanned, its positive
// through the frame's own mapping, and its settings.
SheetFrame SheetFrameOf(const DensityFrame& f, const nd::PrintOptions& print) {
  SheetFrame out;
  out.title = f.name;
  const nd::FrameAnalysis& a = f.analysis;
  const nd::DensitySettings& s = f.settings;
  out.lines.push_back("base " + Triple(f.base) + (a.rebate ? " (rebate)" : ""));
  out.lines.push_back("white " + Triple(s.highlight, true));
  out.lines.push_back((s.gamma[0] > 0 ? "gamma " + Triple(s.gamma) : std::string("gamma -")) +
                      Format(", range %.2f", nd::SceneRange(s, print)));
  out.lines.push_back(Format("saturation %.2f, crosstalk %s", s.saturation,
                             f.printer && f.printer->Corrected() ? "undone" : "kept"));
  out.lines.push_back(f.figures);
  if (a.neutralPicked || a.empty || !a.ok)
    out.lines.push_back(!a.ok ? "not measured" : a.empty ? "nearly empty" : "grey picked");
  const uint64_t n = uint64_t(f.thumbWidth) * f.thumbHeight;
  for (Rgb8* t : {&out.negative, &out.positive}) {
    t->width = f.thumbWidth;
    t->height = f.thumbHeight;
    t->pixels.resize(size_t(n * 3));
  }
  // The scan's own levels for the mapping, 8-bit ones for the picture.
  std::vector<uint8_t> in(size_t(n * 3 * (f.bits == 16 ? 2 : 1)));
  for (size_t i = 0; i < f.thumb.size(); ++i) {
    const uint8_t level = uint8_t((f.thumb[i] + 128u) / 257u);
    out.negative.pixels[i] = level;
    if (f.bits == 16)
      reinterpret_cast<uint16_t*>(in.data())[i] = f.thumb[i];
    else
      in[i] = level;
  }
  std::vector<uint8_t> printed(size_t(n * 3 * (f.depth == 16 ? 2 : 1)));
  PrintPixels(f, in.data(), 3, n, printed.data());
  for (size_t i = 0; i < size_t(n * 3); ++i)
    out.positive.pixels[i] =
        f.depth == 16
            ? uint8_t((reinterpret_cast<const uint16_t*>(printed.data())[i] + 128u) / 257u)
            : printed[i];
  return out;
}

// The contact sheet of `frames` as PNG bytes.
bool SheetPng(const std::string& heading, const std::vector<std::string>& lines,
              const std::vector<const DensityFrame*>& frames, const nd::PrintOptions& print,
              std::string& png, std::string& error) {
  std::vector<SheetFrame> cells;
  cells.reserve(frames.size());
  for (const DensityFrame* f : frames) cells.push_back(SheetFrameOf(*f, print));
  return EncodePng(DrawContactSheet(heading, lines, cells), png, error);
}

// ---- The library's method -------------------------------------------------------

// In one piece, after the file's name in a batch.
std::string LibraryAnalysis(const CNegative::AnalysisSummary& s, const std::string& name) {
  char text[1024];
  std::snprintf(text, sizeof text,
                "film class    %s\n"
                "              red      green    blue\n"
                "film base     %-8.2f %-8.2f %-8.2f (8-bit level)\n"
                "dark end      %-8.3f %-8.3f %-8.3f (8-bit level)\n"
                "mean density  %-8.4f %-8.4f %-8.4f\n"
                "mid-tones     %-8.4f %-8.4f %-8.4f (density; %d pixels)\n",
                FilmClassName(s.filmClass), s.filmBase[0], s.filmBase[1], s.filmBase[2],
                s.darkEnd[0], s.darkEnd[1], s.darkEnd[2], s.meanDensity[0], s.meanDensity[1],
                s.meanDensity[2], s.midTones[0], s.midTones[1], s.midTones[2], s.midToneCount);
  return name + (name.empty() ? "" : ":\n") + text;
}

// What the analysis of one page leaves for its conversion.
struct PageTables {
  int depth = 8;
  std::vector<uint16_t> t[3];
};

// The tables at the input's depth (8-bit ones widened, so that one applier
// serves both).
void OutputTables(CNegative& negative, int bits, int gamma, std::vector<uint16_t> t[3]) {
  const size_t entries = bits == 16 ? 65536 : 256;
  for (int c = 0; c < 3; ++c) t[c].assign(entries, 0);
  if (bits == 16) {
    negative.GetGamma(t[0].data(), t[1].data(), t[2].data(), gamma, 16);
    return;
  }
  uint8_t t8[3][256] = {};
  negative.GetGamma(t8[0], t8[1], t8[2], gamma, 8);
  for (int c = 0; c < 3; ++c) std::copy(t8[c], t8[c] + 256, t[c].begin());
}

// The conversion pass of the library's method: each page's rows streamed
// through the tables its analysis made.
class TablePages : public PageWork {
 public:
  explicit TablePages(const std::vector<PageTables>& tables) : tables_(tables) {}

  Status SetUpPage(const Image& page, uint16_t index, uint16_t, Image& result, int&) override {
    tables = &tables_[index];
    result = PositiveForm(page, tables->depth);
    return Status::Ok();
  }

  bool Work(int, const Image& page, Band& band, std::string&) override {
    const bool in16 = page.bits == 16, out16 = tables->depth == 16;
    ApplyChannelTables(band.InRows(), in16, page.samples, uint64_t(page.width) * band.rows,
                       tables->t, out16, in16 && !out16 ? 8 : 0, band.out.data());
    return true;
  }

 private:
  const std::vector<PageTables>& tables_;
  const PageTables* tables = nullptr;
};

class NegativeArrays;

class NegativeRun : public CommandRun {
 public:
  explicit NegativeRun(const Request& request)
      : s_(request.negative()),
        compression_(request.run().compression),
        force_(request.run().force),
        threads_(request.run().threads) {
    adjust_[0] = s_.contrast;
    adjust_[1] = s_.brightness;
    adjust_[2] = s_.red;
    adjust_[3] = s_.green;
    adjust_[4] = s_.blue;
  }

  Status Prepare(const Messages&) override {
    if (!s_.settingsIn.empty()) {
      if (Status st = LoadSettings(s_.settingsIn, settingsIn_); !st.ok()) return st;
    }
    return Status::Ok();
  }

  Status Convert(const std::string& src, const std::string& dst, const RunSettings& run,
                 const Messages& messages) override {
    return s_.method == NegativeMethod::Library ? ConvertLibrary(src, dst, run, messages)
                                                : ConvertDensity(src, dst, run, messages);
  }

  Status Roll(const std::vector<std::string>& frames, const std::string& outDir,
              const Messages& messages) override;

 private:
  nd::PrintOptions Print() const {
    nd::PrintOptions o;
    for (int i = 0; i < 5; ++i) o.adjust[i] = adjust_[i];
    o.gamma = s_.gamma;
    return o;
  }

  static Status LoadSettings(const std::string& path, nd::DensitySettings& s) {
    std::vector<uint8_t> bytes;
    if (Status st = ReadSmallFile(path, bytes, 1 << 20); !st.ok()) return st;
    std::string reason;
    if (!nd::ParseSettings(std::string(bytes.begin(), bytes.end()), s, reason))
      return Status::Failure(path + ": " + reason);
    return Status::Ok();
  }

  static Status SaveSettings(const std::string& path, const nd::DensitySettings& s, bool force) {
    // Never a file that --settings-in would refuse: settings pushed out of
    // its range (a --film-gamma far above what the frame's balance allows)
    // are refused here, with the reader's reason.
    std::string error;
    if (!s.Check(error))
      return Status::Refusal("the settings found cannot be kept in " + path + ": " + error);
    const std::string text = nd::FormatSettings(s);
    if (!WriteFileAtomic(path, text.data(), text.size(), error, force))
      return Status::Failure(error);
    return Status::Ok();
  }

  // The frame's analysis on `img`, a copy (or the whole) of a page of
  // `pageWidth` x `pageHeight`: the region and the grey area are given on
  // the page and checked against it.
  Status Analyse(const nd::FrameView& img, uint32_t pageWidth, uint32_t pageHeight,
                 nd::FrameAnalysis& a) const {
    if (!s_.region) {
      a = nd::AnalyseFrame(img);
    } else {
      if (Status st = CheckRegion(*s_.region, pageWidth, pageHeight); !st.ok()) return st;
      const nd::Rect r = OnCopy(*s_.region, pageWidth, pageHeight, img.width, img.height);
      Image part;
      part.width = r.width;
      part.height = r.height;
      part.samples = 3;
      part.bits = uint16_t(img.bits);
      part.photometric = kPhotoRgb;
      if (!part.Allocate()) return Status::Failure("the region does not fit in memory");
      const uint64_t row = part.RowBytes(), bpp = 3 * (img.bits == 16 ? 2 : 1);
      const auto* from = static_cast<const uint8_t*>(img.pixels);
      for (uint32_t y = 0; y < part.height; ++y)
        std::memcpy(&part.pixels[y * row], from + (uint64_t(y + r.y) * img.width + r.x) * bpp, row);
      a = nd::AnalyseFrame(View(part));
    }
    if (!a.ok) return Status::Failure(a.reason);
    if (s_.neutral) {
      if (Status st = CheckRegion(*s_.neutral, pageWidth, pageHeight, "--neutral"); !st.ok())
        return st;
      double d[3];
      std::string reason;
      const nd::Rect area = OnCopy(*s_.neutral, pageWidth, pageHeight, img.width, img.height);
      if (!nd::AreaDensities(img, area, d) || !nd::PickNeutral(a, d, reason))
        return Status::Failure("--neutral: " + reason);
    }
    return Status::Ok();
  }

  nd::FrameOptions FrameOptions() const {
    nd::FrameOptions o;
    o.filmGamma = s_.filmGamma;
    const nd::FilmPreset* film = s_.film.empty() ? nullptr : nd::FindFilm(s_.film);
    const nd::FilmPreset& colour = film ? *film : nd::DefaultFilm();
    if (film) o.nominalGamma = film->gamma;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) o.crosstalk[r][c] = colour.crosstalk[r][c];
    o.saturation = s_.saturation.value_or(1.0);
    return o;
  }

  // The settings file's values, with the run's colour where the file has
  // none (one written before the colour was kept) and the run's saturation
  // when it sets one.
  nd::DensitySettings Given() const {
    nd::DensitySettings s = settingsIn_;
    const nd::FrameOptions o = FrameOptions();
    if (!s.colour) nd::SetColour(s, o.crosstalk, o.saturation);
    if (s_.saturation) s.saturation = *s_.saturation;
    return s;
  }

  // The settings a frame is printed with under given (a roll's or a file's)
  // settings: its own exposure unless the exposure is fixed.
  nd::DensitySettings Exposed(const nd::FrameAnalysis& a, const nd::DensitySettings& s) const {
    return s_.rollExposure == RollExposure::PerFrame ? nd::FrameExposure(a, s) : s;
  }

  // Measures page `page` of an open reader on its reduced copy: the form
  // checked, the analysis, the settings it is printed with and its tables.
  // `single`: a frame of its own (a region, a grey area and the settings
  // file apply), not a roll's. `copy` keeps the reduced copy.
  Status MeasurePage(TiffReader& reader, const std::string& in, uint16_t page, bool single,
                     DensityFrame& f, ReducedCopy& copy) const {
    std::string error;
    if (!reader.SelectPage(page, error)) return Status::Failure(error);
    const Image& form = reader.Form();
    if (Status st = CheckScanForm(in, form, false); !st.ok()) return st;
    f.bits = form.bits;
    f.depth = s_.depth == 0 ? form.bits : s_.depth;
    if (Status st = DepthFits(s_.depth, form); !st.ok()) return st;
    if (!ReadReducedCopy(reader, kAnalysisSide, copy, error, CopyRounding::Dithered))
      return Status::Failure(error);
    KeepRgb(copy);
    if (!s_.contactSheet.empty())
      ShrinkRgb16(copy.pixels.data(), copy.width, copy.height, kThumbSide, f.thumb, f.thumbWidth,
                  f.thumbHeight);
    const nd::FrameView view{copy.pixels.data(), copy.width, copy.height, 16};
    if (!single) {
      f.analysis = nd::AnalyseFrame(view);
      return Status::Ok();
    }
    if (Status st = Analyse(view, form.width, form.height, f.analysis); !st.ok())
      return st.code == Status::kUsage ? st
                                       : Status::Refusal(in + ": analysis failed: " + st.reason);
    const bool given = !s_.settingsIn.empty();
    f.settings = nd::AsWritten(given ? Exposed(f.analysis, Given())
                                     : nd::FrameSettings(f.analysis, FrameOptions()));
    return Status::Ok();
  }

  // The frame's tables for its settings.
  void MakeTables(DensityFrame& f) const {
    nd::FrameBase(f.analysis, f.settings, f.base);
    f.printer =
        std::make_shared<const nd::DensityPrinter>(f.settings, f.base, Print(), f.bits, f.depth);
  }

  // The --curves plot of a frame printed by the density method, over the
  // histograms of `img` (the frame or its reduced copy).
  static std::string DensityPlot(const Image& img, const nd::FrameAnalysis& a,
                                 const nd::DensitySettings& s, const double base[3],
                                 const nd::PrintTables& tables, int depth,
                                 const nd::PrintOptions& print) {
    char note[160];
    std::snprintf(note, sizeof note, "film base %s, scene range %.2f decades%s",
                  Triple(base).c_str(), nd::SceneRange(s, print),
                  a.rebate ? " (base from the rebate)" : "");
    CurvesPlot plot{"density method", {note}, tables.channel, depth, {}};
    for (int c = 0; c < 3; ++c) {
      plot.marks.push_back({base[c], c, "base"});
      if (s.shadow[c] != 0) plot.marks.push_back({base[c] + s.shadow[c], c, "black"});
      plot.marks.push_back({base[c] + s.highlight[c], c, "white"});
    }
    return CurvesSvg(img, plot);
  }

  std::string DensityPlot(const DensityFrame& f, const ReducedCopy& copy) const {
    return DensityPlot(CopyAsScan(copy, f.bits), f.analysis, f.settings, f.base,
                       f.printer->Tables(), f.depth, Print());
  }

  // The --curves plot of a page analysed by the library's method.
  static std::string LibraryPlot(const Image& img, const CNegative::AnalysisSummary& summary,
                                 const std::vector<uint16_t> tables[3]) {
    CurvesPlot plot{"library method",
                    {FilmClassName(summary.filmClass) + std::string(" film")},
                    tables,
                    img.bits,
                    {}};
    // The film base and the dark end are 8-bit levels of the scan.
    for (int c = 0; c < 3; ++c) {
      plot.marks.push_back({std::log10(255.0 / std::max(0.5, summary.filmBase[c])), c, "base"});
      plot.marks.push_back({std::log10(255.0 / std::max(0.5, summary.darkEnd[c])), c, "dark end"});
    }
    return CurvesSvg(img, plot);
  }

  // One file through the density method: every page measured on its
  // reduced copy (each page a frame of its own), then converted band by
  // band.
  Status ConvertDensity(const std::string& in, const std::string& outPath, const RunSettings& run,
                        const Messages& messages) const {
    TiffReader reader;
    std::string error, svg;
    if (!reader.Open(in, error)) return Status::Failure(error);
    const uint16_t pages = reader.Pages();
    if (pages > 1 && !s_.curvesPlot.empty())
      return Status::Usage("--curves plots one page; " + in + " has " + std::to_string(pages));
    if (pages > 1 && !s_.settingsOut.empty())
      return Status::Usage("--settings-out keeps one frame's settings; " + in + " has " +
                           std::to_string(pages) + " pages (--roll sets one for them all)");
    std::vector<DensityFrame> frames(pages);
    for (uint16_t p = 0; p < pages; ++p) {
      DensityFrame& f = frames[p];
      ReducedCopy copy;
      Status st = MeasurePage(reader, in, p, true, f, copy);
      if (!st.ok()) {
        if (pages > 1) st.reason = "page " + std::to_string(p + 1) + ": " + st.reason;
        return st;
      }
      MakeTables(f);
      if (!s_.quiet) {
        const bool given = !s_.settingsIn.empty();
        Report(messages,
               (pages > 1 ? Format("page %d of %d\n", p + 1, pages) : std::string()) +
                   AnalysisLine(in, f.analysis) +
                   SettingsReport(given ? "settings (read)" : "settings", f.settings, Print()));
      }
      if (!s_.curvesPlot.empty()) svg = DensityPlot(f, copy);
    }
    if (!s_.settingsOut.empty()) {
      if (Status st = SaveSettings(s_.settingsOut, frames[0].settings, force_); !st.ok()) return st;
    }
    DensityPages work(frames.data(), pages);
    Status pageStatus;
    // The positive, its plot and its contact sheet are written all or none.
    const auto writePositive = [&](std::string& err) {
      if (s_.contactSheet.empty())
        return WriteDensityPages(reader, outPath, run, work, pageStatus, err);
      return AtomicWrite(
          s_.contactSheet,
          [&](int fd, const std::string&, std::string& e) {
            if (!WriteDensityPages(reader, outPath, run, work, pageStatus, e)) return false;
            std::vector<const DensityFrame*> shown;
            for (size_t p = 0; p < frames.size(); ++p) {
              frames[p].name = pages > 1 ? Format("page %d", int(p + 1)) : in;
              shown.push_back(&frames[p]);
            }
            std::string png;
            return SheetPng("scancolor negative, density method: " + in + " -> " + outPath, {},
                            shown, Print(), png, e) &&
                   WriteBytes(fd, png, s_.contactSheet, e);
          },
          err, force_);
    };

    if (!WriteWithPlot(
            writePositive, s_.curvesPlot, [&] { return svg; }, error, force_))
      return pageStatus.ok() ? Status::Failure(error)
                             : Status{pageStatus.code, error, pageStatus.refused};
    if (!s_.quiet) {
      for (uint16_t p = 0; p < pages; ++p)
        Report(messages, (pages > 1 ? Format("page %-9d", p + 1) : std::string("positive      ")) +
                             frames[p].figures + "\n");
    }
    return Status::Ok();
  }

  // The analysis pass of the library's method over one page: the analysis
  // needs the whole frame, which is freed again before the next page.
  Status AnalysePage(const std::string& in, uint16_t page, uint16_t pages, PageTables& tables,
                     std::string& svg, const Messages& messages) const {
    if (!s_.quiet && pages > 1) Report(messages, Format("page %d of %d\n", page + 1, pages));
    Status st = AnalyseLibraryPage(in, page, tables, svg, messages);
    if (!st.ok() && pages > 1) st.reason = "page " + std::to_string(page + 1) + ": " + st.reason;
    return st;
  }

  Status AnalyseLibraryPage(const std::string& in, uint16_t page, PageTables& tables,
                            std::string& svg, const Messages& messages) const {
    Image img;
    std::string error;
    ReadOptions options;
    options.directory = page;
    if (!ReadTiff(in, img, error, options)) return Status::Failure(error);
    if (Status st = CheckScan(in, img, true); !st.ok()) return st;
    tables.depth = s_.depth == 0 ? img.bits : s_.depth;
    if (Status st = DepthFits(tables.depth, img); !st.ok()) return st;
    if (img.width > 0x7fffffffu || img.height > 0x7fffffffu)
      return Status::Failure(in + ": the image is too large");
    const int32_t w = static_cast<int32_t>(img.width), h = static_cast<int32_t>(img.height);
    int32_t region[4] = {0, 0, w, h};
    if (s_.region) {
      const auto& r = *s_.region;
      if (Status st = CheckRegion(r, w, h); !st.ok()) return st;
      for (int i = 0; i < 4; ++i) region[i] = static_cast<int32_t>(r[size_t(i)]);
    }
    // The program's own converter, with the adjustments set the way
    // KS_Negative_Adjust sets them.
    auto negative = std::make_unique<CNegative>();
    negative->Reset();
    negative->SetAdjust(adjust_[0], adjust_[1], adjust_[2], adjust_[3], adjust_[4]);
    const int32_t rc = negative->Input(img.pixels.data(), w, h, region[0], region[1], region[2],
                                       region[3], 3, img.bits == 16 ? 16 : 8, 0);
    const CNegative::AnalysisSummary summary = negative->Summary();
    if (rc < 0 || !summary.analysed)
      return Status::Refusal(in + ": analysis failed: " + negative->LastFailure().text);
    if (!s_.quiet) Report(messages, LibraryAnalysis(summary, messages.nameFiles ? in : ""));
    OutputTables(*negative, img.bits, Hundredths(s_.gamma), tables.t);
    if (!s_.curvesPlot.empty()) svg = LibraryPlot(img, summary, tables.t);
    return Status::Ok();
  }

  Status ConvertLibrary(const std::string& in, const std::string& outPath, const RunSettings& run,
                        const Messages& messages) const {
    std::string error, svg;
    TiffReader reader;
    if (!reader.Open(in, error)) return Status::Failure(error);
    const uint16_t pages = reader.Pages();
    if (pages > 1 && !s_.curvesPlot.empty())
      return Status::Usage("--curves plots one page; " + in + " has " + std::to_string(pages));
    std::vector<PageTables> tables(pages);
    for (uint16_t p = 0; p < pages; ++p) {
      if (Status st = AnalysePage(in, p, pages, tables[p], svg, messages); !st.ok()) return st;
    }
    TablePages work(tables);
    Status pageStatus;
    const auto writePositive = [&](std::string& err) {
      return WriteTiffPages(
          outPath, pages,
          [&](TiffWriter& writer, uint16_t page, std::string& e) {
            pageStatus = ConvertPagesWith(reader, writer, page, run, work);
            e = pageStatus.reason;
            return pageStatus.ok();
          },
          err, force_);
    };
    if (!WriteWithPlot(
            writePositive, s_.curvesPlot, [&] { return svg; }, error, force_))
      return Status::Failure(error);
    return Status::Ok();
  }

  // Arrays go through the same analysis, settings and tables.
  friend class NegativeArrays;
  NegativeSettings s_;
  // --compress for the density method's positives, a file's or a roll's.
  std::optional<Compression> compression_;
  // --force: write-protected outputs are replaced.
  bool force_ = false;
  int threads_ = 1;  // a roll's (its frames are converted one after another)
  int adjust_[5] = {0, 0, 0, 0, 0};
  nd::DensitySettings settingsIn_;
};

// Frames whose results would overwrite an input or one another, by the one
// identity rule.
Status CheckRollPaths(const std::vector<std::string>& ins, const std::vector<std::string>& outs,
                      const std::string& settingsOut) {
  for (size_t i = 0; i < outs.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (SameFile(outs[j], outs[i]))
        return Status::Usage("two frames would both be written to " + outs[i]);
    }
    for (const auto& in : ins) {
      if (SameFile(in, outs[i]) || (!settingsOut.empty() && SameFile(in, settingsOut)))
        return Status::Usage(in + " would be overwritten; choose another --out-dir");
    }
    if (!settingsOut.empty() && SameFile(outs[i], settingsOut))
      return Status::Usage("--settings-out names the output " + outs[i]);
  }
  return Status::Ok();
}

Status NegativeRun::Roll(const std::vector<std::string>& ins, const std::string& outDir,
                         const Messages& messages) {
  if (s_.method != NegativeMethod::Density || !s_.roll)
    return Status::Usage("a roll needs --roll and --method density");
  if (outDir.empty()) return Status::Usage("--roll needs --out-dir");
  if (ins.empty()) return Status::Usage("--roll needs at least one frame");
  std::error_code ec;
  const bool missing = !std::filesystem::exists(outDir, ec);
  if (!missing && !std::filesystem::is_directory(outDir, ec))
    return Status::Failure("--out-dir " + outDir + " is not a folder");
  std::vector<std::string> outs;
  outs.reserve(ins.size());
  for (const auto& in : ins) outs.push_back(Converter::RollOutput(outDir, in));
  if (Status st = CheckRollPaths(ins, outs, s_.settingsOut); !st.ok()) return st;
  // Made when missing, as a batch's --out-dir is, before the files are
  // checked against it.
  if (std::string error; missing && !MakeFolders(outDir, error)) return Status::Failure(error);
  // Then the one rule over every file the roll reads and writes: a settings
  // file read is no more to be written over than a frame.
  {
    std::vector<std::string> inputs = ins, outputs = outs;
    if (!s_.settingsIn.empty()) inputs.push_back(s_.settingsIn);
    if (!s_.settingsOut.empty()) outputs.push_back(s_.settingsOut);
    if (!s_.contactSheet.empty()) outputs.push_back(s_.contactSheet);
    RunSettings run;
    run.force = force_;
    if (Status st = CheckFiles(inputs, outputs, run); !st.ok()) return st;
  }
  // Every page of every file is a frame of the roll, measured on its
  // reduced copy; the files are read again for the conversion.
  std::vector<std::vector<DensityFrame>> files(ins.size());
  std::vector<nd::FrameAnalysis> analyses;
  for (size_t i = 0; i < ins.size(); ++i) {
    TiffReader reader;
    std::string error;
    if (!reader.Open(ins[i], error)) return Status::Failure(error);
    const uint16_t pages = reader.Pages();
    files[i].resize(pages);
    for (uint16_t p = 0; p < pages; ++p) {
      DensityFrame& f = files[i][p];
      f.name = pages > 1 ? ins[i] + Format(" page %d", p + 1) : ins[i];
      ReducedCopy copy;
      if (Status st = MeasurePage(reader, ins[i], p, false, f, copy); !st.ok()) {
        if (pages > 1) st.reason = "page " + std::to_string(p + 1) + ": " + st.reason;
        return st;
      }
      const nd::FrameAnalysis& a = f.analysis;
      if (!s_.quiet) {
        std::string lines = AnalysisLine(f.name, a);
        if (!a.ok) lines += "  " + f.name + ": not measured: " + a.reason + "\n";
        Report(messages, lines);
      }
      analyses.push_back(a);
    }
  }
  nd::DensitySettings s;
  if (!s_.settingsIn.empty()) {
    s = Given();
  } else {
    std::string error;
    if (!nd::RollSettings(analyses, s, error, FrameOptions())) return Status::Failure(error);
  }
  s = nd::AsWritten(s);
  if (!s_.quiet)
    Report(messages,
           SettingsReport(s_.settingsIn.empty() ? "roll" : "roll (settings read)", s, Print()));
  if (!s_.settingsOut.empty()) {
    if (Status st = SaveSettings(s_.settingsOut, s, force_); !st.ok()) return st;
  }
  RunSettings run;
  run.threads = threads_;
  run.compression = compression_;
  run.force = force_;
  for (size_t i = 0; i < ins.size(); ++i) {
    for (DensityFrame& f : files[i]) {
      f.settings = nd::AsWritten(Exposed(f.analysis, s));
      MakeTables(f);
    }
    TiffReader reader;
    std::string error;
    if (!reader.Open(ins[i], error)) return Status::Failure(error);
    if (reader.Pages() != files[i].size())
      return Status::Failure(ins[i] + " changed while the roll was converted");
    DensityPages work(files[i].data(), reader.Pages());
    Status pageStatus;
    if (!WriteDensityPages(reader, outs[i], run, work, pageStatus, error))
      return pageStatus.ok() ? Status::Failure(error)
                             : Status{pageStatus.code, error, pageStatus.refused};
    if (!s_.quiet) {
      for (const DensityFrame& f : files[i])
        Report(messages,
               Format("%-24s -> %s: %s\n", f.name.c_str(), outs[i].c_str(), f.figures.c_str()));
    }
  }
  if (!s_.contactSheet.empty()) {
    std::vector<const DensityFrame*> shown;
    for (const auto& file : files)
      for (const DensityFrame& f : file) shown.push_back(&f);
    const std::string given = s_.settingsIn.empty() ? "" : " (" + s_.settingsIn + ")";
    const std::vector<std::string> lines = {
        "roll settings" + given + ": base " + Triple(s.base) + ", gamma " +
            (s.gamma[0] > 0 ? Triple(s.gamma) : std::string("-")),
        std::string("exposure ") +
            (s_.rollExposure == RollExposure::PerFrame ? "per frame" : "fixed") + ", into " +
            outDir};
    std::string png, error;
    if (!SheetPng(
            Format("scancolor negative, density method: a roll of %d frames", int(shown.size())),
            lines, shown, Print(), png, error) ||
        !WriteFileAtomic(s_.contactSheet, png.data(), png.size(), error, force_))
      return Status::Failure(error);
  }
  return Status::Ok();
}

// ---- Arrays --------------------------------------------------------------------

// The run's analysis and tables on pixels held in memory: the last analysis
// (one frame, or a roll's frames) replaces the one before; positives are
// printed from a snapshot of it, so that threads may share the object.
class NegativeArrays : public NegativePixels {
 public:
  explicit NegativeArrays(const Request& request) : run_(request) {}

  Status Prepare() { return run_.Prepare(Messages()); }

  Status Analyse(const PixelFrame& frame, NegativeSummary& summary) override {
    if (Status st = CheckFrame(frame); !st.ok()) return st;
    auto state = std::make_shared<State>();
    state->bits = frame.bits;
    const NegativeSettings& s = run_.s_;
    if (s.method == NegativeMethod::Library) {
      if (Status st = AnalyseLibrary(frame, *state, summary); !st.ok()) return st;
    } else {
      nd::FrameAnalysis a;
      ReducedCopy copy;
      if (Status st = CopyOf(frame, copy); !st.ok()) return st;
      if (Status st = run_.Analyse(CopyView(copy), frame.width, frame.height, a); !st.ok())
        return st.code == Status::kUsage ? st : Status::Refusal("analysis failed: " + st.reason);
      const bool given = !s.settingsIn.empty();
      const nd::DensitySettings settings = nd::AsWritten(
          given ? run_.Exposed(a, run_.Given()) : nd::FrameSettings(a, run_.FrameOptions()));
      if (!s.settingsOut.empty()) {
        if (Status st = NegativeRun::SaveSettings(s.settingsOut, settings, run_.force_); !st.ok())
          return st;
      }
      Describe(a, settings, summary);
      summary.report =
          AnalysisLine("frame", a) +
          SettingsReport(given ? "settings (read)" : "settings", settings, run_.Print());
      state->frames.push_back(a);
      state->settings.push_back(settings);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = std::move(state);
    return Status::Ok();
  }

  Status AnalyseRoll(const std::vector<PixelFrame>& frames,
                     std::vector<NegativeSummary>& summaries) override {
    const NegativeSettings& s = run_.s_;
    if (s.method != NegativeMethod::Density)
      return Status::Usage("a roll needs the density method");
    if (s.region || s.neutral)
      return Status::Usage("a roll is measured whole: no region and no neutral area");
    if (frames.empty()) return Status::Usage("a roll needs at least one frame");
    auto state = std::make_shared<State>();
    state->bits = frames[0].bits;
    std::string report;
    for (const PixelFrame& frame : frames) {
      if (Status st = CheckFrame(frame); !st.ok()) return st;
      if (frame.bits != state->bits)
        return Status::Usage("the frames of a roll have one depth; they have 8 and 16 bits");
      ReducedCopy copy;
      if (Status st = CopyOf(frame, copy); !st.ok()) return st;
      const nd::FrameAnalysis a = nd::AnalyseFrame(CopyView(copy));
      const std::string name = "frame " + std::to_string(state->frames.size() + 1);
      report += AnalysisLine(name, a);
      if (!a.ok) report += "  " + name + ": not measured: " + a.reason + "\n";
      state->frames.push_back(a);
    }
    nd::DensitySettings roll;
    if (!s.settingsIn.empty()) {
      roll = run_.Given();
    } else {
      std::string error;
      if (!nd::RollSettings(state->frames, roll, error, run_.FrameOptions()))
        return Status::Failure(error);
    }
    roll = nd::AsWritten(roll);
    report +=
        SettingsReport(s.settingsIn.empty() ? "roll" : "roll (settings read)", roll, run_.Print());
    if (!s.settingsOut.empty()) {
      if (Status st = NegativeRun::SaveSettings(s.settingsOut, roll, run_.force_); !st.ok())
        return st;
    }
    summaries.assign(frames.size(), NegativeSummary());
    for (size_t i = 0; i < frames.size(); ++i) {
      state->settings.push_back(nd::AsWritten(run_.Exposed(state->frames[i], roll)));
      Describe(state->frames[i], state->settings[i], summaries[i]);
    }
    if (!summaries.empty()) summaries[0].report = report;
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = std::move(state);
    return Status::Ok();
  }

  Status Positive(const PixelFrame& frame, double gamma, int depth, void* out,
                  int rollFrame) const override {
    if (Status st = CheckFrame(frame); !st.ok()) return st;
    if (Status st = CheckGamma(gamma, "gamma"); !st.ok()) return st;
    if (depth == 0) depth = frame.bits;
    if (depth != 8 && depth != 16) return Status::Usage("the depth is 8 or 16");
    std::shared_ptr<State> state;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      state = state_;
    }
    if (!state) return Status::Usage("nothing analysed yet: call analyse() first");
    if (frame.bits != state->bits)
      return Status::Usage("the analysis was of " + std::to_string(state->bits) +
                           "-bit samples; this array has " + std::to_string(frame.bits));
    if (depth == 16 && frame.bits == 8)
      return Status::Usage("a 16-bit positive needs a 16-bit scan (this one has 8 bits)");
    const uint64_t pixels = uint64_t(frame.width) * frame.height;
    const auto* in = static_cast<const uint8_t*>(frame.pixels);
    if (run_.s_.method == NegativeMethod::Library) {
      std::vector<uint16_t> t[3];
      {
        // The converter's tables are made from its own working state.
        std::lock_guard<std::mutex> lock(state->mutex);
        OutputTables(*state->library, frame.bits, Hundredths(gamma), t);
      }
      const bool in16 = frame.bits == 16;
      ApplyChannelTables(in, in16, 3, pixels, t, depth == 16, in16 && depth == 8 ? 8 : 0,
                         static_cast<uint8_t*>(out));
      return Status::Ok();
    }
    const size_t index = rollFrame < 0 ? state->frames.size() - 1 : size_t(rollFrame);
    if (rollFrame >= 0 && index >= state->frames.size())
      return Status::Usage("the last analysis has " + std::to_string(state->frames.size()) +
                           " frames, not " + std::to_string(rollFrame + 1));
    if (rollFrame < 0 && state->frames.size() != 1)
      return Status::Usage("the last analysis was a roll: name the frame");
    const nd::DensitySettings& s = state->settings[index];
    double base[3];
    nd::FrameBase(state->frames[index], s, base);
    nd::PrintOptions print = run_.Print();
    print.gamma = gamma;
    nd::DensityPrinter(s, base, print, frame.bits, depth).Print(in, pixels, out);
    return Status::Ok();
  }

  Status Plot(const PixelFrame& frame, double gamma, int depth, std::string& svg,
              int rollFrame) const override {
    if (Status st = CheckFrame(frame); !st.ok()) return st;
    if (Status st = CheckGamma(gamma, "gamma"); !st.ok()) return st;
    if (depth == 0) depth = frame.bits;
    std::shared_ptr<State> state;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      state = state_;
    }
    if (!state) return Status::Usage("nothing analysed yet: call analyse() first");
    if (frame.bits != state->bits)
      return Status::Usage("the analysis was of another depth than this frame");
    Image img;
    img.width = frame.width;
    img.height = frame.height;
    img.samples = 3;
    img.bits = uint16_t(frame.bits);
    img.photometric = kPhotoRgb;
    if (!img.Allocate()) return Status::Failure("the frame does not fit in memory");
    std::memcpy(img.pixels.data(), frame.pixels, img.pixels.size());
    if (run_.s_.method == NegativeMethod::Library) {
      std::vector<uint16_t> t[3];
      {
        std::lock_guard<std::mutex> lock(state->mutex);
        OutputTables(*state->library, frame.bits, Hundredths(gamma), t);
      }
      svg = NegativeRun::LibraryPlot(img, state->librarySummary, t);
      return Status::Ok();
    }
    const size_t index = rollFrame < 0 ? state->frames.size() - 1 : size_t(rollFrame);
    if (index >= state->frames.size()) return Status::Usage("no such frame in the last analysis");
    const nd::DensitySettings& s = state->settings[index];
    double base[3];
    nd::FrameBase(state->frames[index], s, base);
    nd::PrintOptions print = run_.Print();
    print.gamma = gamma;
    const nd::DensityPrinter printer(s, base, print, frame.bits, depth);
    svg = NegativeRun::DensityPlot(img, state->frames[index], s, base, printer.Tables(), depth,
                                   print);
    return Status::Ok();
  }

 private:
  struct State {
    int bits = 8;
    std::mutex mutex;  // the library's converter
    std::unique_ptr<CNegative> library;
    // As the analysis left it (making tables moves the converter's state).
    CNegative::AnalysisSummary librarySummary;
    std::vector<nd::FrameAnalysis> frames;
    std::vector<nd::DensitySettings> settings;  // what each frame is printed with
  };

  // A frame is measured on the copy its file would be measured on.
  static Status CopyOf(const PixelFrame& f, ReducedCopy& copy) {
    std::string error;
    if (!ReduceImage(f.pixels, f.width, f.height, 3, uint16_t(f.bits), kAnalysisSide, copy, error,
                     CopyRounding::Dithered))
      return Status::Failure(error);
    return Status::Ok();
  }
  static nd::FrameView CopyView(const ReducedCopy& c) {
    return {c.pixels.data(), c.width, c.height, 16};
  }

  static Status CheckFrame(const PixelFrame& f) {
    if (f.bits != 8 && f.bits != 16) return Status::Usage("frames have 8- or 16-bit samples");
    if (f.width > 0x7fffffffu || f.height > 0x7fffffffu)
      return Status::Usage("the frame is too large");
    return Status::Ok();
  }

  Status AnalyseLibrary(const PixelFrame& frame, State& state, NegativeSummary& out) const {
    const NegativeSettings& s = run_.s_;
    const int32_t w = int32_t(frame.width), h = int32_t(frame.height);
    int32_t region[4] = {0, 0, w, h};
    if (s.region) {
      if (Status st = CheckRegion(*s.region, w, h); !st.ok()) return st;
      for (int i = 0; i < 4; ++i) region[i] = int32_t((*s.region)[size_t(i)]);
    }
    auto negative = std::make_unique<CNegative>();
    negative->Reset();
    negative->SetAdjust(run_.adjust_[0], run_.adjust_[1], run_.adjust_[2], run_.adjust_[3],
                        run_.adjust_[4]);
    const int32_t rc = negative->Input(frame.pixels, w, h, region[0], region[1], region[2],
                                       region[3], 3, frame.bits, 0);
    const CNegative::AnalysisSummary summary = negative->Summary();
    if (rc < 0 || !summary.analysed) {
      const Failure& why = negative->LastFailure();
      return Status::Refusal("analysis failed: " +
                             (why ? why.text : std::string("the frame holds no negative")));
    }
    out = NegativeSummary();
    out.filmClass = summary.filmClass;
    out.filmClassName = FilmClassName(summary.filmClass);
    for (int c = 0; c < 3; ++c) {
      out.filmBase[c] = summary.filmBase[c];
      out.darkEnd[c] = summary.darkEnd[c];
      out.meanDensity[c] = summary.meanDensity[c];
      out.midTones[c] = summary.midTones[c];
    }
    out.midToneCount = summary.midToneCount;
    for (int i = 0; i < 4; ++i) out.region[i] = region[i];
    out.report = LibraryAnalysis(summary, "");
    state.library = std::move(negative);
    state.librarySummary = summary;
    return Status::Ok();
  }

  void Describe(const nd::FrameAnalysis& a, const nd::DensitySettings& s,
                NegativeSummary& out) const {
    out = NegativeSummary();
    out.density = true;
    for (int c = 0; c < 3; ++c) {
      out.base[c] = a.base[c];
      out.shadow[c] = s.shadow[c];
      out.highlight[c] = s.highlight[c];
      out.middle[c] = s.middle[c];
      out.axis[c] = a.axis[c];
      out.gamma[c] = s.gamma[c];
    }
    out.rebate = a.rebate;
    out.empty = a.empty;
    out.neutralPicked = a.neutralPicked;
    out.sceneRange = nd::SceneRange(s, run_.Print());
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) out.crosstalk[r][c] = s.crosstalk[r][c];
    out.saturation = s.saturation;
  }

  NegativeRun run_;
  mutable std::mutex mutex_;
  std::shared_ptr<State> state_;
};

}  // namespace

std::string Converter::RollOutput(const std::string& outDir, const std::string& frame) {
  return (std::filesystem::path(outDir) / std::filesystem::path(frame).stem()).string() + ".tif";
}

Status NeutralOnCopy(const std::vector<int64_t>& region, uint32_t pageWidth, uint32_t pageHeight,
                     uint32_t copyWidth, uint32_t copyHeight, std::vector<int64_t>& onCopy) {
  if (region.size() != 4) return Status::Usage("--neutral takes X,Y,W,H");
  if (Status st = CheckRegion(region, pageWidth, pageHeight, "--neutral"); !st.ok()) return st;
  const nd::Rect r = OnCopy(region, pageWidth, pageHeight, copyWidth, copyHeight);
  onCopy = {r.x, r.y, r.width, r.height};
  return Status::Ok();
}

// The roll's page asks before it reads a scan's pixels (RollView.h).
Status CheckNegativeScan(const Request& request, const std::string& path, const Image& form,
                         uint16_t) {
  return CheckScanForm(path, form, request.negative().method == NegativeMethod::Library);
}

std::unique_ptr<CommandRun> MakeNegativeRun(const Request& request) {
  return std::make_unique<NegativeRun>(request);
}

Status NegativePixels::Make(const Request& request, std::unique_ptr<NegativePixels>& out) {
  if (request.command() != Command::Negative) return Status::Usage("not a negative request");
  // The one file rule for the files arrays read and write (the settings
  // files), as for the program: a settings file read is never written over.
  {
    std::vector<std::string> inputs, outputs;
    OtherFiles(request, inputs, outputs);
    if (Status s = CheckFiles(inputs, outputs, request.run()); !s.ok()) return s;
  }
  auto arrays = std::make_unique<NegativeArrays>(request);
  if (Status s = arrays->Prepare(); !s.ok()) return s;
  out = std::move(arrays);
  return Status::Ok();
}

}  // namespace scancolor::frontend
