// Middle stage of every chain: tetrahedral interpolation in the grid of a
// lookup-table tag. The grid is held as a fixed 33 x 33 x 33 node array and
// a sample's cell is found by a shift, which suits grids of 9, 17 and 33
// points; other grids are resampled to 33 points when the stage is built.
// CIccEngineColorTable33 has three outputs, CIccEngineColorTable34 four.
#pragma once

#include <cstdint>

#include "icc/engine/CIccEngineBase.h"

class CLut16Type;
class CLut8Type;

class CIccEngineColorTable33 : public CIccEngineBase {
 public:
  static constexpr int32_t kNodes = 33;
  // Strides of the node array, in values: first, second and third input.
  static constexpr int32_t kPlane = kNodes * kNodes * 4;
  static constexpr int32_t kRow = kNodes * 4;
  static constexpr int32_t kNode = 4;

  // The six tetrahedra of the rule as table rows, so that a fast form picks
  // one without a branch (random colours defeat branch prediction): the
  // node offsets of the path's two inner corners from the cell's first
  // node, and the order of the fractions (0 fx, 1 fy, 2 fz) as weights.
  struct TetraRow {
    int32_t a, b;
    int32_t w1, w2, w3;
  };
  static constexpr TetraRow kTetraRows[6] = {
      {kPlane, kPlane + kRow, 0, 1, 2},   // fx > fy, fx > fz, fy > fz
      {kPlane, kPlane + kNode, 0, 2, 1},  // fx > fy, fx > fz, fy <= fz
      {kNode, kPlane + kNode, 2, 0, 1},   // fx > fy, fx <= fz
      {kRow, kPlane + kRow, 1, 0, 2},     // fx <= fy, fy > fz, fx > fz
      {kRow, kRow + kNode, 1, 2, 0},      // fx <= fy, fy > fz, fx <= fz
      {kNode, kRow + kNode, 2, 1, 0},     // fx <= fy, fy <= fz
  };
  // Row of each outcome of the three strict comparisons, indexed by
  // 4 (fx > fy) + 2 (fx > fz) + (fy > fz); this reproduces the rule's order
  // of tests, ties included (outcomes 2 and 5 cannot happen).
  static constexpr int8_t kTetraRowOf[8] = {5, 4, 5, 3, 2, 2, 1, 0};
  static const TetraRow& RowFor(double fx, double fy, double fz) {
    return kTetraRows[kTetraRowOf[4 * (fx > fy) + 2 * (fx > fz) + (fy > fz)]];
  }

  // Grids of these sizes find a sample's cell by a shift (CellShiftFor);
  // others are resampled to 33 points.
  static constexpr bool ShiftableGrid(int32_t g) { return g == 9 || g == 17 || g == 33; }
  static constexpr int32_t CellShiftFor(int32_t g) { return g == 9 ? 13 : (g == 17 ? 12 : 11); }

  CIccEngineColorTable33() = default;
  ~CIccEngineColorTable33() override;

  // In place on work, three samples per pixel; pixels unread.
  void Convert(uint8_t* pixels, uint16_t* work, int32_t count) override;
  // c0, c1, c2 (16-bit inputs; values outside 0..65535 are taken as the
  // nearest end) become output channels 0..2; c3 is left alone.
  void EvaluatePixel(int32_t& c0, int32_t& c1, int32_t& c2, int32_t& c3) override;

  // As BuildFromLut16 on the same table widened to 16 bits (every grid value
  // v taken as v * 257).
  virtual int32_t BuildFromLut8(const CLut8Type* tag);
  // Takes gridPoints, outputChannels and the grid from the tag and resamples
  // grids other than 9, 17 and 33 points. 1, or 0 with nothing stored for a
  // tag the stage has no room or meaning for (input channels other than 3,
  // fewer than 2 or more than 33 grid points, outputs other than 1 to 4).
  virtual int32_t BuildFromLut16(const CLut16Type* tag);

  // Replaces the grid by g^3 nodes of four values each (first index
  // slowest). 1, or 0 with nothing changed when nodes is null or g is not 9,
  // 17 or 33 (SetGrid does not resample).
  int32_t SetGrid(const int32_t* nodes, int32_t g);
  // Resamples a grid of gridPoints points (not 9, 17 or 33) to 33 points,
  // every output channel the stage has. 1, or 0 when no working memory.
  int32_t Resample();
  // EvaluatePixel of the grid being resampled, its cells found by division.
  // c0..c2 in, output channels 0..2 out; c3 becomes output channel 3 when
  // the stage has four outputs.
  void InterpolateResample(int32_t& c0, int32_t& c1, int32_t& c2, int32_t& c3) const;

  // Lightness, chroma and hue shift of every node, read and written as Lab.
  // Returns 1.
  int32_t AdjustColorTable(double dL, double dC, double dh);
  // Rewrites every node from Lab to linear RGB (8-bit values times 256).
  // Returns 11, the status of the linear 16-bit kind.
  int32_t LabToRgbColorTable();

  // The interpolation of EvaluatePixel written as plain double arithmetic,
  // the fractions divided per sample; the reference the fast form is proven
  // against. channels outputs (3 or 4) into out.
  void EvaluateReference(int32_t x, int32_t y, int32_t z, int32_t channels, int32_t* out) const;

  int32_t grid[kNodes][kNodes][kNodes][4] = {};
  int32_t* nodePositions = nullptr;
  double nodeStep = 0.0;
  int32_t cellShift = 11;
  double resampleStep = 0.0;
  int32_t gridPoints = 0;
  int32_t outputChannels = 0;

  // fractionTable[d] = d / nodeStep for every offset d a sample can have
  // from its cell's truncated node position (null before a shiftable grid
  // is set): the division the rule states, done once per build.
  const double* FractionTable() const { return fractionTable; }
  int32_t FractionEntries() const { return fractionEntries; }

 protected:
  template <typename T>
  int32_t BuildFromGrid(const T* values, int32_t g, int32_t o, int32_t scale);
  int32_t SetSpacing(int32_t g);
  // Converts count pixels whose input samples are channels apart in work;
  // writes the first `outputs` results of each pixel back.
  void ConvertPixels(uint16_t* work, int32_t count, int32_t stride, int32_t outputs) const;
  void Interpolate(int32_t x, int32_t y, int32_t z, int32_t channels, int32_t* out) const;

  double* fractionTable = nullptr;
  int32_t fractionEntries = 0;
};

class CIccEngineColorTable34 : public CIccEngineColorTable33 {
 public:
  CIccEngineColorTable34() = default;
  ~CIccEngineColorTable34() override;

  // work holds four samples per pixel: 0..2 are the input (3 is ignored),
  // all four are replaced by the outputs.
  void Convert(uint8_t* pixels, uint16_t* work, int32_t count) override;
  // As the three-output class; c3 becomes output channel 3.
  void EvaluatePixel(int32_t& c0, int32_t& c1, int32_t& c2, int32_t& c3) override;
};

// The colour stage's pass in AVX2 (CIccEngineKernelsAvx2.cpp), for
// processors that have it; as ConvertPixels.
void ColorPixelsAvx2(const CIccEngineColorTable33& s, uint16_t* work, int32_t count, int32_t stride,
                     int32_t outputs);
// The same in AVX-512 (CIccEngineKernelsAvx512.cpp) for four samples and
// four results a pixel, the shape where it is faster; false, with nothing
// done, for any other.
bool ColorPixelsAvx512(const CIccEngineColorTable33& s, uint16_t* work, int32_t count,
                       int32_t stride, int32_t outputs);
