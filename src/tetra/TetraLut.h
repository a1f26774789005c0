// The 33 x 33 x 33 RGB lookup table with tetrahedral interpolation and one
// output gamma curve, read from a .dat file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/Failure.h"
#include "tetra/TetraKernels.h"

class TetraLut {
 public:
  static constexpr int kNodes = 33;
  static constexpr int kGridBytes = kNodes * kNodes * kNodes * 3;  // 107811
  static constexpr int kHeaderBytes = 100;                         // skipped, never read

  TetraLut();
  ~TetraLut();

  // Reads the table named by fileName and builds outputTable; 1 when a table
  // file was read, else 0 (LastFailure says why). May throw std::bad_alloc
  // (the stream's buffer, the reason's text); the exports turn that into 0.
  int LoadTable();
  // The same from a .dat file's bytes held by the caller (`size` of them at
  // `data`; not kept): 1 when they hold the header and the whole grid, else
  // 0 with the table unchanged. fileName is neither read nor needed.
  int LoadTableFromBytes(const uint8_t* data, size_t size);

  // Converts byteCount / 3 packed pixels in place by channelOrder; trailing
  // bytes are left alone. Returns 1.
  int Match(unsigned char* pixels, uint32_t byteCount);

  // The interpolation as plain double arithmetic; the reference that Match's
  // integer form is proven against. Inputs 0 to 255 (others are clamped to
  // that range), results 0 to 255. Returns 1.
  int Interpolate(int c0, int c1, int c2, int* out0, int* out1, int* out2) const;

  // Rebuilds the packed tables that Match reads from grid and outputTable.
  // LoadTable calls it; code that writes grid or outputTable directly must
  // call it before Match.
  void Prepare();

  // Why the last LoadTable refused; empty after a success.
  const scancolor::Failure& LastFailure() const { return failure_; }

  const char* fileName = nullptr;  // the caller's text, never copied
  int32_t channelOrder = 0;
  uint16_t gamma = 0;
  uint8_t grid[kGridBytes] = {};
  int32_t outputTable[256] = {};
  uint8_t nodes[kNodes] = {};

 private:
  void BuildOutputTable();
  // The pixels the active wide form converted from the start (0 in the
  // plain form); the plain loop converts the rest.
  uint32_t MatchWide(bool forward, unsigned char* pixels, uint32_t count) const;
  void FillIdentityGrid();
  // Records the refusal; 0.
  int Refuse(scancolor::FailureCode code, std::string text);

  // Node n's three bytes in 16-bit lanes of one word, so that one multiply
  // weighs all three channels (a lane's weighted sum stays below 2048).
  uint64_t packed_[kNodes * kNodes * kNodes] = {};
  uint8_t output8_[256] = {};  // low bytes of outputTable
  // The same tables for the wide forms.
  tetra_kernels::NodeWord words_[kNodes * kNodes * kNodes] = {};
  tetra_kernels::ShiftedOutput shifted_ = {};
  scancolor::Failure failure_;
};
