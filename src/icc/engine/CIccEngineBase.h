// The interface every stage of an ICC transform chain shares. A conversion
// hands every stage of the chain the same three arguments, in chain order:
// the caller's 8-bit pixels (or null), the 16-bit working samples and the
// pixel count. All stage values lie on the 16-bit scale 0..65535.
#pragma once

#include <cstdint>

#include "icc/file/KS_CObject.h"

class CIccEngineBase : public KS_CObject {
 public:
  CIccEngineBase() = default;
  ~CIccEngineBase() override;
  CIccEngineBase(const CIccEngineBase&) = delete;
  CIccEngineBase& operator=(const CIccEngineBase&) = delete;

  // Kept for the slot order of the stage interface; nothing calls it.
  virtual void EmptyHook(int32_t, int32_t) {}

  // Converts count pixels; a count of 0 or below converts nothing.
  virtual void Convert(uint8_t* pixels, uint16_t* work, int32_t count) = 0;

  // Passes one colour through the stage, in place.
  virtual void EvaluatePixel(int32_t& c0, int32_t& c1, int32_t& c2, int32_t& c3) = 0;
};
