// Helpers shared by the converter's suites.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "negative/CNegative.h"

namespace negative_test {

// A converter as the library constructs it (on the heap: it is large).
inline std::unique_ptr<CNegative> Fresh() { return std::make_unique<CNegative>(); }

// Input over a region of an 8- or 16-bit frame held as bytes.
inline int32_t InputFrame(CNegative& n, const std::vector<uint8_t>& frame, int32_t w, int32_t h,
                          int bits, int mode = 0, int32_t x = 0, int32_t y = 0, int32_t rw = -1,
                          int32_t rh = -1) {
  return n.Input(frame.data(), w, h, x, y, rw < 0 ? w : rw, rh < 0 ? h : rh, 3, bits, mode);
}

// An 8-bit frame whose every channel takes level `a` in the first `na`
// pixels and level `b` in the rest.
inline std::vector<uint8_t> TwoLevel8(int32_t w, int32_t h, int64_t na, uint8_t a, uint8_t b) {
  std::vector<uint8_t> f(static_cast<size_t>(w) * h * 3, b);
  for (int64_t i = 0; i < na; ++i) f[3 * i] = f[3 * i + 1] = f[3 * i + 2] = a;
  return f;
}

}  // namespace negative_test
