// icc: a TIFF through a source and a destination ICC profile (or Lab, or the
// fixed Lab-to-RGB matrix) with engine objects of its own, built from the
// library's CIccEngine (one per worker; the library's global engine stays
// for drivers).
#include <algorithm>
#include <cmath>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "frontend/Commands.h"
#include "frontend/IccKinds.h"
#include "frontend/PageLoop.h"
#include "frontend/Profiles.h"
#include "frontend/SamplePacking.h"
#include "frontend/ThreadGroup.h"
#include "frontend/TiffIo.h"
#include "icc/engine/CIccEngine.h"
#include "icc/file/CIccFile.h"
#include "icc/prepare/ProfilePrepare.h"
#include "scancolor/scancolor.h"
#include "support/Signature.h"

namespace scancolor::frontend {
namespace {

// Pixels handed to the library per call.
constexpr uint64_t kChunkPixels = uint64_t(1) << 18;

// A whole decimal number from 0 to 255.
bool Level(const std::string& text, int& value) {
  if (text.empty() || text[0] == ' ' || text[0] == '\t') return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end != text.c_str() + text.size() || v < 0 || v > 255) return false;
  value = int(v);
  return true;
}

// 256 lines of three integers 0..255; blank lines at the end are allowed.
Status ReadCurves(const std::string& path, std::vector<uint8_t> curves[3]) {
  std::vector<uint8_t> bytes;
  if (Status s = ReadSmallFile(path, bytes, uint64_t(1) << 20); !s.ok()) return s;
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::string line;
  int n = 0;
  for (int c = 0; c < 3; ++c) curves[c].clear();
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) {
      if (n == 256) continue;
      return Status::Failure(path + ": line " + std::to_string(n + 1) + " is empty");
    }
    if (n == 256) return Status::Failure(path + ": more than 256 lines");
    std::istringstream fields(line);
    std::string f[4];
    fields >> f[0] >> f[1] >> f[2] >> f[3];
    int v[3];
    if (!f[3].empty() || !Level(f[0], v[0]) || !Level(f[1], v[1]) || !Level(f[2], v[2])) {
      return Status::Failure(path + ": line " + std::to_string(n + 1) +
                             " must hold three integers from 0 to 255");
    }
    for (int c = 0; c < 3; ++c) curves[c].push_back(uint8_t(v[c]));
    ++n;
  }
  if (n != 256)
    return Status::Failure(path + ": " + std::to_string(n) + " lines; a curve file has 256");
  return Status::Ok();
}

// A profile as the engine reads it, and the library reader's view of it.
struct Loaded {
  EngineProfile profile;
  std::unique_ptr<CIccFile> file;
};

Status LoadForEngine(EngineProfile profile, Loaded& out) {
  out.file = std::make_unique<CIccFile>();
  if (out.file->LoadFromMemory(profile.bytes.data(), profile.bytes.size()) != 1)
    return Status::Failure(profile.label + ": " + out.file->LastFailure().text);
  out.profile = std::move(profile);
  return Status::Ok();
}

// One page's plan: what the page is and how it is converted.
struct Plan {
  Image image;           // the page's form (no pixels)
  bool lab = false;      // CIELab input (else RGB or grey)
  bool grey = false;     // one grey sample (min-is-black or min-is-white)
  bool greyOut = false;  // a grey destination: one grey sample out
  uint8_t abFlip8 = 0;   // 8-bit ICCLab: a and b offset binary
  bool in16 = false;
  int mode = 0;                    // ICC_SRC_*
  std::string srcName;             // "Lab" for 8-bit Lab; empty: no source name (16-bit Lab)
  const Loaded* source = nullptr;  // null without a source profile
  // The destination prepared together with the source (null: the run's own).
  const Loaded* pairDestination = nullptr;
  const KindInfo* kind = nullptr;
  // The source is the destination itself, a matrix/TRC profile, and the
  // result RGB (or its grey) at the input's depth: the pixels are kept,
  // the exact result (the engine's tables would move some by a level).
  bool sameProfile = false;
  bool keep = false;

  SampleLayout Layout() const {
    SampleLayout l;
    l.inSamples = image.samples;
    l.in16 = in16;
    l.lab = lab;
    l.abFlip8 = abFlip8;
    l.grey = grey;
    l.greyInverted = grey && image.photometric == kPhotoMinIsWhite;
    l.extras = uint16_t(image.extraSamples.size());
    l.outColor = greyOut ? 1 : kind->samples;
    l.outGrey = greyOut;
    l.outBits = kind->bits;
    return l;
  }
};

// What the input is: RGB, CIELab or grey at 8 or 16 bits, anything else refused.
Status ClassifyInput(const std::string& in, Plan& plan) {
  const Image& image = plan.image;
  switch (image.sourcePhotometric) {
    case kPhotoMinIsBlack:
    case kPhotoMinIsWhite:
      // Grey of other depths (bilevel, 4 bits) comes back through the RGBA
      // fallback, which would hide what the grey profile describes.
      if (image.photometric != image.sourcePhotometric || image.ColorSamples() != 1 ||
          (image.bits != 8 && image.bits != 16)) {
        return Status::Failure(in + " is a " + std::to_string(image.sourceBits) +
                               "-bit greyscale image; icc converts grey of 8 or 16 bits");
      }
      plan.grey = true;
      plan.in16 = image.bits == 16;
      return Status::Ok();
    case kPhotoPalette:
      return Status::Failure(in + " is a palette image; icc converts RGB and CIELab images");
    case kPhotoIccLab:
      // What Little CMS's tificc writes. 16 bits: L in the v2 scale and a, b
      // signed, as CIELab is read here; 8 bits: a and b offset binary.
      plan.lab = true;
      plan.abFlip8 = image.bits == 8 ? 0x80 : 0;
      break;
    case kPhotoItuLab:
      return Status::Failure(in + " is " + PhotometricName(image.sourcePhotometric) +
                             "; icc reads CIELab-encoded Lab only");
    case kPhotoSeparated:
      return Status::Failure(in + " is CMYK; the engine's sources have three samples per pixel");
    case kPhotoCieLab:
      plan.lab = true;
      break;
    case kPhotoRgb:
    case kPhotoYCbCr:
      break;
    default:
      return Status::Failure(in + " is " + PhotometricName(image.sourcePhotometric) +
                             "; icc converts RGB and CIELab images");
  }
  if (image.ColorSamples() != 3 || (image.bits != 8 && image.bits != 16) ||
      (plan.lab && image.photometric != kPhotoCieLab && image.photometric != kPhotoIccLab)) {
    return Status::Failure(in + " has " + std::to_string(image.ColorSamples()) +
                           " colour samples of " + std::to_string(image.sourceBits) +
                           " bits; icc converts three 8- or 16-bit samples");
  }
  plan.in16 = image.bits == 16;
  return Status::Ok();
}

using Engines = std::vector<std::unique_ptr<CIccEngine>>;

class IccRun : public CommandRun {
 public:
  explicit IccRun(const Request& request) : rq_(request.icc()) {
    std::string unused;
    if (!rq_.kind.empty()) kind_ = KindByName(rq_.kind, unused);
    adjust_ = Adjusted(rq_);
  }

  Status Prepare(const Messages&) override {
    if (!rq_.curvesFile.empty()) {
      if (Status s = ReadCurves(rq_.curvesFile, curves_); !s.ok()) return s;
    }
    if (SourceIsFile()) {
      if (Status s = ReadSmallFile(rq_.source, sourceBytes_, uint64_t(1) << 28); !s.ok()) return s;
    }
    if (rq_.destination != "NULL") {
      if (Status s = ReadSmallFile(rq_.destination, dstOriginal_, uint64_t(1) << 28); !s.ok())
        return s;
    }
    return Status::Ok();
  }

  Status Convert(const std::string& src, const std::string& dst, const RunSettings& run,
                 const Messages& messages) override;

  // `in16`: the image's samples (8-bit results follow them under the
  // default kind).
  PairOptions Pair(bool joined, bool grey, bool in16) const {
    PairOptions pair = PairFor(rq_, kind_);
    pair.joined = joined;
    pair.greyImage = grey;
    pair.eightBitInput = !in16;
    pair.eightBitResult = kind_ ? kind_->bits == 8 : !in16;
    return pair;
  }

  // Whether the engine joins the source's table to the destination's: an
  // RGB or CMYK result (the default kind with a destination is one).
  bool Joined() const { return PairFor(rq_, kind_).joined; }

  // The source of an RGB page, resolved once for each distinct profile;
  // where the engine joins it to the destination, the two are resolved
  // together (`destination` is then the pair's, else null).
  Status Source(const std::string& in, const std::vector<uint8_t>& bytes, bool grey, bool in16,
                const std::string& label, const Messages& messages, const Loaded*& out,
                const Loaded*& destination, bool& same) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A grey image's source is prepared for grey: the same bytes serve an
    // RGB image only as an RGB profile.
    const SourceKey key{bytes, grey, in16};
    auto found = sources_.find(key);
    if (found != sources_.end()) {
      out = &found->second->source;
      destination = found->second->destination.get();
      same = found->second->same;
      return Status::Ok();
    }
    const bool joined = Joined();
    static const std::vector<uint8_t> kNone;
    EngineProfile profile, pairDestination;
    if (Status s = ResolvePair(label, bytes, in, rq_.destination, joined ? dstOriginal_ : kNone,
                               Pair(joined, grey, in16), profile, pairDestination);
        !s.ok())
      return s;
    Note(profile, messages);
    auto loaded = std::make_unique<SourceEntry>();
    if (Status s = LoadForEngine(std::move(profile), loaded->source); !s.ok()) return s;
    if (joined) {
      Note(pairDestination, messages);
      loaded->destination = std::make_unique<Loaded>();
      if (Status s = LoadForEngine(std::move(pairDestination), *loaded->destination); !s.ok())
        return s;
    }
    loaded->same = SameMatrixProfile(bytes, dstOriginal_);
    out = &loaded->source;
    destination = loaded->destination.get();
    same = loaded->same;
    sources_.emplace(key, std::move(loaded));
    return Status::Ok();
  }

  // The destination, resolved once for the run for each depth of the
  // images' samples (null for NULL).
  Status Destination(const Messages& messages, bool in16, const Loaded*& out) {
    out = nullptr;
    if (rq_.destination == "NULL") return Status::Ok();
    std::lock_guard<std::mutex> lock(mutex_);
    RunDestination& d = destinations_[in16 ? 1 : 0];
    if (!d.tried) {
      d.tried = true;
      EngineProfile none, profile;
      d.status = ResolvePair("", {}, "", rq_.destination, dstOriginal_, Pair(false, false, in16),
                             none, profile);
      if (d.status.ok()) {
        Note(profile, messages);
        d.status = LoadForEngine(std::move(profile), d.loaded);
      }
    }
    if (d.status.ok()) out = &d.loaded;
    return d.status;
  }

  const IccSettings& Settings() const { return rq_; }
  const KindInfo* GivenKind() const { return kind_; }
  bool Adjust() const { return adjust_; }
  const std::vector<uint8_t>& DestinationOriginal() const { return dstOriginal_; }
  const std::vector<uint8_t>& GivenSource() const { return sourceBytes_; }
  bool SourceIsFile() const {
    return !rq_.source.empty() && rq_.source != "Lab" && rq_.source != "NULL";
  }

  // The adjustment's tone curves: the file's, or the kind's own curve so
  // that an adjustment keeps the gamma.
  void AdjustmentCurves(const KindInfo& kind, std::vector<uint8_t> curves[3]) const {
    if (!rq_.curvesFile.empty()) {
      for (int c = 0; c < 3; ++c) curves[c] = curves_[c];
      return;
    }
    KindCurves(kind, curves);
  }

 private:
  void Note(const EngineProfile& profile, const Messages& messages) const {
    if (!rq_.quiet && !profile.unchanged && messages.note)
      messages.note(profile.label + ": " + profile.summary);
  }

  IccSettings rq_;
  const KindInfo* kind_ = nullptr;
  bool adjust_ = false;
  std::vector<uint8_t> curves_[3];
  std::vector<uint8_t> sourceBytes_, dstOriginal_;
  std::mutex mutex_;
  struct SourceEntry {
    Loaded source;
    std::unique_ptr<Loaded> destination;  // prepared with the source, when joined
    bool same = false;                    // the destination's own matrix/TRC profile
  };
  // A source by its bytes, whether the image is grey and whether its samples
  // are 16-bit (a prepared source reads 8-bit ones as the engine indexes
  // them, the pair's destination rounds 8-bit results).
  using SourceKey = std::tuple<std::vector<uint8_t>, bool, bool>;
  std::map<SourceKey, std::unique_ptr<SourceEntry>> sources_;
  struct RunDestination {
    bool tried = false;
    Status status;
    Loaded loaded;
  };
  RunDestination destinations_[2];  // for 8-bit and 16-bit images
};

// Builds one engine the way KS_Icc_SetProfile and KS_Icc_Adjust build the
// library's own.
Status SetUpEngine(const IccRun& run, const Plan& plan, const Loaded* destination,
                   const std::vector<uint8_t> curves[3], CIccEngine& engine) {
  const KindInfo& kind = *plan.kind;
  CIccEngine::ProfileRef src, dst;
  src.name = plan.srcName.empty() ? nullptr : plan.srcName.c_str();
  if (plan.source) {
    src.data = plan.source->profile.bytes.data();
    src.size = plan.source->profile.bytes.size();
  }
  dst.name = destination ? run.Settings().destination.c_str() : "NULL";
  if (destination) {
    dst.data = destination->profile.bytes.data();
    dst.size = destination->profile.bytes.size();
  }
  PairOptions pair;
  pair.iccIntent = run.Settings().iccIntent;
  const int status =
      engine.SetProfile(src, dst, PairEngineIntent(pair), plan.mode, kind.kind, 0.0, 0.0, 0.0);
  if (status != kind.kind)
    return Status::Failure("the conversion cannot be set up: " + engine.LastFailure().text);
  if (!run.Adjust()) return Status::Ok();
  const IccSettings& s = run.Settings();
  engine.ResetColorStage(s.lightness.value_or(0.0), s.chroma.value_or(0.0), s.hue.value_or(0.0));
  engine.ReplaceOutputStage(curves[0].data(), curves[1].data(), curves[2].data(), 256);
  const int expected = kind.bits == 8 ? ICC_KIND_MRGB8_CURVES : ICC_KIND_MRGB16_CURVES;
  if (engine.status != expected)
    return Status::Failure("the adjustment cannot be made: " + engine.LastFailure().text);
  return Status::Ok();
}

// The pages of one file.
class IccPages : public PageWork {
 public:
  IccPages(IccRun& run, const std::string& in, const Messages& messages)
      : run_(run), in_(in), messages_(messages) {}

  ~IccPages() override { WaitForEngines(); }
  IccPages(const IccPages&) = delete;
  IccPages& operator=(const IccPages&) = delete;

  Status SetUpPage(const Image& page, uint16_t, uint16_t, Image& result, int& workers) override {
    // The last page's engines are finished before its plan is replaced.
    WaitForEngines();
    plan_ = Plan();
    plan_.image = page;
    if (Status s = ClassifyInput(in_, plan_); !s.ok()) return s;
    if (Status s = ResolveSource(); !s.ok()) return s;
    const Loaded* destination = plan_.pairDestination;
    if (!destination) {
      if (Status s = run_.Destination(messages_, plan_.in16, destination); !s.ok()) return s;
    }
    Dest space = Dest::None;
    if (destination) space = DestinationSpace(destination->file->header.colorSpace);
    plan_.kind = run_.GivenKind() ? run_.GivenKind() : DefaultKind(space, plan_.in16);
    // A grey destination is prepared as RGB; its three equal results are
    // written back as one grey sample.
    plan_.greyOut = destination && plan_.kind->dest != Dest::None &&
                    destination->profile.colorSpace == FourCC("GRAY");
    // A destination neither RGB nor CMYK: the engine says why it takes none.
    if (!destination || space != Dest::None) {
      const KindFault fault =
          CheckKindProfiles(*plan_.kind, destination != nullptr, space, plan_.source != nullptr);
      if (fault != KindFault::kNone)
        return KindRefusal(fault, *plan_.kind, destination != nullptr, space,
                           run_.Settings().destination);
    }
    const int kind = plan_.kind->kind;
    plan_.keep = plan_.sameProfile && !run_.Adjust() &&
                 kind == (plan_.in16 ? ICC_KIND_RGB16 : ICC_KIND_RGB8);
    if (Status s = SetUp(destination, workers); !s.ok()) return s;
    Shape(result);
    return Status::Ok();
  }

  bool Work(int worker, const Image&, Band& band, std::string& error) override {
    WorkBuffers& w = buffers_[size_t(worker)];
    CIccEngine* const set = EngineFor(worker, error);
    if (set == nullptr) return false;
    CIccEngine& engine = *set;
    const uint64_t pixels = uint64_t(plan_.image.width) * band.rows;
    const uint64_t inPixel = plan_.image.samples * (plan_.in16 ? 2u : 1u);
    const uint64_t outPixel =
        ((plan_.greyOut ? 1 : plan_.kind->samples) + plan_.image.extraSamples.size()) *
        (plan_.kind->bits == 8 ? 1u : 2u);
    const uint64_t chunk = std::min(kChunkPixels, pixels);
    w.b8.resize(size_t(4 * chunk));
    w.b16.resize(size_t(4 * chunk));
    const SampleLayout layout = plan_.Layout();
    for (uint64_t at = 0; at < pixels; at += chunk) {
      const uint64_t n = std::min(chunk, pixels - at);
      const uint8_t* in = band.InRows() + at * inPixel;
      PackForEngine(layout, in, n, w.b8.data(), w.b16.data());
      // Kept pixels go back as the engine's buffers hold them packed.
      if (!plan_.keep && engine.Convert(w.b8.data(), w.b16.data(), int32_t(n)) != 1) {
        error = "the library could not convert " + in_;
        return false;
      }
      UnpackFromEngine(layout, in, n, w.b8.data(), w.b16.data(), band.out.data() + at * outPixel);
    }
    return true;
  }

  void Written(uint32_t done, uint32_t rows) override {
    if (!run_.Settings().quiet && messages_.progress)
      messages_.progress(done, rows, uint64_t(plan_.image.width) * plan_.image.height);
  }

 private:
  struct WorkBuffers {
    std::vector<uint8_t> b8;
    std::vector<uint16_t> b16;
  };

  // The source: a CIELab image is Lab (16-bit Lab goes in without a source
  // name, mode 3); RGB needs a profile, given or embedded.
  Status ResolveSource() {
    const IccSettings& s = run_.Settings();
    if (plan_.lab) {
      if (!s.source.empty() && s.source != "Lab")
        return Status::Failure(in_ +
                               " is CIELab: its source is Lab (leave --src out or give --src Lab)");
      plan_.mode = plan_.in16 ? ICC_SRC_LAB16 : ICC_SRC_LAB8;
      if (!plan_.in16) plan_.srcName = "Lab";
      return Status::Ok();
    }
    plan_.mode = plan_.in16 ? ICC_SRC_DEVICE16 : ICC_SRC_DEVICE8;
    if (s.source == "Lab" || s.source == "NULL")
      return Status::Failure("--src " + s.source + " needs a CIELab image; " + in_ + " is " +
                             (plan_.grey ? "grey" : "RGB"));
    const bool given = run_.SourceIsFile();
    if (!given && plan_.image.icc.empty())
      return Status::Failure(in_ +
                             " has no embedded ICC profile: give the source with --src SRC.icc");
    const std::string label = given ? s.source : in_ + "'s embedded profile";
    const std::vector<uint8_t>& bytes = given ? run_.GivenSource() : plan_.image.icc;
    if (Status st = run_.Source(in_, bytes, plan_.grey, plan_.in16, label, messages_, plan_.source,
                                plan_.pairDestination, plan_.sameProfile);
        !st.ok())
      return st;
    plan_.srcName = label;
    return Status::Ok();
  }

  // As many engines as threads, but no more than the page has a dozen bands
  // of about 1 MiB. The first is set up here, so that a refusal is reported
  // once; the others beside it, each taken by its worker before its first
  // band (EngineFor), so that reading, converting and writing start once the
  // first is made (made after it and waited for, they held every thread up
  // for the time of a second set-up). The engines of the last page serve the next when it is
  // converted the same way.
  Status SetUp(const Loaded* destination, int& workers) {
    const KindInfo& kind = *plan_.kind;
    const uint64_t resultBytes = uint64_t(plan_.image.width) * plan_.image.height *
                                 (kind.samples + plan_.image.extraSamples.size()) * (kind.bits / 8);
    const uint64_t bands = std::max<uint64_t>(1, (resultBytes + (1u << 20) - 1) >> 20);
    // An engine's set-up costs about what converting a dozen bands does:
    // fewer engines than that many bands each only slowed a page down (16 MP
    // on 8 threads took a sixth longer than on 4).
    constexpr uint64_t kBandsPerEngine = 12;
    const size_t count = size_t(
        std::min<uint64_t>(uint64_t(workers), std::max<uint64_t>(1, bands / kBandsPerEngine)));
    workers = int(count);
    buffers_.resize(count);
    const Key key{plan_.source, plan_.mode, kind.kind};
    if (!(key == key_)) {
      engines_.clear();
      ready_.clear();
      pending_.clear();
    }
    key_ = key;
    destination_ = destination;
    if (ready_.empty() || !ready_[0]) {
      for (auto& c : curves_) c.clear();
      if (run_.Adjust()) run_.AdjustmentCurves(kind, curves_);
    }
    while (engines_.size() < count) {
      engines_.push_back(std::make_unique<CIccEngine>());
      ready_.push_back(0);
      pending_.emplace_back();
    }
    // The others are set up beside the first, on threads of their own; a
    // worker whose engine had no thread sets it up itself.
    for (size_t w = 1; w < count; ++w) {
      if (ready_[w] || pending_[w].valid()) continue;
      try {
        pending_[w] = std::async(std::launch::async, [this, w] {
          try {
            return SetUpEngine(run_, plan_, destination_, curves_, *engines_[w]);
          } catch (const std::bad_alloc&) {
            return Status::Failure("out of memory");
          }
        });
      } catch (const std::system_error&) {
      }
    }
    if (!ready_[0]) {
      Status status = SetUpEngine(run_, plan_, destination, curves_, *engines_[0]);
      if (!status.ok()) {
        WaitForEngines();
        engines_.clear();
        ready_.clear();
        pending_.clear();
        return status;
      }
      ready_[0] = 1;
    }
    return Status::Ok();
  }

  // The worker's engine, waited for or set up on its first band; null with
  // the reason.
  CIccEngine* EngineFor(int worker, std::string& error) {
    const size_t w = size_t(worker);
    if (!ready_[w]) {
      const Status status = pending_[w].valid()
                                ? pending_[w].get()
                                : SetUpEngine(run_, plan_, destination_, curves_, *engines_[w]);
      if (!status.ok()) {
        error = status.reason;
        return nullptr;
      }
      ready_[w] = 1;
    }
    return engines_[w].get();
  }

  // Every engine still being set up, finished (the pipeline's workers have
  // all stopped when this runs).
  void WaitForEngines() {
    for (size_t w = 0; w < pending_.size(); ++w) {
      if (pending_[w].valid()) ready_[w] = pending_[w].get().ok() ? 1 : 0;
    }
  }

  // The result page's form: the kind's samples and depth, the input's extra
  // samples and metadata, the destination profile for RGB and CMYK.
  void Shape(Image& out) const {
    const KindInfo& kind = *plan_.kind;
    out = plan_.image;
    out.samples = uint16_t((plan_.greyOut ? 1 : kind.samples) + plan_.image.extraSamples.size());
    out.bits = uint16_t(kind.bits);
    out.photometric = plan_.greyOut       ? kPhotoMinIsBlack
                      : kind.samples == 4 ? kPhotoSeparated
                      : (kind.kind == ICC_KIND_LAB8 || kind.kind == ICC_KIND_LAB16) ? kPhotoCieLab
                                                                                    : kPhotoRgb;
    out.icc.clear();
    if (kind.dest != Dest::None) out.icc = run_.DestinationOriginal();
  }

  struct Key {
    const Loaded* source = nullptr;
    int mode = -1, kind = -1;
    bool operator==(const Key& o) const {
      return source == o.source && mode == o.mode && kind == o.kind;
    }
  };

  IccRun& run_;
  std::string in_;
  const Messages& messages_;
  Plan plan_;
  Key key_;
  Engines engines_;
  // Whether engine w is set up: each entry written only by its worker (or
  // before the run), so that workers never share one.
  std::vector<char> ready_;
  const Loaded* destination_ = nullptr;
  std::vector<uint8_t> curves_[3];
  // The set-ups of engines 1 and up running beside the first (each taken by
  // its worker, or by WaitForEngines).
  std::vector<std::future<Status>> pending_;
  std::vector<WorkBuffers> buffers_;
};

Status IccRun::Convert(const std::string& src, const std::string& dst, const RunSettings& run,
                       const Messages& messages) {
  IccPages pages(*this, src, messages);
  return ConvertPages(src, dst, run, pages);
}

}  // namespace

std::unique_ptr<CommandRun> MakeIccRun(const Request& request) {
  return std::make_unique<IccRun>(request);
}

}  // namespace scancolor::frontend
