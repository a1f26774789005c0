// Caller curves: an output stage built from three 8-bit tone curves in place
// of the last stage of a Lab-to-RGB chain (kinds 8 to 13).
#include <cstdint>
#include <memory>
#include <new>

#include "icc/engine/CIccEngine.h"
#include "icc/engine/CIccEngineBase.h"
#include "icc/engine/CIccEngineOutputTable.h"
#include "scancolor/scancolor.h"

int32_t CIccEngine::ReplaceOutputStage(const uint8_t* curve0, const uint8_t* curve1,
                                       const uint8_t* curve2, int32_t length) {
  bool bytes;
  switch (status) {
    case ICC_KIND_MRGB8_GAMMA:
    case ICC_KIND_MRGB8_LINEAR:
    case ICC_KIND_MRGB8_CURVES:
      bytes = true;
      break;
    case ICC_KIND_MRGB16_GAMMA:
    case ICC_KIND_MRGB16_LINEAR:
    case ICC_KIND_MRGB16_CURVES:
      bytes = false;
      break;
    default:
      return status = ICC_NONE;
  }
  // Decision: only a finished chain (three stages, the last an output stage)
  // has an output stage to replace; after a failed build the list can be
  // shorter, and the status then becomes 14 with the list left alone.
  if (stages.size() != 3 || OutputStage() == nullptr) return status = ICC_NONE;

  // The new stage is built completely before the old one goes, so that a
  // refusal (null curves, a length outside 2..4096, no memory) changes
  // nothing but the status.
  std::unique_ptr<CIccEngineOutputTable33> stage(new (std::nothrow) CIccEngineOutputTable33());
  if (!stage) return status = ICC_NONE;
  if (stage->BuildFromBytes(curve0, curve1, curve2, length) != 1) return status = ICC_NONE;
  if (bytes) {
    stage->outputMode = ICC_OUT_8_3;
    for (int32_t c = 0; c < 3; ++c) {
      for (int32_t& v : stage->tables[c]) v >>= 8;
    }
  }
  stages[2] = std::move(stage);
  return status = bytes ? ICC_KIND_MRGB8_CURVES : ICC_KIND_MRGB16_CURVES;
}
