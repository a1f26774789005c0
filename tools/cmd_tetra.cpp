// scancolor tetra: an 8-bit RGB TIFF through a 33 x 33 x 33 .dat table with
// tetrahedral interpolation and an output gamma, through the library's C API.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "batch.h"
#include "cli_util.h"
#include "command.h"
#include "scancolor/scancolor.h"
#include "tiff_io.h"

namespace scancolor_tool {
namespace {

constexpr const char* kName = "tetra";
constexpr uint64_t kDatHeaderBytes = 100;
constexpr uint64_t kDatGridBytes = 33 * 33 * 33 * 3;

void PrintHelp(FILE* out) {
  std::fprintf(out,
               "usage: scancolor tetra --table FILE.dat [--gamma 220] [--order 1] IN.tif OUT.tif\n"
               "\n"
               "Converts an 8-bit RGB TIFF (any form libtiff reads) through a 33x33x33 .dat\n"
               "lookup table with tetrahedral interpolation, then an output gamma, and writes\n"
               "an uncompressed TIFF. Extra samples (alpha) are kept unchanged; an embedded ICC\n"
               "profile is dropped, since it no longer describes the converted pixels.\n"
               "\n"
               "  --table FILE  the table: a name containing \".dat\" (case-sensitive), at least\n"
               "                %llu bytes (a 100-byte header, then the grid)\n"
               "  --gamma N     output gamma in hundredths, 0 to 65535 (default 220 = 2.2;\n"
               "                100 is 1.0, which the library notes on standard error; 0\n"
               "                leaves only white, the limit of ever smaller gammas)\n"
               "  --order N     1: byte 0 of a pixel (red) feeds the table's first axis\n"
               "                (default); 0: byte 2 does\n"
               "  -h, --help    this text\n",
               static_cast<unsigned long long>(kDatHeaderBytes + kDatGridBytes));
}

// Why the library could not use the table, in one line.
std::string TableProblem(const std::string& table) {
  if (table.find(".dat") == std::string::npos) {
    return "table '" + table + "': the name must contain \".dat\" (lower case)";
  }
  std::FILE* f = std::fopen(table.c_str(), "rb");
  if (f == nullptr) return "cannot open table '" + table + "'";
  std::fclose(f);
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(table, ec);
  if (ec) return "table '" + table + "' is not a regular file";
  if (size < kDatHeaderBytes + kDatGridBytes) {
    return "table '" + table + "' holds " + std::to_string(size) + " bytes, fewer than the " +
           std::to_string(kDatHeaderBytes + kDatGridBytes) + " of a whole table";
  }
  return "table '" + table + "' could not be read";
}

// Runs the loaded table over the colour samples of `image` (8-bit RGB).
bool ConvertImage(Image& image) {
  const uint64_t pixels = uint64_t(image.width) * image.height;
  if (image.samples == 3) {
    // In whole pixels, in pieces that a 32-bit byte count holds.
    constexpr uint64_t kPiecePixels = uint64_t(1) << 28;
    for (uint64_t at = 0; at < pixels; at += kPiecePixels) {
      const uint64_t n = std::min(kPiecePixels, pixels - at);
      if (ColorMatch_Tetra(image.Data8() + 3 * at, static_cast<uint32_t>(3 * n)) != 1) return false;
    }
    return true;
  }
  // Extra samples: the colour goes through a packed row, the rest stays.
  const uint16_t s = image.samples;
  std::vector<uint8_t> row(3u * size_t(image.width));
  for (uint32_t y = 0; y < image.height; ++y) {
    uint8_t* src = image.Data8() + uint64_t(y) * image.RowBytes();
    for (uint32_t x = 0; x < image.width; ++x) std::memcpy(&row[3u * x], src + uint64_t(x) * s, 3);
    if (ColorMatch_Tetra(row.data(), static_cast<uint32_t>(row.size())) != 1) return false;
    for (uint32_t x = 0; x < image.width; ++x) std::memcpy(src + uint64_t(x) * s, &row[3u * x], 3);
  }
  return true;
}

// Reads, converts and writes; 0 or the exit status, with the error printed.
int Convert(const std::string& table, int gamma, int order, const std::string& in,
            const std::string& out) {
  if (Load_3DLut_Tetra(table.c_str(), order, gamma) != 1) return Fail(kName, TableProblem(table));
  Image image;
  std::string error;
  if (!ReadTiff(in, image, error)) return Fail(kName, error);
  if (HeldGreyOrPalette(image)) {
    return Fail(kName, "'" + in + "' is " + PhotometricName(image.sourcePhotometric) + ", " +
                           std::to_string(image.sourceBits) +
                           "-bit; tetra converts 8-bit RGB only");
  }
  if (image.bits != 8) {
    return Fail(kName, "'" + in + "' has " + std::to_string(image.sourceBits) +
                           "-bit samples; tetra converts 8-bit RGB only");
  }
  if (image.photometric != kPhotoRgb || image.ColorSamples() != 3) {
    return Fail(kName, "'" + in + "' is " + PhotometricName(image.sourcePhotometric) + " with " +
                           std::to_string(image.ColorSamples()) +
                           " colour samples; tetra converts RGB only");
  }
  if (image.width > (UINT32_MAX / 3)) return Fail(kName, "'" + in + "' is too wide");
  if (!ConvertImage(image)) return Fail(kName, "the table could not convert '" + in + "'");
  image.icc.clear();
  if (!WriteTiff(out, image, error)) return Fail(kName, error);
  return 0;
}

int Run(int argc, char** argv) {
  Options opt(kName);
  std::string table;
  int gamma = 220;
  int order = 1;
  opt.String("table", &table);
  opt.Int("gamma", &gamma, 0, 65535);
  opt.Int("order", &order, 0, 1);
  BatchOptions batch;
  AddBatchOptions(opt, batch);
  if (!opt.Parse(argc, argv)) return UsageError(kName, opt.Error());
  if (opt.HelpRequested()) {
    PrintHelp(stdout);
    PrintBatchHelp(stdout);
    return 0;
  }
  if (table.empty()) return UsageError(kName, "--table FILE.dat is required");
  std::vector<FileJob> jobs;
  int status = 0;
  if (!PrepareJobs(opt, batch, {table}, {}, jobs, status)) return status;
  // One file at a time: the table is the library's one global table.
  return RunJobs(kName, jobs, batch.Batch(), 1,
                 [&](const FileJob& job) { return Convert(table, gamma, order, job.in, job.out); });
}

// The demo chart through the demo's sample table, with gamma 2.2.
int Demo(DemoContext& ctx) {
  if (ctx.sampleTable.empty() || ctx.chartTiff.empty()) {
    PrintError(kName, "the demo's sample chart and table are missing");
    return 1;
  }
  const std::string out = ctx.dir + "/chart_tetra.tif";
  if (Convert(ctx.sampleTable, 220, 1, ctx.chartTiff, out) != 0) return 1;
  ctx.written->push_back(out);
  return 0;
}

}  // namespace

SCANCOLOR_COMMAND(kName, "convert an 8-bit RGB TIFF through a .dat table (tetrahedral)", Run);
SCANCOLOR_DEMO_STEP(10, "tetrahedral table with gamma 2.2", Demo);

}  // namespace scancolor_tool
