// First stage of every chain: the three input curves of a lookup-table tag,
// expanded once into 65536-entry tables so that a conversion is one table
// access per sample. CIccEngineInputTable33 writes three samples per pixel,
// CIccEngineInputTable34 four (the fourth 0) for chains with CMYK results.
#pragma once

#include <cstdint>

#include "icc/engine/CIccEngineBase.h"

class CLut16Type;
class CLut8Type;

class CIccEngineInputTable33 : public CIccEngineBase {
 public:
  static constexpr int32_t kCurveEntries = 4096;
  static constexpr int32_t kTableEntries = 65536;

  CIccEngineInputTable33() = default;
  ~CIccEngineInputTable33() override;

  // sampleDepth 16: Convert16(work, count), pixels unread. 8: three bytes per
  // pixel from pixels, three samples per pixel into work.
  void Convert(uint8_t* pixels, uint16_t* work, int32_t count) override;
  // c0, c1, c2 become the raw curves of channels 0..2 at those positions
  // (values outside 0..65535 are taken as the nearest end); c3 unused.
  void EvaluatePixel(int32_t& c0, int32_t& c1, int32_t& c2, int32_t& c3) override;
  // In place, three samples per pixel.
  virtual void Convert16(uint16_t* work, int32_t count);

  // Fills step, curves, tables and sampleDepth from the tag's input curves
  // for the source mode (ICC_SRC_*; other values build as ICC_SRC_DEVICE8).
  // 1, or 0 with nothing stored for a tag the stage has no room or meaning
  // for (input channels other than 3, more than 4096 entries, no tables).
  int32_t BuildFromLut16(const CLut16Type* tag, int32_t mode);
  // As BuildFromLut16 on the same table widened to 16 bits (256 entries per
  // curve, every value v taken as v * 257).
  int32_t BuildFromLut8(const CLut8Type* tag, int32_t mode);
  // 8-bit tables for Lab bytes: channel 0 unsigned, channels 1 and 2 signed
  // (two's complement) around 32768.
  void SignedByteTables();

  double step = 0.0;
  int32_t curves[3][kCurveEntries] = {};
  int32_t tables[3][kTableEntries] = {};
  int32_t sampleDepth = 16;
  // Raw entries per curve (n, or 4096 for the identity): the last one
  // EvaluatePixel may read.
  int32_t curveEntries = kCurveEntries;

 protected:
  int32_t BuildFromCurves(const uint16_t* inputTables, int32_t n, int32_t mode);
};

class CIccEngineInputTable34 : public CIccEngineInputTable33 {
 public:
  CIccEngineInputTable34() = default;
  ~CIccEngineInputTable34() override;

  // As the three-sample class, but work receives four samples per pixel.
  void Convert(uint8_t* pixels, uint16_t* work, int32_t count) override;
  // work holds count three-sample pixels on entry (room for four samples per
  // pixel) and count four-sample pixels on return.
  void Convert16(uint16_t* work, int32_t count) override;

  // Convert16 works through a call in blocks of this many pixels, so that
  // scratch stays at one block (48 KiB) however large the image.
  static constexpr int32_t kBlockPixels = 8192;

  uint16_t* scratch = nullptr;
  // Pixels scratch has room for: it grows when a call brings more, up to
  // kBlockPixels.
  int32_t scratchPixels = 0;
};
