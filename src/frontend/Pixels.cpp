// icc and sharpen on pixels held in memory (tetra's and negative's beside
// their file conversions, whose per-run set-up they share).
#include "frontend/Pixels.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "frontend/IccKinds.h"
#include "frontend/Profiles.h"
#include "frontend/SamplePacking.h"
#include "icc/engine/CIccEngine.h"
#include "icc/prepare/ProfilePrepare.h"
#include "platform/platform.h"
#include "scancolor/scancolor.h"
#include "sharp/CSharp.h"
#include "support/Signature.h"

namespace scancolor::frontend {

namespace {

// Pixels per engine call: the working buffers stay in the cache.
constexpr uint64_t kChunkPixels = uint64_t(1) << 14;

class IccArrays : public IccPixels {
 public:
  IccArrays(const Request& request, const IccPixelsInput& input)
      : s_(request.icc()), input_(input) {}

  Status Prepare() {
    std::string unused;
    if (!s_.kind.empty()) kind_ = KindByName(s_.kind, unused);
    const bool curves = !input_.curves[0].empty();
    adjust_ = Adjusted(s_) || curves;
    if (curves) {
      const size_t n = input_.curves[0].size();
      if (n < 2 || n > 4096 || input_.curves[1].size() != n || input_.curves[2].size() != n)
        return Status::Usage("curves hold 2 to 4096 entries, the same count for each channel");
      if (Status st = CheckAdjustmentKind(kind_); !st.ok()) return st;
    }
    lab_ = s_.source == "Lab";
    // A grey source profile takes grey arrays (one sample a pixel), fed to
    // its prepared RGB table as R = G = B, as the program feeds grey files.
    greySource_ = !lab_ && input_.source.size() >= 20 &&
                  std::memcmp(input_.source.data() + 16, "GRAY", 4) == 0;
    // Prepared as the program prepares a file's pair (one connection space,
    // absolute colorimetric and black point compensation in both halves).
    // Joined: the two together; else each alone, as for a file.
    pair_ = PairFor(s_, kind_);
    pair_.greyImage = greySource_;
    // The profiles for 8-bit input; those for 16-bit input are resolved
    // when first asked for.
    Resolved& first = resolved_[1];
    first.tried = true;
    first.status = ResolveFor(8, first);
    if (!first.status.ok()) return first.status;
    const EngineProfile& destination = first.destination;
    if (s_.destination != "NULL") {
      // A grey destination is prepared as RGB: the engine gives three equal
      // results, of which the first is the array's one grey sample.
      greyOut_ = destination.colorSpace == FourCC("GRAY");
      space_ = DestinationSpace(greyOut_ ? FourCC("RGB ") : destination.colorSpace);
      if (space_ == Dest::None)
        return Status::Failure(s_.destination + " is a " + FourCCText(destination.colorSpace) +
                               " profile; destinations are RGB or CMYK");
    }
    // The destination's own matrix/TRC profile as the source: the pixels are
    // kept where the result is RGB (or its grey) at the input's depth, as
    // for files.
    sameProfile_ = !lab_ && SameMatrixProfile(input_.source, input_.destination);
    // Made now, so that a refused set-up is refused here, not at the first call.
    std::unique_ptr<CIccEngine> engine;
    if (Status st = Acquire(8, engine); !st.ok()) return st;
    Release(8, std::move(engine));
    return Status::Ok();
  }

  const char* KindName(int bits) const override { return KindFor(bits)->name; }
  bool GreyInput() const override { return greySource_; }
  int ResultSamples(int bits) const override {
    return GreyResult(bits) ? 1 : KindFor(bits)->samples;
  }
  int ResultBits(int bits) const override { return KindFor(bits)->bits; }

  std::vector<std::string> Notes() const override {
    std::vector<std::string> notes;
    const Resolved& r = resolved_[1];
    for (const EngineProfile* p : {&r.source, &r.destination}) {
      if (!p->unchanged) notes.push_back(p->label + ": " + p->summary);
    }
    return notes;
  }

  Status Apply(const void* in, int bits, uint64_t pixels, void* out) const override {
    std::unique_ptr<CIccEngine> engine;
    if (Status st = Acquire(bits, engine); !st.ok()) return st;
    SampleLayout layout;
    layout.in16 = bits == 16;
    layout.lab = lab_;
    layout.grey = greySource_;
    layout.inSamples = greySource_ ? 1 : 3;
    layout.outGrey = GreyResult(bits);
    layout.outColor = ResultSamples(bits);
    layout.outBits = KindFor(bits)->bits;
    const uint64_t inPixel = layout.inSamples * (layout.in16 ? 2u : 1u);
    const uint64_t outPixel = layout.outColor * (layout.outBits / 8u);
    std::vector<uint8_t> b8(size_t(4 * kChunkPixels));
    std::vector<uint16_t> b16(size_t(4 * kChunkPixels));
    const auto* from = static_cast<const uint8_t*>(in);
    auto* to = static_cast<uint8_t*>(out);
    const bool keep = sameProfile_ && !adjust_ &&
                      KindFor(bits)->kind == (bits == 16 ? ICC_KIND_RGB16 : ICC_KIND_RGB8);
    Status status;
    for (uint64_t at = 0; at < pixels; at += kChunkPixels) {
      const uint64_t n = std::min(kChunkPixels, pixels - at);
      PackForEngine(layout, from + at * inPixel, n, b8.data(), b16.data());
      if (engine->status == ICC_NONE ||
          (!keep && engine->Convert(b8.data(), b16.data(), int32_t(n)) != 1)) {
        status = Status::Failure("the library could not convert the array");
        break;
      }
      UnpackFromEngine(layout, from + at * inPixel, n, b8.data(), b16.data(), to + at * outPixel);
    }
    Release(bits, std::move(engine));
    return status;
  }

 private:
  static std::string FourCCText(uint32_t s) {
    std::string out = "'";
    for (int shift = 24; shift >= 0; shift -= 8) {
      const char c = char((s >> shift) & 0xFF);
      out += (c >= 32 && c < 127) ? c : '?';
    }
    return out + "'";
  }

  // The given kind, else the destination's space at the input's depth (Lab
  // without a destination).
  const KindInfo* KindFor(int bits) const {
    return kind_ ? kind_ : DefaultKind(s_.destination == "NULL" ? Dest::None : space_, bits == 16);
  }

  // One grey result: a grey destination and a kind that converts to it.
  bool GreyResult(int bits) const { return greyOut_ && KindFor(bits)->dest != Dest::None; }

  int Mode(int bits) const {
    if (lab_) return bits == 16 ? ICC_SRC_LAB16 : ICC_SRC_LAB8;
    return bits == 16 ? ICC_SRC_DEVICE16 : ICC_SRC_DEVICE8;
  }

  // The two profiles of a conversion of `inputBits` samples, prepared as the
  // program prepares a file's pair (one connection space, absolute
  // colorimetric and black point compensation in both halves, a source that
  // reads 8-bit samples as the engine indexes them, a destination that
  // rounds for 8-bit results: the kind's, else the input's depth). Joined:
  // the two together; else each alone, as for a file.
  struct Resolved {
    bool tried = false;
    Status status;
    EngineProfile source, destination;
  };
  Status ResolveFor(int inputBits, Resolved& out) const {
    static const std::vector<uint8_t> kNone;
    PairOptions pair = pair_;
    pair.eightBitInput = inputBits == 8;
    pair.eightBitResult = kind_ ? kind_->bits == 8 : inputBits == 8;
    EngineProfile other;
    const std::vector<uint8_t>& source = lab_ ? kNone : input_.source;
    if (pair.joined)
      return ResolvePair(s_.source, source, "the array", s_.destination, input_.destination, pair,
                         out.source, out.destination);
    if (Status st = ResolvePair(s_.source, source, "the array", s_.destination, kNone, pair,
                                out.source, other);
        !st.ok())
      return st;
    if (s_.destination == "NULL") return Status::Ok();
    return ResolvePair("", kNone, "", s_.destination, input_.destination, pair, other,
                       out.destination);
  }

  // A free engine of the set-up for input of `bits`, or a new one; the
  // kind's refusal when the profiles do not suit it.
  Status Acquire(int bits, std::unique_ptr<CIccEngine>& out) const {
    const KindInfo& kind = *KindFor(bits);
    const bool haveDestination = s_.destination != "NULL";
    const KindFault fault = CheckKindProfiles(kind, haveDestination, space_, !lab_);
    if (fault != KindFault::kNone)
      return KindRefusal(fault, kind, haveDestination, space_, s_.destination);
    const Resolved* resolved = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto& pool = pools_[bits];
      if (!pool.empty()) {
        out = std::move(pool.back());
        pool.pop_back();
        return Status::Ok();
      }
      Resolved& r = resolved_[bits == 8 ? 1 : 0];
      if (!r.tried) {
        r.tried = true;
        r.status = ResolveFor(bits, r);
      }
      if (!r.status.ok()) return r.status;
      resolved = &r;
    }
    const EngineProfile& source = resolved->source;
    const EngineProfile& destination = resolved->destination;
    auto engine = std::make_unique<CIccEngine>();
    CIccEngine::ProfileRef src, dst;
    // 8-bit Lab is set up with the name "Lab", 16-bit Lab with none (as the
    // program does).
    src.name = lab_ ? (bits == 16 ? nullptr : "Lab") : s_.source.c_str();
    if (!lab_) {
      src.data = source.bytes.data();
      src.size = source.bytes.size();
    }
    dst.name = haveDestination ? s_.destination.c_str() : "NULL";
    if (haveDestination) {
      dst.data = destination.bytes.data();
      dst.size = destination.bytes.size();
    }
    const int status =
        engine->SetProfile(src, dst, PairEngineIntent(pair_), Mode(bits), kind.kind, 0.0, 0.0, 0.0);
    if (status != kind.kind) {
      const Failure& why = engine->LastFailure();
      return Status::Failure("the library refused " + s_.source + " to " + s_.destination +
                             " for kind " + kind.name + ": " +
                             (why ? why.text : "status " + std::to_string(status)));
    }
    if (adjust_) {
      std::vector<uint8_t> curves[3];
      if (!input_.curves[0].empty()) {
        for (int c = 0; c < 3; ++c) curves[c] = input_.curves[c];
      } else {
        KindCurves(kind, curves);
      }
      engine->ResetColorStage(s_.lightness.value_or(0.0), s_.chroma.value_or(0.0),
                              s_.hue.value_or(0.0));
      engine->ReplaceOutputStage(curves[0].data(), curves[1].data(), curves[2].data(),
                                 int32_t(curves[0].size()));
      const int expected = kind.bits == 8 ? ICC_KIND_MRGB8_CURVES : ICC_KIND_MRGB16_CURVES;
      if (engine->status != expected) {
        const Failure& why = engine->LastFailure();
        return Status::Failure("the library refused the adjustment: " +
                               (why ? why.text : "status " + std::to_string(engine->status)));
      }
    }
    out = std::move(engine);
    return Status::Ok();
  }

  void Release(int bits, std::unique_ptr<CIccEngine> engine) const {
    if (!engine) return;
    std::lock_guard<std::mutex> lock(mutex_);
    pools_[bits].push_back(std::move(engine));
  }

  IccSettings s_;
  IccPixelsInput input_;
  const KindInfo* kind_ = nullptr;
  bool adjust_ = false, lab_ = false, greySource_ = false, greyOut_ = false;
  bool sameProfile_ = false;
  PairOptions pair_;
  // By the input's depth: 16, 8 bits.
  mutable Resolved resolved_[2];
  Dest space_ = Dest::None;
  mutable std::mutex mutex_;
  mutable std::map<int, std::vector<std::unique_ptr<CIccEngine>>> pools_;
};

class SharpenArrays : public SharpenPixels {
 public:
  explicit SharpenArrays(const SharpKernel& kernel) : kernel_(kernel) {}
  const SharpKernel& Kernel() const override { return kernel_; }

  Status Apply(uint8_t* rgb, uint32_t width, uint32_t rows) const override {
    if (width > uint32_t(INT32_MAX) / 3 || rows > uint32_t(INT32_MAX))
      return Status::Failure("the array is too large for the filter");
    const SharpKernel& k = kernel_;
    // One filter a call: its line buffers are its own.
    CSharp sharp(
        CSharp::Kernel{k.S, k.S00, k.S01, k.S02, k.S10, k.S11, k.S12, k.S20, k.S21, k.S22});
    sharp.Apply(rgb, int(width), int(rows));
    return Status::Ok();
  }

 private:
  SharpKernel kernel_;
};

}  // namespace

Status IccPixels::Make(const Request& request, const IccPixelsInput& input,
                       std::unique_ptr<IccPixels>& out) {
  if (request.command() != Command::Icc) return Status::Usage("not an icc request");
  auto arrays = std::make_unique<IccArrays>(request, input);
  if (Status s = arrays->Prepare(); !s.ok()) return s;
  out = std::move(arrays);
  return Status::Ok();
}

Status ReadSharpKernel(const std::string& path, SharpKernel& kernel) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return Status::Failure("cannot open " + path + ": " + std::strerror(errno));
  std::fclose(f);
  const CSharp::Kernel k = CSharp::ReadKernel(path);
  kernel = SharpKernel{k.S, k.S00, k.S01, k.S02, k.S10, k.S11, k.S12, k.S20, k.S21, k.S22};
  return Status::Ok();
}

Status SharpenPixels::Make(const Request& request, std::unique_ptr<SharpenPixels>& out) {
  if (request.command() != Command::Sharpen) return Status::Usage("not a sharpen request");
  const SharpenSettings& s = request.sharpen();
  SharpKernel kernel;
  if (s.kernel) {
    kernel = *s.kernel;
  } else {
    if (s.settingsFile.empty()) {
      // The system's settings file, by the library's own rule (its defaults
      // when there is none).
      const CSharp::Kernel k = CSharp::ReadKernel(scancolor::platform::SettingsFilePath());
      kernel = SharpKernel{k.S, k.S00, k.S01, k.S02, k.S10, k.S11, k.S12, k.S20, k.S21, k.S22};
    } else if (Status st = ReadSharpKernel(s.settingsFile, kernel); !st.ok()) {
      // A named file that is not there is a mistake, not the default kernel.
      return st;
    }
  }
  out = std::make_unique<SharpenArrays>(kernel);
  return Status::Ok();
}

}  // namespace scancolor::frontend
