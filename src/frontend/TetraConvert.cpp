// tetra: an 8-bit RGB TIFF through a 33 x 33 x 33 .dat table with
// tetrahedral interpolation and an output gamma, through TetraLut objects of
// the layer's own (one per worker); a name that is no table goes to the ICC
// engine as a source profile, as Load_3DLut_Tetra does.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frontend/Commands.h"
#include "frontend/PageLoop.h"
#include "frontend/Pixels.h"
#include "frontend/TiffIo.h"
#include "icc/engine/CIccEngine.h"
#include "platform/platform.h"
#include "scancolor/scancolor.h"
#include "tetra/TetraLut.h"

namespace scancolor::frontend {
namespace {

// One worker's table, or the profile the library falls back on.
class TetraEngine {
 public:
  // The table from its bytes (read once for the run).
  void LoadTable(const std::vector<uint8_t>& bytes, int order, int gamma) {
    lut_.channelOrder = order;
    lut_.gamma = static_cast<uint16_t>(static_cast<uint32_t>(gamma) & 0xffffu);
    lut_.LoadTableFromBytes(bytes.data(), bytes.size());
  }

  // The ICC fallback: `name` as the source of a matrix RGB conversion; the
  // engine's reason when it takes no such profile.
  bool LoadProfile(const std::string& name, std::string& why) {
    icc_ = std::make_unique<CIccEngine>();
    if (icc_->SetProfile(name.c_str(), "NULL", 0, ICC_SRC_DEVICE8, ICC_KIND_MRGB8_GAMMA, 0.0, 0.0,
                         0.0) != ICC_NONE)
      return true;
    why = icc_->LastFailure().text;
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

Status CheckPage(const std::string& in, const Image& image) {
  if (HeldGreyOrPalette(image)) {
    return Status::Failure("'" + in + "' is " + PhotometricName(image.sourcePhotometric) + ", " +
                           std::to_string(image.sourceBits) +
                           "-bit; tetra converts 8-bit RGB only");
  }
  if (image.bits != 8) {
    return Status::Failure("'" + in + "' has " + std::to_string(image.sourceBits) +
                           "-bit samples; tetra converts 8-bit RGB only");
  }
  if (image.photometric != kPhotoRgb || image.ColorSamples() != 3) {
    return Status::Failure("'" + in + "' is " + PhotometricName(image.sourcePhotometric) +
                           " with " + std::to_string(image.ColorSamples()) +
                           " colour samples; tetra converts RGB only");
  }
  if (image.width > (UINT32_MAX / 3)) return Status::Failure("'" + in + "' is too wide");
  return Status::Ok();
}

class TetraRun : public CommandRun {
 public:
  explicit TetraRun(const Request& request) : settings_(request.tetra()) {
    gamma_ = Hundredths(settings_.gamma);
  }

  // The table read once: its bytes, or for a name that is no table, the
  // profile the engine takes in its place (checked here, so that a refusal
  // comes before any file).
  Status Prepare(const Messages&) override {
    // The library's own load says so in a message of its own, before loading.
    if (gamma_ == 100) scancolor::platform::ShowMessage("Gamma is 100", "TetraHedral");
    if (!settings_.tableBytes.empty()) {
      table_ = settings_.tableBytes;
      return CheckTable();
    }
    TetraLut probe;
    probe.fileName = settings_.table.c_str();
    if (probe.LoadTable() == 1) {
      std::string error;
      if (!ReadWholeFile(settings_.table, table_, error, uint64_t(1) << 30))
        return Status::Failure(error);
      return CheckTable();
    }
    const scancolor::Failure tableWhy = probe.LastFailure();
    if (tableWhy.code != scancolor::FailureCode::kTableName)
      return Status::Failure("table " + tableWhy.text);
    TetraEngine engine;
    std::string why;
    if (!engine.LoadProfile(settings_.table, why))
      return Status::Failure(tableWhy.text + ", nor a profile the engine takes: " + why);
    profile_ = true;
    return Status::Ok();
  }

  Status Convert(const std::string& src, const std::string& dst, const RunSettings& run,
                 const Messages& messages) override;

  // The table's bytes; none for the profile fallback.
  const std::vector<uint8_t>& TableBytes() const { return table_; }

  Status Load(TetraEngine& engine) const {
    if (!profile_) {
      engine.LoadTable(table_, settings_.order, gamma_);
      return Status::Ok();
    }
    std::string why;
    if (!engine.LoadProfile(settings_.table, why))
      return Status::Failure(settings_.table + ": " + why);
    return Status::Ok();
  }

 private:
  Status CheckTable() const {
    TetraLut probe;
    if (probe.LoadTableFromBytes(table_.data(), table_.size()) != 1)
      return Status::Failure("table " + probe.LastFailure().text);
    return Status::Ok();
  }

  TetraSettings settings_;
  int gamma_ = 220;
  std::vector<uint8_t> table_;
  bool profile_ = false;
};

class TetraPages : public PageWork {
 public:
  TetraPages(std::vector<std::unique_ptr<TetraEngine>>& engines, const std::string& in)
      : engines_(engines), in_(in) {}

  Status SetUpPage(const Image& page, uint16_t, uint16_t, Image& result, int&) override {
    if (Status s = CheckPage(in_, page); !s.ok()) return s;
    // The embedded profile no longer describes the converted pixels.
    result = page;
    result.icc.clear();
    return Status::Ok();
  }

  // Packed RGB at once; with extra samples the colour goes through a packed
  // row and the rest stays.
  bool Work(int worker, const Image& page, Band& band, std::string& error) override {
    TetraEngine& engine = *engines_[size_t(worker)];
    band.out.assign(band.InRows(), band.InRows() + band.out.size());
    bool ok = true;
    if (page.samples == 3) {
      ok = engine.Match(band.out.data(), page.width * band.rows);
    } else {
      const uint16_t s = page.samples;
      std::vector<uint8_t> row(3u * size_t(page.width));
      for (uint32_t y = 0; y < band.rows && ok; ++y) {
        uint8_t* px = band.out.data() + uint64_t(y) * page.RowBytes();
        for (uint32_t x = 0; x < page.width; ++x)
          std::memcpy(&row[3u * x], px + uint64_t(x) * s, 3);
        ok = engine.Match(row.data(), page.width);
        for (uint32_t x = 0; x < page.width && ok; ++x)
          std::memcpy(px + uint64_t(x) * s, &row[3u * x], 3);
      }
    }
    if (!ok) error = "the table could not convert '" + in_ + "'";
    return ok;
  }

 private:
  std::vector<std::unique_ptr<TetraEngine>>& engines_;
  std::string in_;
};

Status TetraRun::Convert(const std::string& src, const std::string& dst, const RunSettings& run,
                         const Messages&) {
  std::vector<std::unique_ptr<TetraEngine>> engines;
  for (int w = 0; w < run.threads; ++w) {
    engines.push_back(std::make_unique<TetraEngine>());
    if (Status s = Load(*engines.back()); !s.ok()) return s;
  }
  TetraPages pages(engines, src);
  return ConvertPages(src, dst, run, pages);
}

// The run's table applied to arrays, an engine a call.
class TetraArrays : public TetraPixels {
 public:
  explicit TetraArrays(const Request& request) : run_(request) {}
  Status Prepare() { return run_.Prepare(Messages()); }

  Status Apply(uint8_t* rgb, uint64_t pixels) const override {
    TetraEngine engine;
    if (Status s = run_.Load(engine); !s.ok()) return s;
    // Match takes a 32-bit count: whole pixels in pieces it holds.
    constexpr uint64_t kPiece = uint64_t(1) << 28;
    for (uint64_t at = 0; at < pixels; at += kPiece) {
      const uint64_t n = std::min(kPiece, pixels - at);
      if (!engine.Match(rgb + 3 * at, uint32_t(n)))
        return Status::Failure("the table could not convert the pixels");
    }
    return Status::Ok();
  }

  const std::vector<uint8_t>& TableBytes() const override { return run_.TableBytes(); }

 private:
  TetraRun run_;
};

}  // namespace

std::unique_ptr<CommandRun> MakeTetraRun(const Request& request) {
  return std::make_unique<TetraRun>(request);
}

Status TetraPixels::Make(const Request& request, std::unique_ptr<TetraPixels>& out) {
  if (request.command() != Command::Tetra) return Status::Usage("not a tetra request");
  auto arrays = std::make_unique<TetraArrays>(request);
  if (Status s = arrays->Prepare(); !s.ok()) return s;
  out = std::move(arrays);
  return Status::Ok();
}

}  // namespace scancolor::frontend
