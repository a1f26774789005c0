// The one-pass conversion of an 8-bit source through a chain of exactly the
// three stage classes (input tables, colour stage, output tables): the same
// work as the stages' own passes, pixel by pixel in one pass, writing every
// buffer the stages would write with the same values (the working samples
// hold the colour results for 8-bit results, the results for 16-bit ones).
// It reads the colour stage's own node array, fraction table, cell shift and
// tetrahedron rows. The stages are the reference; the tests compare the two
// on every 8-bit colour, in every instruction-set form.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "icc/engine/CIccEngineBase.h"

// What the pixel loop reads, gathered once per call.
struct FusedPlan {
  const int32_t* grid;
  const int32_t* out[4];
  // 8-bit results of long runs: the low bytes of the output tables, a
  // quarter of their size so that they stay in the cache beside the grid.
  const uint8_t* outBytes;
  // Per channel and source byte: the node offset of the sample's cell along
  // that axis, and its fraction.
  int32_t byteCell[3][256];
  double byteFraction[3][256];
  bool four;  // four working samples and results (CMYK)
  bool out8;  // 8-bit results
};

class CIccEngineFusedChain {
 public:
  using Stages = std::vector<std::unique_ptr<CIccEngineBase>>;

  // Converts count pixels as the stages would; false (nothing done) for a
  // chain or buffers it does not cover.
  bool Run(const Stages& stages, uint8_t* b8, uint16_t* b16, int32_t count);
  // Whether Run would convert these buffers through stages.
  static bool Covers(const Stages& stages, const uint8_t* b8, const uint16_t* b16, int32_t count);

 private:
  // Fills plan for the chain; false when the chain is not covered.
  bool Prepare(const Stages& stages, int32_t count, FusedPlan& plan);
  // Points plan.outBytes at the output tables' low bytes for a long run.
  void PrepareOutBytes(const Stages& stages, int32_t count, FusedPlan& plan);

  // The output tables' low bytes, made again only when the output stage's
  // edition or the channel count differs from what they were made from.
  std::vector<uint8_t> outBytes_;
  uint64_t outBytesEdition_ = 0;  // 0: none made
  int outBytesSamples_ = 0;
};

// The pixel loop in AVX2 (CIccEngineKernelsAvx2.cpp), for processors that
// have it.
void FusedPixelsAvx2(const FusedPlan& plan, uint8_t* b8, uint16_t* work, int32_t count);
// The same with two pixels an interpolation in AVX-512
// (CIccEngineKernelsAvx512.cpp), for four-sample chains; false (nothing
// done) for the others, which the AVX2 form converts.
bool FusedPixelsAvx512(const FusedPlan& plan, uint8_t* b8, uint16_t* work, int32_t count);
