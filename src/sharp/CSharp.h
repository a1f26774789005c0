// A 3 x 3 integer convolution with a divisor on 8-bit RGB images, in place.
// The kernel and divisor come from the "Sharp" section of pexlor.ini in the
// Windows directory, read anew by every constructor.
//
// The window is NOT centred: output pixel (x, y) is computed from columns
// x, x + 1, x + 2 of source rows y - 2, y - 1, y (rows above the image are
// row 0). With the default kernel (S11 = 1, S = 1) every pixel (x, y)
// becomes source pixel (x + 1, y - 1), a shift of one pixel left and one row
// down that callers' images have always had; it is kept on purpose.
#pragma once

#include <cstdint>
#include <string>

class CSharp {
 public:
  // The divisor and the nine weights, as the settings file's keys name them.
  struct Kernel {
    int32_t S = 1;
    int32_t S00 = 0, S01 = 0, S02 = 0;
    int32_t S10 = 0, S11 = 1, S12 = 0;
    int32_t S20 = 0, S21 = 0, S22 = 0;
  };

  // Reads S, S00 .. S22 from the settings file (defaults: S11 = 1, S = 1,
  // all others 0).
  CSharp();
  // A given kernel, for callers that hold one (nothing is read).
  explicit CSharp(const Kernel& kernel);
  virtual ~CSharp();

  // The kernel of the [Sharp] section of the settings file at `path`, read
  // as the constructor reads the system's (missing keys: the defaults).
  static Kernel ReadKernel(const std::string& path);

  CSharp(const CSharp&) = delete;
  CSharp& operator=(const CSharp&) = delete;

  // Filters rows of 3 x width bytes in place; returns 0. Zero or negative
  // width or rows, or a null buffer: nothing is read or written. A line
  // buffer that cannot be allocated leaves the image unchanged.
  int Apply(unsigned char* pixels, int width, int rows);

  // The filter as plain arithmetic: 64-bit sums, the quotient in double
  // precision, clamped to 0..255 and truncated. Apply gives the same bytes.
  int ApplyReference(unsigned char* pixels, int width, int rows);

  // The quotient rule for one weighted sum, as ApplyReference has it.
  uint8_t Quotient(int64_t sum) const;

  int32_t width = 0;
  int32_t rows = 0;
  int32_t S = 1;
  int32_t S00 = 0, S01 = 0, S02 = 0;
  int32_t S10 = 0, S11 = 1, S12 = 0;
  int32_t S20 = 0, S21 = 0, S22 = 0;

 private:
  // Two line buffers (P_, Q_) or three (N_ too).
  bool AllocateLines(int width, int count);
  // The AVX2 form; false where it declines and the other forms run.
  bool ApplyAvx2(unsigned char* pixels, int width, int rows, const int32_t k[9], int64_t minSum,
                 int64_t maxSum);
  void FreeLines();
  // Copies one source row into a line buffer and fills the ten bytes after
  // it: two copies of the row's last pixel, then zeros.
  void LoadLine(uint8_t* line, const uint8_t* row) const;
  void Rotate();

  // The line buffers of 3 x width + 10 bytes: P the oldest source row, Q
  // the next, N the row being written (the AVX2 form reads that row from the
  // image and has no N).
  uint8_t* P_ = nullptr;
  uint8_t* Q_ = nullptr;
  uint8_t* N_ = nullptr;
  uint64_t rowBytes_ = 0;
};
