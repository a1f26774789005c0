#include "icc/engine/CIccEngineColorTable.h"

#include <cstring>
#include <memory>
#include <new>

#include "icc/engine/CIccEngineKernels.h"
#include "icc/engine/LabColor.h"
#include "icc/file/IccTags.h"
#include "support/CpuFeatures.h"

namespace {

constexpr int32_t kNodeValues = 33 * 33 * 33 * 4;

inline int32_t ClampSample(int32_t v) { return v < 0 ? 0 : (v > 65535 ? 65535 : v); }

// The tetrahedral rule on the eight corners of a cell: the strict
// comparisons decide which tetrahedron a tie (for example the diagonal
// fx = fy = fz) falls into, and the result is truncated, not rounded, as
// the tables made with this rule are.
inline void Tetrahedral(const int32_t* c000, const int32_t* c100, const int32_t* c010,
                        const int32_t* c001, const int32_t* c110, const int32_t* c101,
                        const int32_t* c011, const int32_t* c111, double fx, double fy, double fz,
                        int32_t channels, int32_t* out) {
  const int32_t* a;
  const int32_t* b;
  double w1, w2, w3;
  if (fx > fy) {
    if (fx > fz) {
      if (fy > fz) {
        a = c100, b = c110, w1 = fx, w2 = fy, w3 = fz;
      } else {
        a = c100, b = c101, w1 = fx, w2 = fz, w3 = fy;
      }
    } else {
      a = c001, b = c101, w1 = fz, w2 = fx, w3 = fy;
    }
  } else if (fy > fz) {
    if (fx > fz) {
      a = c010, b = c110, w1 = fy, w2 = fx, w3 = fz;
    } else {
      a = c010, b = c011, w1 = fy, w2 = fz, w3 = fx;
    }
  } else {
    a = c001, b = c011, w1 = fz, w2 = fy, w3 = fx;
  }
  for (int32_t o = 0; o < channels; ++o) {
    // Differences of doubles are the exact integer differences (any two
    // 32-bit values differ by less than 2^53) and cannot overflow.
    const double base = c000[o];
    const double r =
        base + (a[o] - base) * w1 + (double(b[o]) - a[o]) * w2 + (double(c111[o]) - b[o]) * w3;
    out[o] = static_cast<int32_t>(r);
  }
}

}  // namespace

CIccEngineColorTable33::~CIccEngineColorTable33() {
  delete[] nodePositions;
  delete[] fractionTable;
}

int32_t CIccEngineColorTable33::SetSpacing(int32_t g) {
  std::unique_ptr<int32_t[]> positions(new (std::nothrow) int32_t[g]);
  if (!positions) return 0;
  const double spacing = 65535.0 / (g - 1);
  for (int32_t i = 0; i < g; ++i) positions[i] = static_cast<int32_t>(i * spacing);
  const int32_t shift = CellShiftFor(g);

  // The fractions of the shifted cells, looked up instead of divided per
  // sample: entry d is d / nodeStep, the very division EvaluatePixel's rule
  // states, for every offset d a sample can have from its cell's node.
  std::unique_ptr<double[]> fractions;
  int32_t entries = 0;
  if (ShiftableGrid(g)) {
    int32_t maxOffset = 0;
    for (int32_t x = 0; x < 65536; ++x) {
      const int32_t d = x - positions[x >> shift];
      if (d > maxOffset) maxOffset = d;
    }
    entries = maxOffset + 1;
    fractions.reset(new (std::nothrow) double[entries]);
    if (!fractions) return 0;
    for (int32_t d = 0; d < entries; ++d) fractions[d] = d / spacing;
  }

  delete[] nodePositions;
  nodePositions = positions.release();
  delete[] fractionTable;
  fractionTable = fractions.release();
  fractionEntries = entries;
  gridPoints = g;
  nodeStep = spacing;
  cellShift = shift;
  return 1;
}

template <typename T>
int32_t CIccEngineColorTable33::BuildFromGrid(const T* values, int32_t g, int32_t o,
                                              int32_t scale) {
  if (!SetSpacing(g)) return 0;
  outputChannels = o;
  for (int32_t i = 0; i < g; ++i) {
    for (int32_t j = 0; j < g; ++j) {
      for (int32_t k = 0; k < g; ++k) {
        for (int32_t c = 0; c < o; ++c) grid[i][j][k][c] = *values++ * scale;
      }
    }
  }
  if (!ShiftableGrid(g)) return Resample();
  return 1;
}

int32_t CIccEngineColorTable33::BuildFromLut16(const CLut16Type* tag) {
  // Decision: grids the node array has no room or spacing for, more than
  // four outputs and tables not laid out for three inputs are refused (0),
  // so that the engine refuses the profile.
  if (tag == nullptr || tag->inputChannels != 3 || tag->grid == nullptr) return 0;
  if (tag->gridPoints < 2 || tag->gridPoints > kNodes) return 0;
  if (tag->outputChannels < 1 || tag->outputChannels > 4) return 0;
  return BuildFromGrid(tag->grid, tag->gridPoints, tag->outputChannels, 1);
}

int32_t CIccEngineColorTable33::BuildFromLut8(const CLut8Type* tag) {
  if (tag == nullptr || tag->inputChannels != 3 || tag->grid == nullptr) return 0;
  if (tag->gridPoints < 2 || tag->gridPoints > kNodes) return 0;
  if (tag->outputChannels < 1 || tag->outputChannels > 4) return 0;
  // x 257 puts the byte 255 on 65535, the 16-bit build's scale.
  return BuildFromGrid(tag->grid, tag->gridPoints, tag->outputChannels, 257);
}

int32_t CIccEngineColorTable33::SetGrid(const int32_t* nodes, int32_t g) {
  if (nodes == nullptr || !ShiftableGrid(g)) return 0;
  if (!SetSpacing(g)) return 0;
  for (int32_t i = 0; i < g; ++i) {
    for (int32_t j = 0; j < g; ++j) {
      for (int32_t k = 0; k < g; ++k) {
        std::memcpy(grid[i][j][k], nodes, 4 * sizeof(int32_t));
        nodes += 4;
      }
    }
  }
  return 1;
}

int32_t CIccEngineColorTable33::Resample() {
  const int32_t g = gridPoints;
  if (g < 2 || g > kNodes || nodePositions == nullptr) return 0;
  std::unique_ptr<int32_t[]> nodes(new (std::nothrow) int32_t[kNodeValues]);
  if (!nodes) return 0;
  resampleStep = 65535.0 / (g - 1);
  int32_t* out = nodes.get();
  for (int32_t i = 0; i < kNodes; ++i) {
    for (int32_t j = 0; j < kNodes; ++j) {
      for (int32_t k = 0; k < kNodes; ++k) {
        int32_t c0 = static_cast<int32_t>(i * 2047.96875);
        int32_t c1 = static_cast<int32_t>(j * 2047.96875);
        int32_t c2 = static_cast<int32_t>(k * 2047.96875);
        int32_t c3 = 0;
        InterpolateResample(c0, c1, c2, c3);
        // Every output channel is resampled: a four-output (CMYK) grid keeps
        // its black.
        out[0] = c0, out[1] = c1, out[2] = c2, out[3] = outputChannels == 4 ? c3 : 0;
        out += 4;
      }
    }
  }
  return SetGrid(nodes.get(), kNodes);
}

void CIccEngineColorTable33::InterpolateResample(int32_t& c0, int32_t& c1, int32_t& c2,
                                                 int32_t& c3) const {
  const int32_t g = gridPoints;
  if (nodePositions == nullptr || g < 2 || !(resampleStep > 0.0)) return;
  const int32_t v[3] = {ClampSample(c0), ClampSample(c1), ClampSample(c2)};
  int32_t cell[3];
  double f[3];
  for (int d = 0; d < 3; ++d) {
    int32_t i = static_cast<int32_t>(v[d] / resampleStep);
    if (i > g - 1) i = g - 1;
    cell[d] = i;
    f[d] = (v[d] - nodePositions[i]) / nodeStep;
  }
  const int32_t i0 = cell[0], j0 = cell[1], k0 = cell[2];
  // An input of 65535 can fall in the last node's own cell, whose neighbour
  // lies beyond the grid. Its weight is 0, or a hair above where the last
  // node position is 65534 (14 and 27 points), and then the neighbour's
  // value counts: it is taken as 0, the value a new stage holds there, not
  // read from the array, so that a rebuild over older nodes gives the same
  // grid.
  static const int32_t kBeyond[4] = {0, 0, 0, 0};
  auto node = [&](int32_t i, int32_t j, int32_t k) -> const int32_t* {
    return i < g && j < g && k < g ? grid[i][j][k] : kBeyond;
  };
  int32_t out[4] = {0, 0, 0, 0};
  const int32_t channels = outputChannels == 4 ? 4 : 3;
  Tetrahedral(node(i0, j0, k0), node(i0 + 1, j0, k0), node(i0, j0 + 1, k0), node(i0, j0, k0 + 1),
              node(i0 + 1, j0 + 1, k0), node(i0 + 1, j0, k0 + 1), node(i0, j0 + 1, k0 + 1),
              node(i0 + 1, j0 + 1, k0 + 1), f[0], f[1], f[2], channels, out);
  c0 = out[0], c1 = out[1], c2 = out[2];
  if (channels == 4) c3 = out[3];
}

void CIccEngineColorTable33::EvaluateReference(int32_t x, int32_t y, int32_t z, int32_t channels,
                                               int32_t* out) const {
  for (int32_t o = 0; o < channels; ++o) out[o] = 0;
  // An unbuilt stage (all-zero grid) maps every colour to 0.
  if (nodePositions == nullptr || !ShiftableGrid(gridPoints)) return;
  x = ClampSample(x), y = ClampSample(y), z = ClampSample(z);
  const int32_t i = x >> cellShift, j = y >> cellShift, k = z >> cellShift;
  const double fx = (x - nodePositions[i]) / nodeStep;
  const double fy = (y - nodePositions[j]) / nodeStep;
  const double fz = (z - nodePositions[k]) / nodeStep;
  Tetrahedral(grid[i][j][k], grid[i + 1][j][k], grid[i][j + 1][k], grid[i][j][k + 1],
              grid[i + 1][j + 1][k], grid[i + 1][j][k + 1], grid[i][j + 1][k + 1],
              grid[i + 1][j + 1][k + 1], fx, fy, fz, channels, out);
}

inline void CIccEngineColorTable33::Interpolate(int32_t x, int32_t y, int32_t z, int32_t channels,
                                                int32_t* out) const {
  // x, y, z are 0..65535: the shift keeps every cell at most g - 2, so all
  // corners lie inside the grid.
  const int32_t s = cellShift;
  const int32_t i = x >> s, j = y >> s, k = z >> s;
  const double f[3] = {fractionTable[x - nodePositions[i]], fractionTable[y - nodePositions[j]],
                       fractionTable[z - nodePositions[k]]};
  const TetraRow& row = RowFor(f[0], f[1], f[2]);
  const int32_t* c000 = &grid[0][0][0][0] + i * kPlane + j * kRow + k * kNode;
  // The same operations in the same order as Tetrahedral.
  int32_t r[4];
  tetra_blend::Plain::Blend(c000, c000 + row.a, c000 + row.b, c000 + kFar, f[row.w1], f[row.w2],
                            f[row.w3], r);
  for (int32_t o = 0; o < channels; ++o) out[o] = r[o];
}

void CIccEngineColorTable33::ConvertPixels(uint16_t* work, int32_t count, int32_t stride,
                                           int32_t outputs) const {
  if (work == nullptr || count <= 0) return;
  if (fractionTable == nullptr) {
    for (int32_t p = 0; p < count; ++p, work += stride) {
      for (int32_t o = 0; o < outputs; ++o) work[o] = 0;
    }
    return;
  }
  switch (CpuFeatures::Active()) {
#if defined(SCANCOLOR_AVX512)
    case SimdForm::kAvx512:
      if (ColorPixelsAvx512(*this, work, count, stride, outputs)) break;
      ColorPixelsAvx2(*this, work, count, stride, outputs);
      break;
#endif
#if defined(SCANCOLOR_AVX2)
    case SimdForm::kAvx2:
      ColorPixelsAvx2(*this, work, count, stride, outputs);
      break;
#endif
#if defined(SCANCOLOR_SSE2)
    case SimdForm::kSse2:
      ColorPixels<tetra_blend::Sse2>(*this, work, count, stride, outputs);
      break;
#endif
    default:
      ColorPixels<tetra_blend::Plain>(*this, work, count, stride, outputs);
      break;
  }
}

void CIccEngineColorTable33::Convert(uint8_t*, uint16_t* work, int32_t count) {
  ConvertPixels(work, count, 3, 3);
}

void CIccEngineColorTable33::EvaluatePixel(int32_t& c0, int32_t& c1, int32_t& c2, int32_t&) {
  int32_t out[3] = {0, 0, 0};
  if (fractionTable != nullptr)
    Interpolate(ClampSample(c0), ClampSample(c1), ClampSample(c2), 3, out);
  c0 = out[0], c1 = out[1], c2 = out[2];
}

CIccEngineColorTable34::~CIccEngineColorTable34() = default;

void CIccEngineColorTable34::Convert(uint8_t*, uint16_t* work, int32_t count) {
  ConvertPixels(work, count, 4, 4);
}

void CIccEngineColorTable34::EvaluatePixel(int32_t& c0, int32_t& c1, int32_t& c2, int32_t& c3) {
  int32_t out[4] = {0, 0, 0, 0};
  if (fractionTable != nullptr)
    Interpolate(ClampSample(c0), ClampSample(c1), ClampSample(c2), 4, out);
  c0 = out[0], c1 = out[1], c2 = out[2], c3 = out[3];
}

// ---- Lab operations on the grid ------------------------------------------------

int32_t CIccEngineColorTable33::AdjustColorTable(double dL, double dC, double dh) {
  LabColor lab;
  lab.Clear();
  const int32_t g = gridPoints < kNodes ? gridPoints : kNodes;
  for (int32_t i = 0; i < g; ++i) {
    for (int32_t j = 0; j < g; ++j) {
      for (int32_t k = 0; k < g; ++k) {
        int32_t* s = grid[i][j][k];
        lab.SetLab(DecodeL(s[0]), DecodeAB(s[1]), DecodeAB(s[2]));
        lab.AdjustLCh(dL, dC, dh);
        s[0] = EncodeL(lab.L);
        s[1] = EncodeAB(lab.a);
        s[2] = EncodeAB(lab.b);
      }
    }
  }
  return 1;
}

int32_t CIccEngineColorTable33::LabToRgbColorTable() {
  LabColor lab;
  lab.Clear();
  const int32_t g = gridPoints < kNodes ? gridPoints : kNodes;
  for (int32_t i = 0; i < g; ++i) {
    for (int32_t j = 0; j < g; ++j) {
      for (int32_t k = 0; k < g; ++k) {
        int32_t* s = grid[i][j][k];
        lab.SetLab(DecodeL(s[0]), DecodeAB(s[1]), DecodeAB(s[2]));
        s[0] = static_cast<int32_t>(lab.R) * 256;
        s[1] = static_cast<int32_t>(lab.G) * 256;
        s[2] = static_cast<int32_t>(lab.B) * 256;
      }
    }
  }
  return 11;
}
