// scancolor icc: a TIFF through a source and a destination ICC profile (or
// Lab, or the fixed Lab-to-RGB matrix) with engine objects of the program's
// own, built from the library's CIccEngine (one per thread; the library's
// global engine stays for drivers); and the ICC part of `scancolor demo`.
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
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "batch.h"
#include "cli_util.h"
#include "command.h"
#include "frontend/BandPipeline.h"
#include "frontend/OutputRules.h"
#include "frontend/ThreadGroup.h"
#include "frontend/TiffIo.h"
#include "icc/engine/CIccEngine.h"
#include "icc/engine/EngineKinds.h"
#include "icc/file/CIccFile.h"
#include "icc_profiles.h"
#include "run_options.h"
#include "sample_profiles.h"
#include "scancolor/scancolor.h"
#include "support/Signature.h"

namespace scancolor_tool {
namespace {

using scancolor::Dest;
using scancolor::FindKind;
using scancolor::KindInfo;
using scancolor::kKinds;

constexpr const char* kName = "icc";
// Images above this many pixels get a progress line.
constexpr uint64_t kProgressPixels = uint64_t(4) << 20;
// Pixels handed to the library per call.
constexpr uint64_t kChunkPixels = uint64_t(1) << 18;

// ---- Kinds and intents ---------------------------------------------------------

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

// The ICC numbering; the engine's own comes from scancolor::EngineIntent.
bool ParseIntent(const std::string& text, void* out, std::string& reason) {
  return ParseIccIntent(text, *static_cast<int*>(out), reason);
}

void PrintHelp(FILE* out) {
  std::fprintf(
      out,
      "usage: scancolor icc [--src SRC.icc|Lab] --dst DST.icc|NULL [--intent I] [--kind K]\n"
      "                     [--lightness D --chroma D --hue DEG] [--curves FILE] [--quiet]\n"
      "                     [--threads N] [--compress C] IN.tif OUT.tif\n"
      "\n"
      "Converts a TIFF (any form libtiff reads) through ICC profiles with the library's\n"
      "engine and writes a TIFF, every page of it. Inputs: 8- or 16-bit RGB, and 8- or\n"
      "16-bit CIELab or ICCLab; grey, palette and ITULab images are refused. Extra\n"
      "samples (alpha), resolution, orientation and text tags are carried over.\n"
      "\n"
      "  --src FILE    the source profile; default: the profile embedded in IN.tif.\n"
      "                For a CIELab image the source is Lab (--src Lab, the default).\n"
      "  --dst FILE    the destination profile (RGB or CMYK), or NULL for the kinds\n"
      "                that need none (lab*, mrgb*)\n"
      "  --intent I    the rendering intent, by name or by its ICC number (default\n"
      "                perceptual); the program maps it to the engine's own numbers:\n"
      "                  perceptual or 0   'B2A0' (engine intent 0)\n"
      "                  relative   or 1   'B2A1', relative colorimetric (engine 2)\n"
      "                  saturation or 2   'B2A2' (engine 1)\n"
      "                absolute colorimetric (3) is refused. A destination without\n"
      "                the intent's table uses its own 'B2A0' (the ICC rule).\n"
      "                Profiles not in the engine's form (matrix/TRC, v4, 'mft1',\n"
      "                an XYZ connection space) are prepared for it first (see\n"
      "                `scancolor profile`), with one line saying so.\n"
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
      "  --quiet       no progress line for large images (shown on a terminal)\n"
      "%s"
      "  -h, --help    this text\n",
      kRunOptionsHelp);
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
  RunSettings run;
};

// ---- The conversion ---------------------------------------------------------------

// Everything the steps of one conversion learn about it, in order.
struct Plan {
  Image image;          // the page's form (no pixels)
  bool lab = false;     // CIELab input (else RGB)
  uint8_t abFlip8 = 0;  // 8-bit ICCLab: a and b offset binary, flipped to CIELab's signed form
  bool in16 = false;    // 16-bit input
  int mode = 0;         // ICC_SRC_*
  std::string srcName;  // "Lab" for 8-bit Lab; empty: no source name (16-bit Lab)
  Profile srcInfo;      // the source as the engine reads it (prepared when needed)
  bool srcProfile = false;
  Profile dstInfo;                   // the destination as the engine reads it
  std::vector<uint8_t> dstOriginal;  // the destination as given, embedded in the result
  bool dstProfile = false;
  Dest dstSpace = Dest::None;
  bool otherSpace = false;  // a destination neither RGB nor CMYK, for the engine to refuse
  const KindInfo* kind = nullptr;
};

// What the input is: RGB or CIELab at 8 or 16 bits, anything else refused.
bool ClassifyInput(const Request& rq, Plan& plan, std::string& error) {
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
      // What Little CMS's tificc writes. 16 bits: L in the v2 scale and a, b
      // signed, as CIELab is read here; 8 bits: a and b offset binary.
      plan.lab = true;
      plan.abFlip8 = image.bits == 8 ? 0x80 : 0;
      break;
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
      (plan.lab && image.photometric != kPhotoCieLab && image.photometric != kPhotoIccLab)) {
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
  std::vector<uint8_t> original;
  if (rq.srcGiven) {
    if (!ReadWholeFile(rq.src, original, error, uint64_t(1) << 28)) return false;
  } else if (!plan.image.icc.empty()) {
    original = plan.image.icc;
  } else {
    error = in + " has no embedded ICC profile: give the source with --src SRC.icc";
    return false;
  }
  const std::string label = rq.srcGiven ? rq.src : in + "'s embedded profile";
  EngineProfile source;
  if (!ResolveSource(label, original, rq.intent, in, source, error)) return false;
  if (!rq.quiet) ReportPreparation(source);
  if (!LoadProfile(label, std::move(source.engineBytes), plan.srcInfo, error)) return false;
  plan.srcName = label;
  plan.srcProfile = true;
  return true;
}

// The destination profile's colour space, and the kind: given, or the
// destination's space at the input's depth.
bool ResolveDestination(const Request& rq, Plan& plan, std::string& error) {
  plan.dstProfile = rq.dst != "NULL";
  if (plan.dstProfile) {
    if (!ReadWholeFile(rq.dst, plan.dstOriginal, error, uint64_t(1) << 28)) return false;
    EngineProfile destination;
    if (!ResolveDestination(rq.dst, plan.dstOriginal, rq.intent, destination, error)) return false;
    if (!rq.quiet) ReportPreparation(destination);
    if (!LoadProfile(rq.dst, std::move(destination.engineBytes), plan.dstInfo, error)) return false;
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
    plan.kind = scancolor::DefaultKind(plan.dstSpace, in16);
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

// One engine per worker thread: an engine keeps working buffers that its
// Convert grows and fills, so a built transform is never shared.
using Engines = std::vector<std::unique_ptr<CIccEngine>>;

// Builds one engine the way KS_Icc_SetProfile and KS_Icc_Adjust build the
// library's own.
bool SetUpEngine(const Request& rq, const Plan& plan, const std::vector<uint8_t> curves[3],
                 CIccEngine& engine, std::string& error) {
  const KindInfo& kind = *plan.kind;
  CIccEngine::ProfileRef src, dst;
  src.name = plan.srcName.empty() ? nullptr : plan.srcName.c_str();
  if (plan.srcProfile) {
    src.data = plan.srcInfo.bytes.data();
    src.size = plan.srcInfo.bytes.size();
  }
  dst.name = plan.dstProfile ? rq.dst.c_str() : "NULL";
  if (plan.dstProfile) {
    dst.data = plan.dstInfo.bytes.data();
    dst.size = plan.dstInfo.bytes.size();
  }
  const int status = engine.SetProfile(src, dst, scancolor::EngineIntent(rq.intent), plan.mode,
                                       kind.kind, 0.0, 0.0, 0.0);
  if (status != kind.kind) {
    error = "the conversion cannot be set up: " + engine.LastFailure().text;
    return false;
  }
  if (!rq.adjust) return true;
  engine.ResetColorStage(rq.lightness, rq.chroma, rq.hue);
  engine.ReplaceOutputStage(curves[0].data(), curves[1].data(), curves[2].data(), 256);
  const int expected = kind.bits == 8 ? ICC_KIND_MRGB8_CURVES : ICC_KIND_MRGB16_CURVES;
  if (engine.status != expected) {
    error = "the adjustment cannot be made: " + engine.LastFailure().text;
    return false;
  }
  return true;
}

// As many engines as threads, but no more than the page has bands of about
// 1 MiB (a small image does not pay for set-ups it cannot use). The first is
// set up here, so that a refusal is reported once; the others side by side.
bool SetUp(const Request& rq, const Plan& plan, Engines& engines, std::string& error) {
  std::vector<uint8_t> curves[3];
  if (rq.adjust && !AdjustmentCurves(rq, *plan.kind, curves, error)) return false;
  const KindInfo& kind = *plan.kind;
  const uint64_t resultBytes = uint64_t(plan.image.width) * plan.image.height *
                               (kind.samples + plan.image.extraSamples.size()) * (kind.bits / 8);
  const uint64_t bands = std::max<uint64_t>(1, (resultBytes + (1u << 20) - 1) >> 20);
  const size_t count = size_t(std::min<uint64_t>(uint64_t(rq.run.threads), bands));
  engines.clear();
  for (size_t w = 0; w < count; ++w) engines.push_back(std::make_unique<CIccEngine>());
  if (!SetUpEngine(rq, plan, curves, *engines[0], error)) return false;
  std::vector<std::string> errors(count);
  std::vector<char> ok(count, 1);
  ThreadGroup threads;
  for (size_t w = 1; w < count; ++w) {
    auto setUp = [&, w] {
      try {
        ok[w] = SetUpEngine(rq, plan, curves, *engines[w], errors[w]);
      } catch (const std::bad_alloc&) {
        errors[w] = "out of memory";
        ok[w] = 0;
      }
    };
    // With no thread to be had, this one sets the engine up itself.
    if (!threads.Start(setUp)) setUp();
  }
  threads.JoinAll();
  for (size_t w = 1; w < count; ++w) {
    if (!ok[w]) {
      error = errors[w];
      return false;
    }
  }
  return true;
}

// The result page's form: the kind's samples and depth, the input's extra
// samples and metadata, the destination profile for RGB and CMYK.
void ShapeResult(const Plan& plan, Image& out) {
  const KindInfo& kind = *plan.kind;
  const Image& image = plan.image;
  out = image;
  out.samples = uint16_t(kind.samples + image.extraSamples.size());
  out.bits = uint16_t(kind.bits);
  out.photometric = kind.samples == 4                                             ? kPhotoSeparated
                    : (kind.kind == ICC_KIND_LAB8 || kind.kind == ICC_KIND_LAB16) ? kPhotoCieLab
                                                                                  : kPhotoRgb;
  out.icc.clear();
  if (kind.dest != Dest::None) out.icc = plan.dstOriginal;
}

// A worker's buffers in the library's layout: three samples in, three or
// four out.
struct WorkBuffers {
  std::vector<uint8_t> b8;
  std::vector<uint16_t> b16;
};

// Pixels into the library's working buffers. TIFF CIELab holds a and b as
// signed numbers; the engine's 16-bit Lab tables are indexed with 0 at
// 0x8000.
void PackPixels(const Plan& plan, const uint8_t* in, uint64_t n, WorkBuffers& w) {
  const uint16_t inSpp = plan.image.samples;
  if (inSpp == 3 && !plan.lab) {
    // Already the library's layout.
    std::memcpy(plan.in16 ? static_cast<void*>(w.b16.data()) : w.b8.data(), in,
                size_t(n * 3 * (plan.in16 ? 2 : 1)));
    return;
  }
  if (!plan.in16) {
    uint8_t* to = w.b8.data();
    const uint8_t flip = plan.abFlip8;
    for (uint64_t i = 0; i < n; ++i, in += inSpp, to += 3) {
      to[0] = in[0];
      to[1] = uint8_t(in[1] ^ flip);
      to[2] = uint8_t(in[2] ^ flip);
    }
    return;
  }
  const uint16_t flip = plan.lab ? 0x8000 : 0;
  uint16_t* to = w.b16.data();
  for (uint64_t i = 0; i < n; ++i, in += 2 * inSpp, to += 3) {
    uint16_t v[3];
    std::memcpy(v, in, sizeof v);
    to[0] = v[0];
    to[1] = uint16_t(v[1] ^ flip);
    to[2] = uint16_t(v[2] ^ flip);
  }
}

// The converted pixels into the result; extra samples (alpha) go over
// unchanged, rescaled to the new depth.
void UnpackPixels(const Plan& plan, const uint8_t* in, uint64_t n, const WorkBuffers& w,
                  uint8_t* out) {
  const int s = plan.kind->samples, bits = plan.kind->bits;
  const uint16_t inSpp = plan.image.samples;
  const size_t extras = plan.image.extraSamples.size();
  const size_t outSpp = s + extras, inBytes = plan.in16 ? 2 : 1, outBytes = bits == 8 ? 1 : 2;
  const uint8_t* from = bits == 8 ? w.b8.data() : reinterpret_cast<const uint8_t*>(w.b16.data());
  if (extras == 0) {
    std::memcpy(out, from, size_t(n * s * outBytes));
    return;
  }
  for (uint64_t i = 0; i < n; ++i) {
    uint8_t* px = out + i * outSpp * outBytes;
    std::memcpy(px, from + i * s * outBytes, s * outBytes);
    for (size_t e = 0; e < extras; ++e) {
      const uint8_t* src = in + (i * inSpp + 3 + e) * inBytes;
      uint32_t v = src[0];
      if (plan.in16) {
        uint16_t v16;
        std::memcpy(&v16, src, 2);
        v = v16;
      }
      if (bits == 8) {
        px[s + e] = uint8_t(plan.in16 ? (v * 255 + 32767) / 65535 : v);
      } else {
        const uint16_t o = uint16_t(plan.in16 ? v : v * 257);
        std::memcpy(px + (s + e) * 2, &o, 2);
      }
    }
  }
}

// One band through a worker's engine, in chunks its buffers hold.
bool ConvertBand(const Request& rq, const Plan& plan, CIccEngine& engine, WorkBuffers& w,
                 Band& band, std::string& error) {
  const uint64_t pixels = uint64_t(plan.image.width) * band.rows;
  const uint64_t inPixel = plan.image.samples * (plan.in16 ? 2u : 1u);
  const uint64_t outPixel =
      (plan.kind->samples + plan.image.extraSamples.size()) * (plan.kind->bits == 8 ? 1u : 2u);
  const uint64_t chunk = std::min(kChunkPixels, pixels);
  w.b8.resize(size_t(4 * chunk));
  w.b16.resize(size_t(4 * chunk));
  for (uint64_t at = 0; at < pixels; at += chunk) {
    const uint64_t n = std::min(chunk, pixels - at);
    const uint8_t* in = band.InRows() + at * inPixel;
    PackPixels(plan, in, n, w);
    if (engine.Convert(w.b8.data(), w.b16.data(), int32_t(n)) != 1) {
      error = "the library could not convert " + rq.in;
      return false;
    }
    UnpackPixels(plan, in, n, w, band.out.data() + at * outPixel);
  }
  return true;
}

// A progress line for large images, in steps of ten per cent.
class Progress {
 public:
  Progress(const Request& rq, const Image& image)
      : name_(rq.in),
        rows_(image.height),
        // A line rewritten in place with \r: for a terminal, not for a log.
        on_(!rq.quiet && uint64_t(image.width) * image.height > kProgressPixels &&
            ::isatty(STDERR_FILENO) == 1) {}
  ~Progress() {
    if (on_ && shown_ >= 0) std::fputc('\n', stderr);
  }
  void Done(uint32_t rows) {
    if (!on_) return;
    const int percent = int(100 * uint64_t(rows) / rows_);
    if (percent / 10 == shown_ / 10) return;
    std::fprintf(stderr, "\rscancolor icc: %s: %3d%%", name_.c_str(), percent);
    std::fflush(stderr);
    shown_ = percent;
  }

 private:
  std::string name_;
  uint32_t rows_;
  bool on_;
  int shown_ = -1;
};

// Every row of the page read, converted by the engines and written, band by
// band.
bool ConvertPage(const Request& rq, const Plan& plan, Engines& engines, TiffReader& reader,
                 TiffWriter& writer, const Image& out, std::string& error) {
  BandShape shape;
  shape.height = plan.image.height;
  shape.inRowBytes = plan.image.RowBytes();
  shape.outRowBytes = out.RowBytes();
  shape.bandRows = BandRows(writer.RowsPerStrip(), out.RowBytes(), int(engines.size()));
  std::vector<WorkBuffers> buffers(engines.size());
  Progress progress(rq, plan.image);
  return RunBands(
      shape, int(engines.size()),
      [&](uint8_t* rows, uint32_t count, std::string& err) {
        return reader.ReadRows(rows, count, err);
      },
      [&](int worker, Band& band, std::string& err) {
        return ConvertBand(rq, plan, *engines[size_t(worker)], buffers[size_t(worker)], band, err);
      },
      [&](Band& band, std::string& err) {
        if (!writer.WriteRows(band.out.data(), band.rows, err)) return false;
        progress.Done(band.y + band.rows);
        return true;
      },
      error);
}

// One page: what it is, its source and destination, the engines, then its
// rows.
bool ConvertOnePage(const Request& rq, TiffReader& reader, TiffWriter& writer, uint16_t page,
                    std::string& error) {
  if (page > 0 && !reader.SelectPage(page, error)) return false;
  Plan plan;
  plan.image = reader.Form();
  Engines engines;
  Image out;
  const bool ok = ClassifyInput(rq, plan, error) && ResolveSource(rq, plan, error) &&
                  ResolveDestination(rq, plan, error) && CheckKind(rq, plan, error) &&
                  SetUp(rq, plan, engines, error);
  if (!ok) {
    if (reader.Pages() > 1) error = "page " + std::to_string(page + 1) + ": " + error;
    return false;
  }
  ShapeResult(plan, out);
  WriteOptions options;
  options.compression = CompressionFor(rq.run, plan.image);
  options.page = page;
  options.pages = reader.Pages();
  return writer.StartPage(out, options, error) &&
         ConvertPage(rq, plan, engines, reader, writer, out, error);
}

int Convert(const Request& rq) {
  std::string error;
  TiffReader reader;
  if (!reader.Open(rq.in, error)) return Fail(kName, error);
  const bool ok = WriteTiffPages(
      rq.out, reader.Pages(),
      [&](TiffWriter& writer, uint16_t page, std::string& err) {
        return ConvertOnePage(rq, reader, writer, page, err);
      },
      error);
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
  AddRunOptions(opt, rq.run);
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
  return RunJobs(kName, jobs, batch.Batch(), rq.run.threads, [&](const FileJob& job, int threads) {
    Request one = rq;
    one.in = job.in;
    one.out = job.out;
    one.run.threads = threads;
    // Files side by side would mix their progress lines; a batch has its
    // summary lines instead.
    one.quiet = rq.quiet || batch.Batch();
    return Convert(one);
  });
}

// ---- Demo -----------------------------------------------------------------------

int RunArgs(std::vector<std::string> args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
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

  // File to file: the engine's ConvertFile reads and writes the library's
  // own TIFF form.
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
    // An engine of the program's own, as for every conversion it runs.
    CIccEngine engine;
    if (engine.SetProfile(f.src->c_str(), f.dst, 0, f.mode, f.kind, 0.0, 0.0, 0.0) != f.kind) {
      PrintError(kName, std::string("the sample profiles were refused for ") + f.out);
      return 1;
    }
    const std::string out = ctx.dir + "/" + f.out;
    if (engine.ConvertFile(f.in->c_str(), out.c_str()) != 1) {
      PrintError(kName, "the library's file conversion could not write " + out);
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
