#include "icc/engine/CIccEngineFusedChain.h"

#include <new>
#include <typeinfo>

#include "icc/engine/CIccEngineColorTable.h"
#include "icc/engine/CIccEngineInputTable.h"
#include "icc/engine/CIccEngineKernels.h"
#include "icc/engine/CIccEngineOutputTable.h"
#include "scancolor/scancolor.h"
#include "support/CpuFeatures.h"

namespace {

// Runs long enough that copying the output tables' low bytes (a quarter of
// a million of them) costs little beside the conversion, when they changed.
constexpr int32_t kOutBytesPixels = 1 << 16;

bool Overlap(const void* a, size_t aBytes, const void* b, size_t bBytes) {
  const auto pa = reinterpret_cast<uintptr_t>(a), pb = reinterpret_cast<uintptr_t>(b);
  return pa < pb + bBytes && pb < pa + aBytes;
}

// The chain's stages when they are exactly the classes whose conversions
// the pass reproduces, over a shiftable grid; else null.
struct ChainStages {
  const CIccEngineInputTable33* in = nullptr;
  const CIccEngineColorTable33* color = nullptr;
  const CIccEngineOutputTable33* out = nullptr;
  bool four = false;
  bool out8 = false;
};

ChainStages StagesOf(const CIccEngineFusedChain::Stages& stages) {
  ChainStages c;
  if (stages.size() != 3) return c;
  const CIccEngineBase& s0 = *stages[0];
  const CIccEngineBase& s1 = *stages[1];
  const CIccEngineBase& s2 = *stages[2];
  const bool four = typeid(s0) == typeid(CIccEngineInputTable34);
  if (!four && typeid(s0) != typeid(CIccEngineInputTable33)) return c;
  if (typeid(s1) != (four ? typeid(CIccEngineColorTable34) : typeid(CIccEngineColorTable33)))
    return c;
  if (typeid(s2) != typeid(CIccEngineOutputTable33)) return c;
  const auto& color = static_cast<const CIccEngineColorTable33&>(s1);
  const auto& out = static_cast<const CIccEngineOutputTable33&>(s2);
  const int32_t g = color.gridPoints;
  if (color.nodePositions == nullptr || color.FractionTable() == nullptr ||
      !CIccEngineColorTable33::ShiftableGrid(g) ||
      color.cellShift != CIccEngineColorTable33::CellShiftFor(g))
    return c;
  const int32_t mode = out.outputMode;
  const bool outFour = mode == ICC_OUT_16_4 || mode == ICC_OUT_8_4;
  if (mode < ICC_OUT_16_3 || mode > ICC_OUT_8_4 || outFour != four) return c;
  const auto& in = static_cast<const CIccEngineInputTable33&>(s0);
  // 16-bit sources read input tables of 65536 entries per channel at random,
  // which pushes the grid out of the cache: the stages' own passes, each
  // with one table, are faster there.
  if (in.sampleDepth == 16) return c;
  c.in = &in, c.color = &color, c.out = &out, c.four = four;
  c.out8 = mode == ICC_OUT_8_3 || mode == ICC_OUT_8_4;
  return c;
}

}  // namespace

bool CIccEngineFusedChain::Covers(const Stages& stages, const uint8_t* b8, const uint16_t* b16,
                                  int32_t count) {
  if (count <= 0 || b16 == nullptr || b8 == nullptr) return false;
  const ChainStages c = StagesOf(stages);
  if (c.in == nullptr) return false;
  const size_t samples = c.four ? 4 : 3;
  // Buffers that share memory would see the stages' order of writes.
  return !Overlap(b8, static_cast<size_t>(count) * samples, b16,
                  static_cast<size_t>(count) * samples * 2);
}

bool CIccEngineFusedChain::Prepare(const Stages& stages, int32_t count, FusedPlan& plan) {
  const ChainStages c = StagesOf(stages);
  const CIccEngineColorTable33& color = *c.color;
  plan.grid = &color.grid[0][0][0][0];
  for (int i = 0; i < 4; ++i) plan.out[i] = c.out->tables[i];
  plan.four = c.four;
  plan.out8 = c.out8;
  const double* fractions = color.FractionTable();
  const int32_t strides[3] = {CIccEngineColorTable33::kPlane, CIccEngineColorTable33::kRow,
                              CIccEngineColorTable33::kNode};
  for (int ch = 0; ch < 3; ++ch) {
    for (int32_t v = 0; v < 256; ++v) {
      // The input stage's sample, its cell by the colour stage's shift and
      // its fraction d / nodeStep.
      const uint16_t x = static_cast<uint16_t>(c.in->tables[ch][v]);
      const int32_t cell = x >> color.cellShift;
      const int32_t d = x - color.nodePositions[cell];
      if (d < 0 || d >= color.FractionEntries()) return false;
      plan.byteCell[ch][v] = cell * strides[ch];
      plan.byteFraction[ch][v] = fractions[d];
    }
  }
  PrepareOutBytes(stages, count, plan);
  return true;
}

void CIccEngineFusedChain::PrepareOutBytes(const Stages& stages, int32_t count, FusedPlan& plan) {
  plan.outBytes = nullptr;
  if (!plan.out8 || count < kOutBytesPixels) return;
  // Not an error boundary: without memory for the byte table the chain still
  // runs, reading the 16-bit output tables, with the same results.
  const auto& out = static_cast<const CIccEngineOutputTable33&>(*stages[2]);
  const int samples = plan.four ? 4 : 3;
  // Editions never repeat, also for a new stage where an old one was, so an
  // equal edition is the same tables unchanged since the copy.
  if (outBytesEdition_ != 0 && outBytesEdition_ == out.Edition() && outBytesSamples_ == samples) {
    plan.outBytes = outBytes_.data();
    return;
  }
  outBytesEdition_ = 0;
  try {
    if (outBytes_.size() != 4 * 65536) outBytes_.resize(4 * 65536);
  } catch (const std::bad_alloc&) {
    outBytes_.clear();
    return;
  }
  const uint64_t edition = out.Edition();
  for (int c = 0; c < samples; ++c) {
    for (int32_t v = 0; v < 65536; ++v)
      outBytes_[c * 65536 + v] = static_cast<uint8_t>(out.tables[c][v]);
  }
  outBytesEdition_ = edition;
  outBytesSamples_ = samples;
  plan.outBytes = outBytes_.data();
}

bool CIccEngineFusedChain::Run(const Stages& stages, uint8_t* b8, uint16_t* b16, int32_t count) {
  if (!Covers(stages, b8, b16, count)) return false;
  FusedPlan plan;
  if (!Prepare(stages, count, plan)) return false;
  switch (CpuFeatures::Active()) {
#if defined(SCANCOLOR_AVX512)
    case SimdForm::kAvx512:
      if (FusedPixelsAvx512(plan, b8, b16, count)) break;
      FusedPixelsAvx2(plan, b8, b16, count);
      break;
#endif
#if defined(SCANCOLOR_AVX2)
    case SimdForm::kAvx2:
      FusedPixelsAvx2(plan, b8, b16, count);
      break;
#endif
#if defined(SCANCOLOR_SSE2)
    case SimdForm::kSse2:
      FusedPixelsOf<tetra_blend::Sse2>(plan, b8, b16, count);
      break;
#endif
    default:
      FusedPixelsOf<tetra_blend::Plain>(plan, b8, b16, count);
      break;
  }
  return true;
}
