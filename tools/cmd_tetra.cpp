// scancolor tetra: an 8-bit RGB TIFF through a 33 x 33 x 33 .dat table with
// tetrahedral interpolation and an output gamma, through TetraLut objects of
// the program's own (one per thread).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "batch.h"
#include "cli_util.h"
#include "command.h"
#include "frontend/PageLoop.h"
#include "frontend/TiffIo.h"
#include "icc/engine/CIccEngine.h"
#include "platform/platform.h"
#include "run_options.h"
#include "scancolor/scancolor.h"
#include "tetra/TetraLut.h"

namespace scancolor_tool {
namespace {

constexpr const char* kName = "tetra";
constexpr uint64_t kDatHeaderBytes = 100;
constexpr uint64_t kDatGridBytes = 33 * 33 * 33 * 3;

void PrintHelp(FILE* out) {
  std::fprintf(out,
               "usage: scancolor tetra --table FILE.dat [--gamma 220] [--order 1] [--threads N]\n"
               "                       [--compress C] IN.tif OUT.tif\n"
               "\n"
               "Converts an 8-bit RGB TIFF (any form libtiff reads) through a 33x33x33 .dat\n"
               "lookup table with tetrahedral interpolation, then an output gamma, and writes\n"
               "a TIFF, every page of it. Extra samples (alpha), resolution, orientation and\n"
               "text tags are kept; an embedded ICC profile is dropped, since it no longer\n"
               "describes the converted pixels.\n"
               "\n"
               "  --table FILE  the table: a name containing \".dat\" (case-sensitive), at least\n"
               "                %llu bytes (a 100-byte header, then the grid)\n"
               "  --gamma N     output gamma in hundredths, 0 to 65535 (default 220 = 2.2;\n"
               "                100 is 1.0, which the library notes on standard error; 0\n"
               "                leaves only white, the limit of ever smaller gammas)\n"
               "  --order N     1: byte 0 of a pixel (red) feeds the table's first axis\n"
               "                (default); 0: byte 2 does\n"
               "%s"
               "  -h, --help    this text\n",
               static_cast<unsigned long long>(kDatHeaderBytes) + kDatGridBytes, kRunOptionsHelp);
}

// The program's own table (or, for a name that is no table, the profile
// path the library falls back on), one per worker thread.
class TetraEngine {
 public:
  // As Load_3DLut_Tetra loads the library's: false when neither a table nor
  // a profile could be read.
  // `why` is the library's reason: the table's, or for a name that is no
  // .dat name, the profile engine's.
  bool Load(const std::string& table, int order, int gamma, std::string& why) {
    lut_.fileName = table.c_str();
    lut_.channelOrder = order;
    lut_.gamma = static_cast<uint16_t>(static_cast<uint32_t>(gamma) & 0xffffu);
    if (lut_.LoadTable() == 1) return true;
    const scancolor::Failure tableWhy = lut_.LastFailure();
    icc_ = std::make_unique<CIccEngine>();
    if (icc_->SetProfile(table.c_str(), "NULL", 0, ICC_SRC_DEVICE8, ICC_KIND_MRGB8_GAMMA, 0.0, 0.0,
                         0.0) != ICC_NONE)
      return true;
    why = tableWhy.code == scancolor::FailureCode::kTableName
              ? tableWhy.text + ", nor a profile the engine takes: " + icc_->LastFailure().text
              : "table " + tableWhy.text;
    return false;
  }

  // Packed 8-bit RGB in place.
  bool Match(uint8_t* rgb, uint32_t pixels) {
    if (!icc_) return lut_.Match(rgb, 3 * pixels) == 1;
    icc_->Initial(int32_t(pixels));
    return icc_->Convert2(rgb, rgb, int32_t(pixels)) >= 0;
  }

 private:
  TetraLut lut_;
  std::unique_ptr<CIccEngine> icc_;
};

bool CheckPage(const std::string& in, const Image& image, std::string& error) {
  if (HeldGreyOrPalette(image)) {
    error = "'" + in + "' is " + PhotometricName(image.sourcePhotometric) + ", " +
            std::to_string(image.sourceBits) + "-bit; tetra converts 8-bit RGB only";
  } else if (image.bits != 8) {
    error = "'" + in + "' has " + std::to_string(image.sourceBits) +
            "-bit samples; tetra converts 8-bit RGB only";
  } else if (image.photometric != kPhotoRgb || image.ColorSamples() != 3) {
    error = "'" + in + "' is " + PhotometricName(image.sourcePhotometric) + " with " +
            std::to_string(image.ColorSamples()) + " colour samples; tetra converts RGB only";
  } else if (image.width > (UINT32_MAX / 3)) {
    error = "'" + in + "' is too wide";
  }
  return error.empty();
}

// One band through the table: packed RGB at once; with extra samples the
// colour goes through a packed row and the rest stays.
bool ConvertBand(TetraEngine& engine, const Image& page, Band& band) {
  band.out.assign(band.InRows(), band.InRows() + band.out.size());
  if (page.samples == 3) return engine.Match(band.out.data(), page.width * band.rows);
  const uint16_t s = page.samples;
  std::vector<uint8_t> row(3u * size_t(page.width));
  for (uint32_t y = 0; y < band.rows; ++y) {
    uint8_t* src = band.out.data() + uint64_t(y) * page.RowBytes();
    for (uint32_t x = 0; x < page.width; ++x) std::memcpy(&row[3u * x], src + uint64_t(x) * s, 3);
    if (!engine.Match(row.data(), page.width)) return false;
    for (uint32_t x = 0; x < page.width; ++x) std::memcpy(src + uint64_t(x) * s, &row[3u * x], 3);
  }
  return true;
}

// Reads, converts and writes every page; 0 or the exit status, with the
// error printed.
int Convert(const std::string& table, int gamma, int order, const std::string& in,
            const std::string& out, const RunSettings& run) {
  // The library's own load says so in a message of its own, before loading.
  if (gamma == 100) scancolor::platform::ShowMessage("Gamma is 100", "TetraHedral");
  std::vector<std::unique_ptr<TetraEngine>> engines;
  for (int w = 0; w < run.threads; ++w) {
    engines.push_back(std::make_unique<TetraEngine>());
    std::string why;
    if (!engines.back()->Load(table, order, gamma, why)) return Fail(kName, why);
  }
  PageJob job;
  job.check = [&](const Image& page, uint16_t, std::string& err) {
    return CheckPage(in, page, err);
  };
  job.shape = [](const Image& page, Image& result) {
    result = page;
    result.icc.clear();
  };
  job.work = [&](int worker, const Image& page, Band& band, std::string& err) {
    if (ConvertBand(*engines[size_t(worker)], page, band)) return true;
    err = "the table could not convert '" + in + "'";
    return false;
  };
  std::string error;
  if (!ConvertPages(in, out, run, job, error)) return Fail(kName, error);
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
  RunSettings run;
  AddRunOptions(opt, run);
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
  return RunJobs(kName, jobs, batch.Batch(), run.threads, [&](const FileJob& job, int threads) {
    RunSettings one = run;
    one.threads = threads;
    return Convert(table, gamma, order, job.in, job.out, one);
  });
}

// The demo chart through the demo's sample table, with gamma 2.2.
int Demo(DemoContext& ctx) {
  if (ctx.sampleTable.empty() || ctx.chartTiff.empty()) {
    PrintError(kName, "the demo's sample chart and table are missing");
    return 1;
  }
  const std::string out = ctx.dir + "/chart_tetra.tif";
  if (Convert(ctx.sampleTable, 220, 1, ctx.chartTiff, out, RunSettings()) != 0) return 1;
  ctx.written->push_back(out);
  return 0;
}

}  // namespace

SCANCOLOR_COMMAND(kName, "convert an 8-bit RGB TIFF through a .dat table (tetrahedral)", Run);
SCANCOLOR_DEMO_STEP(10, "tetrahedral table with gamma 2.2", Demo);

}  // namespace scancolor_tool
