#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "fixtures/simd_forms.h"
#include "scancolor/scancolor.h"
#include "settings_file.h"
#include "sharp/CSharp.h"
#include "sharp/SharpKernels.h"

namespace {

struct Kernel {
  int64_t k[9];  // S00 S01 S02 S10 S11 S12 S20 S21 S22
  int64_t s;
};

const Kernel kIdentity = {{0, 0, 0, 0, 1, 0, 0, 0, 0}, 1};

std::string SettingsText(const Kernel& kernel) {
  static const char* const names[9] = {"S00", "S01", "S02", "S10", "S11",
                                       "S12", "S20", "S21", "S22"};
  std::string text = "; written by the test\n[Sharp]\nS=" + std::to_string(kernel.s) + "\n";
  for (int i = 0; i < 9; ++i)
    text += std::string(names[i]) + "=" + std::to_string(kernel.k[i]) + "\n";
  return text;
}

std::vector<uint8_t> RandomImage(int width, int rows, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> image(static_cast<size_t>(3) * width * rows);
  for (uint8_t& b : image) b = static_cast<uint8_t>(rng());
  return image;
}

// The filter as the test understands it, written independently: output
// (x, y) weighs columns x..x+2 of rows y-2..y, a row above the image being
// row 0 and a column past the end being the row's last pixel; the quotient
// truncated toward zero by integer division and clamped to 0..255 (for
// |S| < 2^45 the same as truncating the double quotient), a divisor of 0
// giving 255 for a positive sum and 0 otherwise.
std::vector<uint8_t> Model(const std::vector<uint8_t>& src, int width, int rows,
                           const Kernel& kernel) {
  std::vector<uint8_t> out(src.size());
  auto at = [&](int x, int y, int c) {
    if (y < 0) y = 0;
    if (x > width - 1) x = width - 1;
    return int64_t{src[(static_cast<size_t>(y) * width + x) * 3 + c]};
  };
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) {
        int64_t sum = 0;
        for (int r = 0; r < 3; ++r)
          for (int k = 0; k < 3; ++k) sum += kernel.k[3 * r + k] * at(x + k, y - 2 + r, c);
        int64_t q;
        if (kernel.s == 0)
          q = sum > 0 ? 255 : 0;
        else if ((sum > 0) != (kernel.s > 0) || sum == 0)
          q = 0;
        else
          q = (sum < 0 ? -sum : sum) / (kernel.s < 0 ? -kernel.s : kernel.s);
        out[(static_cast<size_t>(y) * width + x) * 3 + c] = static_cast<uint8_t>(q > 255 ? 255 : q);
      }
  return out;
}

class SharpTest : public testing::Test {
 protected:
  void UseKernel(const Kernel& kernel) { ASSERT_TRUE(settings_.Write(SettingsText(kernel))); }
  SettingsFile settings_;
};

TEST_F(SharpTest, DefaultKernelShiftsOneLeftAndOneDown) {
  const int width = 7, rows = 5;
  const std::vector<uint8_t> src = RandomImage(width, rows, 1);
  struct Setup {
    const char* what;
    bool writeFile;
    const char* text;
  } setups[] = {{"no settings file", false, ""},
                {"no Sharp section", true, "[Other]\nS11=5\n"},
                {"the default kernel written out", true, "[Sharp]\nS=1\nS11=1\n"}};
  for (const Setup& s : setups) {
    SCOPED_TRACE(s.what);
    settings_.Remove();
    if (s.writeFile) {
      ASSERT_TRUE(settings_.Write(s.text));
    }
    std::vector<uint8_t> img = src;
    EXPECT_EQ(KS_Sharp(img.data(), width, rows), 0);
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < width; ++x)
        for (int c = 0; c < 3; ++c) {
          int sx = x + 1 < width ? x + 1 : width - 1;  // past the end: the last pixel
          int sy = y > 0 ? y - 1 : 0;
          ASSERT_EQ(img[(y * width + x) * 3 + c], src[(sy * width + sx) * 3 + c])
              << "x " << x << " y " << y << " c " << c;
        }
  }
}

TEST_F(SharpTest, KernelsAgreeWithModel) {
  struct Case {
    const char* what;
    Kernel kernel;
  } cases[] = {
      {"identity", kIdentity},
      {"doubled middle, clamped at 255", {{0, 0, 0, 0, 2, 0, 0, 0, 0}, 1}},
      {"negative sums give 0", {{0, 0, 0, 0, -1, 0, 0, 0, 0}, 1}},
      {"Laplacian sharpening", {{0, -1, 0, -1, 5, -1, 0, -1, 0}, 1}},
      {"box blur, divisor 9", {{1, 1, 1, 1, 1, 1, 1, 1, 1}, 9}},
      {"divisor 4 truncates", {{0, 0, 0, 1, 1, 1, 0, 0, 0}, 4}},
      {"negative divisor", {{0, 1, 0, 1, -6, 1, 0, 1, 0}, -2}},
      {"divisor 0", {{0, -1, 0, -1, 4, -1, 0, -1, 0}, 0}},
      {"all zero", {{0, 0, 0, 0, 0, 0, 0, 0, 0}, 1}},
      {"oldest row only", {{1, 0, 2, 0, 0, 0, 0, 0, 0}, 3}},
      {"largest 16-bit range", {{128, 0, 0, 0, 0, 0, 0, 0, -128}, 1}},
      {"just past it", {{128, 0, 0, 0, 1, 0, 0, 0, -128}, 5}},
  };
  for (const Case& c : cases) {
    for (int width : {1, 2, 5, 16, 21}) {
      for (int rows : {1, 2, 4}) {
        SCOPED_TRACE(testing::Message() << c.what << ", " << width << " x " << rows);
        UseKernel(c.kernel);
        std::vector<uint8_t> img = RandomImage(width, rows, width * 31 + rows);
        std::vector<uint8_t> want = Model(img, width, rows, c.kernel);
        EXPECT_EQ(KS_Sharp(img.data(), width, rows), 0);
        EXPECT_EQ(img, want);
      }
    }
  }
}

// S = 4 and a sum of 511 (255 + 255 + 1) give 127: truncated, not rounded.
TEST_F(SharpTest, DivisorFourTruncates) {
  UseKernel({{0, 0, 0, 1, 1, 1, 0, 0, 0}, 4});
  // One row of four pixels, all three samples alike.
  std::vector<uint8_t> img = {255, 255, 255, 255, 255, 255, 1, 1, 1, 0, 0, 0};
  EXPECT_EQ(KS_Sharp(img.data(), 4, 1), 0);
  // Pixel 0: 255 + 255 + 1 = 511; pixel 1: 255 + 1 + 0 = 256; pixel 2:
  // 1 + 0 + 0 (the last pixel repeated past the end) = 1; pixel 3: 0.
  EXPECT_EQ(img, (std::vector<uint8_t>{127, 127, 127, 64, 64, 64, 0, 0, 0, 0, 0, 0}));
}

TEST_F(SharpTest, DivisorZero) {
  UseKernel({{0, 0, 0, 0, 1, -1, 0, 0, 0}, 0});
  std::vector<uint8_t> img = {10, 20, 30, 20, 20, 20, 30, 20, 10};
  EXPECT_EQ(KS_Sharp(img.data(), 3, 1), 0);
  // Sums: pixel 0: 20-30, 20-20, 20-10; pixel 1: 30-30, 20-20, 10-10 (the
  // last pixel repeated); pixel 2: 0 everywhere.
  EXPECT_EQ(img, (std::vector<uint8_t>{0, 0, 255, 0, 0, 0, 0, 0, 0}));
}

// The last two columns read the row's last pixel twice over.
TEST_F(SharpTest, ColumnsPastTheEnd) {
  for (int width : {1, 2, 3, 6}) {
    SCOPED_TRACE(width);
    UseKernel({{0, 0, 1, 0, 0, 0, 0, 0, 0}, 1});  // S02: column x + 2 of row y - 2
    const int rows = 4;
    const std::vector<uint8_t> src = RandomImage(width, rows, width);
    std::vector<uint8_t> img = src;
    KS_Sharp(img.data(), width, rows);
    for (int y = 0; y < rows; ++y) {
      int sy = y >= 2 ? y - 2 : 0;
      for (int x = width - 2 < 0 ? 0 : width - 2; x < width; ++x)
        for (int c = 0; c < 3; ++c)
          EXPECT_EQ(img[(y * width + x) * 3 + c], src[(sy * width + width - 1) * 3 + c])
              << "x " << x << " y " << y;
    }
    // Repeatable: the same input gives the same bytes.
    std::vector<uint8_t> again = src;
    KS_Sharp(again.data(), width, rows);
    EXPECT_EQ(again, img);
  }
}

// Products and sums that overflow 32 bits: in 64 bits the sum of
// 2e9 x (a - b) divided by 2e9 is a - b (the sanitizer run checks that no
// signed overflow happens).
TEST_F(SharpTest, LargeCoefficients) {
  struct Case {
    const char* what;
    Kernel kernel;
  } cases[] = {
      {"difference of neighbours", {{0, 0, 0, 0, 2000000000, -2000000000, 0, 0, 0}, 2000000000}},
      {"all at the 32-bit maximum",
       {{2147483647, 2147483647, 2147483647, 2147483647, 2147483647, 2147483647, 2147483647,
         2147483647, 2147483647},
        2147483647}},
      {"all at the 32-bit minimum",
       {{-2147483647 - 1, -2147483647 - 1, -2147483647 - 1, -2147483647 - 1, -2147483647 - 1,
         -2147483647 - 1, -2147483647 - 1, -2147483647 - 1, -2147483647 - 1},
        -2147483647 - 1}},
      {"bright stays bright", {{0, 0, 0, 0, 1000000000, 0, 0, 0, 0}, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseKernel(c.kernel);
    std::vector<uint8_t> img = RandomImage(9, 3, 5);
    std::vector<uint8_t> want = Model(img, 9, 3, c.kernel);
    KS_Sharp(img.data(), 9, 3);
    EXPECT_EQ(img, want);
  }
}

TEST_F(SharpTest, NothingToDo) {
  UseKernel({{0, -1, 0, -1, 5, -1, 0, -1, 0}, 1});
  EXPECT_EQ(KS_Sharp(nullptr, 0, 0), 0);
  EXPECT_EQ(KS_Sharp(nullptr, 4, 4), 0);
  EXPECT_EQ(KS_Sharp(nullptr, 4, 0), 0);
  const std::vector<uint8_t> src = RandomImage(4, 2, 9);
  struct Case {
    int width, rows;
  } cases[] = {{0, 2}, {-1, 2}, {4, 0}, {4, -3}, {-4, -2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.rows);
    std::vector<uint8_t> img = src;
    EXPECT_EQ(KS_Sharp(img.data(), c.width, c.rows), 0);
    EXPECT_EQ(img, src);
  }
}

TEST_F(SharpTest, SettingsAreReadOnEveryCall) {
  std::vector<uint8_t> img(3 * 4 * 2, 100);
  UseKernel({{0, 0, 0, 0, 2, 0, 0, 0, 0}, 1});
  KS_Sharp(img.data(), 4, 2);
  EXPECT_EQ(img[0], 200);
  UseKernel({{0, 0, 0, 0, 1, 0, 0, 0, 0}, 2});
  KS_Sharp(img.data(), 4, 2);
  EXPECT_EQ(img[0], 100);
}

// The fast form against the plain one on the same settings, in every
// instruction-set form, over widths that leave every tail length of the
// 16- and 32-sample blocks.
class SharpForms : public SharpTest, public testing::WithParamInterface<SimdForm> {
 private:
  fixtures::ScopedSimdForm form_{GetParam()};
};

TEST_P(SharpForms, FastFormEqualsReference) {
  ASSERT_EQ(CpuFeatures::Active(), GetParam());
  std::mt19937 rng(77);
  for (int trial = 0; trial < 120; ++trial) {
    Kernel kernel;
    int range = trial % 3 == 0 ? 4 : trial % 3 == 1 ? 40 : 3000;
    std::uniform_int_distribution<int> coef(-range, range);
    for (int64_t& v : kernel.k) v = coef(rng);
    int divisors[] = {1, 1, 2, 3, 7, 0, -1, -5, 100, 255};
    kernel.s = divisors[trial % 10];
    UseKernel(kernel);
    CSharp sharp;
    ASSERT_EQ(sharp.S, kernel.s);
    ASSERT_EQ(sharp.S22, kernel.k[8]);
    int width = 1 + trial % 41, rows = 1 + trial % 5;
    SCOPED_TRACE(testing::Message() << "trial " << trial << ", " << width << " x " << rows);
    std::vector<uint8_t> fast = RandomImage(width, rows, trial), plain = fast;
    std::vector<uint8_t> want = Model(fast, width, rows, kernel);
    sharp.Apply(fast.data(), width, rows);
    sharp.ApplyReference(plain.data(), width, rows);
    EXPECT_EQ(fast, plain);
    EXPECT_EQ(plain, want);
  }
}

// Each weight and divisor class the row filters treat apart, over widths
// around the 32-sample block and the 38 bytes a block reads (the rows then
// end in a tail of every length), and heights of one and two rows.
TEST_P(SharpForms, EveryWeightAndDivisorClass) {
  const int32_t kMin = -2147483647 - 1, kMax = 2147483647;
  struct Case {
    const char* what;
    Kernel kernel;
  } cases[] = {
      {"Laplacian", {{0, -1, 0, -1, 5, -1, 0, -1, 0}, 1}},
      {"all nine taps", {{1, -2, 3, -4, 9, -3, 2, -1, 1}, 1}},
      {"weight 128 (split in two)", {{128, 0, 0, 0, 0, 0, 0, 0, -128}, 1}},
      {"weight 128 with a divisor", {{0, 0, 0, 0, 128, 0, 0, 0, 0}, 100}},
      {"weight -128, divisor -1 (negated to 128)", {{0, 0, 0, -128, 0, 0, 0, 0, 0}, -1}},
      {"weights -128 and 127, divisor -3", {{-128, 0, 0, 0, 0, 0, 0, 0, 127}, -3}},
      {"divisor 0", {{0, -1, 0, -1, 4, -1, 0, -1, 0}, 0}},
      {"divisor -1", {{0, 1, 0, 1, -5, 1, 0, 1, 0}, -1}},
      {"divisor 2", {{1, 1, 1, 1, 1, 1, 1, 1, 1}, 2}},
      {"divisor 9", {{1, 1, 1, 1, 1, 1, 1, 1, 1}, 9}},
      {"divisor 256", {{100, 0, 0, 0, 20, 0, 0, 0, 8}, 256}},
      {"divisor 32640", {{0, 0, 0, 0, 128, 0, 0, 0, 0}, 32640}},
      {"divisor 32641", {{0, 0, 0, 0, 128, 0, 0, 0, 0}, 32641}},
      {"divisor 65535", {{0, 0, 0, 0, 100, 0, 0, 0, 0}, 65535}},
      {"divisor 65536", {{0, 0, 0, 0, 100, 0, 0, 0, 0}, 65536}},
      {"largest divisor", {{0, 0, 0, 0, 100, 0, 0, 0, 0}, kMax}},
      {"smallest divisor", {{0, 0, 0, 0, -100, 0, 0, 0, 0}, kMin}},
      {"all zero", {{0, 0, 0, 0, 0, 0, 0, 0, 0}, 3}},
      {"one tap, oldest row", {{0, 0, 1, 0, 0, 0, 0, 0, 0}, 1}},
      {"one tap, the row itself", {{0, 0, 0, 0, 0, 0, 0, 0, 2}, 1}},
      {"past the 16-bit range", {{129, 0, 0, 0, 0, 0, 0, 0, -1}, 7}},
  };
  for (const Case& c : cases) {
    UseKernel(c.kernel);
    CSharp sharp;
    for (int width : {1, 2, 3, 10, 11, 12, 13, 14, 21, 22, 23, 24, 25, 32, 33, 43, 64, 65, 129}) {
      for (int rows : {1, 2, 3, 6}) {
        SCOPED_TRACE(testing::Message() << c.what << ", " << width << " x " << rows);
        std::vector<uint8_t> fast = RandomImage(width, rows, width * 7 + rows), plain = fast;
        sharp.Apply(fast.data(), width, rows);
        sharp.ApplyReference(plain.data(), width, rows);
        ASSERT_EQ(fast, plain);
        ASSERT_EQ(plain, Model(RandomImage(width, rows, width * 7 + rows), width, rows, c.kernel));
      }
    }
  }
}

SCANCOLOR_EVERY_FORM(SharpForms);

// Every weight the 16-bit range allows pairs, 128 split in two, negated for
// a negative divisor.
TEST(SharpPairTaps, EveryWeightInRange) {
  for (int coef = -128; coef <= 128; ++coef)
    for (bool negate : {false, true}) {
      SCOPED_TRACE(testing::Message() << coef << (negate ? " negated" : ""));
      const sharp_kernels::Tap taps[2] = {{0, 0, static_cast<int16_t>(coef)}, {2, 6, 1}};
      sharp_kernels::PairedKernel kernel;
      ASSERT_TRUE(sharp_kernels::PairTaps(taps, 2, negate, &kernel));
      int total = 0;
      for (int k = 0; k < kernel.pairCount; ++k)
        for (int j = 0; j < 2; ++j)
          if (kernel.line[k][j] == 0) total += kernel.coef[k][j];
      EXPECT_EQ(total, negate ? -coef : coef);
    }
  const sharp_kernels::Tap tooLarge[1] = {{1, 3, 129}};
  sharp_kernels::PairedKernel kernel;
  EXPECT_FALSE(sharp_kernels::PairTaps(tooLarge, 1, false, &kernel));
}

// The multiply-shift quotient of the AVX2 form for every sum a kernel in
// the 16-bit range can produce, against the integer model, for every small
// divisor and the edges of the larger ones.
TEST(SharpQuotientPlan, EverySumEveryDivisorClass) {
  std::vector<int32_t> divisors;
  for (int32_t d = -100; d <= 700; ++d) divisors.push_back(d);
  for (int32_t d : {2047,   2048,   2049,   4093,  10007,   16383,      16384,
                    16385,  21845,  32639,  32640, 32641,   32767,      32768,
                    65534,  65535,  65536,  65537, 1 << 20, 2147483647, -2147483647 - 1,
                    -32640, -32641, -65535, -65536})
    divisors.push_back(d);
  const int32_t limit = sharp_kernels::kLargestSum;
  for (int32_t d : divisors) {
    const sharp_kernels::QuotientPlan plan = sharp_kernels::PlanFor(d);
    for (int32_t sum = -limit; sum <= limit; ++sum) {
      int64_t q;
      if (d == 0)
        q = sum > 0 ? 255 : 0;
      else if (sum == 0 || (sum > 0) != (d > 0))
        q = 0;
      else
        q = (sum < 0 ? -int64_t{sum} : sum) / (d < 0 ? -int64_t{d} : d);
      if (q > 255) q = 255;
      if (sharp_kernels::Evaluate(plan, sum) != q) {
        FAIL() << "divisor " << d << ", sum " << sum;
      }
    }
  }
}

// Every possible 16-bit sum: the clamp of divisor 1 and the quotient table
// match Quotient, and Quotient matches the integer model.
TEST_F(SharpTest, QuotientOfEverySum) {
  for (int32_t s : {1, 2, 3, 4, 9, -1, -3, 0, 32767, -32768}) {
    SCOPED_TRACE(s);
    UseKernel({{0, 0, 0, 0, 1, 0, 0, 0, 0}, s});
    CSharp sharp;
    for (int64_t sum = -32768; sum <= 32767; ++sum) {
      int64_t q;
      if (s == 0)
        q = sum > 0 ? 255 : 0;
      else if (sum == 0 || (sum > 0) != (s > 0))
        q = 0;
      else
        q = (sum < 0 ? -sum : sum) / (s < 0 ? -int64_t{s} : s);
      if (q > 255) q = 255;
      ASSERT_EQ(sharp.Quotient(sum), q) << "sum " << sum;
    }
  }
}

}  // namespace
