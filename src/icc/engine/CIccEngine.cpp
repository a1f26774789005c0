/*
 * Turns two colour profiles, or one profile and raw Lab samples, into a chain of three table
 * stages (input curves, colour grid, output curves) and runs pixels through it. SetProfile loads
 * the profiles and BuildPipeline fills the stage list from their lookup tables; SetIntent builds
 * again from the profiles already loaded. With two profiles, everything between the source's input
 * curves and the destination's output curves is baked into one grid, so the chain keeps three
 * stages. Finish then rewrites the output tables for the requested kind, and Convert2 or Convert
 * runs the result. During a build status holds the requested kind, afterwards the build's result;
 * a refusal gives ICC_NONE and leaves its reason in failure_.
 */
#include "icc/engine/CIccEngine.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "icc/engine/CIccEngineBase.h"
#include "icc/engine/CIccEngineColorTable.h"
#include "icc/engine/CIccEngineInputTable.h"
#include "icc/engine/CIccEngineOutputTable.h"
#include "icc/engine/EngineKinds.h"
#include "icc/file/IccTags.h"
#include "scancolor/scancolor.h"

namespace {

constexpr uint32_t kSigA2B0 = scancolor::FourCC("A2B0");
constexpr uint32_t kSigB2A0 = scancolor::FourCC("B2A0");
constexpr uint32_t kSigB2A1 = scancolor::FourCC("B2A1");
constexpr uint32_t kSigB2A2 = scancolor::FourCC("B2A2");
// Signatures are four characters long, so the blank is part of the code and has to stay for the
// comparison with a header's pcs to match.
constexpr uint32_t kSigLab = scancolor::FourCC("Lab ");

// Pixels handed to the stages per pass: small enough that a pass's working
// samples (at most 512 KiB) stay in the cache between the three stages, large
// enough that each stage's random reads of its 65536-entry tables reuse the
// lines they bring in (at 8192 pixels most lines were fetched for a sample
// or two, and 16-bit chains ran about an eighth slower).
constexpr int32_t kChunkPixels = 65536;

using scancolor::IsDestinationKind;

// Gives 0 for a null tag or one that is no lookup table, because dynamic_cast yields null for
// both. Callers compare the result with 3 or 4, so 0 ends in a refusal.
uint8_t TagOutputs(const KS_CObject* tag) {
  if (auto* t16 = dynamic_cast<const CLut16Type*>(tag)) return t16->outputChannels;
  if (auto* t8 = dynamic_cast<const CLut8Type*>(tag)) return t8->outputChannels;
  return 0;
}

bool IsLut(const KS_CObject* tag) {
  return dynamic_cast<const CLut16Type*>(tag) != nullptr ||
         dynamic_cast<const CLut8Type*>(tag) != nullptr;
}

// Returns 1 only when the stage was filled; callers treat every other value as a failure. The mode
// tells the stage which kind of samples it will read, which is why the input stage alone needs it.
int32_t BuildInput(CIccEngineInputTable33& stage, const KS_CObject* tag, int32_t mode) {
  if (auto* t16 = dynamic_cast<const CLut16Type*>(tag)) return stage.BuildFromLut16(t16, mode);
  if (auto* t8 = dynamic_cast<const CLut8Type*>(tag)) return stage.BuildFromLut8(t8, mode);
  return 0;
}

int32_t BuildColor(CIccEngineColorTable33& stage, const KS_CObject* tag) {
  if (auto* t16 = dynamic_cast<const CLut16Type*>(tag)) return stage.BuildFromLut16(t16);
  if (auto* t8 = dynamic_cast<const CLut8Type*>(tag)) return stage.BuildFromLut8(t8);
  return 0;
}

int32_t BuildOutput(CIccEngineOutputTable33& stage, const KS_CObject* tag) {
  if (auto* t16 = dynamic_cast<const CLut16Type*>(tag)) return stage.BuildFromLut16(t16);
  if (auto* t8 = dynamic_cast<const CLut8Type*>(tag)) return stage.BuildFromLut8(t8);
  return 0;
}

// The gamma finishing of kinds 8 and 9 for every 16-bit entry, computed
// once: the formula depends on the entry alone, so a build looks it up.
const int32_t* GammaTable() {
  // A function-local static is initialised once, on the first call, even when several threads
  // arrive together. The values live in static storage and are not freed.
  static const int32_t* table = [] {
    static int32_t values[65536];
    // The cast cuts the fraction off instead of rounding. Entry 0 stays 0, while an entry of
    // 16384, a quarter of full scale, becomes roughly 34900.
    for (int32_t v = 0; v < 65536; ++v) {
      // 1.5259021896696422e-05 is the double nearest 1/65535 and 0.454545 the
      // decimal stored tables were made with, not 1/2.2.
      values[v] = static_cast<int32_t>(65535 * std::pow(v * 1.5259021896696422e-05, 0.454545));
    }
    return values;
  }();
  return table;
}

}  // namespace

// Starts in the refused state: status ICC_NONE keeps SetProfile from reusing a chain that does not
// exist, and ICC_PIX_NONE makes Initial and Convert2 return -1.
CIccEngine::CIccEngine()
    : srcSpace(ICC_NONE),
      dstSpace(ICC_NONE),
      srcMode(ICC_NONE),
      status(ICC_NONE),
      intent(0),
      workBufSamples(0),
      pixelFormat(ICC_PIX_NONE) {}

CIccEngine::~CIccEngine() {
  ClearStages();
  DeleteWorkingBuf();
}

// ---- Names and stages ----------------------------------------------------------

int32_t CIccEngine::UpdateNames(const char* source, const char* destination) {
  // Compares each name with its stored copy and stores the new one at once, before anything is
  // loaded. A failed load therefore leaves the new names behind, and SetProfile also checks status
  // before it takes equal names for a usable chain.
  bool changed = false;
  auto update = [&changed](std::optional<std::string>& copy, const char* name) {
    if (!copy) {
      // A null name never counts as a change while there is no copy.
      if (name != nullptr) {
        copy.emplace(name);
        changed = true;
      }
    } else if (name == nullptr) {
      // Decision: a null name after a stored one is a change; the copy goes.
      copy.reset();
      changed = true;
    } else if (*copy != name) {
      // Decision: names are kept whole, whatever their length.
      *copy = name;
      changed = true;
    }
  };
  // Both updates have to run whatever the first one finds; joining them with a short-circuit would
  // leave the destination's copy stale after a change of source.
  update(srcName, source);
  update(dstName, destination);
  return changed ? 1 : 0;
}

// The loop destroys the stages from first to last; clear() alone does not promise an order.
void CIccEngine::ClearStages() {
  for (auto& stage : stages) stage.reset();
  stages.clear();
}

// Stages are found by position: 0 input, 1 colour, 2 output. A build that failed half-way leaves a
// shorter list, so the size is checked and callers have to expect null.
CIccEngineColorTable33* CIccEngine::ColorStage() const {
  if (stages.size() < 2) return nullptr;
  return dynamic_cast<CIccEngineColorTable33*>(stages[1].get());
}

CIccEngineOutputTable33* CIccEngine::OutputStage() const {
  if (stages.size() < 3) return nullptr;
  auto* out = dynamic_cast<CIccEngineOutputTable33*>(stages[2].get());
  // Callers of this accessor may rewrite the tables, so the stage is marked before it is handed
  // out. Code that only reads goes through OutputStageToRead, which leaves the mark alone; using
  // this one for each conversion would report a change every time.
  if (out != nullptr) out->MarkChanged();
  return out;
}

const CIccEngineOutputTable33* CIccEngine::OutputStageToRead() const {
  if (stages.size() < 3) return nullptr;
  return dynamic_cast<const CIccEngineOutputTable33*>(stages[2].get());
}

// ---- Codes ---------------------------------------------------------------------

int32_t CIccEngine::PixelFormatFor(int32_t mode, int32_t kind) {
  int32_t column;  // 0: 3 samples 8-bit, 1: 3 samples 16-bit, 2: kind 4, 3: kind 5
  switch (kind) {
    case ICC_KIND_RGB8:
    case ICC_KIND_LAB8:
    case ICC_KIND_MRGB8_GAMMA:
    case ICC_KIND_MRGB8_LINEAR:
    case ICC_KIND_MRGB8_CURVES:
      column = 0;
      break;
    case ICC_KIND_RGB16:
    case ICC_KIND_LAB16:
    case ICC_KIND_MRGB16_GAMMA:
    case ICC_KIND_MRGB16_LINEAR:
    case ICC_KIND_MRGB16_CURVES:
      column = 1;
      break;
    case ICC_KIND_CMYK8:
      column = 2;
      break;
    case ICC_KIND_CMYK16:
      column = 3;
      break;
    default:
      return ICC_PIX_NONE;
  }
  // The column is added to the first code of a group, so the four codes of a group must stay
  // consecutive in column order: three samples at 8 then 16 bits, then four samples at 8 then 16
  // bits. Kind ICC_KIND_CMYK8 with 8-bit samples gives ICC_PIX_8_TO_8_3 + 2, which has to be
  // ICC_PIX_8_TO_8_4.
  if (mode == ICC_SRC_DEVICE8 || mode == ICC_SRC_LAB8) return ICC_PIX_8_TO_8_3 + column;
  if (mode == ICC_SRC_DEVICE16) return ICC_PIX_16_TO_8_3 + column;
  // ICC_SRC_LAB16 ends here too. A chain built for it has no pixel format, so Convert2 and Initial
  // refuse it and Convert, which does not look at the format, is the way to run it.
  return ICC_PIX_NONE;
}

// Counts the 16-bit working samples of a pixel, which follow the output side: a chain with four
// outputs needs four even though its source has three. The 0 for an unknown format doubles as the
// callers' test for having no chain to run.
int32_t CIccEngine::WorkSamplesPerPixel(int32_t format) {
  switch (format) {
    case ICC_PIX_8_TO_8_3:
    case ICC_PIX_8_TO_16_3:
    case ICC_PIX_16_TO_8_3:
    case ICC_PIX_16_TO_16_3:
      return 3;
    case ICC_PIX_8_TO_8_4:
    case ICC_PIX_8_TO_16_4:
    case ICC_PIX_16_TO_8_4:
    case ICC_PIX_16_TO_16_4:
      return 4;
    default:
      return 0;
  }
}

// ---- Set-up ----------------------------------------------------------------------

namespace {

// A table's shape for a refusal's text: "mft2: 2 inputs, 3 outputs, grid 5".
std::string TableShape(const KS_CObject* tag) {
  auto shape = [](const char* type, int in, int out, int grid) {
    return std::string(type) + ": " + std::to_string(in) + " inputs, " + std::to_string(out) +
           " outputs, grid " + std::to_string(grid);
  };
  if (auto* t16 = dynamic_cast<const CLut16Type*>(tag))
    return shape("mft2", t16->inputChannels, t16->outputChannels, t16->gridPoints);
  if (auto* t8 = dynamic_cast<const CLut8Type*>(tag))
    return shape("mft1", t8->inputChannels, t8->outputChannels, t8->gridPoints);
  return "not a lookup table";
}

std::string Quoted(uint32_t sig) { return "'" + scancolor::FourCCText(sig) + "'"; }

// Everything except ICC_SPACE_CMYK reads as RGB, so callers use it only after dstSpace has been
// found to be set.
const char* SpaceName(int32_t space) { return space == ICC_SPACE_CMYK ? "CMYK" : "RGB"; }

// Leaves the engine refused (status ICC_NONE) when a set-up step throws
// std::bad_alloc on its way to the exports' boundary.
class RefusedUnlessDone {
 public:
  RefusedUnlessDone(int32_t& status, scancolor::Failure& failure)
      : status_(status), failure_(failure) {}
  // Runs its body when an exception unwinds the guarded method. A plain return that bypasses Done
  // would be reported as out of memory as well, so each return in a guarded method has to go
  // through Done.
  ~RefusedUnlessDone() {
    if (done_) return;
    status_ = ICC_NONE;
    failure_.code = scancolor::FailureCode::kEngineOutOfMemory;
    // Short enough for the string's own room: nothing to allocate here.
    failure_.text = "out of memory";
  }
  // The argument is evaluated before the body runs. In guard.Done(status = BuildPipeline(...)) a
  // throw inside the build therefore still finds done_ false, and the destructor records the
  // failure.
  int32_t Done(int32_t status) {
    done_ = true;
    return status;
  }

 private:
  // References into the engine, so the guard must not outlive the call that made it.
  int32_t& status_;
  scancolor::Failure& failure_;
  bool done_ = false;
};

}  // namespace

// Returns ICC_NONE so that a caller can record the reason and return in one expression. It does
// not touch status; that changes when the set-up method assigns the returned value.
int32_t CIccEngine::Refuse(scancolor::FailureCode code, std::string text) {
  scancolor::Refuse(failure_, code, std::move(text));
  return ICC_NONE;
}

int32_t CIccEngine::SetProfile(const char* source, const char* destination, int32_t newIntent,
                               int32_t newSrcMode, int32_t kind, double dL, double dC, double dh) {
  ProfileRef src, dst;
  src.name = source;
  dst.name = destination;
  return SetProfile(src, dst, newIntent, newSrcMode, kind, dL, dC, dh);
}

namespace {

// Bytes take precedence over a name when both are given. The callers count only a result of 1 as
// loaded.
int32_t LoadProfile(CIccFile& profile, const CIccEngine::ProfileRef& ref) {
  return ref.data != nullptr ? profile.LoadFromMemory(ref.data, ref.size) : profile.Load(ref.name);
}

}  // namespace

int32_t CIccEngine::SetProfile(const ProfileRef& source, const ProfileRef& destination,
                               int32_t newIntent, int32_t newSrcMode, int32_t kind, double dL,
                               double dC, double dh) {
  // Stands before the first step that can allocate, since storing the names may already throw.
  RefusedUnlessDone guard(status, failure_);
  const bool fromBytes = source.data != nullptr || destination.data != nullptr;
  const bool namesChanged = UpdateNames(source.name, destination.name) != 0;
  // Reads namesDescribeProfiles as the previous call left it, so it has to come before the next
  // line overwrites it. If the last set-up came from bytes, equal names prove nothing about which
  // profiles are loaded, and a full set-up follows.
  const bool unchanged = !namesChanged && !fromBytes && namesDescribeProfiles;
  namesDescribeProfiles = !fromBytes;
  // The reused chain keeps its intent, source mode, kind and adjustments; the arguments of this
  // call are not applied on this path. SetIntent is the call that changes them without loading
  // again. A refused set-up is always tried afresh.
  if (unchanged && status != ICC_NONE) {
    scancolor::Clear(failure_);
    return guard.Done(status);
  }

  ClearStages();
  srcSpace = dstSpace = srcMode = status = ICC_NONE;
  pixelFormat = ICC_PIX_NONE;
  DeleteWorkingBuf();
  scancolor::Clear(failure_);

  // Both must be set before loading: LoadSource checks srcMode, and the build steps read the
  // requested kind from status.
  srcMode = newSrcMode;
  status = kind;
  // Both are emptied even if only one is loaded below, because CheckConnectionSpaces and
  // DestinationTag read from either object without asking whether it was loaded.
  srcProfile.Reset();
  dstProfile.Reset();

  bool srcLoaded = false, dstLoaded = false;
  // The source goes first and a failure skips the destination, so failure_ keeps the reason of the
  // first problem.
  if (!LoadSource(source, kind, srcLoaded) || !LoadDestination(destination, kind, dstLoaded))
    return guard.Done(status = ICC_NONE);
  // Has to precede BuildPipeline, because DestinationTag chooses the destination's table by
  // intent.
  intent = newIntent;
  if (!srcLoaded && !dstLoaded)
    return guard.Done(status = Refuse(scancolor::FailureCode::kEngineNoProfile,
                                      "neither a source nor a destination profile was given"));
  return guard.Done(status = BuildPipeline(dL, dC, dh));
}

// The return value and loaded say different things: true with loaded still false means that the
// set-up may go on without a source profile, while false means refused with the reason recorded.
bool CIccEngine::LoadSource(const ProfileRef& ref, int32_t kind, bool& loaded) {
  const bool kindWithoutSource = IsDestinationKind(kind);
  // When bytes are given the name is not looked at, so a profile passed in memory under a name
  // such as "Lab" is still loaded as a profile.
  const char* source = ref.data != nullptr ? "" : ref.name;
  // A null source is acceptable only for kinds that have a destination. The source mode is not
  // checked here; BuildWithoutSource does that and accepts modes 2 and 3.
  if (source == nullptr) {
    srcSpace = ICC_NONE;
    if (kindWithoutSource) return true;
    Refuse(scancolor::FailureCode::kEngineNoSource,
           "kind " + std::to_string(kind) + " needs a source profile");
    return false;
  }
  // These two names are reserved for Lab samples and are accepted with ICC_SRC_LAB8 only. A set-up
  // for ICC_SRC_LAB16 passes a null source instead.
  if (std::strcmp(source, "NULL") == 0 || std::strcmp(source, "Lab") == 0) {
    srcSpace = ICC_NONE;
    if (srcMode == ICC_SRC_LAB8 && kindWithoutSource) return true;
    Refuse(scancolor::FailureCode::kEngineLabSourceMode,
           "Lab samples need source mode 2 and a kind with a destination (mode " +
               std::to_string(srcMode) + ", kind " + std::to_string(kind) + ")");
    return false;
  }
  srcSpace = ICC_SPACE_RGB;
  if (srcMode != ICC_SRC_DEVICE8 && srcMode != ICC_SRC_DEVICE16) {
    Refuse(scancolor::FailureCode::kEngineSourceMode,
           "a source profile needs source mode 0 or 1, not " + std::to_string(srcMode));
    return false;
  }
  if (LoadProfile(srcProfile, ref) != 1) {
    Refuse(scancolor::FailureCode::kEngineSourceProfile, "source " + srcProfile.LastFailure().text);
    return false;
  }
  loaded = true;
  return true;
}

bool CIccEngine::LoadDestination(const ProfileRef& ref, int32_t kind, bool& loaded) {
  const char* destination = ref.data != nullptr ? "" : ref.name;
  // Having no destination is not an error yet: Lab kinds and the Lab-to-RGB kinds run from the
  // source alone. Kinds that need one are refused later, in AddDestinationLut or JoinDestination.
  if (destination == nullptr || std::strcmp(destination, "NULL") == 0) {
    dstSpace = ICC_NONE;
    return true;
  }
  if (LoadProfile(dstProfile, ref) != 1) {
    Refuse(scancolor::FailureCode::kEngineDestinationProfile,
           "destination " + dstProfile.LastFailure().text);
    return false;
  }
  const uint32_t space = dstProfile.header.colorSpace;
  const scancolor::Dest dest = scancolor::DestinationSpace(space);
  if (dest == scancolor::Dest::Rgb) {
    dstSpace = ICC_SPACE_RGB;
  } else if (dest == scancolor::Dest::Cmyk) {
    dstSpace = ICC_SPACE_CMYK;
  } else {
    Refuse(scancolor::FailureCode::kEngineDestinationSpace,
           "the destination's colour space " + Quoted(space) + " is neither 'RGB ' nor 'CMYK'");
    return false;
  }
  // Refuses a misfit before any stage is built. SetIntent does not pass through here when it
  // changes the kind, which is why the build steps compare kind and destination again.
  const bool fits = scancolor::KindFitsDestination(
      kind, dstSpace == ICC_SPACE_RGB ? scancolor::Dest::Rgb : scancolor::Dest::Cmyk);
  if (!fits) {
    Refuse(scancolor::FailureCode::kEngineDestinationKind,
           std::string("kind ") + std::to_string(kind) + " does not fit the " +
               SpaceName(dstSpace) + " destination");
    return false;
  }
  loaded = true;
  return true;
}

int32_t CIccEngine::SetIntent(int32_t newIntent, int32_t newSrcMode, int32_t kind, double dL,
                              double dC, double dh) {
  RefusedUnlessDone guard(status, failure_);
  // The kind is compared with the build's result, not with the kind last asked for. After
  // ICC_KIND_MRGB8_CURVES status holds ICC_KIND_MRGB8_LINEAR, so asking for the curves kind again
  // does not match and builds the chain anew.
  if (newIntent == intent && newSrcMode == srcMode && kind == status) {
    // An unchanged refused set-up keeps its reason.
    if (status == ICC_NONE) {
      if (!failure_)
        Refuse(scancolor::FailureCode::kEngineNotSetUp, "no set-up has been made (SetProfile)");
      return guard.Done(status);
    }
    scancolor::Clear(failure_);
    // Decision: only a Lab-to-RGB chain (status 8 to 13) is re-derived from
    // 'A2B0'; any other grid was joined or finished and would be corrupted.
    if (status >= ICC_KIND_MRGB8_GAMMA && status <= ICC_KIND_MRGB16_CURVES && ColorStage())
      ResetColorStage(dL, dC, dh);
    return guard.Done(status);
  }
  scancolor::Clear(failure_);
  // Nothing is read from disk here: the new stages come from the tags of the loaded profiles.
  // Mode, kind and intent are stored first because the build reads them from the members. The
  // working buffer stays, and Convert2 enlarges it if the new chain needs more.
  ClearStages();
  srcMode = newSrcMode;
  status = kind;
  intent = newIntent;
  return guard.Done(status = BuildPipeline(dL, dC, dh));
}

int32_t CIccEngine::ResetColorStage(double dL, double dC, double dh) {
  // Decision: never without a colour stage, and only on a Lab-to-RGB chain
  // (after a failed build the list can be partial).
  if (status < ICC_KIND_MRGB8_GAMMA || status > ICC_KIND_MRGB16_CURVES)
    return Refuse(scancolor::FailureCode::kEngineNotLabToRgb,
                  "status " + std::to_string(status) + " is not a Lab-to-RGB chain");
  CIccEngineColorTable33* color = ColorStage();
  if (color == nullptr)
    return Refuse(scancolor::FailureCode::kEngineNotLabToRgb, "the chain has no colour stage");
  KS_CObject* tag = srcProfile.GetTag(kSigA2B0);
  if (tag == nullptr)
    return Refuse(scancolor::FailureCode::kEngineNoSourceTable, "the source has no 'A2B0'");
  // Fills the existing stage again from the tag, so the adjustment below starts from the profile's
  // own values. Adjusting the grid already in use would add to the previous adjustment, and would
  // act on RGB values.
  if (BuildColor(*color, tag) != 1)
    return Refuse(scancolor::FailureCode::kEngineColorStage,
                  "source 'A2B0' (" + TableShape(tag) + "): no colour stage can be built from it");
  // The adjustment is made while the grid still holds Lab values, so it has to come before the
  // conversion to RGB. Three zeros mean no adjustment, and the step is skipped.
  if (dL != 0.0 || dC != 0.0 || dh != 0.0) color->AdjustColorTable(dL, dC, dh);
  color->LabToRgbColorTable();
  scancolor::Clear(failure_);
  return status;
}

// ---- Assembly ----------------------------------------------------------------------

int32_t CIccEngine::CheckConnectionSpaces() {
  // The engine reads connection values as Lab. Only kinds 0, 1, 4 and 5 with
  // both profiles pass them straight from one table to the other, so there
  // any shared connection space is fine.
  const int32_t kind = status;
  // From here a result of 0 means the spaces fit. A refusal returns ICC_NONE, and BuildPipeline
  // relies on that being nonzero.
  const bool srcLoaded = srcSpace != ICC_NONE;
  const bool dstLoaded = dstSpace != ICC_NONE;
  const uint32_t srcPcs = srcProfile.header.pcs;
  const uint32_t dstPcs = dstProfile.header.pcs;
  auto notLab = [this](const char* side, uint32_t pcs) {
    return Refuse(scancolor::FailureCode::kEngineConnectionSpace,
                  std::string("the ") + side + " connects through " + Quoted(pcs) + ", and kind " +
                      std::to_string(status) + " reads 'Lab '");
  };
  if (IsDestinationKind(kind)) {
    if (srcLoaded && dstLoaded) {
      if (srcPcs == dstPcs) return 0;
      return Refuse(scancolor::FailureCode::kEngineConnectionSpace,
                    "the profiles' connection spaces differ (" + Quoted(srcPcs) + " and " +
                        Quoted(dstPcs) + ")");
    }
    // With a kind that has a destination, a lone source can pass this check and still be refused
    // later for want of a destination. This method judges only the connection spaces.
    if (srcLoaded) return srcPcs == kSigLab ? 0 : notLab("source", srcPcs);
    if (dstLoaded) return dstPcs == kSigLab ? 0 : notLab("destination", dstPcs);
    return 0;
  }
  // The remaining kinds never use the destination's tables, so a loaded destination's connection
  // space does not matter here.
  if (srcLoaded && srcPcs != kSigLab) return notLab("source", srcPcs);
  return 0;
}

int32_t CIccEngine::BuildPipeline(double dL, double dC, double dh) {
  // Decision: a connection space other than Lab is refused except where the
  // values only pass between two profiles that share it.
  if (CheckConnectionSpaces() != 0) return ICC_NONE;
  return srcSpace == ICC_NONE ? BuildWithoutSource() : BuildFromSource(dL, dC, dh);
}

int32_t CIccEngine::RefuseJoined(int32_t joined) {
  // A table that fits the destination's space and a kind that does not, or
  // a table that does not fit the space it converts to.
  const bool cmykTable = joined == kDestinationCmyk;
  // Reached only when the joined width is not the one the kind wants. Four outputs and a CMYK
  // destination agree, so the kind is at fault; four outputs and an RGB destination disagree, so
  // the message blames the table: it has 4 outputs and 3 are needed.
  if (cmykTable == (dstSpace == ICC_SPACE_CMYK))
    return Refuse(scancolor::FailureCode::kEngineDestinationKind,
                  std::string("kind ") + std::to_string(status) + " does not fit the " +
                      SpaceName(dstSpace) + " destination");
  return Refuse(scancolor::FailureCode::kEngineDestinationOutputs,
                DestinationTagName() + " has " + (cmykTable ? "4" : "3") + " outputs, the " +
                    SpaceName(dstSpace) + " destination needs " + (cmykTable ? "3" : "4"));
}

// The result is worked out as an argument, before the body runs. At that point status still holds
// the requested kind, since SetProfile and SetIntent assign the build's result only after it
// returns, so the format follows the request.
int32_t CIccEngine::DeriveFormatAnd(int32_t result) {
  pixelFormat = PixelFormatFor(srcMode, status);
  return result;
}

// Builds a chain that starts from Lab samples, with all three stages taken from the destination's
// own table. The adjustments are not passed on: they apply to a source grid, and there is none.
int32_t CIccEngine::BuildWithoutSource() {
  const int32_t kind = status;
  if (srcMode != ICC_SRC_LAB8 && srcMode != ICC_SRC_LAB16)
    return Refuse(
        scancolor::FailureCode::kEngineLabMode,
        "without a source profile the source mode must be 2 or 3, not " + std::to_string(srcMode));
  const int32_t r = AddDestinationLut();
  if (r == ICC_NONE) return ICC_NONE;
  // Decision: a kind that does not fit the destination (possible after
  // SetIntent) is refused; its samples per pixel would not match.
  const bool rgbKind = kind == ICC_KIND_RGB8 || kind == ICC_KIND_RGB16;
  const bool cmykKind = kind == ICC_KIND_CMYK8 || kind == ICC_KIND_CMYK16;
  if ((rgbKind && r == kDestinationRgb) || (cmykKind && r == kDestinationCmyk))
    return DeriveFormatAnd(Finish(kind));
  return DeriveFormatAnd(Refuse(scancolor::FailureCode::kEngineDestinationKind,
                                std::string("kind ") + std::to_string(kind) + " does not fit the " +
                                    SpaceName(dstSpace) + " destination"));
}

// Starts with the three stages of the source's 'A2B0' in every case. The kind then decides whether
// a destination is joined on, the Lab result is kept, or the grid is turned into RGB.
int32_t CIccEngine::BuildFromSource(double dL, double dC, double dh) {
  const int32_t kind = status;
  if (AddSourceLut(dL, dC, dh) == ICC_NONE) return ICC_NONE;
  switch (kind) {
    case ICC_KIND_RGB8:
    case ICC_KIND_RGB16:
    case ICC_KIND_CMYK8:
    case ICC_KIND_CMYK16: {
      const int32_t wanted =
          kind == ICC_KIND_RGB8 || kind == ICC_KIND_RGB16 ? kDestinationRgb : kDestinationCmyk;
      const int32_t joined = JoinDestination();
      if (joined == ICC_NONE) return ICC_NONE;
      // JoinDestination takes the width from the table it finds, not from the kind, so the two are
      // compared only now. Without this test a three-output table could end in a four-sample
      // format.
      if (joined != wanted) return RefuseJoined(joined);
      return DeriveFormatAnd(Finish(kind));
    }
    case ICC_KIND_LAB8:
    case ICC_KIND_LAB16:
      return DeriveFormatAnd(Finish(kind));
    case ICC_KIND_MRGB8_GAMMA:
    case ICC_KIND_MRGB16_GAMMA:
    case ICC_KIND_MRGB8_LINEAR:
    case ICC_KIND_MRGB8_CURVES:
      // ColorStage cannot be null here: AddSourceLut has just succeeded, and it pushes three
      // stages with the colour stage second.
      ColorStage()->LabToRgbColorTable();
      return DeriveFormatAnd(Finish(kind));
    case ICC_KIND_MRGB16_LINEAR:
    case ICC_KIND_MRGB16_CURVES: {
      const int32_t result = ColorStage()->LabToRgbColorTable();
      // These two kinds skip Finish, because their entries stay 16-bit and need neither a shift
      // nor a gamma. The limit that Finish would have applied is therefore applied here.
      LimitOutputTables();
      return DeriveFormatAnd(result);
    }
    default:
      return Refuse(scancolor::FailureCode::kEngineKind,
                    "kind " + std::to_string(kind) + " is not a kind the engine builds");
  }
}

void CIccEngine::LimitOutputTables() {
  CIccEngineOutputTable33* out = OutputStage();
  if (out == nullptr) return;
  // Decision: entries are limited to the 16-bit axis. A curve read slightly
  // past the top of a step can overshoot, and the stage writes only the low
  // bits, so 65536 would become 0 (white turned black) and a negative entry
  // 255 or 65535; the gamma of a negative entry has no value at all.
  for (auto& table : out->tables) {
    for (int32_t& v : table) v = v < 0 ? 0 : (v > 65535 ? 65535 : v);
  }
}

// Turns the output tables into their final form in place and returns the kind that becomes status.
// It must run once per built chain: a second run would shift bytes again, and an entry of 65535,
// already 255, would become 0.
int32_t CIccEngine::Finish(int32_t kind) {
  CIccEngineOutputTable33* out = OutputStage();
  if (out == nullptr)
    return Refuse(scancolor::FailureCode::kEngineKind, "the chain has no output stage");
  // Has to precede the switch: the gamma case uses each entry as an index into a table of 65536
  // values, so an entry outside 0 to 65535 would read beyond it.
  LimitOutputTables();
  // Shifts of the signed 32-bit entries; after the limit above they are the
  // plain arithmetic shifts of non-negative values.
  auto shift = [out](int32_t first, int32_t last) {
    for (int32_t c = first; c <= last; ++c) {
      for (int32_t& v : out->tables[c]) v >>= 8;
    }
  };
  switch (kind) {
    case ICC_KIND_RGB8:
      out->outputMode = ICC_OUT_8_3;
      shift(0, 2);
      return ICC_KIND_RGB8;
    case ICC_KIND_RGB16:
      // The entries already are 16-bit samples, so nothing is rewritten and outputMode stays as
      // the stage was built.
      return ICC_KIND_RGB16;
    case ICC_KIND_LAB8:
      out->outputMode = ICC_OUT_8_3;
      shift(0, 0);
      // The XOR turns the stored a and b into two's complement bytes.
      for (int32_t c = 1; c <= 2; ++c) {
        // The neutral value 0x8000 becomes 0, and 0x7F00 becomes 0xFF00 and then 0xFF, which is -1
        // as a signed byte. The XOR has to come before the shift, while bit 15 is still in place.
        for (int32_t& v : out->tables[c]) v = (v ^ 0x8000) >> 8;
      }
      return ICC_KIND_LAB8;
    case ICC_KIND_LAB16:
      out->outputMode = ICC_OUT_16_3;
      for (int32_t c = 1; c <= 2; ++c) {
        // The same change of sign at full width: 0x8000 becomes 0 and 0x7F00 becomes 0xFF00, or
        // -256 as a signed 16-bit value. L, in table 0, stays unsigned.
        for (int32_t& v : out->tables[c]) v ^= 0x8000;
      }
      return ICC_KIND_LAB16;
    case ICC_KIND_CMYK8:
      // One class of output stage serves both widths. The mode tells RunStagePasses how many
      // samples a pixel takes, and the fourth table has to be shifted along with the others.
      out->outputMode = ICC_OUT_8_4;
      shift(0, 3);
      return ICC_KIND_CMYK8;
    case ICC_KIND_CMYK16:
      out->outputMode = ICC_OUT_16_4;
      return ICC_KIND_CMYK16;
    case ICC_KIND_MRGB8_GAMMA:
    case ICC_KIND_MRGB16_GAMMA: {
      const int32_t* gamma = GammaTable();
      const bool bytes = kind == ICC_KIND_MRGB8_GAMMA;
      out->outputMode = bytes ? ICC_OUT_8_3 : ICC_OUT_16_3;
      for (int32_t c = 0; c <= 2; ++c) {
        // The gamma is looked up at 16 bits and only its result is cut to a byte. Entry 16384
        // gives roughly 34900 and then 136; cutting first would leave only 256 different inputs
        // and coarse steps in the dark tones.
        for (int32_t& v : out->tables[c]) v = bytes ? gamma[v] >> 8 : gamma[v];
      }
      return kind;
    }
    case ICC_KIND_MRGB8_LINEAR:
    case ICC_KIND_MRGB8_CURVES:
      out->outputMode = ICC_OUT_8_3;
      shift(0, 2);
      // Both kinds report ICC_KIND_MRGB8_LINEAR because their finishing is the same. This value
      // becomes status and is what SetIntent compares with later.
      return ICC_KIND_MRGB8_LINEAR;
    default:
      return Refuse(scancolor::FailureCode::kEngineKind,
                    "kind " + std::to_string(kind) + " has no finishing step");
  }
}

KS_CObject* CIccEngine::DestinationTag() {
  uint32_t signature = 0;
  bool fromSource = false;
  return DestinationTag(signature, fromSource);
}

KS_CObject* CIccEngine::DestinationTag(uint32_t& signature, bool& fromSource) {
  signature = kSigB2A0;
  if (intent == 1) signature = kSigB2A2;
  if (intent == 2) signature = kSigB2A1;
  fromSource = false;
  KS_CObject* tag = dstProfile.GetTag(signature);
  if (tag == nullptr) {
    // The source's own 'B2A0' stands in when the destination lacks the wanted table. The signature
    // is changed only if that tag exists, so that a refusal still names the table looked for in
    // the destination.
    tag = srcProfile.GetTag(kSigB2A0);
    if (tag != nullptr) {
      signature = kSigB2A0;
      fromSource = true;
    }
  }
  return tag;
}

// Repeats the lookup so that a message names the table actually used, for example source 'B2A0'
// after the fallback.
std::string CIccEngine::DestinationTagName() {
  uint32_t signature = 0;
  bool fromSource = false;
  DestinationTag(signature, fromSource);
  return std::string(fromSource ? "source " : "destination ") + Quoted(signature);
}

// Common entry for AddDestinationLut and JoinDestination. A null result means the reason is
// already recorded, so they return ICC_NONE without a text of their own.
KS_CObject* CIccEngine::UsableDestinationTag() {
  uint32_t signature = 0;
  bool fromSource = false;
  KS_CObject* tag = DestinationTag(signature, fromSource);
  if (tag == nullptr) {
    Refuse(scancolor::FailureCode::kEngineNoDestinationTable,
           "the destination has no " + Quoted(signature) + " for intent " + std::to_string(intent) +
               " and the source no 'B2A0'");
    return nullptr;
  }
  if (!IsLut(tag)) {
    Refuse(scancolor::FailureCode::kEngineNoDestinationTable,
           DestinationTagName() + " is not a lookup table (mft1 or mft2)");
    return nullptr;
  }
  return tag;
}

// The space decides how many working samples a pixel gets, not how many the source has. Lab
// samples on their way to a CMYK destination arrive as three, yet take the four-sample stage so
// that the colour stage has room for its fourth output.
int32_t CIccEngine::AddInputStage(KS_CObject* tag, int32_t space) {
  std::unique_ptr<CIccEngineInputTable33> stage;
  if (space == ICC_SPACE_RGB)
    stage = std::make_unique<CIccEngineInputTable33>();
  else
    stage = std::make_unique<CIccEngineInputTable34>();
  if (BuildInput(*stage, tag, srcMode) != 1) {
    Refuse(scancolor::FailureCode::kEngineInputStage,
           "no input stage can be built from its table (" + TableShape(tag) + ")");
    return 0;
  }
  // Pushed only once it is filled, so the list never holds a stage that failed to build. Stages
  // added earlier do stay in the list after a refusal.
  stages.push_back(std::move(stage));
  return 1;
}

int32_t CIccEngine::AddColorStage(KS_CObject* tag, double dL, double dC, double dh,
                                  bool fourOutputs) {
  std::unique_ptr<CIccEngineColorTable33> stage;
  if (fourOutputs)
    stage = std::make_unique<CIccEngineColorTable34>();
  else
    stage = std::make_unique<CIccEngineColorTable33>();
  if (BuildColor(*stage, tag) != 1) {
    Refuse(scancolor::FailureCode::kEngineColorStage,
           "no colour stage can be built from its table (" + TableShape(tag) + ")");
    return 0;
  }
  // Done before the stage joins the chain, while the grid holds the values of the tag.
  // AddDestinationLut passes three zeros, so only a source grid is ever adjusted on this path.
  if (dL != 0.0 || dC != 0.0 || dh != 0.0) stage->AdjustColorTable(dL, dC, dh);
  stages.push_back(std::move(stage));
  return 1;
}

int32_t CIccEngine::AddOutputStage(KS_CObject* tag) {
  auto stage = std::make_unique<CIccEngineOutputTable33>();
  if (BuildOutput(*stage, tag) != 1) {
    Refuse(scancolor::FailureCode::kEngineOutputStage,
           "no output stage can be built from its table (" + TableShape(tag) + ")");
    return 0;
  }
  stages.push_back(std::move(stage));
  return 1;
}

bool CIccEngine::AddThreeStages(KS_CObject* tag, int32_t space, double dL, double dC, double dh,
                                bool fourOutputs, bool sourceTable) {
  // The order fixes the positions that ColorStage and OutputStage rely on, and the first failure
  // stops the rest.
  if (AddInputStage(tag, space) == 1 && AddColorStage(tag, dL, dC, dh, fourOutputs) == 1 &&
      AddOutputStage(tag) == 1)
    return true;
  // The name is made only now: a success allocates no text.
  const std::string name = sourceTable ? "source 'A2B0'" : DestinationTagName();
  // Puts the table's name before the reason the failed step recorded, as in "source 'A2B0': no
  // input stage can be built from its table (mft2: 2 inputs, 3 outputs, grid 5)".
  failure_.text = name + ": " + failure_.text;
  return false;
}

int32_t CIccEngine::AddSourceLut(double dL, double dC, double dh) {
  KS_CObject* tag = srcProfile.GetTag(kSigA2B0);
  if (tag == nullptr || !IsLut(tag))
    return Refuse(scancolor::FailureCode::kEngineNoSourceTable,
                  tag == nullptr ? "the source has no 'A2B0'"
                                 : "source 'A2B0' is not a lookup table (mft1 or mft2)");
  // The three results are the connection space's coordinates; the adjustment, the RGB conversion
  // and the join all work on three values per node.
  if (TagOutputs(tag) != 3)
    return Refuse(scancolor::FailureCode::kEngineSourceOutputs,
                  "source 'A2B0' has " + std::to_string(TagOutputs(tag)) +
                      " outputs, the connection space needs 3");
  if (!AddThreeStages(tag, srcSpace, dL, dC, dh, false, true)) return ICC_NONE;
  return dynamic_cast<CLut16Type*>(tag) != nullptr ? kSourceLut16 : kSourceLut8;
}

// Unlike JoinDestination, this checks the number of outputs against the destination's space before
// building, because that space already picks the input and colour stage classes.
int32_t CIccEngine::AddDestinationLut() {
  if (dstSpace == ICC_NONE)
    return Refuse(scancolor::FailureCode::kEngineNoDestination,
                  "kind " + std::to_string(status) + " needs a destination profile");
  KS_CObject* tag = UsableDestinationTag();
  if (tag == nullptr) return ICC_NONE;
  const bool cmyk = dstSpace == ICC_SPACE_CMYK;
  const uint8_t needed = cmyk ? 4 : 3;
  if (TagOutputs(tag) != needed)
    return Refuse(scancolor::FailureCode::kEngineDestinationOutputs,
                  DestinationTagName() + " has " + std::to_string(TagOutputs(tag)) +
                      " outputs, the " + SpaceName(dstSpace) + " destination needs " +
                      std::to_string(needed));
  if (!AddThreeStages(tag, dstSpace, 0.0, 0.0, 0.0, cmyk, false)) return ICC_NONE;
  return cmyk ? kDestinationCmyk : kDestinationRgb;
}

// Shortens six stages to three. The source's input curves stay, the source's grid and output
// curves and the destination's input curves and grid are baked into one new grid, and the
// destination's output curves finish the chain.
int32_t CIccEngine::JoinDestination() {
  if (dstSpace == ICC_NONE)
    return Refuse(scancolor::FailureCode::kEngineNoDestination,
                  "kind " + std::to_string(status) + " needs a destination profile");
  if (stages.size() != 3)
    return Refuse(scancolor::FailureCode::kEngineKind, "there is no source chain to join");
  auto* s0 = dynamic_cast<CIccEngineInputTable33*>(stages[0].get());
  CIccEngineColorTable33* s1 = ColorStage();
  CIccEngineOutputTable33* s2 = OutputStage();
  if (s0 == nullptr || s1 == nullptr || s2 == nullptr)
    return Refuse(scancolor::FailureCode::kEngineKind, "there is no source chain to join");

  KS_CObject* tag = UsableDestinationTag();
  if (tag == nullptr) return ICC_NONE;
  const uint8_t outputs = TagOutputs(tag);
  if (outputs != 3 && outputs != 4)
    return Refuse(scancolor::FailureCode::kEngineDestinationOutputs,
                  DestinationTagName() + " has " + std::to_string(outputs) +
                      " outputs, a destination needs 3 or 4");
  // The table decides the width here, even against dstSpace; BuildFromSource and RefuseJoined sort
  // out a mismatch afterwards.
  const bool cmyk = outputs == 4;
  std::unique_ptr<CIccEngineColorTable33> c;
  if (cmyk)
    c = std::make_unique<CIccEngineColorTable34>();
  else
    c = std::make_unique<CIccEngineColorTable33>();
  if (BuildColor(*c, tag) != 1)
    return Refuse(scancolor::FailureCode::kEngineColorStage,
                  DestinationTagName() + ": no colour stage can be built from its table (" +
                      TableShape(tag) + ")");
  auto t = std::make_unique<CIccEngineInputTable33>();
  // This stage is fed by the source's output curves inside JoinGrids, not by the caller's pixels,
  // so it is built for 16-bit Lab whatever srcMode says.
  if (BuildInput(*t, tag, ICC_SRC_LAB16) != 1)
    return Refuse(scancolor::FailureCode::kEngineInputStage,
                  DestinationTagName() + ": no input stage can be built from its table (" +
                      TableShape(tag) + ")");
  auto o = std::make_unique<CIccEngineOutputTable33>();
  if (BuildOutput(*o, tag) != 1)
    return Refuse(scancolor::FailureCode::kEngineOutputStage,
                  DestinationTagName() + ": no output stage can be built from its table (" +
                      TableShape(tag) + ")");
  if (!JoinGrids(*s1, *s2, *t, *c)) return ICC_NONE;
  // The list is changed only after every step that can refuse has passed, so a refusal leaves the
  // source's stages in place. The widened copy is complete before the assignment destroys the
  // stage s0 points to.
  if (cmyk) stages[0] = WidenedInputStage(*s0);
  // s1 and s2 point at destroyed stages from here on and must not be used again.
  stages.resize(1);  // destroys S1 and S2
  stages.push_back(std::move(c));
  stages.push_back(std::move(o));
  return cmyk ? kDestinationCmyk : kDestinationRgb;
}

bool CIccEngine::JoinGrids(const CIccEngineColorTable33& s1, CIccEngineOutputTable33& s2,
                           CIccEngineInputTable33& t, CIccEngineColorTable33& c) {
  // Each node of the source grid runs through the source's output curves
  // and the destination's three stages; the results become c's grid, on the
  // source's spacing.
  const int32_t g = s1.gridPoints;
  // Below 2 points there is no interval to interpolate over, and more than kNodes would not fit
  // the grid array of a colour stage.
  if (g < 2 || g > CIccEngineColorTable33::kNodes) {
    Refuse(scancolor::FailureCode::kEngineColorStage,
           "the source grid of " + std::to_string(g) + " points cannot be joined");
    return false;
  }
  // The results are collected here and not written straight into c, because c's present grid is
  // still needed to evaluate the remaining nodes; SetGrid replaces it after the loop. A grid of 17
  // points takes 17 * 17 * 17 * 4 = 19652 values.
  std::vector<int32_t> records(static_cast<size_t>(g) * g * g * 4);
  int32_t* record = records.data();
  int32_t c3 = 0;  // only the four-output colour stage writes it
  // The third index runs fastest, so the records lie in the order of s1's grid; SetGrid has to
  // read them the same way.
  for (int32_t i = 0; i < g; ++i) {
    for (int32_t j = 0; j < g; ++j) {
      for (int32_t k = 0; k < g; ++k) {
        const int32_t* node = s1.grid[i][j][k];
        int32_t c0 = node[0], c1 = node[1], c2 = node[2];
        s2.EvaluatePixel(c0, c1, c2, c3);
        t.EvaluatePixel(c0, c1, c2, c3);
        c.EvaluatePixel(c0, c1, c2, c3);
        record[0] = c0;
        record[1] = c1;
        record[2] = c2;
        record[3] = c3;
        record += 4;
      }
    }
  }
  if (c.SetGrid(records.data(), g) == 1) return true;
  Refuse(scancolor::FailureCode::kEngineColorStage,
         "the joined grid of " + std::to_string(g) + " points has no fast spacing");
  return false;
}

std::unique_ptr<CIccEngineInputTable33> CIccEngine::WidenedInputStage(
    const CIccEngineInputTable33& s0) {
  // The source's curves, feeding four working samples for the CMYK stages.
  auto i4 = std::make_unique<CIccEngineInputTable34>();
  // sizeof takes in the whole arrays only as long as tables and curves are arrays and not
  // pointers. Any field added to the input stage that affects its results has to be copied here
  // too, or CMYK chains will lack it.
  std::memcpy(i4->tables, s0.tables, sizeof s0.tables);
  std::memcpy(i4->curves, s0.curves, sizeof s0.curves);
  i4->step = s0.step;
  i4->curveEntries = s0.curveEntries;
  i4->sampleDepth = s0.sampleDepth;
  return i4;
}

// ---- Pixel conversion ------------------------------------------------------------------

bool CIccEngine::GrowWorkBuf(int64_t samples) {
  // Only ever enlarges, so calls of varying size do not allocate each time. At four samples per
  // pixel the 32-bit limit below is reached at 536870911 pixels.
  if (samples <= workBufSamples) return true;
  // The count is kept in 32 bits; a larger buffer is refused.
  if (samples > std::numeric_limits<int32_t>::max()) return false;
  // The old buffer goes first, so the two are never held together; its samples are not kept. If
  // the new one cannot be had, the engine is left with no buffer and a count of 0, which match.
  DeleteWorkingBuf();
  workBuf.reset(new (std::nothrow) uint16_t[static_cast<size_t>(samples)]);
  if (!workBuf) return false;
  workBufSamples = static_cast<int32_t>(samples);
  return true;
}

// Needs a finished set-up, because the size depends on pixelFormat. It fits the buffer exactly, so
// a smaller count shrinks it, while Convert2 by itself only enlarges.
int32_t CIccEngine::Initial(int32_t pixelCount) {
  const int32_t perPixel = WorkSamplesPerPixel(pixelFormat);
  if (perPixel == 0) return -1;
  // Decision: a negative count, or one whose samples do not fit the 32-bit
  // count, is refused with -1 and the buffer kept.
  if (pixelCount < 0) return -1;
  // Widened before the multiplication; a 32-bit product could overflow before the test below sees
  // it.
  const int64_t needed = static_cast<int64_t>(perPixel) * pixelCount;
  if (needed > std::numeric_limits<int32_t>::max()) return -1;
  if (needed == workBufSamples) return 1;
  DeleteWorkingBuf();
  // No pixels is a valid request: the buffer has been freed and the call succeeds.
  if (needed == 0) return 1;
  // Decision: a buffer that cannot be had is reported as -1 (no buffer).
  workBuf.reset(new (std::nothrow) uint16_t[static_cast<size_t>(needed)]);
  if (!workBuf) return -1;
  workBufSamples = static_cast<int32_t>(needed);
  return 1;
}

bool CIccEngine::RunFused(uint8_t* b8, uint16_t* b16, int32_t count) {
  return fusedChain.Run(stages, b8, b16, count);
}

// Tries the fused pass first and falls back to the separate stages, with lastPath telling which
// one ran. A false from RunFused has to mean that both buffers are unchanged, since the stages
// then start from the same source samples.
void CIccEngine::RunStages(uint8_t* b8, uint16_t* b16, int32_t count) {
  lastPath = ChainPath::kFused;
  if (useFusedPass && RunFused(b8, b16, count)) return;
  lastPath = ChainPath::kStages;
  RunStagePasses(b8, b16, count);
}

void CIccEngine::RunStagePasses(uint8_t* b8, uint16_t* b16, int32_t count) {
  auto* in = stages.empty() ? nullptr : dynamic_cast<CIccEngineInputTable33*>(stages[0].get());
  const CIccEngineOutputTable33* out = OutputStageToRead();
  const int32_t mode = out != nullptr ? out->outputMode : -1;
  const bool in4 = dynamic_cast<CIccEngineInputTable34*>(in) != nullptr;
  const int32_t workSpp = in4 ? 4 : 3;
  const bool in8 = in != nullptr && in->sampleDepth == 8;
  const bool out8 = mode == ICC_OUT_8_3 || mode == ICC_OUT_8_4;
  // A 16-bit result is written back into the working samples. If outSpp and workSpp differed, a
  // pass would start at one offset and its results belong at another, so such a chain runs whole.
  const int32_t outSpp = (mode == ICC_OUT_16_4 || mode == ICC_OUT_8_4) ? 4 : 3;
  // A 16-bit source widened in place from 3 to 4 samples moves every pixel,
  // so it cannot be cut into passes; every other chain can.
  const bool passes = count > kChunkPixels && stages.size() == 3 && in != nullptr &&
                      mode >= ICC_OUT_16_3 && mode <= ICC_OUT_8_4 && (in8 || !in4) &&
                      (out8 || outSpp == workSpp);
  if (!passes) {
    for (auto& stage : stages) stage->Convert(b8, b16, count);
    return;
  }
  // Passes from the last pixels to the first: an in-place 8-bit conversion
  // writes 4 bytes per pixel over a source of 3, so a pass may only write
  // over source bytes that earlier passes (later pixels) have read.
  int32_t start = ((count - 1) / kChunkPixels) * kChunkPixels;
  // For 150000 pixels the passes start at 131072, 65536 and 0. The first one converts the
  // remaining 18928 pixels and the other two 65536 each.
  for (; start >= 0; start -= kChunkPixels) {
    const int32_t n = count - start < kChunkPixels ? count - start : kChunkPixels;
    // For a 16-bit source this is also where the pass's source pixels lie. That holds because
    // passes with such a source are allowed only with three working samples, the same spacing as
    // the source. The cast keeps the product out of 32-bit arithmetic.
    uint16_t* work = b16 + static_cast<size_t>(workSpp) * start;
    // b8 is moved only for a stage that uses it. With 16-bit samples on both sides Convert2 passes
    // null, and an offset from null is undefined.
    stages[0]->Convert(in8 ? b8 + static_cast<size_t>(3) * start : b8, work, n);
    stages[1]->Convert(b8, work, n);
    stages[2]->Convert(out8 ? b8 + static_cast<size_t>(outSpp) * start : b8, work, n);
  }
}

// Picks the buffers from pixelFormat. With an 8-bit source the destination argument is not used:
// 8-bit results overwrite source, which needs four bytes per pixel for a four-output chain, and
// 16-bit results stay in workBuf.
int32_t CIccEngine::Convert2(void* source, void* destination, int32_t pixelCount) {
  const int32_t perPixel = WorkSamplesPerPixel(pixelFormat);
  if (perPixel == 0) return -1;
  // Decision: a negative count or a null buffer the format uses is refused
  // with -1 and nothing touched.
  if (pixelCount < 0 || source == nullptr) return -1;
  // The format alone does not prove that there is a chain: SetIntent clears the stages without
  // resetting pixelFormat, so a build refused before its first stage leaves the old format beside
  // an empty list.
  if (stages.size() != 3) return -1;
  auto* src8 = static_cast<uint8_t*>(source);
  auto* src16 = static_cast<uint16_t*>(source);
  switch (pixelFormat) {
    case ICC_PIX_8_TO_8_3:
    case ICC_PIX_8_TO_16_3:
    case ICC_PIX_8_TO_8_4:
    case ICC_PIX_8_TO_16_4:
      // Decision: a working buffer smaller than the call needs (Initial not
      // called for as many pixels) grows; -1 when it cannot.
      if (!GrowWorkBuf(static_cast<int64_t>(perPixel) * pixelCount)) return -1;
      // With no pixels there may be no working buffer at all, so nothing is run and the call still
      // succeeds.
      if (pixelCount > 0) RunStages(src8, workBuf.get(), pixelCount);
      return 1;
    case ICC_PIX_16_TO_8_3:
    case ICC_PIX_16_TO_8_4:
      if (destination == nullptr) return -1;
      // The source doubles as the working samples, so the caller must expect its contents to be
      // lost, and for a four-output chain it needs room for four samples per pixel.
      RunStages(static_cast<uint8_t*>(destination), src16, pixelCount);
      return 1;
    default:  // ICC_PIX_16_TO_16_3, ICC_PIX_16_TO_16_4
      // Converts within the source buffer; destination is neither needed nor checked.
      RunStages(nullptr, src16, pixelCount);
      return 1;
  }
}

// Runs the chain on two buffers of the caller's. It uses neither pixelFormat nor workBuf, so
// Initial is not needed, and buf16 has to hold the working samples: four per pixel for a
// four-output chain, otherwise three.
int32_t CIccEngine::Convert(void* buf8, void* buf16, int32_t pixelCount) {
  // Decision: a negative count, or a null buffer that the chain reads or
  // writes, is refused with -1 and nothing touched.
  if (pixelCount < 0 || stages.size() != 3) return -1;
  auto* in = dynamic_cast<CIccEngineInputTable33*>(stages[0].get());
  const CIccEngineOutputTable33* out = OutputStageToRead();
  const bool uses8 =
      (in != nullptr && in->sampleDepth == 8) ||
      (out != nullptr && (out->outputMode == ICC_OUT_8_3 || out->outputMode == ICC_OUT_8_4));
  // buf16 is required in every case because the stages pass their samples through it. buf8 may be
  // null when both the source and the result are 16-bit.
  if (buf16 == nullptr || (uses8 && buf8 == nullptr)) return -1;
  RunStages(static_cast<uint8_t*>(buf8), static_cast<uint16_t*>(buf16), pixelCount);
  return 1;
}

// Buffer and count are reset together; a count left standing would make GrowWorkBuf report room
// that is gone.
int32_t CIccEngine::DeleteWorkingBuf() {
  workBuf.reset();
  workBufSamples = 0;
  return 1;
}
