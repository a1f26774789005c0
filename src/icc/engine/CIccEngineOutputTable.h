// Last stage of every chain: the output curves of a lookup-table tag,
// expanded once into 65536-entry tables, delivered in one of four forms
// (outputMode, ICC_OUT_*): three or four channels, as 16-bit samples in the
// working buffer or as bytes in the caller's pixel buffer.
#pragma once

#include <atomic>
#include <cstdint>

#include "icc/engine/CIccEngineBase.h"

class CLut16Type;
class CLut8Type;

class CIccEngineOutputTable33 : public CIccEngineBase {
 public:
  static constexpr int32_t kCurveEntries = 4096;
  static constexpr int32_t kTableEntries = 65536;

  CIccEngineOutputTable33();
  ~CIccEngineOutputTable33() override;

  // By outputMode; any other value converts nothing.
  void Convert(uint8_t* pixels, uint16_t* work, int32_t count) override;
  // c0, c1, c2 become tables[0][c0], tables[1][c1], tables[2][c2] (values
  // outside 0..65535 are taken as the nearest end); c3 unused.
  void EvaluatePixel(int32_t& c0, int32_t& c1, int32_t& c2, int32_t& c3) override;

  // As BuildFromLut16 on the same table widened to 16 bits (256 entries per
  // curve, every value v taken as v * 257).
  virtual int32_t BuildFromLut8(const CLut8Type* tag);
  // Builds curves and tables from the tag's output curves; outputMode is not
  // changed. 1, or 0 with nothing stored for a tag the stage has no room for
  // (input channels other than 3, outputs other than 1 to 4, more than 4096
  // entries, no tables).
  virtual int32_t BuildFromLut16(const CLut16Type* tag);
  // Evaluates the raw curves of all four channels at the four values.
  virtual void EvaluateCurves(int32_t& c0, int32_t& c1, int32_t& c2, int32_t& c3);
  // In place: three samples per pixel when outputChannels is 3, else four.
  virtual void Convert16(uint16_t* work, int32_t count);

  // Channels 0..2 from three 8-bit curves of n entries (2 to 4096); channel
  // 3 becomes 0. 1, or 0 with nothing stored for null curves or another n.
  int32_t BuildFromBytes(const uint8_t* table0, const uint8_t* table1, const uint8_t* table2,
                         int32_t n);

  double step = 0.0;
  double stepDivisor = 0.0;
  int32_t outputChannels = 0;
  int32_t outputEntries = 0;
  int32_t outputMode = 0;  // ICC_OUT_16_3
  int32_t curves[4][kCurveEntries];
  int32_t tables[4][kTableEntries];

  // A number that no other state of any output stage has had, taken anew by
  // the constructor, by every build and by MarkChanged(): a copy made from
  // the tables (the fused chain's byte table) is made again only when the
  // edition it was made from is no longer the stage's.
  uint64_t Edition() const { return edition_.load(std::memory_order_relaxed); }
  // For writers of tables: the next copy is made from the tables again.
  void MarkChanged();

 private:
  std::atomic<uint64_t> edition_{0};
  int32_t BuildFromCurves(const uint16_t* outputTables, int32_t o, int32_t m);
};
