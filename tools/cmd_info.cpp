// scancolor info: what a TIFF image, a .dat table or an ICC profile holds,
// in a few lines. Profiles are read here byte by byte (big-endian, every
// field checked against the file's size), independently of the library, so
// that a profile the library refuses can still be looked at.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli_util.h"
#include "command.h"
#include "output_guard.h"
#include "support/CTiff.h"
#include "tiff_io.h"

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
               "The kind is taken from the file's first bytes (a .dat table from its name).\n"
               "  -h, --help    this text\n");
}

// ---- bounds-checked big-endian access ---------------------------------------

struct Bytes {
  const std::vector<uint8_t>& b;
  bool Has(uint64_t at, uint64_t n) const { return at <= b.size() && n <= b.size() - at; }
  uint32_t U8(uint64_t at) const { return Has(at, 1) ? b[at] : 0; }
  uint32_t U16(uint64_t at) const { return Has(at, 2) ? (uint32_t(b[at]) << 8) | b[at + 1] : 0; }
  uint32_t U32(uint64_t at) const {
    return Has(at, 4) ? (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) |
                            (uint32_t(b[at + 2]) << 8) | b[at + 3]
                      : 0;
  }
  double S15F16(uint64_t at) const { return int32_t(U32(at)) / 65536.0; }
};

std::string Signature(uint32_t s) {
  if (s == 0) return "none";
  std::string out = "'";
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = char((s >> shift) & 0xFF);
    out += (c >= 32 && c < 127) ? c : '?';
  }
  return out + "'";
}

uint32_t Sig(const char* s) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
         (uint32_t(uint8_t(s[2])) << 8) | uint8_t(s[3]);
}

const char* ClassName(uint32_t c) {
  if (c == Sig("scnr")) return "input device";
  if (c == Sig("mntr")) return "display";
  if (c == Sig("prtr")) return "output device";
  if (c == Sig("link")) return "device link";
  if (c == Sig("spac")) return "colour space";
  if (c == Sig("abst")) return "abstract";
  if (c == Sig("nmcl")) return "named colour";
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

std::string Printable(const Bytes& b, uint64_t at, uint64_t n, size_t limit = 60) {
  std::string out;
  for (uint64_t i = 0; i < n && b.Has(at + i, 1); ++i) {
    const char c = char(b.b[at + i]);
    if (c == 0) break;
    if (out.size() >= limit) {
      out += "...";
      break;
    }
    out += (c >= 32 && c < 127) ? c : '?';
  }
  return out;
}

// One line about a tag's contents; `size` is what the directory gives it.
std::string DescribeTag(const Bytes& b, uint64_t at, uint64_t size) {
  if (size < 8) return "too short for a type";
  const uint32_t type = b.U32(at);
  std::string line = Signature(type);
  char text[256];
  if (type == Sig("mft2") || type == Sig("mft1")) {
    const bool two = type == Sig("mft2");
    if (size < (two ? 52u : 48u)) return line + ", too short for a lookup table";
    const uint32_t in = b.U8(at + 8), out = b.U8(at + 9), grid = b.U8(at + 10);
    const uint32_t inEntries = two ? b.U16(at + 48) : 256;
    const uint32_t outEntries = two ? b.U16(at + 50) : 256;
    uint64_t clut = out;
    for (uint32_t i = 0; i < in && clut <= (uint64_t(1) << 40); ++i) clut *= grid;
    const uint64_t bytesPer = two ? 2 : 1;
    const uint64_t need = (two ? 52u : 48u) +
                          bytesPer * (uint64_t(in) * inEntries + clut + uint64_t(out) * outEntries);
    std::snprintf(text, sizeof text,
                  ", %u -> %u channels, %u grid points, input tables of %u entries, "
                  "output tables of %u entries, %llu grid values%s",
                  in, out, grid, inEntries, outEntries, static_cast<unsigned long long>(clut),
                  need > size ? " (TRUNCATED: the tag is shorter than its tables)" : "");
    return line + text;
  }
  if (type == Sig("mAB ") || type == Sig("mBA ")) {
    std::snprintf(text, sizeof text, ", %u -> %u channels", b.U8(at + 8), b.U8(at + 9));
    return line + text;
  }
  if (type == Sig("curv")) {
    const uint32_t n = b.U32(at + 8);
    if (n == 0) return line + ", identity";
    if (n == 1) {
      std::snprintf(text, sizeof text, ", gamma %.4g", b.U16(at + 12) / 256.0);
      return line + text;
    }
    std::snprintf(text, sizeof text, ", %u entries%s", n,
                  12 + 2 * uint64_t(n) > size ? " (TRUNCATED)" : "");
    return line + text;
  }
  if (type == Sig("XYZ ")) {
    if (size < 20) return line + ", too short";
    std::snprintf(text, sizeof text, ", %.4f %.4f %.4f", b.S15F16(at + 8), b.S15F16(at + 12),
                  b.S15F16(at + 16));
    return line + text;
  }
  if (type == Sig("desc")) {
    const uint32_t n = b.U32(at + 8);
    const uint64_t avail = size > 12 ? size - 12 : 0;
    return line + ", \"" + Printable(b, at + 12, n < avail ? n : avail) + "\"";
  }
  if (type == Sig("text")) return line + ", \"" + Printable(b, at + 8, size - 8) + "\"";
  if (type == Sig("mluc")) return line + ", localised text";
  if (type == Sig("para")) {
    std::snprintf(text, sizeof text, ", parametric curve type %u", b.U16(at + 8));
    return line + text;
  }
  return line;
}

int InfoIcc(const std::string& path, const std::vector<uint8_t>& data) {
  const Bytes b{data};
  const uint32_t declared = b.U32(0);
  const uint32_t version = b.U32(8);
  std::printf("%s: ICC profile, %zu bytes%s\n", path.c_str(), data.size(),
              declared == data.size()
                  ? ""
                  : (" (the header says " + std::to_string(declared) + ")").c_str());
  std::printf("  version %u.%u.%u, class %s (%s), colour space %s, connection space %s\n",
              version >> 24, (version >> 20) & 0xF, (version >> 16) & 0xF,
              Signature(b.U32(12)).c_str(), ClassName(b.U32(12)), Signature(b.U32(16)).c_str(),
              Signature(b.U32(20)).c_str());
  std::printf("  rendering intent %u (%s), CMM %s, platform %s\n", b.U32(64), IntentName(b.U32(64)),
              Signature(b.U32(4)).c_str(), Signature(b.U32(40)).c_str());
  const uint32_t count = b.U32(128);
  const uint64_t fit = data.size() >= 132 ? (data.size() - 132) / 12 : 0;
  std::printf("  %u tags%s\n", count,
              count > fit ? (", only " + std::to_string(fit) + " fit in the file").c_str() : "");
  const uint64_t shown = count < fit ? count : fit;
  for (uint64_t i = 0; i < shown; ++i) {
    const uint64_t e = 132 + 12 * i;
    const uint32_t sig = b.U32(e), offset = b.U32(e + 4), size = b.U32(e + 8);
    std::string what;
    if (!b.Has(offset, size)) {
      what = "OUTSIDE THE FILE";
    } else {
      what = DescribeTag(b, offset, size);
    }
    std::printf("    %s at %u, %u bytes: %s\n", Signature(sig).c_str(), offset, size, what.c_str());
  }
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

int InfoTiff(const std::string& path) {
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
  // The library's own reader takes only its narrow form; say whether this
  // file is in it, since KS_Icc_ConvertFile reads with it.
  const bool narrow = t.littleEndian && !t.bigTiff && t.compression == 1 && !t.tiled &&
                      t.blocks == 1 && (t.planar == 1 || t.samples == 1);
  std::string verdict = "no (it reads little-endian, uncompressed, one-strip files)";
  if (narrow) {
    KS_Tiff::CTiff tiff;
    verdict = tiff.Read(path.c_str()) == 1 ? "yes" : "no (the file's strip does not fit)";
  }
  std::printf("  library TIFF reader: %s\n", verdict.c_str());
  return 0;
}

bool EndsWithDat(const std::string& path) {
  return path.find(".dat") != std::string::npos || path.find(".DAT") != std::string::npos;
}

int InfoOne(const std::string& path) {
  std::string refusal;
  if (!CheckInput(path, refusal)) return Fail(kName, refusal);
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return Fail(kName, "cannot open " + path + ": " + std::strerror(errno));
  uint8_t head[40] = {0};
  const size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  const bool tiff =
      n >= 4 &&
      ((head[0] == 'I' && head[1] == 'I' && head[3] == 0 && (head[2] == 42 || head[2] == 43)) ||
       (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43)));
  if (tiff) return InfoTiff(path);
  const bool icc = n >= 40 && std::memcmp(head + 36, "acsp", 4) == 0;
  if (icc || EndsWithDat(path)) {
    std::vector<uint8_t> data;
    std::string error;
    if (!ReadWholeFile(path, data, error, uint64_t(1) << 28)) return Fail(kName, error);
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
