// scancolor info: what a TIFF image, a .dat table or an ICC profile holds,
// in a few lines, as the library's own readers see it: profiles through
// CIccFile and its tag classes, TIFF files also through KS_Tiff::CTiff.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli_util.h"
#include "command.h"
#include "frontend/OutputRules.h"
#include "frontend/Profiles.h"
#include "frontend/TiffIo.h"
#include "icc/file/CIccFile.h"
#include "support/CTiff.h"
#include "support/Signature.h"

namespace scancolor_tool {
namespace {

constexpr const char* kName = "info";
constexpr uint64_t kDatHeaderBytes = 100;
constexpr uint64_t kDatNodes = 33;
constexpr uint64_t kDatFileBytes = kDatHeaderBytes + kDatNodes * kDatNodes * kDatNodes * 3;

void PrintHelp(FILE* out) {
  std::fprintf(out,
               "usage: scancolor info FILE...\n"
               "\n"
               "Says what each file holds:\n"
               "  TIFF image    size, samples, depth, photometric interpretation, compression,\n"
               "                layout, resolution, embedded ICC profile, and whether the\n"
               "                library's own TIFF reader (KS_Icc_ConvertFile) can take it\n"
               "  ICC profile   header (class, colour space, connection space, version,\n"
               "                intent) and the tag list; lookup tables ('mft1', 'mft2')\n"
               "                with their channels, grid points and table entries\n"
               "  .dat table    size, whether it is complete, and a few node values\n"
               "\n"
               "The kind is taken from the file's first bytes (a .dat table from its name);\n"
               "'-' reads standard input.\n"
               "  -h, --help    this text\n");
}

using scancolor::FourCC;

// 'RGB ' in quotes; "none" for an empty signature.
std::string Signature(uint32_t s) { return s == 0 ? "none" : "'" + scancolor::FourCCText(s) + "'"; }

const char* ClassName(uint32_t c) {
  if (c == FourCC("scnr")) return "input device";
  if (c == FourCC("mntr")) return "display";
  if (c == FourCC("prtr")) return "output device";
  if (c == FourCC("link")) return "device link";
  if (c == FourCC("spac")) return "colour space";
  if (c == FourCC("abst")) return "abstract";
  if (c == FourCC("nmcl")) return "named colour";
  return "unknown class";
}

const char* IntentName(uint32_t i) {
  switch (i) {
    case 0:
      return "perceptual";
    case 1:
      return "relative colorimetric";
    case 2:
      return "saturation";
    case 3:
      return "absolute colorimetric";
    default:
      return "unknown";
  }
}

// Stored text, up to its first NUL, with anything unprintable as '?'.
std::string Printable(const char* text, size_t n, size_t limit = 60) {
  std::string out;
  for (size_t i = 0; i < n && text[i] != 0; ++i) {
    if (out.size() >= limit) return out + "...";
    out += (text[i] >= 32 && text[i] < 127) ? text[i] : '?';
  }
  return out;
}

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...) {
  char text[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  return text;
}

std::string DescribeTable(uint32_t type, unsigned in, unsigned out, unsigned grid,
                          unsigned inEntries, unsigned outEntries) {
  uint64_t values = out;
  for (unsigned i = 0; i < in; ++i) values *= grid;
  return Signature(type) + Format(
                               ", %u -> %u channels, %u grid points, input tables of %u "
                               "entries, output tables of %u entries, %llu grid values",
                               in, out, grid, inEntries, outEntries,
                               static_cast<unsigned long long>(values));
}

// One line about a tag, as the library's tag class for it holds it.
std::string TagLine(KS_CObject* tag) {
  if (auto* t = dynamic_cast<CLut16Type*>(tag))
    return DescribeTable(t->typeSignature, t->inputChannels, t->outputChannels, t->gridPoints,
                         t->inputEntries, t->outputEntries);
  if (auto* t = dynamic_cast<CLut8Type*>(tag))
    return DescribeTable(t->typeSignature, t->inputChannels, t->outputChannels, t->gridPoints, 256,
                         256);
  if (auto* t = dynamic_cast<CCurveType*>(tag)) {
    if (t->count == 0) return Signature(t->typeSignature) + ", identity";
    if (t->count == 1 && t->curve)
      return Signature(t->typeSignature) + Format(", gamma %.4g", t->curve[0] / 256.0);
    return Signature(t->typeSignature) + Format(", %d entries", t->count);
  }
  if (auto* t = dynamic_cast<CXYZType*>(tag))
    return Signature(t->typeSignature) +
           Format(", %.4f %.4f %.4f", t->x / 65536.0, t->y / 65536.0, t->z / 65536.0);
  if (auto* t = dynamic_cast<CTextDescriptionType*>(tag))
    return Signature(t->typeSignature) + ", \"" +
           Printable(t->description, std::min<size_t>(t->asciiCount, sizeof t->description)) + "\"";
  if (auto* t = dynamic_cast<CTextType*>(tag))
    return Signature(t->typeSignature) + ", \"" + Printable(t->text, sizeof t->text) + "\"";
  if (auto* t = dynamic_cast<CDataType*>(tag)) return Signature(t->typeSignature);
  return "not read";
}

// The header and tags as the library's profile reader loads them; a profile
// it refuses is described by its reason.
int InfoIcc(const std::string& path, const std::vector<uint8_t>& data) {
  CIccFile profile;
  const bool loaded = profile.LoadFromMemory(data.data(), data.size()) == 1;
  const IccHeader& h = profile.header;
  std::printf("%s: ICC profile, %zu bytes%s\n", path.c_str(), data.size(),
              !loaded || h.profileSize == data.size()
                  ? ""
                  : (" (the header says " + std::to_string(h.profileSize) + ")").c_str());
  if (!loaded) {
    std::printf("  the library's profile reader refuses it: %s\n",
                profile.LastFailure().text.c_str());
    // Preparation (Little CMS) may still take it.
    std::printf("  engine: %s\n", PreparationNote(data).c_str());
    return 0;
  }
  std::printf("  version %u.%u.%u, class %s (%s), colour space %s, connection space %s\n",
              h.version >> 24, (h.version >> 20) & 0xF, (h.version >> 16) & 0xF,
              Signature(h.deviceClass).c_str(), ClassName(h.deviceClass),
              Signature(h.colorSpace).c_str(), Signature(h.pcs).c_str());
  std::printf("  rendering intent %u (%s), CMM %s, platform %s\n", h.renderingIntent,
              IntentName(h.renderingIntent), Signature(h.cmmType).c_str(),
              Signature(h.platform).c_str());
  std::printf("  %d tags\n", profile.tagCount);
  for (int32_t i = 0; i < profile.tagCount; ++i) {
    const IccTagEntry& e = profile.directory[i];
    std::printf("    %s at %u, %u bytes: %s\n", Signature(e.signature).c_str(), e.offset, e.size,
                TagLine(profile.tags[size_t(i)]).c_str());
  }
  // ---- What the engine makes of it.
  std::printf("  engine: %s\n", PreparationNote(data).c_str());
  return 0;
}

int InfoDat(const std::string& path, const std::vector<uint8_t>& data) {
  const bool complete = data.size() >= kDatFileBytes;
  std::printf("%s: .dat table, %zu bytes, %s\n", path.c_str(), data.size(),
              complete ? "complete (100-byte header, 33 x 33 x 33 nodes of 3 bytes)"
                       : ("INCOMPLETE: a whole table holds " + std::to_string(kDatFileBytes) +
                          " bytes; the library refuses this one")
                             .c_str());
  if (!complete) return 0;
  if (data.size() > kDatFileBytes) {
    std::printf("  %zu bytes after the grid (not read)\n", size_t(data.size() - kDatFileBytes));
  }
  // Node (i, j, k) is the output for inputs (8i, 8j, 8k) capped at 255.
  const int nodes[][3] = {{0, 0, 0},  {16, 16, 16}, {32, 32, 32},
                          {32, 0, 0}, {0, 32, 0},   {0, 0, 32}};
  std::printf("  nodes:");
  for (const auto& n : nodes) {
    const size_t at = size_t(kDatHeaderBytes + 3267 * n[0] + 99 * n[1] + 3 * n[2]);
    std::printf("%s (%d,%d,%d) = %u %u %u", &n == &nodes[0] ? "" : ";", n[0], n[1], n[2], data[at],
                data[at + 1], data[at + 2]);
  }
  std::printf("\n");
  // The identity table maps node i to min(8i, 255) on every axis.
  size_t moved = 0;
  for (int i = 0; i < 33; ++i)
    for (int j = 0; j < 33; ++j)
      for (int k = 0; k < 33; ++k) {
        const size_t at = size_t(kDatHeaderBytes + 3267 * i + 99 * j + 3 * k);
        const int id[3] = {i * 8 > 255 ? 255 : i * 8, j * 8 > 255 ? 255 : j * 8,
                           k * 8 > 255 ? 255 : k * 8};
        if (data[at] != id[0] || data[at + 1] != id[1] || data[at + 2] != id[2]) ++moved;
      }
  std::printf("  %zu of 35937 nodes differ from the identity table\n", moved);
  return 0;
}

std::string ExtraName(uint16_t kind) {
  switch (kind) {
    case kExtraAssociatedAlpha:
      return "associated alpha";
    case kExtraUnassociatedAlpha:
      return "alpha";
    default:
      return "unspecified";
  }
}

// `path` is what the user named ("-" for standard input), `real` the file
// that holds the bytes.
int InfoTiff(const std::string& path, const std::string& real) {
  TiffInfo t;
  std::string error;
  if (!ReadTiffInfo(path, t, error)) return Fail(kName, error);
  std::printf("%s: TIFF%s, %u x %u, %u sample%s (%s), %u bits%s\n", path.c_str(),
              t.bigTiff ? " (BigTIFF)" : "", t.width, t.height, t.samples,
              t.samples == 1 ? "" : "s", PhotometricName(t.photometric).c_str(), t.bits,
              t.sampleFormat == 3   ? " floating point"
              : t.sampleFormat == 2 ? " signed"
                                    : "");
  std::string layout = t.tiled
                           ? std::to_string(t.blocks) + " tiles of " + std::to_string(t.tileWidth) +
                                 " x " + std::to_string(t.tileHeight)
                           : std::to_string(t.blocks) + (t.blocks == 1 ? " strip" : " strips");
  std::printf("  compression %s, %s, %s, %s-endian%s\n", CompressionName(t.compression).c_str(),
              t.planar == 2 ? "planar" : "interleaved", layout.c_str(),
              t.littleEndian ? "little" : "big",
              t.directories > 1 ? (", " + std::to_string(t.directories) + " images").c_str() : "");
  std::string extra = "none";
  if (!t.extraSamples.empty()) {
    extra.clear();
    for (uint16_t k : t.extraSamples) extra += (extra.empty() ? "" : ", ") + ExtraName(k);
  }
  char res[96] = "none";
  if (t.xResolution > 0) {
    std::snprintf(res, sizeof res, "%g x %g %s", t.xResolution, t.yResolution,
                  t.resolutionUnit == 3   ? "per cm"
                  : t.resolutionUnit == 1 ? "(no unit)"
                                          : "per inch");
  }
  std::printf("  resolution %s; extra samples: %s; embedded ICC profile: %s\n", res, extra.c_str(),
              t.iccBytes ? (std::to_string(t.iccBytes) + " bytes").c_str() : "none");
  // Asked of the library's own reader, which KS_Icc_ConvertFile reads with.
  KS_Tiff::CTiff tiff;
  std::string verdict = "yes";
  if (tiff.Read(real.c_str()) != 1) {
    const std::string& why = tiff.LastFailure().text;
    verdict = "no (" + (why.empty() ? std::string("it refuses the file") : why) + ")";
  }
  std::printf("  library TIFF reader: %s\n", verdict.c_str());
  return 0;
}

bool EndsWith(const std::string& path, const char* tail) {
  const size_t n = std::strlen(tail);
  if (path.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(path[path.size() - n + i])) != tail[i])
      return false;
  return true;
}

bool EndsWithDat(const std::string& path) {
  return path.find(".dat") != std::string::npos || path.find(".DAT") != std::string::npos;
}

int InfoOne(const std::string& path) {
  std::string refusal, real = path;
  if (!CheckInput(path, refusal) || (IsStdStream(path) && !StdinAsFile(real, refusal)))
    return Fail(kName, refusal);
  FILE* f = std::fopen(real.c_str(), "rb");
  if (!f) return Fail(kName, "cannot open " + path + ": " + std::strerror(errno));
  uint8_t head[40] = {0};
  const size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  const bool tiff =
      n >= 4 &&
      ((head[0] == 'I' && head[1] == 'I' && head[3] == 0 && (head[2] == 42 || head[2] == 43)) ||
       (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43)));
  if (tiff) return InfoTiff(path, real);
  // The library's reader does not insist on 'acsp', so neither does the name.
  const bool icc = (n >= 40 && std::memcmp(head + 36, "acsp", 4) == 0) || EndsWith(path, ".icc") ||
                   EndsWith(path, ".icm");
  if (icc || EndsWithDat(path)) {
    std::vector<uint8_t> data;
    std::string error;
    if (!ReadWholeFile(real, data, error, uint64_t(1) << 28)) return Fail(kName, error);
    return icc ? InfoIcc(path, data) : InfoDat(path, data);
  }
  return Fail(kName, path + ": not a TIFF image, an ICC profile or a .dat table");
}

int Run(int argc, char** argv) {
  Options opt(kName);
  if (!opt.Parse(argc, argv)) return UsageError(kName, opt.Error());
  if (opt.HelpRequested()) {
    PrintHelp(stdout);
    return 0;
  }
  if (!opt.ExpectPositional(1, size_t(-1), "FILE")) return UsageError(kName, opt.Error());
  int status = 0;
  for (const auto& path : opt.Positional()) {
    if (InfoOne(path) != 0) status = kExitFailure;
  }
  return status;
}

}  // namespace

SCANCOLOR_COMMAND(kName, "what a TIFF image, .dat table or ICC profile holds", Run);

}  // namespace scancolor_tool
