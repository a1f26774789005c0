/*
 * Converts scans of colour negatives to positives by the density method, one frame at a time or as
 * a roll with shared settings. A frame is loaded as three-sample RGB, analysed, given settings
 * (measured or read from a file), then printed through per-channel tables and written by
 * ConvertWith. RunRoll makes two passes: it measures the frames and settles one DensitySettings
 * for them, then loads each again to convert it. RouteNegative decides which path a command line
 * takes, and returns -1 when the caller is to carry on itself.
 */
#include "negative_density.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>

#include "command.h"
#include "frontend/CurvesPlot.h"
#include "frontend/OutputRules.h"
#include "frontend/TiffIo.h"
#include "negative/density/DensityAnalysis.h"
#include "negative/density/DensityPrint.h"

namespace scancolor_tool {
namespace {

namespace nd = negative_density;
constexpr const char* kName = "negative";

// The option parser hands the target over as void*, so out must point to a bool: AddDensityOptions
// passes &d.library. On a refusal the bool keeps its value.
bool ParseMethod(const std::string& text, void* out, std::string& reason) {
  if (text != "density" && text != "library") {
    reason = "expected density or library";
    return false;
  }
  *static_cast<bool*>(out) = text == "library";
  return true;
}

// Compares resolved paths, so "x/../a.tif" and "a.tif" match when x is a plain folder, and so does
// a symbolic link and its target. weakly_canonical also accepts a path that does not exist yet, as
// an output may not. If a path cannot be resolved, the texts are compared as given.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ea, eb;
  const auto ca = std::filesystem::weakly_canonical(std::filesystem::absolute(a, ea), ea);
  const auto cb = std::filesystem::weakly_canonical(std::filesystem::absolute(b, eb), eb);
  return ea || eb ? a == b : ca == cb;
}

// A scan the density method takes: RGB, 8 or 16 bits, alpha dropped.
bool LoadScan(const std::string& path, Image& img, std::string& error) {
  TiffReader reader;
  if (!reader.Open(path, error)) return false;
  // A frame is one page; later pages are refused rather than dropped.
  if (reader.Pages() > 1) {
    error = path + " has " + std::to_string(reader.Pages()) +
            " pages; the density method converts one frame a file (--method library converts "
            "every page)";
    return false;
  }
  // Form supplies the image's description; the pixel buffer has to be allocated from it before
  // ReadRows can fill it.
  img = reader.Form();
  if (!img.Allocate()) {
    error = path + ": the image is too large to hold in memory";
    return false;
  }
  if (!reader.ReadRows(img.pixels.data(), img.height, error)) return false;
  // Tested ahead of the general photometric check, so that a grey or palette scan gets the message
  // that says why it cannot work.
  if (HeldGreyOrPalette(img) || img.ColorSamples() < 3) {
    error = path + ": a grey scan cannot be converted; a colour negative needs red, green and blue";
    return false;
  }
  if (img.photometric != kPhotoRgb || img.ColorSamples() != 3) {
    error = path + ": " + PhotometricName(img.photometric) +
            " data cannot be converted; an RGB scan is needed";
    return false;
  }
  if (img.bits != 8 && img.bits != 16) {
    error = path + ": " + std::to_string(img.bits) + "-bit samples are not supported";
    return false;
  }
  // From here on a pixel is exactly three samples. Analyse's region copy and PositiveFigures count
  // on that spacing, so a fourth sample left in would shift the channels.
  if (img.samples > 3 && !KeepSamples(img, 3)) {
    error = path + ": cannot drop alpha";
    return false;
  }
  return true;
}

// The view borrows the image's pixels and copies nothing, so the image must outlive it and must
// not be reallocated meanwhile.
nd::FrameView View(const Image& img) {
  return {img.pixels.data(), img.width, img.height, img.bits};
}

// The analysis of the frame, or of the part --region names. False with a
// usage error (`usage` set) for a region outside the image.
bool Analyse(const Image& img, const NegativeJob& job, nd::FrameAnalysis& a, bool& usage,
             std::string& error) {
  usage = false;
  if (!job.region) {
    a = nd::AnalyseFrame(View(img));
  } else {
    const auto& r = *job.region;
    const int64_t w = img.width, h = img.height;
    // The far edges are tested by subtraction, which cannot overflow once r[0] and r[1] are known
    // to lie within the image. With a width of 100, a region starting at 90 and 20 wide fails
    // because 20 > 100 - 90. A start equal to the width passes its own test but leaves 0 columns,
    // so the size test refuses it.
    if (r[0] < 0 || r[1] < 0 || r[2] <= 0 || r[3] <= 0 || r[0] > w || r[1] > h || r[2] > w - r[0] ||
        r[3] > h - r[1]) {
      error = "--region " + std::to_string(r[0]) + "," + std::to_string(r[1]) + "," +
              std::to_string(r[2]) + "," + std::to_string(r[3]) + " does not lie inside the " +
              std::to_string(w) + " x " + std::to_string(h) + " image";
      usage = true;
      return false;
    }
    Image part;
    part.width = uint32_t(r[2]);
    part.height = uint32_t(r[3]);
    part.samples = 3;
    part.bits = img.bits;
    part.photometric = kPhotoRgb;
    if (!part.Allocate()) {
      error = "the region does not fit in memory";
      return false;
    }
    // row is one line of the region and bpp one pixel of the full image, both in bytes. For a
    // 16-bit scan 100 pixels wide and a region at 10,5, the first line is copied from (5 * 100 +
    // 10) * 6 = byte 3060.
    const uint64_t row = part.RowBytes(), bpp = 3 * img.BytesPerSample();
    for (uint32_t y = 0; y < part.height; ++y)
      std::memcpy(&part.pixels[y * row], &img.pixels[(uint64_t(y + r[1]) * img.width + r[0]) * bpp],
                  row);
    a = nd::AnalyseFrame(View(part));
  }
  // A frame that cannot be measured leaves usage false, so RunFrame reports it as a failure and
  // not as a wrong command line.
  if (!a.ok) error = a.reason;
  return a.ok;
}

// Reads five values through job.adjust, so the array it points to must have that many and still be
// alive.
nd::PrintOptions Print(const NegativeJob& job) {
  nd::PrintOptions o;
  for (int i = 0; i < 5; ++i) o.adjust[i] = job.adjust[i];
  o.gamma = job.gamma;
  return o;
}

std::string Triple(const double v[3], bool sign = false) {
  // Rounded first, so that a tiny negative value does not print as -0.000.
  double r[3];
  // Rounding alone turns -0.0002 into negative zero, which still prints with a minus; adding 0.0
  // makes it positive zero. With sign set it then prints as +0.000.
  for (int c = 0; c < 3; ++c) r[c] = std::round(v[c] * 1000.0) / 1000.0 + 0.0;
  char buf[96];
  std::snprintf(buf, sizeof buf, sign ? "%+.3f %+.3f %+.3f" : "%.3f %.3f %.3f", r[0], r[1], r[2]);
  return buf;
}

void PrintSettings(const char* title, const nd::DensitySettings& s, const nd::PrintOptions& o) {
  std::printf("%s\n", title);
  std::printf("  film base     %s\n", Triple(s.base).c_str());
  std::printf("  shadow        %s (above the base: black)\n", Triple(s.shadow, true).c_str());
  std::printf("  highlight     %s (above the base: white)\n", Triple(s.highlight, true).c_str());
  std::printf("  middle        %s\n", Triple(s.middle, true).c_str());
  std::printf("  scene range   %.2f decades\n", nd::SceneRange(s, o));
}

// What the positive holds: its black and white (the levels that only 0.2%
// of the samples pass) and channel means, at 8-bit scale.
std::string PositiveFigures(const std::vector<uint8_t>& out, int bits) {
  // One histogram serves all three channels, while the means are kept apart. Samples are brought
  // to 256 levels first: a 16-bit value is divided by 257, so 65535 becomes 255 and 32896 becomes
  // 128.
  std::vector<uint64_t> hist(256, 0);
  double mean[3] = {0, 0, 0};
  // Counts samples, not pixels: 16-bit output has two bytes to a sample. Samples are interleaved,
  // so i % 3 is the channel.
  const uint64_t n = out.size() / (bits == 16 ? 2 : 1);
  for (uint64_t i = 0; i < n; ++i) {
    const uint32_t v =
        bits == 16 ? reinterpret_cast<const uint16_t*>(out.data())[i] / 257u : out[i];
    ++hist[v];
    mean[i % 3] += v;
  }
  uint64_t seen = 0;
  // Each end moves inward while the samples passed so far number at most n / 500. With n = 3000
  // the limit is 6: counts of 4, 2 and 5 at levels 0, 1 and 2 give running sums 4, 6 and 11, so
  // black is 2. The bounds 255 and 0 keep the index inside the histogram.
  int black = 0, white = 255;
  while (black < 255 && (seen += hist[black]) <= n / 500) ++black;
  seen = 0;
  while (white > 0 && (seen += hist[white]) <= n / 500) --white;
  char buf[160];
  // Each channel holds n / 3 of the samples, hence the factor 3 in its mean.
  std::snprintf(buf, sizeof buf, "black %d, white %d, means %.0f %.0f %.0f", black, white,
                3 * mean[0] / n, 3 * mean[1] / n, 3 * mean[2] / n);
  return buf;
}

// The positive and its plot both or neither, as the library's method writes
// them: the plot is renamed into place only after the positive.
bool WritePositive(const std::string& path, const Image& out, const std::string& curves,
                   const std::string& svg, std::string& error) {
  if (curves.empty()) return WriteTiff(path, out, error);
  // The plot's text goes to the temporary file first and the positive is written inside the
  // callback. If the plot cannot be written, && skips the positive; if the positive fails, the
  // callback returns false and the plot is not put in place.
  return AtomicWrite(
      curves,
      [&](int fd, const std::string&, std::string& err) {
        return WriteBytes(fd, svg, curves, err) && WriteTiff(path, out, err);
      },
      error);
}

// Converts one loaded frame with `settings` and writes it.
bool ConvertWith(const Image& img, const nd::FrameAnalysis& a, const nd::DensitySettings& s,
                 const std::string& outPath, const NegativeJob& job, std::string& figures,
                 std::string& error) {
  // A job depth of 0 keeps the scan's own depth. The tables are built for this pair of input and
  // output depths, so PrintFrame must get the same depth as MakePrintTables.
  const int depth = job.depth == 0 ? img.bits : job.depth;
  double base[3];
  // The base used for printing comes from the frame's analysis and the settings together, so even
  // settings shared by a roll need each frame's own analysis.
  nd::FrameBase(a, s, base);
  const nd::PrintOptions print = Print(job);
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
  nd::PrintFrame(View(img), tables, depth, out.pixels);
  // Measured on the finished pixels, so the figures describe what is written and not what the
  // settings aimed at.
  figures = PositiveFigures(out.pixels, depth);
  std::string svg;
  if (!job.curves.empty()) {
    char note[160];
    std::snprintf(note, sizeof note, "film base %s, scene range %.2f decades%s",
                  Triple(base).c_str(), nd::SceneRange(s, print),
                  a.rebate ? " (base from the rebate)" : "");
    CurvesPlot plot{"density method", {note}, tables.channel, depth};
    svg = CurvesSvg(img, plot);
  }
  return WritePositive(outPath, out, job.curves, svg, error);
}

bool LoadSettings(const std::string& path, nd::DensitySettings& s, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, bytes, error, 1 << 20)) return false;
  std::string reason;
  if (!nd::ParseSettings(std::string(bytes.begin(), bytes.end()), s, reason)) {
    error = path + ": " + reason;
    return false;
  }
  return true;
}

// The text is formatted in full before the file is touched, then written atomically, so a failed
// write leaves no half-written settings under this name.
bool SaveSettings(const std::string& path, const nd::DensitySettings& s, std::string& error) {
  const std::string text = nd::FormatSettings(s);
  return WriteFileAtomic(path, text.data(), text.size(), error);
}

void PrintAnalysis(const std::string& name, const nd::FrameAnalysis& a) {
  double range[3];
  for (int c = 0; c < 3; ++c) range[c] = a.highlight[c] - a.shadow[c];
  std::printf("%-24s base %s  range %s  %s%s\n", name.c_str(), Triple(a.base).c_str(),
              Triple(range).c_str(), a.rebate ? "rebate" : "no rebate",
              a.empty ? ", nearly empty (left out of the roll)" : "");
}

// Only the stem survives: a/f1.tiff and b/f1.tif both become f1.tif in the output folder.
// CheckRollPaths refuses such a pair.
std::string RollOutput(const std::string& dir, const std::string& in) {
  return (std::filesystem::path(dir) / std::filesystem::path(in).stem()).string() + ".tif";
}

// Checks that no output names an input or another output.
bool CheckRollPaths(const std::vector<std::string>& ins, const std::vector<std::string>& outs,
                    const std::string& settingsOut, std::string& error) {
  // Outputs are compared with each other as normalised absolute paths; a failed insert means the
  // name was already taken by an earlier frame.
  std::set<std::string> seen;
  for (size_t i = 0; i < outs.size(); ++i) {
    if (!seen.insert(std::filesystem::absolute(outs[i]).lexically_normal().string()).second) {
      error = "two frames would both be written to " + outs[i];
      return false;
    }
    // Each output is held against every input, not just its own. The second pass reads the scans
    // again, so writing frame 1 over frame 2's scan would spoil a frame still to be converted.
    for (const auto& in : ins)
      if (SameFile(in, outs[i]) || (!settingsOut.empty() && SameFile(in, settingsOut))) {
        error = in + " would be overwritten; choose another --out-dir";
        return false;
      }
    if (!settingsOut.empty() && SameFile(outs[i], settingsOut)) {
      error = "--settings-out names the output " + outs[i];
      return false;
    }
  }
  return true;
}

// Options, folder and paths are all checked before the first scan is read, so a wrong command line
// costs no measuring time. The caller has already made sure that ins is not empty.
int RunRoll(const std::vector<std::string>& ins, const DensityOptions& d, const NegativeJob& job) {
  if (d.outDir.empty()) return UsageError(kName, "--roll needs --out-dir");
  if (!job.curves.empty() || job.region)
    return UsageError(kName, "--curves and --region take a single frame, not a --roll");
  std::error_code ec;
  if (!std::filesystem::is_directory(d.outDir, ec))
    return Fail(kName, "--out-dir " + d.outDir + " is not a folder");
  std::vector<std::string> outs;
  outs.reserve(ins.size());
  for (const auto& in : ins) outs.push_back(RollOutput(d.outDir, in));
  std::string error;
  if (!CheckRollPaths(ins, outs, d.settingsOut, error)) return UsageError(kName, error);
  // First pass: every frame measured (frames are read again to convert, so
  // that a long roll is never held in memory at once).
  std::vector<nd::FrameAnalysis> analyses;
  for (const auto& in : ins) {
    Image img;
    nd::FrameAnalysis a;
    // An unreadable scan ends the run in this pass, before a positive or a settings file has been
    // written.
    if (!LoadScan(in, img, error)) return Fail(kName, error);
    a = nd::AnalyseFrame(View(img));
    if (!job.quiet) PrintAnalysis(in, a);
    if (!a.ok && !job.quiet) std::printf("  %s: not measured: %s\n", in.c_str(), a.reason.c_str());
    // A frame that could not be measured is added too: the second pass pairs analyses[i] with
    // ins[i], so leaving one out would give later frames the wrong analysis.
    analyses.push_back(a);
  }
  nd::DensitySettings s;
  // Settings read from a file take the place of RollSettings. The first pass is still needed then,
  // because ConvertWith takes each frame's analysis.
  if (!d.settingsIn.empty()) {
    if (!LoadSettings(d.settingsIn, s, error)) return Fail(kName, error);
  } else if (!nd::RollSettings(analyses, s, error)) {
    return Fail(kName, error);
  }
  if (!job.quiet)
    PrintSettings(d.settingsIn.empty() ? "roll" : "roll (settings read)", s, Print(job));
  // Saved before the conversions, so the file remains even if a later frame fails.
  if (!d.settingsOut.empty() && !SaveSettings(d.settingsOut, s, error)) return Fail(kName, error);
  // Only one scan is in memory at a time. The first failure stops the run, and the positives
  // written before it stay.
  for (size_t i = 0; i < ins.size(); ++i) {
    Image img;
    std::string figures;
    if (!LoadScan(ins[i], img, error)) return Fail(kName, error);
    if (!ConvertWith(img, analyses[i], s, outs[i], job, figures, error)) return Fail(kName, error);
    if (!job.quiet)
      std::printf("%-24s -> %s: %s\n", ins[i].c_str(), outs[i].c_str(), figures.c_str());
  }
  return 0;
}

int RunFrame(const std::string& in, const std::string& outPath, const DensityOptions& d,
             const NegativeJob& job) {
  // Path clashes are settled before the scan is loaded and before anything is written.
  if (!job.curves.empty() && SameFile(job.curves, outPath))
    return UsageError(kName, "--curves and OUT.tif name the same file");
  if (!d.settingsOut.empty() && (SameFile(d.settingsOut, in) || SameFile(d.settingsOut, outPath)))
    return UsageError(kName, "--settings-out names IN.tif or OUT.tif");
  std::string error;
  Image img;
  if (!LoadScan(in, img, error)) return Fail(kName, error);
  // Can only be decided once the scan's depth is known. The reverse, 8-bit output from a 16-bit
  // scan, is allowed.
  if (job.depth == 16 && img.bits == 8)
    return UsageError(kName, "--depth 16 needs a 16-bit scan (this one has 8 bits)");
  nd::FrameAnalysis a;
  bool usage = false;
  if (!Analyse(img, job, a, usage, error))
    return usage ? UsageError(kName, error) : Fail(kName, in + ": analysis failed: " + error);
  // Starts from the frame's measured settings; with --settings-in the file is then parsed into the
  // same object. The analysis is made either way, since ConvertWith needs it for the base.
  nd::DensitySettings s = nd::FrameSettings(a);
  if (!d.settingsIn.empty() && !LoadSettings(d.settingsIn, s, error)) return Fail(kName, error);
  if (!job.quiet) {
    PrintAnalysis(in, a);
    PrintSettings(d.settingsIn.empty() ? "settings" : "settings (read)", s, Print(job));
  }
  if (!d.settingsOut.empty() && !SaveSettings(d.settingsOut, s, error)) return Fail(kName, error);
  std::string figures;
  if (!ConvertWith(img, a, s, outPath, job, figures, error)) return Fail(kName, error);
  if (!job.quiet) std::printf("positive      %s\n", figures.c_str());
  return 0;
}

// The demo's negative through the density method, beside the library's.
int Demo(DemoContext& ctx) {
  // job.adjust refers to this local array, which lives until the conversion below returns. The
  // step reads negative.tif from the demo folder, so a step of lower order must have put it there.
  const int adjust[5] = {0, 0, 0, 0, 0};
  NegativeJob job;
  job.adjust = adjust;
  job.quiet = true;
  job.curves = ctx.dir + "/negative-density-curves.svg";
  const std::string out = ctx.dir + "/negative-density.tif";
  if (ConvertDensityFrame(ctx.dir + "/negative.tif", out, job) != 0) return 1;
  ctx.written->push_back(out);
  ctx.written->push_back(job.curves);
  return 0;
}

}  // namespace

// The options write through these pointers, so d must live at least until the command line is
// parsed. The output folder is not bound here, yet RunRoll and RouteNegative read d.outDir, so the
// caller has to fill it.
void AddDensityOptions(Options& opt, DensityOptions& d) {
  opt.Custom("method", ParseMethod, &d.library);
  opt.Flag("roll", &d.roll);
  opt.String("settings-in", &d.settingsIn);
  opt.String("settings-out", &d.settingsOut);
}

void PrintDensityHelp(FILE* out) {
  std::fprintf(out,
               "\n"
               "       scancolor negative --roll --out-dir OUT [options] FRAME.tif...\n"
               "\n"
               "  --method M        density (default) or library. density: film base from the\n"
               "                    rebate (or the brightest region), each channel's densities\n"
               "                    normalised between the scene's shadow and its densest area,\n"
               "                    printed with a true black and white; the options above\n"
               "                    adjust it. library: the library's own converter.\n"
               "  --roll            analyse every frame, derive one film base and normalisation\n"
               "                    for the roll, convert every frame with it into --out-dir\n"
               "                    (OUT/<frame name>.tif)\n"
               "  --settings-out F  write the settings used (of the frame or the roll) to F\n"
               "  --settings-in F   convert with the settings in F instead of measured ones\n");
}

// Default DensityOptions leave both settings paths empty: the frame is converted with its own
// measured settings and none are saved.
int ConvertDensityFrame(const std::string& in, const std::string& out, const NegativeJob& job) {
  return RunFrame(in, out, DensityOptions(), job);
}

int ConvertDensityFrame(const std::string& in, const std::string& out, const DensityOptions& d,
                        const NegativeJob& job) {
  return RunFrame(in, out, d, job);
}

// A result of 0 or more is a final exit status; -1 means nothing was converted and the caller goes
// on with its own jobs. The library method has no use for the roll and settings options, so they
// are refused rather than ignored.
int RouteNegative(const Options& opt, const DensityOptions& d, const NegativeJob& job) {
  const bool rollOptions = d.roll || !d.settingsIn.empty() || !d.settingsOut.empty();
  if (d.library) {
    if (rollOptions)
      return UsageError(kName, "--roll, --settings-in and --settings-out need --method density");
    return -1;
  }
  // The positional arguments are all input frames for a roll, with no OUT among them; the outputs
  // are named from --out-dir.
  const auto& files = opt.Positional();
  if (d.roll) {
    if (files.empty()) return UsageError(kName, "--roll needs at least one frame");
    return RunRoll(files, d, job);
  }
  // Frames one by one (IN OUT, or a batch with --out-dir): the command's jobs.
  if (!d.outDir.empty() && !d.settingsOut.empty())
    return UsageError(kName,
                      "--settings-out writes one frame's or one roll's settings; "
                      "give --roll for several frames");
  return -1;
}

SCANCOLOR_DEMO_STEP(31, "the same negative through the density method, and its curve plot", Demo);

}  // namespace scancolor_tool
