// scancolor icc: a TIFF through a source and a destination ICC profile (or
// Lab, or the fixed Lab-to-RGB matrix) with the library's ICC engine, through
// its C API; and the ICC part of `scancolor demo`.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "api/global_engines.h"
#include "batch.h"
#include "cli_util.h"
#include "command.h"
#include "icc/engine/CIccEngine.h"
#include "icc/file/CIccFile.h"
#include "output_guard.h"
#include "sample_profiles.h"
#include "scancolor/scancolor.h"
#include "support/Signature.h"
#include "tiff_io.h"

namespace scancolor_tool {
namespace {

constexpr const char* kName = "icc";
// Images above this many pixels get a progress line.
constexpr uint64_t kProgressPixels = uint64_t(4) << 20;
// Pixels handed to the library per call.
constexpr uint64_t kChunkPixels = uint64_t(1) << 18;

// ---- Kinds and intents ---------------------------------------------------------

enum class Dest { Rgb, Cmyk, None };

struct KindInfo {
  const char* name;
  int kind;
  Dest dest;    // what the destination must be
  int samples;  // result colour samples
  int bits;
  bool needsSource;
  bool matrix;  // Lab to RGB by the fixed matrix (adjustable)
  bool gamma;   // its own tone curve is the gamma 0.454545
};

const KindInfo kKinds[] = {
    {"rgb8", ICC_KIND_RGB8, Dest::Rgb, 3, 8, false, false, false},
    {"rgb16", ICC_KIND_RGB16, Dest::Rgb, 3, 16, false, false, false},
    {"lab8", ICC_KIND_LAB8, Dest::None, 3, 8, true, false, false},
    {"lab16", ICC_KIND_LAB16, Dest::None, 3, 16, true, false, false},
    {"cmyk8", ICC_KIND_CMYK8, Dest::Cmyk, 4, 8, false, false, false},
    {"cmyk16", ICC_KIND_CMYK16, Dest::Cmyk, 4, 16, false, false, false},
    {"mrgb8", ICC_KIND_MRGB8_GAMMA, Dest::None, 3, 8, true, true, true},
    {"mrgb16", ICC_KIND_MRGB16_GAMMA, Dest::None, 3, 16, true, true, true},
    {"mrgb8-linear", ICC_KIND_MRGB8_LINEAR, Dest::None, 3, 8, true, true, false},
    {"mrgb16-linear", ICC_KIND_MRGB16_LINEAR, Dest::None, 3, 16, true, true, false},
};

const KindInfo* FindKind(const std::string& name) {
  for (const auto& k : kKinds) {
    if (name == k.name) return &k;
  }
  return nullptr;
}

bool ParseKind(const std::string& text, void* out, std::string& reason) {
  const KindInfo* k = FindKind(text);
  if (!k) {
    // The usage line already points at --help; the names themselves help more.
    reason = "unknown kind '" + text + "'; one of";
    for (const auto& known : kKinds) reason += std::string(" ") + known.name;
    return false;
  }
  *static_cast<const KindInfo**>(out) = k;
  return true;
}

bool ParseIntent(const std::string& text, void* out, std::string& reason) {
  int v = -1;
  if (text == "perceptual") v = 0;
  if (text == "saturation") v = 1;
  if (text == "relative") v = 2;
  if (v < 0 && !ParseInt(text, 0, 3, v)) {
    reason = "expects perceptual, saturation, relative or 0 to 3, not '" + text + "'";
    return false;
  }
  *static_cast<int*>(out) = v;
  return true;
}

void PrintHelp(FILE* out) {
  std::fprintf(
      out,
      "usage: scancolor icc [--src SRC.icc|Lab] --dst DST.icc|NULL [--intent I] [--kind K]\n"
      "                     [--lightness D --chroma D --hue DEG] [--curves FILE] [--quiet]\n"
      "                     IN.tif OUT.tif\n"
      "\n"
      "Converts a TIFF (any form libtiff reads) through ICC profiles with the library's\n"
      "engine and writes an uncompressed TIFF. Inputs: 8- or 16-bit RGB, and 8- or\n"
      "16-bit CIELab; grey, palette, ICCLab and ITULab images are refused. Extra\n"
      "samples (alpha) are carried over.\n"
      "\n"
      "  --src FILE    the source profile; default: the profile embedded in IN.tif.\n"
      "                For a CIELab image the source is Lab (--src Lab, the default).\n"
      "  --dst FILE    the destination profile (RGB or CMYK), or NULL for the kinds\n"
      "                that need none (lab*, mrgb*)\n"
      "  --intent I    which destination table is used (default perceptual):\n"
      "                  perceptual or 0   'B2A0'\n"
      "                  saturation or 1   'B2A2'\n"
      "                  relative   or 2   'B2A1' (relative colorimetric)\n"
      "                  3                 'B2A0'\n"
      "                a destination without that table falls back to the source's\n"
      "                'B2A0'\n"
      "  --kind K      the result (default: the destination's colour space at the\n"
      "                input's depth; Lab for --dst NULL):\n"
      "                  rgb8, rgb16      RGB through the destination profile\n"
      "                  cmyk8, cmyk16    CMYK through the destination profile\n"
      "                  lab8, lab16      CIELab, the source profile's connection space\n"
      "                  mrgb8, mrgb16    RGB from Lab by a fixed matrix, gamma 0.454545\n"
      "                  mrgb8-linear, mrgb16-linear   the same without gamma\n"
      "                RGB and CMYK results embed the destination profile; the mrgb\n"
      "                kinds embed nothing (their fixed matrix has no profile file),\n"
      "                and CIELab needs none.\n"
      "  --lightness D, --chroma D, --hue DEG\n"
      "                shift lightness, chroma and hue (degrees); mrgb kinds only\n"
      "  --curves FILE tone curves: 256 lines of three integers 0-255 (one per\n"
      "                channel); mrgb kinds only. Without it an adjustment keeps the\n"
      "                kind's own curve (the gamma, or the identity for -linear).\n"
      "  --quiet       no progress line for large images\n"
      "  -h, --help    this text\n");
}

// ---- Profiles, through the library's reader -----------------------------------------

// A profile as the library reads it, and its bytes (which an RGB or CMYK
// result carries).
struct Profile {
  std::unique_ptr<CIccFile> file;
  std::vector<uint8_t> bytes;
};

// `label` names the profile in the refusal, which is the reader's own.
bool LoadProfile(const std::string& label, std::vector<uint8_t> bytes, Profile& profile,
                 std::string& error) {
  profile.file = std::make_unique<CIccFile>();
  if (profile.file->LoadFromMemory(bytes.data(), bytes.size()) != 1) {
    error = label + ": " + profile.file->LastFailure().text;
    return false;
  }
  profile.bytes = std::move(bytes);
  return true;
}

bool ReadProfile(const std::string& path, Profile& profile, std::string& error) {
  std::vector<uint8_t> bytes;
  return ReadWholeFile(path, bytes, error, uint64_t(1) << 28) &&
         LoadProfile(path, std::move(bytes), profile, error);
}

// ---- Files and options -------------------------------------------------------------

// 256 lines of three integers 0..255; blank lines at the end are allowed.
bool ReadCurves(const std::string& path, std::vector<uint8_t> curves[3], std::string& error) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, bytes, error, uint64_t(1) << 20)) return false;
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::string line;
  int n = 0;
  for (int c = 0; c < 3; ++c) curves[c].clear();
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) {
      if (n == 256) continue;
      error = path + ": line " + std::to_string(n + 1) + " is empty";
      return false;
    }
    if (n == 256) {
      error = path + ": more than 256 lines";
      return false;
    }
    std::istringstream fields(line);
    std::string f[4];
    fields >> f[0] >> f[1] >> f[2] >> f[3];
    int v[3];
    if (!f[3].empty() || !ParseInt(f[0], 0, 255, v[0]) || !ParseInt(f[1], 0, 255, v[1]) ||
        !ParseInt(f[2], 0, 255, v[2])) {
      error = path + ": line " + std::to_string(n + 1) + " must hold three integers from 0 to 255";
      return false;
    }
    for (int c = 0; c < 3; ++c) curves[c].push_back(uint8_t(v[c]));
    ++n;
  }
  if (n != 256) {
    error = path + ": " + std::to_string(n) + " lines; a curve file has 256";
    return false;
  }
  return true;
}

struct Request {
  std::string src, dst, in, out;
  bool srcGiven = false;
  int intent = 0;
  const KindInfo* kind = nullptr;  // null: the default
  double lightness = 0, chroma = 0, hue = 0;
  std::string curvesFile;
  bool adjust = false;
  bool quiet = false;
};

// ---- The conversion ---------------------------------------------------------------

// Everything the steps of one conversion learn about it, in order.
struct Plan {
  Image image;
  bool lab = false;     // CIELab input (else RGB)
  bool in16 = false;    // 16-bit input
  int mode = 0;         // ICC_SRC_*
  std::string srcName;  // empty: no source name (16-bit Lab)
  MemoryFile embedded;  // the engine reads profiles by name
  Profile srcInfo;
  bool srcProfile = false;
  Profile dstInfo;
  bool dstProfile = false;
  Dest dstSpace = Dest::None;
  bool otherSpace = false;  // a destination neither RGB nor CMYK, for the engine to refuse
  const KindInfo* kind = nullptr;
};

// What the input is: RGB or CIELab at 8 or 16 bits, anything else refused.
bool ClassifyInput(const Request& rq, Plan& plan, std::string& error) {
  if (!ReadTiff(rq.in, plan.image, error)) return false;
  const std::string& in = rq.in;
  const Image& image = plan.image;
  switch (image.sourcePhotometric) {
    case kPhotoMinIsBlack:
    case kPhotoMinIsWhite:
      error = in + " is a greyscale image; icc converts RGB and CIELab images";
      return false;
    case kPhotoPalette:
      error = in + " is a palette image; icc converts RGB and CIELab images";
      return false;
    case kPhotoIccLab:
    case kPhotoItuLab:
      error = in + " is " + PhotometricName(image.sourcePhotometric) +
              "; icc reads CIELab-encoded Lab only";
      return false;
    case kPhotoSeparated:
      error = in + " is CMYK; the engine's sources have three samples per pixel";
      return false;
    case kPhotoCieLab:
      plan.lab = true;
      break;
    case kPhotoRgb:
    case kPhotoYCbCr:
      break;
    default:
      error = in + " is " + PhotometricName(image.sourcePhotometric) +
              "; icc converts RGB and CIELab images";
      return false;
  }
  if (image.ColorSamples() != 3 || (image.bits != 8 && image.bits != 16) ||
      (plan.lab && image.photometric != kPhotoCieLab)) {
    error = in + " has " + std::to_string(image.ColorSamples()) + " colour samples of " +
            std::to_string(image.sourceBits) + " bits; icc converts three 8- or 16-bit samples";
    return false;
  }
  plan.in16 = image.bits == 16;
  return true;
}

// The source: a CIELab image is Lab (16-bit Lab goes in without a source
// name, mode 3); RGB needs a profile, given or embedded.
bool ResolveSource(const Request& rq, Plan& plan, std::string& error) {
  const std::string& in = rq.in;
  if (plan.lab) {
    if (rq.srcGiven && rq.src != "Lab") {
      error = in + " is CIELab: its source is Lab (leave --src out or give --src Lab)";
      return false;
    }
    plan.mode = plan.in16 ? ICC_SRC_LAB16 : ICC_SRC_LAB8;
    if (!plan.in16) plan.srcName = "Lab";
    return true;
  }
  plan.mode = plan.in16 ? ICC_SRC_DEVICE16 : ICC_SRC_DEVICE8;
  if (rq.srcGiven && (rq.src == "Lab" || rq.src == "NULL")) {
    error = "--src " + rq.src + " needs a CIELab image; " + in + " is RGB";
    return false;
  }
  if (rq.srcGiven) {
    if (!ReadProfile(rq.src, plan.srcInfo, error)) return false;
    plan.srcName = rq.src;
  } else if (!plan.image.icc.empty()) {
    if (!LoadProfile(in + "'s embedded profile", plan.image.icc, plan.srcInfo, error) ||
        !plan.embedded.Hold(plan.image.icc, error))
      return false;
    plan.srcName = plan.embedded.Path();
  } else {
    error = in + " has no embedded ICC profile: give the source with --src SRC.icc";
    return false;
  }
  plan.srcProfile = true;
  return true;
}

// The destination profile's colour space, and the kind: given, or the
// destination's space at the input's depth.
bool ResolveDestination(const Request& rq, Plan& plan, std::string& error) {
  plan.dstProfile = rq.dst != "NULL";
  if (plan.dstProfile) {
    if (!ReadProfile(rq.dst, plan.dstInfo, error)) return false;
    const uint32_t space = plan.dstInfo.file->header.colorSpace;
    if (space == scancolor::FourCC("RGB ")) {
      plan.dstSpace = Dest::Rgb;
    } else if (space == scancolor::FourCC("CMYK")) {
      plan.dstSpace = Dest::Cmyk;
    } else {
      plan.otherSpace = true;
    }
  }
  plan.kind = rq.kind;
  if (!plan.kind) {
    const bool in16 = plan.in16;
    const char* name = plan.dstSpace == Dest::Rgb    ? (in16 ? "rgb16" : "rgb8")
                       : plan.dstSpace == Dest::Cmyk ? (in16 ? "cmyk16" : "cmyk8")
                                                     : (in16 ? "lab16" : "lab8");
    plan.kind = FindKind(name);
  }
  return true;
}

// Whether the kind fits the destination and the source, in words a status 14
// would not give.
bool CheckKind(const Request& rq, const Plan& plan, std::string& error) {
  const KindInfo* kind = plan.kind;
  const std::string option = std::string("--kind ") + kind->name;
  if (plan.otherSpace) {
    // The engine says why it takes no such destination.
  } else if (kind->dest == Dest::None && plan.dstProfile) {
    error = option + " takes no destination profile (give --dst NULL)";
  } else if (kind->dest == Dest::Rgb && plan.dstSpace != Dest::Rgb) {
    error = option + " needs an RGB destination profile" +
            (plan.dstProfile ? "; " + rq.dst + " is CMYK" : "");
  } else if (kind->dest == Dest::Cmyk && plan.dstSpace != Dest::Cmyk) {
    error = option + " needs a CMYK destination profile" +
            (plan.dstProfile ? "; " + rq.dst + " is RGB" : "");
  } else if (kind->needsSource && !plan.srcProfile) {
    error = option +
            " needs a source profile; a CIELab image has none (use an RGB or CMYK destination)";
  } else if (rq.adjust && !kind->matrix) {
    error = std::string(
                "--lightness, --chroma, --hue and --curves work with the mrgb kinds only, "
                "not ") +
            kind->name;
  }
  return error.empty();
}

// The adjustment's tone curves: the file's, or the kind's own curve so that
// an adjustment keeps the gamma.
bool AdjustmentCurves(const Request& rq, const KindInfo& kind, std::vector<uint8_t> curves[3],
                      std::string& error) {
  if (!rq.curvesFile.empty()) return ReadCurves(rq.curvesFile, curves, error);
  for (int k = 0; k < 256; ++k) {
    const uint8_t v = kind.gamma ? uint8_t(255 * std::pow(k / 255.0, 0.454545) + 0.5) : uint8_t(k);
    for (int c = 0; c < 3; ++c) curves[c].push_back(v);
  }
  return true;
}

// Set-up, forced to rebuild (the engine keeps a transform whose names did
// not change), and the adjustment when one was asked for.
bool SetUp(const Request& rq, const Plan& plan, std::string& error) {
  std::vector<uint8_t> curves[3];
  if (rq.adjust && !AdjustmentCurves(rq, *plan.kind, curves, error)) return false;
  const KindInfo& kind = *plan.kind;
  KS_Icc_SetProfile(nullptr, nullptr, 0, 0, 0);
  const int status =
      KS_Icc_SetProfile(plan.srcName.empty() ? nullptr : plan.srcName.c_str(),
                        plan.dstProfile ? rq.dst.c_str() : "NULL", rq.intent, plan.mode, kind.kind);
  if (status != kind.kind) {
    error = "the conversion cannot be set up: " + scancolor::GlobalIccEngine().LastFailure().text;
    return false;
  }
  if (!rq.adjust) return true;
  const int adjusted = KS_Icc_Adjust(rq.lightness, rq.chroma, rq.hue, curves[0].data(),
                                     curves[1].data(), curves[2].data(), 256);
  const int expected = kind.bits == 8 ? ICC_KIND_MRGB8_CURVES : ICC_KIND_MRGB16_CURVES;
  if (adjusted != expected) {
    error = "the adjustment cannot be made: " + scancolor::GlobalIccEngine().LastFailure().text;
    return false;
  }
  return true;
}

// The result image's form: the kind's samples and depth, the input's extra
// samples and resolution, the destination profile for RGB and CMYK.
bool ShapeResult(const Request& rq, const Plan& plan, Image& out, std::string& error) {
  const KindInfo& kind = *plan.kind;
  const Image& image = plan.image;
  out.width = image.width;
  out.height = image.height;
  out.samples = uint16_t(kind.samples + image.extraSamples.size());
  out.bits = uint16_t(kind.bits);
  out.photometric = kind.samples == 4                                             ? kPhotoSeparated
                    : (kind.kind == ICC_KIND_LAB8 || kind.kind == ICC_KIND_LAB16) ? kPhotoCieLab
                                                                                  : kPhotoRgb;
  out.extraSamples = image.extraSamples;
  out.xResolution = image.xResolution;
  out.yResolution = image.yResolution;
  out.resolutionUnit = image.resolutionUnit;
  if (kind.dest != Dest::None) out.icc = plan.dstInfo.bytes;
  if (!out.Allocate()) {
    error = rq.in + " is too large to convert in memory";
    return false;
  }
  return true;
}

// One chunk of pixels into the library's working buffers. TIFF CIELab holds
// a and b as signed numbers; the engine's 16-bit Lab tables are indexed with
// 0 at 0x8000.
void PackChunk(const Plan& plan, uint64_t at, uint64_t n, std::vector<uint8_t>& b8,
               std::vector<uint16_t>& b16) {
  const Image& image = plan.image;
  const uint16_t inSpp = image.samples;
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t p = at + i;
    for (int c = 0; c < 3; ++c) {
      if (plan.in16) {
        uint16_t v = image.Data16()[p * inSpp + c];
        if (plan.lab && c > 0) v ^= 0x8000;
        b16[size_t(3 * i + c)] = v;
      } else {
        b8[size_t(3 * i + c)] = image.Data8()[p * inSpp + c];
      }
    }
  }
}

// The converted chunk into the result; extra samples (alpha) go over
// unchanged, rescaled to the new depth.
void UnpackChunk(const Plan& plan, uint64_t at, uint64_t n, const std::vector<uint8_t>& b8,
                 const std::vector<uint16_t>& b16, Image& out) {
  const Image& image = plan.image;
  const int s = plan.kind->samples, bits = plan.kind->bits;
  const uint16_t inSpp = image.samples, outSpp = out.samples;
  const size_t extras = image.extraSamples.size();
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t p = at + i;
    for (int c = 0; c < s; ++c) {
      if (bits == 8) {
        out.Data8()[p * outSpp + c] = b8[size_t(s * i + c)];
      } else {
        out.Data16()[p * outSpp + c] = b16[size_t(s * i + c)];
      }
    }
    for (size_t e = 0; e < extras; ++e) {
      const uint64_t from = p * inSpp + 3 + e, to = p * outSpp + s + e;
      const uint32_t v = plan.in16 ? image.Data16()[from] : image.Data8()[from];
      if (bits == 8) {
        out.Data8()[to] = uint8_t(plan.in16 ? (v * 255 + 32767) / 65535 : v);
      } else {
        out.Data16()[to] = uint16_t(plan.in16 ? v : v * 257);
      }
    }
  }
}

// Every pixel through the set-up engine, chunk by chunk, with a progress line
// for large images.
bool ConvertPixels(const Request& rq, const Plan& plan, Image& out, std::string& error) {
  const uint64_t pixels = uint64_t(plan.image.width) * plan.image.height;
  const bool progress = !rq.quiet && pixels > kProgressPixels;
  std::vector<uint8_t> b8(size_t(4 * kChunkPixels));
  std::vector<uint16_t> b16(size_t(4 * kChunkPixels));
  int shown = -1;
  for (uint64_t at = 0; at < pixels; at += kChunkPixels) {
    const uint64_t n = std::min(kChunkPixels, pixels - at);
    PackChunk(plan, at, n, b8, b16);
    if (KS_Icc_Convert(b8.data(), b16.data(), int(n)) != 1) {
      if (progress) std::fputc('\n', stderr);
      error = "the library could not convert " + rq.in;
      return false;
    }
    UnpackChunk(plan, at, n, b8, b16, out);
    if (progress) {
      const int percent = int(100 * (at + n) / pixels);
      if (percent / 10 != shown / 10) {
        std::fprintf(stderr, "\rscancolor icc: %s: %3d%%", rq.in.c_str(), percent);
        std::fflush(stderr);
        shown = percent;
      }
    }
  }
  if (progress) std::fputc('\n', stderr);
  return true;
}

int Convert(const Request& rq) {
  Plan plan;
  Image out;
  std::string error;
  const bool ok = ClassifyInput(rq, plan, error) && ResolveSource(rq, plan, error) &&
                  ResolveDestination(rq, plan, error) && CheckKind(rq, plan, error) &&
                  SetUp(rq, plan, error) && ShapeResult(rq, plan, out, error) &&
                  ConvertPixels(rq, plan, out, error) && WriteTiff(rq.out, out, error);
  return ok ? 0 : Fail(kName, error);
}

int Run(int argc, char** argv) {
  Options opt(kName);
  Request rq;
  const KindInfo* kind = nullptr;
  opt.String("src", &rq.src);
  opt.String("dst", &rq.dst);
  opt.Custom("intent", ParseIntent, &rq.intent);
  opt.Custom("kind", ParseKind, &kind);
  opt.Double("lightness", &rq.lightness);
  opt.Double("chroma", &rq.chroma);
  opt.Double("hue", &rq.hue);
  opt.String("curves", &rq.curvesFile);
  opt.Flag("quiet", &rq.quiet);
  BatchOptions batch;
  AddBatchOptions(opt, batch);
  if (!opt.Parse(argc, argv)) return UsageError(kName, opt.Error());
  if (opt.HelpRequested()) {
    PrintHelp(stdout);
    PrintBatchHelp(stdout);
    return 0;
  }
  if (!opt.Seen("dst")) return UsageError(kName, "--dst DST.icc or --dst NULL is required");
  if (opt.Seen("curves") && rq.curvesFile.empty()) {
    return UsageError(kName, "--curves needs a file name");
  }
  rq.srcGiven = opt.Seen("src");
  rq.kind = kind;
  rq.adjust = opt.Seen("lightness") || opt.Seen("chroma") || opt.Seen("hue") || opt.Seen("curves");
  if (rq.adjust && kind && !kind->matrix) {
    return UsageError(kName, std::string("--lightness, --chroma, --hue and --curves work with "
                                         "the mrgb kinds only, not ") +
                                 kind->name);
  }
  std::vector<std::string> inputs;
  if (rq.srcGiven && rq.src != "Lab" && rq.src != "NULL") inputs.push_back(rq.src);
  if (rq.dst != "NULL") inputs.push_back(rq.dst);
  if (!rq.curvesFile.empty()) inputs.push_back(rq.curvesFile);
  std::vector<FileJob> jobs;
  int status = 0;
  if (!PrepareJobs(opt, batch, inputs, {}, jobs, status)) return status;
  // One file at a time: the conversion is set up on the library's engine.
  return RunJobs(kName, jobs, batch.Batch(), 1, [&](const FileJob& job) {
    Request one = rq;
    one.in = job.in;
    one.out = job.out;
    return Convert(one);
  });
}

// ---- Demo -----------------------------------------------------------------------

int RunArgs(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  return Run(int(args.size()), argv.data());
}

// Writes the sample profiles, converts the chart with them file to file
// through the library's own TIFF path, then through `scancolor icc` (one
// input carrying its profile embedded).
int Demo(DemoContext& ctx) {
  if (ctx.chartTiff.empty() || ctx.chartTiff16.empty()) {
    PrintError(kName, "the demo's sample charts are missing");
    return 1;
  }
  std::string error;
  const std::string scanner = ctx.dir + "/sample_scanner.icc";
  const std::string display = ctx.dir + "/sample_display.icc";
  const std::string press = ctx.dir + "/sample_press.icc";
  const std::pair<const std::string*, std::vector<uint8_t>> profiles[] = {
      {&scanner, scancolor_samples::ScannerProfile()},
      {&display, scancolor_samples::DisplayProfile()},
      {&press, scancolor_samples::PressProfile()},
  };
  for (const auto& p : profiles) {
    if (!WriteFileAtomic(*p.first, p.second.data(), p.second.size(), error)) {
      PrintError(kName, error);
      return 1;
    }
    ctx.written->push_back(*p.first);
  }

  // File to file: KS_Icc_ConvertFile reads and writes the library's TIFF.
  struct FileCase {
    const std::string* src;
    const char* dst;
    int mode, kind;
    const std::string* in;
    const char* out;
  };
  const FileCase files[] = {
      {&scanner, display.c_str(), ICC_SRC_DEVICE8, ICC_KIND_RGB8, &ctx.chartTiff,
       "chart_icc_file_display.tif"},
      {&scanner, press.c_str(), ICC_SRC_DEVICE8, ICC_KIND_CMYK8, &ctx.chartTiff,
       "chart_icc_file_press.tif"},
      {&scanner, "NULL", ICC_SRC_DEVICE16, ICC_KIND_LAB16, &ctx.chartTiff16,
       "chart16_icc_file_lab16.tif"},
  };
  for (const auto& f : files) {
    KS_Icc_SetProfile(nullptr, nullptr, 0, 0, 0);
    if (KS_Icc_SetProfile(f.src->c_str(), f.dst, 0, f.mode, f.kind) != f.kind) {
      PrintError(kName, std::string("the sample profiles were refused for ") + f.out);
      return 1;
    }
    const std::string out = ctx.dir + "/" + f.out;
    if (KS_Icc_ConvertFile(f.in->c_str(), out.c_str()) != f.kind) {
      PrintError(kName, "KS_Icc_ConvertFile could not write " + out);
      return 1;
    }
    ctx.written->push_back(out);
  }

  // Through `scancolor icc`: the chart with its profile embedded, converted
  // with the destination alone; an adjusted matrix RGB; 16-bit CMYK.
  Image chart;
  if (!ReadTiff(ctx.chartTiff, chart, error)) {
    PrintError(kName, error);
    return 1;
  }
  chart.icc = profiles[0].second;
  const std::string tagged = ctx.dir + "/chart_with_profile.tif";
  if (!WriteTiff(tagged, chart, error)) {
    PrintError(kName, error);
    return 1;
  }
  ctx.written->push_back(tagged);
  const std::vector<std::vector<std::string>> runs = {
      {"--dst", display, "--intent", "relative", tagged, ctx.dir + "/chart_icc_display.tif"},
      {"--src", scanner, "--dst", "NULL", "--kind", "mrgb8", "--lightness", "4", "--chroma", "12",
       "--hue", "0", ctx.chartTiff, ctx.dir + "/chart_icc_mrgb_adjusted.tif"},
      {"--src", scanner, "--dst", press, ctx.chartTiff16, ctx.dir + "/chart16_icc_press.tif"},
  };
  for (const auto& r : runs) {
    std::vector<std::string> args = {kName, "--quiet"};
    args.insert(args.end(), r.begin(), r.end());
    if (RunArgs(args) != 0) return 1;
    ctx.written->push_back(r.back());
  }
  return 0;
}

}  // namespace

SCANCOLOR_COMMAND(kName, "convert a TIFF through ICC profiles (RGB, CMYK, Lab, matrix RGB)", Run);
SCANCOLOR_DEMO_STEP(20, "ICC profiles, file to file and through scancolor icc", Demo);

}  // namespace scancolor_tool
