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
#include "frontend/CurvesPlot.h"
#include "frontend/OutputRules.h"
#include "frontend/PageLoop.h"
#include "frontend/Pixels.h"
#include "frontend/RollView.h"
#include "frontend/SamplePacking.h"
#include "frontend/Text.h"
#include "frontend/TiffIo.h"
#include "negative/CNegative.h"
#include "negative/density/DensityAnalysis.h"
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
                   std::string& error) {
  if (plotPath.empty()) return writePositive(error);
  return AtomicWrite(
      plotPath,
      [&](int fd, const std::string&, std::string& err) {
        return writePositive(err) && WriteBytes(fd, svg(), plotPath, err);
      },
      error);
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

// The density method holds one frame a file.
Status CheckDensityPages(const std::string& path, uint16_t pages) {
  if (pages > 1)
    return Status::Refusal(path + " has " + std::to_string(pages) +
                           " pages; the density method converts one frame a file (--method "
                           "library converts every page)");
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
         "\n" + Format("  scene range   %.2f decades\n", nd::SceneRange(s, o));
}

std::string AnalysisLine(const std::string& name, const nd::FrameAnalysis& a) {
  double range[3];
  for (int c = 0; c < 3; ++c) range[c] = a.highlight[c] - a.shadow[c];
  return Format("%-24s base %s  range %s  axis %s%s  %s%s\n", name.c_str(), Triple(a.base).c_str(),
                Triple(range).c_str(), Triple(a.axis).c_str(),
                a.neutralPicked ? " (grey picked)" : "", a.rebate ? "rebate" : "no rebate",
                a.empty ? ", nearly empty (left out of the roll's balance)" : "");
}

// Black and white points and the channel means of a positive, for the report.
std::string PositiveFigures(const std::vector<uint8_t>& out, int bits) {
  std::vector<uint64_t> hist(256, 0);
  double mean[3] = {0, 0, 0};
  const uint64_t n = out.size() / (bits == 16 ? 2 : 1);
  for (uint64_t i = 0; i < n; ++i) {
    const uint32_t v =
        bits == 16 ? reinterpret_cast<const uint16_t*>(out.data())[i] / 257u : out[i];
    ++hist[v];
    mean[i % 3] += v;
  }
  uint64_t seen = 0;
  int black = 0, white = 255;
  while (black < 255 && (seen += hist[black]) <= n / 500) ++black;
  seen = 0;
  while (white > 0 && (seen += hist[white]) <= n / 500) --white;
  char buf[160];
  std::snprintf(buf, sizeof buf, "black %d, white %d, means %.0f %.0f %.0f", black, white,
                3 * mean[0] / n, 3 * mean[1] / n, 3 * mean[2] / n);
  return buf;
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
    result = page;
    result.samples = 3;
    result.bits = static_cast<uint16_t>(tables->depth);
    result.photometric = kPhotoRgb;
    result.extraSamples.clear();
    result.icc.clear();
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
      : s_(request.negative()), compression_(request.run().compression) {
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
                                                : ConvertDensity(src, dst, messages);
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

  static Status SaveSettings(const std::string& path, const nd::DensitySettings& s) {
    const std::string text = nd::FormatSettings(s);
    std::string error;
    if (!WriteFileAtomic(path, text.data(), text.size(), error)) return Status::Failure(error);
    return Status::Ok();
  }

  // A frame for the density method: one page, held whole.
  static Status LoadScan(const std::string& path, Image& img) {
    TiffReader reader;
    std::string error;
    if (!reader.Open(path, error)) return Status::Failure(error);
    if (Status st = CheckDensityPages(path, reader.Pages()); !st.ok()) return st;
    if (!reader.ReadPage(img, error)) return Status::Failure(error);
    return CheckScan(path, img, false);
  }

  Status Analyse(const nd::FrameView& img, nd::FrameAnalysis& a) const {
    if (!s_.region) {
      a = nd::AnalyseFrame(img);
    } else {
      const auto& r = *s_.region;
      if (Status st = CheckRegion(r, img.width, img.height); !st.ok()) return st;
      Image part;
      part.width = uint32_t(r[2]);
      part.height = uint32_t(r[3]);
      part.samples = 3;
      part.bits = uint16_t(img.bits);
      part.photometric = kPhotoRgb;
      if (!part.Allocate()) return Status::Failure("the region does not fit in memory");
      const uint64_t row = part.RowBytes(), bpp = 3 * (img.bits == 16 ? 2 : 1);
      const auto* from = static_cast<const uint8_t*>(img.pixels);
      for (uint32_t y = 0; y < part.height; ++y)
        std::memcpy(&part.pixels[y * row], from + (uint64_t(y + r[1]) * img.width + r[0]) * bpp,
                    row);
      a = nd::AnalyseFrame(View(part));
    }
    if (!a.ok) return Status::Failure(a.reason);
    if (s_.neutral) {
      const auto& r = *s_.neutral;
      if (Status st = CheckRegion(r, img.width, img.height, "--neutral"); !st.ok()) return st;
      double d[3];
      std::string reason;
      const nd::Rect area{uint32_t(r[0]), uint32_t(r[1]), uint32_t(r[2]), uint32_t(r[3])};
      if (!nd::AreaDensities(img, area, d) || !nd::PickNeutral(a, d, reason))
        return Status::Failure("--neutral: " + reason);
    }
    return Status::Ok();
  }

  nd::FrameOptions FrameOptions() const {
    nd::FrameOptions o;
    o.filmGamma = s_.filmGamma;
    return o;
  }

  // The settings a frame is printed with under given (a roll's or a file's)
  // settings: its own exposure unless the exposure is fixed.
  nd::DensitySettings Exposed(const nd::FrameAnalysis& a, const nd::DensitySettings& s) const {
    return s_.rollExposure == RollExposure::PerFrame ? nd::FrameExposure(a, s) : s;
  }

  // The --curves plot of a frame printed by the density method.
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

  // A frame through the density method with settings `s`; `figures` tells
  // of the positive.
  Status PrintPositive(const Image& img, const nd::FrameAnalysis& a, const nd::DensitySettings& s,
                       const std::string& outPath, std::string& figures) const {
    const int depth = s_.depth == 0 ? img.bits : s_.depth;
    double base[3];
    nd::FrameBase(a, s, base);
    const nd::PrintOptions print = Print();
    const nd::PrintTables tables = nd::MakePrintTables(s, base, print, img.bits, depth);
    Image out;
    out.width = img.width;
    out.height = img.height;
    out.samples = 3;
    out.bits = static_cast<uint16_t>(depth);
    out.photometric = kPhotoRgb;
    out.xResolution = img.xResolution;
    out.yResolution = img.yResolution;
    out.resolutionUnit = img.resolutionUnit;
    if (!out.Allocate()) return Status::Failure(outPath + ": the image is too large");
    // Density tables hold the result's own levels: no shift.
    ApplyChannelTables(img.pixels.data(), img.bits == 16, 3, uint64_t(img.width) * img.height,
                       tables.channel, depth == 16, 0, out.pixels.data());
    figures = PositiveFigures(out.pixels, depth);
    const auto svg = [&] { return DensityPlot(img, a, s, base, tables, depth, print); };
    std::string error;
    RunSettings run;
    run.compression = compression_;
    WriteOptions options;
    options.compression = CompressionFor(run, img);
    const bool ok =
        WriteWithPlot([&](std::string& err) { return WriteTiff(outPath, out, err, options); },
                      s_.curvesPlot, svg, error);
    return ok ? Status::Ok() : Status::Failure(error);
  }

  Status ConvertDensity(const std::string& in, const std::string& outPath,
                        const Messages& messages) const {
    Image img;
    if (Status st = LoadScan(in, img); !st.ok()) return st;
    if (Status st = DepthFits(s_.depth, img); !st.ok()) return st;
    nd::FrameAnalysis a;
    if (Status st = Analyse(View(img), a); !st.ok())
      return st.code == Status::kUsage ? st
                                       : Status::Refusal(in + ": analysis failed: " + st.reason);
    const bool given = !s_.settingsIn.empty();
    const nd::DensitySettings s =
        given ? Exposed(a, settingsIn_) : nd::FrameSettings(a, FrameOptions());
    if (!s_.quiet)
      Report(messages, AnalysisLine(in, a) +
                           SettingsReport(given ? "settings (read)" : "settings", s, Print()));
    if (!s_.settingsOut.empty()) {
      if (Status st = SaveSettings(s_.settingsOut, s); !st.ok()) return st;
    }
    std::string figures;
    if (Status st = PrintPositive(img, a, s, outPath, figures); !st.ok()) return st;
    if (!s_.quiet) Report(messages, "positive      " + figures + "\n");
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
          err);
    };
    if (!WriteWithPlot(
            writePositive, s_.curvesPlot, [&] { return svg; }, error))
      return Status::Failure(error);
    return Status::Ok();
  }

  // Arrays go through the same analysis, settings and tables.
  friend class NegativeArrays;
  NegativeSettings s_;
  // --compress for the density method's positives, a file's or a roll's.
  std::optional<Compression> compression_;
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
  if (!std::filesystem::is_directory(outDir, ec))
    return Status::Failure("--out-dir " + outDir + " is not a folder");
  std::vector<std::string> outs;
  outs.reserve(ins.size());
  for (const auto& in : ins) outs.push_back(Converter::RollOutput(outDir, in));
  if (Status st = CheckRollPaths(ins, outs, s_.settingsOut); !st.ok()) return st;
  // Then the one rule over every file the roll reads and writes: a settings
  // file read is no more to be written over than a frame.
  {
    std::vector<std::string> inputs = ins, outputs = outs;
    if (!s_.settingsIn.empty()) inputs.push_back(s_.settingsIn);
    if (!s_.settingsOut.empty()) outputs.push_back(s_.settingsOut);
    if (Status st = CheckFiles(inputs, outputs); !st.ok()) return st;
  }
  std::vector<nd::FrameAnalysis> analyses;
  for (const auto& in : ins) {
    Image img;
    if (Status st = LoadScan(in, img); !st.ok()) return st;
    const nd::FrameAnalysis a = nd::AnalyseFrame(View(img));
    if (!s_.quiet) {
      std::string lines = AnalysisLine(in, a);
      if (!a.ok) lines += "  " + in + ": not measured: " + a.reason + "\n";
      Report(messages, lines);
    }
    analyses.push_back(a);
  }
  nd::DensitySettings s;
  if (!s_.settingsIn.empty()) {
    s = settingsIn_;
  } else {
    std::string error;
    if (!nd::RollSettings(analyses, s, error, FrameOptions())) return Status::Failure(error);
  }
  if (!s_.quiet)
    Report(messages,
           SettingsReport(s_.settingsIn.empty() ? "roll" : "roll (settings read)", s, Print()));
  if (!s_.settingsOut.empty()) {
    if (Status st = SaveSettings(s_.settingsOut, s); !st.ok()) return st;
  }
  for (size_t i = 0; i < ins.size(); ++i) {
    Image img;
    std::string figures;
    if (Status st = LoadScan(ins[i], img); !st.ok()) return st;
    const nd::DensitySettings own = Exposed(analyses[i], s);
    if (Status st = PrintPositive(img, analyses[i], own, outs[i], figures); !st.ok()) return st;
    if (!s_.quiet)
      Report(messages,
             Format("%-24s -> %s: %s\n", ins[i].c_str(), outs[i].c_str(), figures.c_str()));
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
      if (Status st = run_.Analyse(ViewOf(frame), a); !st.ok())
        return st.code == Status::kUsage ? st : Status::Refusal("analysis failed: " + st.reason);
      const bool given = !s.settingsIn.empty();
      const nd::DensitySettings settings =
          given ? run_.Exposed(a, run_.settingsIn_) : nd::FrameSettings(a, run_.FrameOptions());
      if (!s.settingsOut.empty()) {
        if (Status st = NegativeRun::SaveSettings(s.settingsOut, settings); !st.ok()) return st;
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
      const nd::FrameAnalysis a = nd::AnalyseFrame(ViewOf(frame));
      const std::string name = "frame " + std::to_string(state->frames.size() + 1);
      report += AnalysisLine(name, a);
      if (!a.ok) report += "  " + name + ": not measured: " + a.reason + "\n";
      state->frames.push_back(a);
    }
    nd::DensitySettings roll;
    if (!s.settingsIn.empty()) {
      roll = run_.settingsIn_;
    } else {
      std::string error;
      if (!nd::RollSettings(state->frames, roll, error, run_.FrameOptions()))
        return Status::Failure(error);
    }
    report +=
        SettingsReport(s.settingsIn.empty() ? "roll" : "roll (settings read)", roll, run_.Print());
    if (!s.settingsOut.empty()) {
      if (Status st = NegativeRun::SaveSettings(s.settingsOut, roll); !st.ok()) return st;
    }
    summaries.assign(frames.size(), NegativeSummary());
    for (size_t i = 0; i < frames.size(); ++i) {
      state->settings.push_back(run_.Exposed(state->frames[i], roll));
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
    const nd::PrintTables tables = nd::MakePrintTables(s, base, print, frame.bits, depth);
    // Density tables hold the result's own levels: no shift.
    ApplyChannelTables(in, frame.bits == 16, 3, pixels, tables.channel, depth == 16, 0,
                       static_cast<uint8_t*>(out));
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
    const nd::PrintTables tables = nd::MakePrintTables(s, base, print, frame.bits, depth);
    svg = NegativeRun::DensityPlot(img, state->frames[index], s, base, tables, depth, print);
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

  static nd::FrameView ViewOf(const PixelFrame& f) { return {f.pixels, f.width, f.height, f.bits}; }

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
  }

  NegativeRun run_;
  mutable std::mutex mutex_;
  std::shared_ptr<State> state_;
};

}  // namespace

std::string Converter::RollOutput(const std::string& outDir, const std::string& frame) {
  return (std::filesystem::path(outDir) / std::filesystem::path(frame).stem()).string() + ".tif";
}

// The roll's page asks before it reads a scan's pixels (RollView.h).
Status CheckNegativeScan(const Request& request, const std::string& path, const Image& form,
                         uint16_t pages) {
  const bool library = request.negative().method == NegativeMethod::Library;
  if (!library) {
    if (Status st = CheckDensityPages(path, pages); !st.ok()) return st;
  }
  return CheckScanForm(path, form, library);
}

std::unique_ptr<CommandRun> MakeNegativeRun(const Request& request) {
  return std::make_unique<NegativeRun>(request);
}

Status NegativePixels::Make(const Request& request, std::unique_ptr<NegativePixels>& out) {
  if (request.command() != Command::Negative) return Status::Usage("not a negative request");
  auto arrays = std::make_unique<NegativeArrays>(request);
  if (Status s = arrays->Prepare(); !s.ok()) return s;
  out = std::move(arrays);
  return Status::Ok();
}

}  // namespace scancolor::frontend
