#include "sharp/CSharp.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "sharp/SharpKernels.h"
#include "support/CpuFeatures.h"

#if defined(SCANCOLOR_SSE2)
#include <emmintrin.h>
#endif

namespace {

// Two pixels are read past a row's end (columns width and width + 1).
constexpr uint64_t kLinePadding = 10;

using sharp_kernels::Tap;

// The SSE2 sums of one row (see SharpKernels.h), also where AVX2 declines;
// 0 in the plain form, which leaves every sample to the caller's loop.
size_t SumBlocks(const uint8_t* const lines[3], const Tap* taps, int tapCount, size_t n,
                 uint8_t* out, int16_t* sums) {
#if defined(SCANCOLOR_SSE2)
  if (CpuFeatures::Active() != SimdForm::kPlain)
    return sharp_kernels::SumBlocksSse2(lines, taps, tapCount, n, out, sums);
#endif
  (void)lines, (void)taps, (void)tapCount, (void)n, (void)out, (void)sums;
  return 0;
}

// The kernel's non-zero coefficients, row by row.
int CollectTaps(const int32_t k[9], Tap* taps) {
  int count = 0;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if (k[3 * r + c] != 0) taps[count++] = {r, 3 * c, static_cast<int16_t>(k[3 * r + c])};
  return count;
}

int32_t SumAt(const uint8_t* const lines[3], const Tap* taps, int tapCount, size_t i) {
  int32_t sum = 0;
  for (int t = 0; t < tapCount; ++t) sum += taps[t].coef * lines[taps[t].line][taps[t].offset + i];
  return sum;
}

// The quotient rule: sum / divisor in double precision, clamped to 0..255,
// truncated toward zero.
inline uint8_t QuotientOf(int64_t sum, int32_t divisor) {
  // A divisor of 0 gives what the double division would: +inf (255) for a
  // positive sum, -inf or NaN (0) otherwise; said outright rather than
  // relying on division by zero.
  if (divisor == 0) return sum > 0 ? 255 : 0;
  // |sum| < 2^53, so the conversion is exact and the one rounding is the
  // division's.
  double v = static_cast<double>(sum) / static_cast<double>(divisor);
  if (v > 255.0) v = 255.0;
  if (v < 0.0 || std::isnan(v)) v = 0.0;
  return static_cast<uint8_t>(static_cast<int>(v));
}

}  // namespace

CSharp::CSharp() : CSharp(ReadKernel(scancolor::platform::SettingsFilePath())) {
  // The settings are read on every construction, so a changed file takes
  // effect with the next call.
}

CSharp::CSharp(const Kernel& k)
    : S(k.S),
      S00(k.S00),
      S01(k.S01),
      S02(k.S02),
      S10(k.S10),
      S11(k.S11),
      S12(k.S12),
      S20(k.S20),
      S21(k.S21),
      S22(k.S22) {}

CSharp::Kernel CSharp::ReadKernel(const std::string& path) {
  namespace platform = scancolor::platform;
  Kernel k;
  k.S = platform::ReadProfileInt("Sharp", "S", 1, path);
  k.S00 = platform::ReadProfileInt("Sharp", "S00", 0, path);
  k.S01 = platform::ReadProfileInt("Sharp", "S01", 0, path);
  k.S02 = platform::ReadProfileInt("Sharp", "S02", 0, path);
  k.S10 = platform::ReadProfileInt("Sharp", "S10", 0, path);
  k.S11 = platform::ReadProfileInt("Sharp", "S11", 1, path);
  k.S12 = platform::ReadProfileInt("Sharp", "S12", 0, path);
  k.S20 = platform::ReadProfileInt("Sharp", "S20", 0, path);
  k.S21 = platform::ReadProfileInt("Sharp", "S21", 0, path);
  k.S22 = platform::ReadProfileInt("Sharp", "S22", 0, path);
  return k;
}

CSharp::~CSharp() { FreeLines(); }

uint8_t CSharp::Quotient(int64_t sum) const { return QuotientOf(sum, S); }

bool CSharp::AllocateLines(int w, int count) {
  FreeLines();
  rowBytes_ = 3 * static_cast<uint64_t>(w);
  const uint64_t lineBytes = rowBytes_ + kLinePadding;
  if (lineBytes > SIZE_MAX) return false;
  P_ = new (std::nothrow) uint8_t[static_cast<size_t>(lineBytes)];
  Q_ = new (std::nothrow) uint8_t[static_cast<size_t>(lineBytes)];
  if (count > 2) N_ = new (std::nothrow) uint8_t[static_cast<size_t>(lineBytes)];
  if (P_ == nullptr || Q_ == nullptr || (count > 2 && N_ == nullptr)) {
    FreeLines();
    return false;
  }
  return true;
}

void CSharp::FreeLines() {
  delete[] P_;
  delete[] Q_;
  delete[] N_;
  P_ = Q_ = N_ = nullptr;
}

// Decision: the two columns past the row's end are copies of its last
// pixel, so the last two output pixels of a row are defined and repeatable
// (width 1 included); the four bytes after them are never read and zeroed.
void CSharp::LoadLine(uint8_t* line, const uint8_t* row) const {
  const size_t n = static_cast<size_t>(rowBytes_);
  std::memcpy(line, row, n);
  for (size_t k = 0; k < 6; ++k) line[n + k] = row[n - 3 + k % 3];
  std::memset(line + n + 6, 0, static_cast<size_t>(kLinePadding) - 6);
}

void CSharp::Rotate() {
  uint8_t* oldP = P_;
  P_ = Q_;
  Q_ = N_;
  N_ = oldP;
}

int CSharp::ApplyReference(unsigned char* pixels, int w, int h) {
  if (pixels == nullptr || w <= 0 || h <= 0) return 0;
  width = w;
  rows = h;
  // Row offsets in 64 bits; a buffer this size cannot exist where size_t is
  // smaller.
  if (3 * static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > SIZE_MAX) return 0;
  if (!AllocateLines(w, 3)) return 0;
  const size_t n = static_cast<size_t>(rowBytes_);
  LoadLine(P_, pixels);
  LoadLine(Q_, pixels);
  // The coefficients in locals: the byte stores below could otherwise alias
  // them and force a reload for every sample.
  const int64_t k00 = S00, k01 = S01, k02 = S02, k10 = S10, k11 = S11, k12 = S12, k20 = S20,
                k21 = S21, k22 = S22;
  const int32_t divisor = S;
  for (int y = 0; y < h; ++y) {
    uint8_t* row = pixels + static_cast<size_t>(y) * n;
    LoadLine(N_, row);
    const uint8_t* p = P_;
    const uint8_t* q = Q_;
    const uint8_t* nl = N_;
    for (size_t i = 0; i < n; ++i) {
      // Decision: products and sums in 64 bits. 32 bits overflow for
      // coefficients above about 10^6; wherever they do not, the sum is the
      // same.
      int64_t sum = k00 * p[i] + k01 * p[i + 3] + k02 * p[i + 6] + k10 * q[i] + k11 * q[i + 3] +
                    k12 * q[i + 6] + k20 * nl[i] + k21 * nl[i + 3] + k22 * nl[i + 6];
      row[i] = QuotientOf(sum, divisor);
    }
    Rotate();
  }
  FreeLines();
  return 0;
}

int CSharp::Apply(unsigned char* pixels, int w, int h) {
  if (pixels == nullptr || w <= 0 || h <= 0) return 0;
  const int32_t k[9] = {S00, S01, S02, S10, S11, S12, S20, S21, S22};
  int64_t positive = 0, negative = 0;
  for (int32_t c : k) (c > 0 ? positive : negative) += c;
  // Every sum lies in [255 * negative, 255 * positive]. When that range
  // fits 16 bits the sums are exact in 16-bit lanes; otherwise the plain
  // form does the work.
  const int64_t minSum = 255 * negative, maxSum = 255 * positive;
  if (minSum < -32768 || maxSum > 32767) return ApplyReference(pixels, w, h);
  if (3 * static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > SIZE_MAX) return 0;

#if defined(SCANCOLOR_AVX2)
  if (CpuFeatures::AtLeast(SimdForm::kAvx2) && ApplyAvx2(pixels, w, h, k, minSum, maxSum)) return 0;
#endif
  Tap taps[9];
  const int tapCount = CollectTaps(k, taps);

  // Divisor 1: the quotient is the sum, clamped. Any other divisor: the
  // quotient of every possible sum, computed once by Quotient itself, so
  // the table is the reference rule by construction.
  const bool unitDivisor = S == 1;
  std::unique_ptr<uint8_t[]> table;
  std::unique_ptr<int16_t[]> sums;
  if (!unitDivisor) {
    table.reset(new (std::nothrow) uint8_t[static_cast<size_t>(maxSum - minSum + 1)]);
    sums.reset(new (std::nothrow) int16_t[3 * static_cast<size_t>(w)]);
    if (!table || !sums) return ApplyReference(pixels, w, h);
    for (int64_t s = minSum; s <= maxSum; ++s) table[static_cast<size_t>(s - minSum)] = Quotient(s);
  }

  width = w;
  rows = h;
  if (!AllocateLines(w, 3)) return 0;
  const size_t n = static_cast<size_t>(rowBytes_);
  LoadLine(P_, pixels);
  LoadLine(Q_, pixels);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = pixels + static_cast<size_t>(y) * n;
    LoadLine(N_, row);
    const uint8_t* const lines[3] = {P_, Q_, N_};
    if (unitDivisor) {
      size_t i = SumBlocks(lines, taps, tapCount, n, row, nullptr);
      for (; i < n; ++i) {
        int32_t s = SumAt(lines, taps, tapCount, i);
        row[i] = static_cast<uint8_t>(s < 0 ? 0 : s > 255 ? 255 : s);
      }
    } else {
      size_t i = SumBlocks(lines, taps, tapCount, n, nullptr, sums.get());
      for (; i < n; ++i) sums[i] = static_cast<int16_t>(SumAt(lines, taps, tapCount, i));
      for (i = 0; i < n; ++i) row[i] = table[static_cast<size_t>(sums[i] - minSum)];
    }
    Rotate();
  }
  FreeLines();
  return 0;
}

#if defined(SCANCOLOR_AVX2)
// Rows straight from the image, two line buffers (the rows above) and no
// copies: the row filter keeps each source row in the oldest buffer as it
// writes the row over. Declines (false) where the multiply-shift quotient is
// not the reference quotient for every sum the kernel can produce, or the
// weights do not pair; the caller's forms do those.
bool CSharp::ApplyAvx2(unsigned char* pixels, int w, int h, const int32_t k[9], int64_t minSum,
                       int64_t maxSum) {
  const sharp_kernels::QuotientPlan plan = sharp_kernels::PlanFor(S);
  // The clamp (divisor 1 or -1) and the sign (divisor 0) are the quotient
  // rule outright, for every sum (SharpQuotientPlan tests them); a
  // multiply-shift is checked here for every sum this kernel can produce,
  // at the cost the quotient table had.
  if (plan.kind == sharp_kernels::QuotientPlan::kMultiply) {
    for (int64_t s = minSum; s <= maxSum; ++s)
      if (sharp_kernels::Evaluate(plan, static_cast<int32_t>(s)) != Quotient(s)) return false;
  }
  Tap taps[9];
  sharp_kernels::PairedKernel kernel;
  if (!sharp_kernels::PairTaps(taps, CollectTaps(k, taps), plan.negate, &kernel)) return false;

  width = w;
  rows = h;
  if (!AllocateLines(w, 2)) return true;
  const size_t n = static_cast<size_t>(rowBytes_);
  LoadLine(P_, pixels);
  LoadLine(Q_, pixels);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = pixels + static_cast<size_t>(y) * n;
    sharp_kernels::FilterRowAvx2(P_, Q_, row, y + 1 < h ? row + n : row, n, kernel, plan);
    // P_ now holds the source row just filtered.
    std::swap(P_, Q_);
  }
  FreeLines();
  return true;
}
#endif

namespace sharp_kernels {

QuotientPlan PlanFor(int32_t divisor) {
  QuotientPlan plan;
  plan.negate = divisor < 0;
  const int64_t d = divisor < 0 ? -int64_t{divisor} : divisor;
  if (d == 0) {
    plan.kind = QuotientPlan::kSign;
  } else if (d > 1) {
    plan.kind = QuotientPlan::kMultiply;
    // Every sum is below 2^15; with l = ceil(log2 d) and m = ceil(2^(15+l) / d),
    // m d - 2^(15+l) < d <= 2^l, so floor(v m / 2^(15+l)) = floor(v / d) for
    // every v < 2^15, and m < 2^16 fits a lane. Divisors past 2^16 - 1 give
    // 0 for every sum: multiplier 0.
    if (d <= 65535) {
      int l = 0;
      while ((int64_t{1} << l) < d) ++l;
      const int64_t total = 15 + l;
      plan.multiplier = static_cast<uint16_t>(((int64_t{1} << total) + d - 1) / d);
      plan.shift = static_cast<int>(total - 16);
    }
  }
  return plan;
}

uint8_t Evaluate(const QuotientPlan& plan, int32_t sum) {
  const int32_t v = plan.negate ? -sum : sum;
  switch (plan.kind) {
    case QuotientPlan::kSign:
      return v > 0 ? 255 : 0;
    case QuotientPlan::kMultiply: {
      const uint32_t q =
          ((static_cast<uint32_t>(v < 0 ? 0 : v) * plan.multiplier) >> 16) >> plan.shift;
      return static_cast<uint8_t>(q > 255 ? 255 : q);
    }
    default:
      return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  }
}

bool PairTaps(const Tap* taps, int tapCount, bool negate, PairedKernel* kernel) {
  Tap split[10];
  int count = 0;
  for (int t = 0; t < tapCount; ++t) {
    Tap tap = taps[t];
    if (negate) tap.coef = static_cast<int16_t>(-tap.coef);
    if (tap.coef < -128 || tap.coef > 128) return false;
    const bool halve = tap.coef == 128;
    if (halve) tap.coef = 64;
    if (count + (halve ? 2 : 1) > 10) return false;
    split[count++] = tap;
    if (halve) split[count++] = tap;
  }
  kernel->tapCount = count;
  kernel->pairCount = (count + 1) / 2;
  for (int k = 0; k < kernel->pairCount; ++k)
    for (int j = 0; j < 2; ++j) {
      // An odd tap out pairs with itself at weight 0: a harmless read.
      const Tap& tap = 2 * k + j < count ? split[2 * k + j] : split[2 * k];
      kernel->line[k][j] = tap.line;
      kernel->offset[k][j] = tap.offset;
      kernel->coef[k][j] = static_cast<int8_t>(2 * k + j < count ? tap.coef : 0);
    }
  return true;
}

}  // namespace sharp_kernels

#if defined(SCANCOLOR_SSE2)
namespace sharp_kernels {

size_t SumBlocksSse2(const uint8_t* const lines[3], const Tap* taps, int tapCount, size_t n,
                     uint8_t* out, int16_t* sums) {
  const __m128i zero = _mm_setzero_si128();
  __m128i coef[9];
  const uint8_t* src[9];
  for (int t = 0; t < tapCount; ++t) {
    coef[t] = _mm_set1_epi16(taps[t].coef);
    src[t] = lines[taps[t].line] + taps[t].offset;
  }
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i lo = zero, hi = zero;
    for (int t = 0; t < tapCount; ++t) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src[t] + i));
      lo = _mm_add_epi16(lo, _mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), coef[t]));
      hi = _mm_add_epi16(hi, _mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), coef[t]));
    }
    if (out != nullptr) {
      // Unsigned saturation is exactly the clamp to 0..255.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + i), lo);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + i + 8), hi);
    }
  }
  return i;
}

}  // namespace sharp_kernels
#endif
