#include "icc/engine/CIccEngine.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "icc/engine/CIccEngineBase.h"
#include "icc/engine/CIccEngineColorTable.h"
#include "icc/engine/CIccEngineInputTable.h"
#include "icc/engine/CIccEngineOutputTable.h"
#include "icc/file/IccTags.h"
#include "scancolor/scancolor.h"

namespace {

constexpr uint32_t kSigA2B0 = IccSignature("A2B0");
constexpr uint32_t kSigB2A0 = IccSignature("B2A0");
constexpr uint32_t kSigB2A1 = IccSignature("B2A1");
constexpr uint32_t kSigB2A2 = IccSignature("B2A2");
constexpr uint32_t kSigLab = IccSignature("Lab ");
constexpr uint32_t kSigRgb = IccSignature("RGB ");
constexpr uint32_t kSigCmyk = IccSignature("CMYK");

// Pixels handed to the stages per pass: small enough that a pass's working
// samples stay in the cache between the three stages.
constexpr int32_t kChunkPixels = 8192;

bool IsDestinationKind(int32_t kind) {
  return kind == ICC_KIND_RGB8 || kind == ICC_KIND_RGB16 || kind == ICC_KIND_CMYK8 ||
         kind == ICC_KIND_CMYK16;
}

uint8_t TagOutputs(const KS_CObject* tag) {
  if (auto* t16 = dynamic_cast<const CLut16Type*>(tag)) return t16->outputChannels;
  if (auto* t8 = dynamic_cast<const CLut8Type*>(tag)) return t8->outputChannels;
  return 0;
}

bool IsLut(const KS_CObject* tag) {
  return dynamic_cast<const CLut16Type*>(tag) != nullptr ||
         dynamic_cast<const CLut8Type*>(tag) != nullptr;
}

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
  static const int32_t* table = [] {
    static int32_t values[65536];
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
  update(srcName, source);
  update(dstName, destination);
  return changed ? 1 : 0;
}

void CIccEngine::ClearStages() {
  for (auto& stage : stages) stage.reset();
  stages.clear();
}

CIccEngineColorTable33* CIccEngine::ColorStage() const {
  if (stages.size() < 2) return nullptr;
  return dynamic_cast<CIccEngineColorTable33*>(stages[1].get());
}

CIccEngineOutputTable33* CIccEngine::OutputStage() const {
  if (stages.size() < 3) return nullptr;
  return dynamic_cast<CIccEngineOutputTable33*>(stages[2].get());
}

// ---- Codes ---------------------------------------------------------------------

int32_t CIccEngine::PixelFormatFor(int32_t mode, int32_t kind) {
  int32_t column;  // 0: 3 samples 8-bit, 1: 3 samples 16-bit, 2: kind 4, 3: kind 5
  switch (kind) {
    case 0:
    case 2:
    case 8:
    case 10:
    case 12:
      column = 0;
      break;
    case 1:
    case 3:
    case 9:
    case 11:
    case 13:
      column = 1;
      break;
    case 4:
      column = 2;
      break;
    case 5:
      column = 3;
      break;
    default:
      return ICC_PIX_NONE;
  }
  if (mode == ICC_SRC_DEVICE8 || mode == ICC_SRC_LAB8) return ICC_PIX_8_TO_8_3 + column;
  if (mode == ICC_SRC_DEVICE16) return ICC_PIX_16_TO_8_3 + column;
  return ICC_PIX_NONE;
}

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

int32_t CIccEngine::SetProfile(const char* source, const char* destination, int32_t newIntent,
                               int32_t newSrcMode, int32_t kind, double dL, double dC, double dh) {
  try {
    if (UpdateNames(source, destination) == 0 && status != ICC_NONE) return status;

    ClearStages();
    srcSpace = dstSpace = srcMode = status = ICC_NONE;
    pixelFormat = ICC_PIX_NONE;
    DeleteWorkingBuf();

    srcMode = newSrcMode;
    status = kind;
    srcProfile.Reset();
    dstProfile.Reset();

    const bool kindWithoutSource = IsDestinationKind(kind);
    bool srcLoaded = false;
    if (source == nullptr) {
      srcSpace = ICC_NONE;
      if (!kindWithoutSource) return status = ICC_NONE;
    } else if (std::strcmp(source, "NULL") == 0 || std::strcmp(source, "Lab") == 0) {
      srcSpace = ICC_NONE;
      if (srcMode != ICC_SRC_LAB8 || !kindWithoutSource) return status = ICC_NONE;
    } else {
      srcSpace = ICC_SPACE_RGB;
      if (srcMode != ICC_SRC_DEVICE8 && srcMode != ICC_SRC_DEVICE16) return status = ICC_NONE;
      if (srcProfile.Load(source) != 1) return status = ICC_NONE;
      srcLoaded = true;
    }

    bool dstLoaded = false;
    if (destination == nullptr || std::strcmp(destination, "NULL") == 0) {
      dstSpace = ICC_NONE;
    } else {
      if (dstProfile.Load(destination) != 1) return status = ICC_NONE;
      const uint32_t space = dstProfile.header.colorSpace;
      if (space == kSigRgb) {
        dstSpace = ICC_SPACE_RGB;
        if (kind != ICC_KIND_RGB8 && kind != ICC_KIND_RGB16) return status = ICC_NONE;
      } else if (space == kSigCmyk) {
        dstSpace = ICC_SPACE_CMYK;
        if (kind != ICC_KIND_CMYK8 && kind != ICC_KIND_CMYK16) return status = ICC_NONE;
      } else {
        return status = ICC_NONE;
      }
      dstLoaded = true;
    }

    intent = newIntent;
    if (!srcLoaded && !dstLoaded) return status = ICC_NONE;
    status = BuildPipeline(dL, dC, dh);
    return status;
  } catch (const std::bad_alloc&) {
    // Out of memory while the profiles or stages were built: a failed set-up.
    return status = ICC_NONE;
  }
}

int32_t CIccEngine::SetIntent(int32_t newIntent, int32_t newSrcMode, int32_t kind, double dL,
                              double dC, double dh) {
  try {
    if (newIntent == intent && newSrcMode == srcMode && kind == status) {
      // Decision: only a Lab-to-RGB chain (status 8 to 13) is re-derived from
      // 'A2B0'; any other grid was joined or finished and would be corrupted.
      if (status >= ICC_KIND_MRGB8_GAMMA && status <= ICC_KIND_MRGB16_CURVES && ColorStage())
        ResetColorStage(dL, dC, dh);
      return status;
    }
    ClearStages();
    srcMode = newSrcMode;
    status = kind;
    intent = newIntent;
    status = BuildPipeline(dL, dC, dh);
    return status;
  } catch (const std::bad_alloc&) {
    return status = ICC_NONE;
  }
}

int32_t CIccEngine::ResetColorStage(double dL, double dC, double dh) {
  // Decision: never without a colour stage, and only on a Lab-to-RGB chain
  // (after a failed build the list can be partial).
  if (status < ICC_KIND_MRGB8_GAMMA || status > ICC_KIND_MRGB16_CURVES) return ICC_NONE;
  CIccEngineColorTable33* color = ColorStage();
  if (color == nullptr) return ICC_NONE;
  KS_CObject* tag = srcProfile.GetTag(kSigA2B0);
  if (tag == nullptr) return ICC_NONE;
  if (BuildColor(*color, tag) != 1) return ICC_NONE;
  if (dL != 0.0 || dC != 0.0 || dh != 0.0) color->AdjustColorTable(dL, dC, dh);
  color->LabToRgbColorTable();
  return status;
}

// ---- Assembly ----------------------------------------------------------------------

int32_t CIccEngine::CheckConnectionSpaces() const {
  // The engine reads connection values as Lab. Only kinds 0, 1, 4 and 5 with
  // both profiles pass them straight from one table to the other, so there
  // any shared connection space is fine.
  const int32_t kind = status;
  const bool srcLoaded = srcSpace != ICC_NONE;
  const bool dstLoaded = dstSpace != ICC_NONE;
  const uint32_t srcPcs = srcProfile.header.pcs;
  const uint32_t dstPcs = dstProfile.header.pcs;
  if (IsDestinationKind(kind)) {
    if (srcLoaded && dstLoaded) return srcPcs == dstPcs ? 0 : ICC_NONE;
    if (srcLoaded) return srcPcs == kSigLab ? 0 : ICC_NONE;
    if (dstLoaded) return dstPcs == kSigLab ? 0 : ICC_NONE;
    return 0;
  }
  if (srcLoaded && srcPcs != kSigLab) return ICC_NONE;
  return 0;
}

int32_t CIccEngine::BuildPipeline(double dL, double dC, double dh) {
  const int32_t kind = status;
  // Decision: a connection space other than Lab is refused except where the
  // values only pass between two profiles that share it.
  if (CheckConnectionSpaces() != 0) return ICC_NONE;

  int32_t result = ICC_NONE;
  if (srcSpace == ICC_NONE) {
    if (srcMode != ICC_SRC_LAB8 && srcMode != ICC_SRC_LAB16) return ICC_NONE;
    const int32_t r = AddDestinationLut();
    if (r == ICC_NONE) return ICC_NONE;
    // Decision: a kind that does not fit the destination (possible after
    // SetIntent) is refused; its samples per pixel would not match.
    switch (kind) {
      case ICC_KIND_RGB8:
      case ICC_KIND_RGB16:
        result = r == 1 ? Finish(kind) : ICC_NONE;
        break;
      case ICC_KIND_CMYK8:
      case ICC_KIND_CMYK16:
        result = r == 5 ? Finish(kind) : ICC_NONE;
        break;
      default:
        result = ICC_NONE;
        break;
    }
  } else {
    if (AddSourceLut(dL, dC, dh) == ICC_NONE) return ICC_NONE;
    switch (kind) {
      case ICC_KIND_RGB8:
      case ICC_KIND_RGB16:
        if (JoinDestination() != 1) return ICC_NONE;
        result = Finish(kind);
        break;
      case ICC_KIND_CMYK8:
      case ICC_KIND_CMYK16:
        if (JoinDestination() != 5) return ICC_NONE;
        result = Finish(kind);
        break;
      case ICC_KIND_LAB8:
      case ICC_KIND_LAB16:
        result = Finish(kind);
        break;
      case ICC_KIND_MRGB8_GAMMA:
      case ICC_KIND_MRGB16_GAMMA:
      case ICC_KIND_MRGB8_LINEAR:
      case ICC_KIND_MRGB8_CURVES:
        ColorStage()->LabToRgbColorTable();
        result = Finish(kind);
        break;
      case ICC_KIND_MRGB16_LINEAR:
      case ICC_KIND_MRGB16_CURVES:
        result = ColorStage()->LabToRgbColorTable();
        LimitOutputTables();
        break;
      default:
        return ICC_NONE;
    }
  }
  pixelFormat = PixelFormatFor(srcMode, kind);
  return result;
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

int32_t CIccEngine::Finish(int32_t kind) {
  CIccEngineOutputTable33* out = OutputStage();
  if (out == nullptr) return ICC_NONE;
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
      return ICC_KIND_RGB16;
    case ICC_KIND_LAB8:
      out->outputMode = ICC_OUT_8_3;
      shift(0, 0);
      // The XOR turns the stored a and b into two's complement bytes.
      for (int32_t c = 1; c <= 2; ++c) {
        for (int32_t& v : out->tables[c]) v = (v ^ 0x8000) >> 8;
      }
      return ICC_KIND_LAB8;
    case ICC_KIND_LAB16:
      out->outputMode = ICC_OUT_16_3;
      for (int32_t c = 1; c <= 2; ++c) {
        for (int32_t& v : out->tables[c]) v ^= 0x8000;
      }
      return ICC_KIND_LAB16;
    case ICC_KIND_CMYK8:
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
        for (int32_t& v : out->tables[c]) v = bytes ? gamma[v] >> 8 : gamma[v];
      }
      return kind;
    }
    case ICC_KIND_MRGB8_LINEAR:
    case ICC_KIND_MRGB8_CURVES:
      out->outputMode = ICC_OUT_8_3;
      shift(0, 2);
      return ICC_KIND_MRGB8_LINEAR;
    default:
      return ICC_NONE;
  }
}

KS_CObject* CIccEngine::DestinationTag() {
  uint32_t signature = kSigB2A0;
  if (intent == 1) signature = kSigB2A2;
  if (intent == 2) signature = kSigB2A1;
  KS_CObject* tag = dstProfile.GetTag(signature);
  // The fallback reads the source profile, not the destination.
  if (tag == nullptr) tag = srcProfile.GetTag(kSigB2A0);
  return tag;
}

int32_t CIccEngine::AddInputStage(KS_CObject* tag, int32_t space) {
  std::unique_ptr<CIccEngineInputTable33> stage;
  if (space == ICC_SPACE_RGB)
    stage = std::make_unique<CIccEngineInputTable33>();
  else
    stage = std::make_unique<CIccEngineInputTable34>();
  // Decision: a tag the stage cannot hold (builder result 0) fails the build.
  if (BuildInput(*stage, tag, srcMode) != 1) return 0;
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
  if (BuildColor(*stage, tag) != 1) return 0;
  if (dL != 0.0 || dC != 0.0 || dh != 0.0) stage->AdjustColorTable(dL, dC, dh);
  stages.push_back(std::move(stage));
  return 1;
}

int32_t CIccEngine::AddOutputStage(KS_CObject* tag) {
  auto stage = std::make_unique<CIccEngineOutputTable33>();
  if (BuildOutput(*stage, tag) != 1) return 0;
  stages.push_back(std::move(stage));
  return 1;
}

int32_t CIccEngine::AddSourceLut(double dL, double dC, double dh) {
  // The source side uses 'A2B0' whatever the intent.
  KS_CObject* tag = srcProfile.GetTag(kSigA2B0);
  // Decision: 8-bit tables are accepted through the stages' 8-bit builders.
  if (tag == nullptr || !IsLut(tag)) return ICC_NONE;
  // The chain after it reads three connection values.
  if (TagOutputs(tag) != 3) return ICC_NONE;
  if (AddInputStage(tag, srcSpace) != 1) return ICC_NONE;
  if (AddColorStage(tag, dL, dC, dh, false) != 1) return ICC_NONE;
  if (AddOutputStage(tag) != 1) return ICC_NONE;
  return dynamic_cast<CLut16Type*>(tag) != nullptr ? 3 : 2;
}

int32_t CIccEngine::AddDestinationLut() {
  if (dstSpace == ICC_NONE) return ICC_NONE;
  KS_CObject* tag = DestinationTag();
  if (tag == nullptr || !IsLut(tag)) return ICC_NONE;
  // Decision: the table must deliver the destination's samples per pixel (3
  // for RGB, 4 for CMYK); another count would fill the result wrongly.
  if (dstSpace == ICC_SPACE_RGB) {
    if (TagOutputs(tag) != 3) return ICC_NONE;
  } else if (dstSpace == ICC_SPACE_CMYK) {
    if (TagOutputs(tag) != 4) return ICC_NONE;
  } else {
    return ICC_NONE;
  }
  const bool cmyk = dstSpace == ICC_SPACE_CMYK;
  if (AddInputStage(tag, dstSpace) != 1) return ICC_NONE;
  if (AddColorStage(tag, 0.0, 0.0, 0.0, cmyk) != 1) return ICC_NONE;
  if (AddOutputStage(tag) != 1) return ICC_NONE;
  return cmyk ? 5 : 1;
}

int32_t CIccEngine::JoinDestination() {
  if (dstSpace == ICC_NONE) return ICC_NONE;
  if (stages.size() != 3) return ICC_NONE;
  auto* s0 = dynamic_cast<CIccEngineInputTable33*>(stages[0].get());
  CIccEngineColorTable33* s1 = ColorStage();
  CIccEngineOutputTable33* s2 = OutputStage();
  if (s0 == nullptr || s1 == nullptr || s2 == nullptr) return ICC_NONE;

  KS_CObject* tag = DestinationTag();
  if (tag == nullptr || !IsLut(tag)) return ICC_NONE;
  const uint8_t outputs = TagOutputs(tag);
  // Decision: three outputs join as RGB, four as CMYK; any other count has
  // no pixel layout.
  if (outputs != 3 && outputs != 4) return ICC_NONE;
  const bool cmyk = outputs == 4;

  // Everything is built before the list changes, so that a tag the stages
  // refuse leaves the source chain as it was.
  std::unique_ptr<CIccEngineColorTable33> c;
  if (cmyk)
    c = std::make_unique<CIccEngineColorTable34>();
  else
    c = std::make_unique<CIccEngineColorTable33>();
  if (BuildColor(*c, tag) != 1) return ICC_NONE;
  auto t = std::make_unique<CIccEngineInputTable33>();
  if (BuildInput(*t, tag, ICC_SRC_LAB16) != 1) return ICC_NONE;
  auto o = std::make_unique<CIccEngineOutputTable33>();
  if (BuildOutput(*o, tag) != 1) return ICC_NONE;

  const int32_t g = s1->gridPoints;
  if (g < 2 || g > CIccEngineColorTable33::kNodes) return ICC_NONE;
  std::vector<int32_t> records(static_cast<size_t>(g) * g * g * 4);
  int32_t* record = records.data();
  int32_t c3 = 0;  // only the four-output colour stage writes it
  for (int32_t i = 0; i < g; ++i) {
    for (int32_t j = 0; j < g; ++j) {
      for (int32_t k = 0; k < g; ++k) {
        const int32_t* node = s1->grid[i][j][k];
        int32_t c0 = node[0], c1 = node[1], c2 = node[2];
        s2->EvaluatePixel(c0, c1, c2, c3);
        t->EvaluatePixel(c0, c1, c2, c3);
        c->EvaluatePixel(c0, c1, c2, c3);
        record[0] = c0;
        record[1] = c1;
        record[2] = c2;
        record[3] = c3;
        record += 4;
      }
    }
  }
  if (c->SetGrid(records.data(), g) != 1) return ICC_NONE;

  if (cmyk) {
    auto i4 = std::make_unique<CIccEngineInputTable34>();
    std::memcpy(i4->tables, s0->tables, sizeof s0->tables);
    std::memcpy(i4->curves, s0->curves, sizeof s0->curves);
    i4->step = s0->step;
    i4->curveEntries = s0->curveEntries;
    i4->sampleDepth = s0->sampleDepth;
    stages[0] = std::move(i4);
  }
  stages.resize(1);  // destroys S1 and S2
  stages.push_back(std::move(c));
  stages.push_back(std::move(o));
  return cmyk ? 5 : 1;
}

// ---- Pixel conversion ------------------------------------------------------------------

bool CIccEngine::GrowWorkBuf(int64_t samples) {
  if (samples <= workBufSamples) return true;
  // The count is kept in 32 bits; a larger buffer is refused.
  if (samples > std::numeric_limits<int32_t>::max()) return false;
  DeleteWorkingBuf();
  workBuf.reset(new (std::nothrow) uint16_t[static_cast<size_t>(samples)]);
  if (!workBuf) return false;
  workBufSamples = static_cast<int32_t>(samples);
  return true;
}

int32_t CIccEngine::Initial(int32_t pixelCount) {
  const int32_t perPixel = WorkSamplesPerPixel(pixelFormat);
  if (perPixel == 0) return -1;
  // Decision: a negative count, or one whose samples do not fit the 32-bit
  // count, is refused with -1 and the buffer kept.
  if (pixelCount < 0) return -1;
  const int64_t needed = static_cast<int64_t>(perPixel) * pixelCount;
  if (needed > std::numeric_limits<int32_t>::max()) return -1;
  if (needed == workBufSamples) return 1;
  DeleteWorkingBuf();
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

void CIccEngine::RunStages(uint8_t* b8, uint16_t* b16, int32_t count) {
  lastPath = ChainPath::kFused;
  if (useFusedPass && RunFused(b8, b16, count)) return;
  lastPath = ChainPath::kStages;
  RunStagePasses(b8, b16, count);
}

void CIccEngine::RunStagePasses(uint8_t* b8, uint16_t* b16, int32_t count) {
  auto* in = stages.empty() ? nullptr : dynamic_cast<CIccEngineInputTable33*>(stages[0].get());
  CIccEngineOutputTable33* out = OutputStage();
  const int32_t mode = out != nullptr ? out->outputMode : -1;
  const bool in4 = dynamic_cast<CIccEngineInputTable34*>(in) != nullptr;
  const int32_t workSpp = in4 ? 4 : 3;
  const bool in8 = in != nullptr && in->sampleDepth == 8;
  const bool out8 = mode == ICC_OUT_8_3 || mode == ICC_OUT_8_4;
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
  for (; start >= 0; start -= kChunkPixels) {
    const int32_t n = count - start < kChunkPixels ? count - start : kChunkPixels;
    uint16_t* work = b16 + static_cast<size_t>(workSpp) * start;
    stages[0]->Convert(in8 ? b8 + static_cast<size_t>(3) * start : b8, work, n);
    stages[1]->Convert(b8, work, n);
    stages[2]->Convert(out8 ? b8 + static_cast<size_t>(outSpp) * start : b8, work, n);
  }
}

int32_t CIccEngine::Convert2(void* source, void* destination, int32_t pixelCount) {
  const int32_t perPixel = WorkSamplesPerPixel(pixelFormat);
  if (perPixel == 0) return -1;
  // Decision: a negative count or a null buffer the format uses is refused
  // with -1 and nothing touched.
  if (pixelCount < 0 || source == nullptr) return -1;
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
      if (pixelCount > 0) RunStages(src8, workBuf.get(), pixelCount);
      return 1;
    case ICC_PIX_16_TO_8_3:
    case ICC_PIX_16_TO_8_4:
      if (destination == nullptr) return -1;
      RunStages(static_cast<uint8_t*>(destination), src16, pixelCount);
      return 1;
    default:  // ICC_PIX_16_TO_16_3, ICC_PIX_16_TO_16_4
      RunStages(nullptr, src16, pixelCount);
      return 1;
  }
}

int32_t CIccEngine::Convert(void* buf8, void* buf16, int32_t pixelCount) {
  // Decision: a negative count, or a null buffer that the chain reads or
  // writes, is refused with -1 and nothing touched.
  if (pixelCount < 0 || stages.size() != 3) return -1;
  auto* in = dynamic_cast<CIccEngineInputTable33*>(stages[0].get());
  CIccEngineOutputTable33* out = OutputStage();
  const bool uses8 =
      (in != nullptr && in->sampleDepth == 8) ||
      (out != nullptr && (out->outputMode == ICC_OUT_8_3 || out->outputMode == ICC_OUT_8_4));
  if (buf16 == nullptr || (uses8 && buf8 == nullptr)) return -1;
  RunStages(static_cast<uint8_t*>(buf8), static_cast<uint16_t*>(buf16), pixelCount);
  return 1;
}

int32_t CIccEngine::DeleteWorkingBuf() {
  workBuf.reset();
  workBufSamples = 0;
  return 1;
}
