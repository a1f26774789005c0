// scancolor info: what a TIFF image, a .dat table or an ICC profile holds,
// in a few lines, as the library's own readers see it (through the
// front-end layer's frontend/Inspect.h).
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
#include "frontend/Inspect.h"
#include "frontend/OutputRules.h"
#include "frontend/TiffIo.h"

namespace scancolor_tool {
namespace {

// Given to Options, Fail and UsageError, so that every message of this command carries the same
// name.
constexpr const char* kName = "info";
constexpr uint64_t kDatHeaderBytes = 100;
constexpr uint64_t kDatNodes = 33;
// The size of a whole table: 100 + 33 * 33 * 33 * 3 = 100 + 107811 = 107911 bytes. InfoDat
// measures files against it before it indexes any node.
constexpr uint64_t kDatFileBytes = kDatHeaderBytes + kDatNodes * kDatNodes * kDatNodes * 3;

void PrintHelp(FILE* out) {
  std::fprintf(out,
               "usage: scancolor info FILE...\n"
               "       scancolor info --extract OUT.icc IMAGE.tif\n"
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
               "  --extract OUT.icc  writes the image's embedded ICC profile to OUT.icc ('-':\n"
               "                standard output) as it is stored, and describes nothing; an\n"
               "                image without one is a failure and nothing is written\n"
               "  -h, --help    this text\n");
}

// `path` serves as the name to show; the bytes have already been read by InfoOne. The description
// goes through fputs rather than printf, so a percent sign in a file name or tag is printed as it
// is.
int InfoIcc(const std::string& path, const std::vector<uint8_t>& data) {
  std::fputs(DescribeProfile(path, data).c_str(), stdout);
  return 0;
}

// Describes a table from bytes already in memory. A short table is a finding, not an error: it is
// reported as incomplete and the result is still 0.
int InfoDat(const std::string& path, const std::vector<uint8_t>& data) {
  const bool complete = data.size() >= kDatFileBytes;
  // The concatenated string is a temporary that lives until the end of this whole printf
  // statement, which is what keeps its c_str() valid here.
  std::printf("%s: .dat table, %zu bytes, %s\n", path.c_str(), data.size(),
              complete ? "complete (100-byte header, 33 x 33 x 33 nodes of 3 bytes)"
                       : ("INCOMPLETE: a whole table holds " + std::to_string(kDatFileBytes) +
                          " bytes; the library refuses this one")
                             .c_str());
  // Guards all the indexing below. The highest offset used is node (32,32,32), third byte: 100 +
  // 104544 + 3168 + 96 + 2 = 107910, the last byte of a complete table.
  if (!complete) return 0;
  if (data.size() > kDatFileBytes) {
    std::printf("  %zu bytes after the grid (not read)\n", size_t(data.size() - kDatFileBytes));
  }
  // Node (i, j, k) is the output for inputs (8i, 8j, 8k) capped at 255.
  const int nodes[][3] = {{0, 0, 0},  {16, 16, 16}, {32, 32, 32},
                          {32, 0, 0}, {0, 32, 0},   {0, 0, 32}};
  std::printf("  nodes:");
  for (const auto& n : nodes) {
    // The third index runs fastest: 3 bytes a node, 33 * 3 = 99 a row, 33 * 99 = 3267 a plane.
    // Node (16,16,16) so starts at 100 + 52272 + 1584 + 48 = 54004.
    const size_t at = size_t(kDatHeaderBytes + 3267 * n[0] + 99 * n[1] + 3 * n[2]);
    // Comparing addresses finds the first entry, which gets no separator. This works because the
    // loop variable is a reference into the array; a copy would never match.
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
        // The cap matters at the last node alone: 31 gives 248, while 32 would give 256, which
        // does not fit a byte, and becomes 255.
        const int id[3] = {i * 8 > 255 ? 255 : i * 8, j * 8 > 255 ? 255 : j * 8,
                           k * 8 > 255 ? 255 : k * 8};
        // A node counts once, however many of its three channels differ, so the total can be held
        // against the 35937 nodes.
        if (data[at] != id[0] || data[at + 1] != id[1] || data[at + 2] != id[2]) ++moved;
      }
  std::printf("  %zu of 35937 nodes differ from the identity table\n", moved);
  return 0;
}

// Any code other than the two alpha kinds, including values the TIFF standard does not define, is
// shown as unspecified.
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
  // t.blocks counts tiles in a tiled image and strips otherwise; the tile size is given only in
  // the first case.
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
    // The placeholder "none" has to go first, or the joined list would start with it.
    extra.clear();
    for (uint16_t k : t.extraSamples) extra += (extra.empty() ? "" : ", ") + ExtraName(k);
  }
  // Starts as the text for an image without a usable resolution. Only the horizontal value is
  // tested, so one of zero or below leaves "none" standing.
  char res[96] = "none";
  if (t.xResolution > 0) {
    // Unit 3 is centimetres and 1 is no unit in TIFF; everything else is shown as inches, which is
    // also the standard's default.
    std::snprintf(res, sizeof res, "%g x %g %s", t.xResolution, t.yResolution,
                  t.resolutionUnit == 3   ? "per cm"
                  : t.resolutionUnit == 1 ? "(no unit)"
                                          : "per inch");
  }
  std::printf("  resolution %s; extra samples: %s; embedded ICC profile: %s\n", res, extra.c_str(),
              t.iccBytes ? (std::to_string(t.iccBytes) + " bytes").c_str() : "none");
  // Asked of the library's own reader, which KS_Icc_ConvertFile reads with.
  std::printf("  library TIFF reader: %s\n", LibraryTiffVerdict(real).c_str());
  return 0;
}

// Compares without regard to case in `path` alone, so `tail` must be given in lower case:
// "SCAN.ICC" ends with ".icc", but a tail of ".ICC" would match nothing.
bool EndsWith(const std::string& path, const char* tail) {
  const size_t n = std::strlen(tail);
  // Without this test a path shorter than the tail would make path.size() - n wrap around and
  // index far outside the string.
  if (path.size() < n) return false;
  // The cast to unsigned char is required by tolower, whose behaviour is undefined for negative
  // values such as the bytes of non-ASCII names.
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(path[path.size() - n + i])) != tail[i])
      return false;
  return true;
}

bool EndsWithDat(const std::string& path) {
  return path.find(".dat") != std::string::npos || path.find(".DAT") != std::string::npos;
}

// Decides the kind from the first bytes, then from the name, and hands over to the matching
// function. Messages use `path`, the name the user gave, while opening and reading go through
// `real`, which differs for standard input.
int InfoOne(const std::string& path) {
  std::string refusal, real = path;
  if (!CheckInput(path, refusal) || (IsStdStream(path) && !StdinAsFile(real, refusal)))
    return Fail(kName, refusal);
  FILE* f = std::fopen(real.c_str(), "rb");
  if (!f) return Fail(kName, "cannot open " + path + ": " + std::strerror(errno));
  // Forty bytes reach just past the ICC signature, which sits at offset 36 and is 4 long. The zero
  // fill keeps the unread part defined for short files.
  uint8_t head[40] = {0};
  const size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  // "II" means little-endian and "MM" big-endian, so the 16-bit version number has its bytes the
  // other way round in the second case. Version 42 is classic TIFF, 43 BigTIFF.
  const bool tiff =
      n >= 4 &&
      ((head[0] == 'I' && head[1] == 'I' && head[3] == 0 && (head[2] == 42 || head[2] == 43)) ||
       (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43)));
  // Content goes before the name: a TIFF that happens to be called x.icc is still described as an
  // image.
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

// The embedded profile of the first page, byte for byte. Like every result
// of the program it is written whole or not at all, and never over the image
// it comes from (the layer's file rules decide both).
int Extract(const std::string& path, const std::string& out) {
  std::string error, real = path;
  // The rules about input and output names are checked before anything is read. The status tells
  // an ordinary failure from a misuse of the command line, and the two are reported differently.
  if (const int status = CheckFiles({path}, {out}, error); status != 0) {
    return status == kExitFailure ? Fail(kName, error) : UsageError(kName, error);
  }
  if (IsStdStream(path) && !StdinAsFile(real, error)) return Fail(kName, error);
  TiffReader reader;
  if (!reader.Open(real, error)) return Fail(kName, error);
  // A reference into the reader, not a copy, so `reader` has to stay alive until the bytes are
  // written.
  const std::vector<uint8_t>& icc = reader.Form().icc;
  if (icc.empty()) return Fail(kName, path + ": the image has no embedded ICC profile");
  if (!WriteFileAtomic(out, icc.data(), icc.size(), error)) return Fail(kName, error);
  // With '-' the profile itself goes to standard output, and a line of text there would corrupt
  // it.
  if (!IsStdStream(out)) {
    std::printf("%s: embedded ICC profile, %zu bytes, written to %s\n", path.c_str(), icc.size(),
                out.c_str());
  }
  return 0;
}

// Two modes share the parser: --extract takes exactly one image and returns straight away,
// otherwise every named file is described in turn.
int Run(int argc, char** argv) {
  Options opt(kName);
  std::string extract;
  opt.String("extract", &extract);
  if (!opt.Parse(argc, argv)) return UsageError(kName, opt.Error());
  if (opt.HelpRequested()) {
    PrintHelp(stdout);
    return 0;
  }
  if (opt.Seen("extract")) {
    if (!opt.ExpectPositional(1, 1, "IMAGE")) return UsageError(kName, opt.Error());
    return Extract(opt.Positional()[0], extract);
  }
  // size_t(-1) is the largest value of the type, in effect no upper limit on the number of files.
  if (!opt.ExpectPositional(1, size_t(-1), "FILE")) return UsageError(kName, opt.Error());
  int status = 0;
  for (const auto& path : opt.Positional()) {
    // A file that fails does not end the loop, and a later success does not clear the status: with
    // three files and a bad second one, the third is still described and the exit code is
    // kExitFailure.
    if (InfoOne(path) != 0) status = kExitFailure;
  }
  return status;
}

}  // namespace

SCANCOLOR_COMMAND(kName, "what a TIFF image, .dat table or ICC profile holds", Run);

}  // namespace scancolor_tool
