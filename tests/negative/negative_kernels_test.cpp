// The fast per-pixel loops against their plain reference forms, on runs long
// enough to take every fast path and with tails of every length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "fixtures/simd_forms.h"
#include "negative/NegativeKernels.h"
#include "negative_images.h"

using namespace negative_kernels;

namespace {

std::vector<uint8_t> Noise(size_t bytes, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(bytes);
  // Runs of equal samples as well as noise, like a scan.
  for (size_t i = 0; i < bytes; ++i) v[i] = (i / 7) % 3 == 0 ? 77 : static_cast<uint8_t>(rng());
  return v;
}

struct Hist {
  uint32_t h[3][256] = {};
  bool operator==(const Hist& o) const { return std::memcmp(h, o.h, sizeof h) == 0; }
};

// Every level in every channel at every place of a sixteen-pixel block (8
// bits) or in the high byte of a sample (16 bits; the low bytes vary too).
std::vector<uint8_t> EveryLevel(size_t pixels, size_t lane) {
  std::vector<uint8_t> v(pixels * 3 * lane);
  for (size_t i = 0; i < pixels; ++i)
    for (size_t c = 0; c < 3; ++c) {
      const size_t at = (3 * i + c) * lane;
      v[at + lane - 1] = static_cast<uint8_t>(i * (2 * c + 1) + 37 * c + i / 256);
      if (lane == 2) v[at] = static_cast<uint8_t>(i * 11 + c);
    }
  return v;
}

// The selection's block test in every instruction-set form.
class NegativeKernelsForms : public fixtures::EveryForm {};

TEST_P(NegativeKernelsForms, HistogramsMatchTheReference) {
  bool sel[3][256];
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 256; ++k) sel[c][k] = (k * (c + 3)) % 5 != 0;
  for (size_t count : {0u, 1u, 3u, 4u, 5u, 15u, 16u, 17u, 31u, 32u, 33u, 1001u, 300007u}) {
    for (size_t lane : {1u, 2u}) {
      SCOPED_TRACE(testing::Message() << count << " lane " << lane);
      const auto data = Noise(count * 3 * lane + 2, static_cast<uint32_t>(count));
      const PixelRun run{data.data() + (lane - 1), count, lane, 3 * lane};
      Hist a, b;
      Histogram(run, a.h);
      HistogramReference(run, b.h);
      EXPECT_TRUE(a == b);
      Hist c, d;
      EXPECT_EQ(SelectHistogram(run, sel, c.h), SelectHistogramReference(run, sel, d.h));
      EXPECT_TRUE(c == d);
    }
  }
}

// Levels of one kind for every sample of a buffer: the kinds decide which
// blocks the histogram counts together (levels close) and which one by one.
enum class Levels { kSmooth, kTop, kSpanOfEight, kSpanOfNine, kFlat, kNoise, kPatches };

uint8_t LevelAt(Levels kind, size_t i, std::mt19937& rng) {
  switch (kind) {
    case Levels::kSmooth:  // a slow ramp with a level of texture
      return static_cast<uint8_t>(40 + i / 500 + rng() % 2);
    case Levels::kTop:  // the last eight levels, counted past 255 if unguarded
      return static_cast<uint8_t>(248 + rng() % 8);
    case Levels::kSpanOfEight:
      return static_cast<uint8_t>(100 + rng() % 8);
    case Levels::kSpanOfNine:
      return static_cast<uint8_t>(100 + rng() % 9);
    case Levels::kFlat:
      return 0;
    case Levels::kPatches:  // noise and flat by turns, 300 pixels each
      if ((i / 900) % 2 == 0) return 0;
      break;
    case Levels::kNoise:
      break;
  }
  return static_cast<uint8_t>(rng());
}

// The histogram over runs of every shape: 8 and 16 bits, counts around the
// vector width and the block, several rows inside a wider frame, the last
// row ending at the frame's last byte.
TEST_P(NegativeKernelsForms, HistogramRunShapes) {
  const Levels kinds[] = {Levels::kSmooth,     Levels::kTop,  Levels::kSpanOfEight,
                          Levels::kSpanOfNine, Levels::kFlat, Levels::kNoise,
                          Levels::kPatches};
  for (size_t lane : {1u, 2u}) {
    for (size_t count : {31u, 32u, 33u, 127u, 128u, 129u, 255u, 256u, 257u, 1000u, 9999u}) {
      for (Levels kind : kinds) {
        for (size_t rows : {1u, 3u}) {
          SCOPED_TRACE(testing::Message() << "lane " << lane << " count " << count << " kind "
                                          << static_cast<int>(kind) << " rows " << rows);
          const size_t left = 5, stride = (count + left + 3) * 3 * lane;
          std::mt19937 rng(static_cast<uint32_t>(count + rows));
          // Exactly as long as the last run needs: reading past it is a fault.
          std::vector<uint8_t> data((rows - 1) * stride + (left + count) * 3 * lane);
          for (size_t i = 0; i < data.size(); ++i)
            data[i] = lane == 2 && i % 2 == 0 ? static_cast<uint8_t>(rng())
                                              : LevelAt(kind, i / lane, rng);
          const PixelRun run{
              data.data() + left * 3 * lane + (lane - 1), count, lane, 3 * lane, rows, stride};
          Hist a, b;
          Histogram(run, a.h);
          HistogramReference(run, b.h);
          ASSERT_TRUE(a == b);
        }
      }
    }
  }
}

// Blocks of rows inside a wider frame, and flat data (every count in one
// bin of each table).
TEST(NegativeKernels, HistogramBlocksAndFlatData) {
  const size_t width = 301, rows = 57;
  for (size_t lane : {1u, 2u}) {
    const size_t stride = width * 3 * lane;
    for (int flat = 0; flat < 2; ++flat) {
      SCOPED_TRACE(testing::Message() << "lane " << lane << " flat " << flat);
      auto data = flat ? std::vector<uint8_t>(stride * rows, 200) : Noise(stride * rows, 9);
      const PixelRun run{
          data.data() + 5 * stride + 7 * 3 * lane + (lane - 1), 250, lane, 3 * lane, 40, stride};
      Hist a, b;
      Histogram(run, a.h);
      HistogramReference(run, b.h);
      EXPECT_TRUE(a == b);
      EXPECT_EQ(b.h[0][flat ? 200 : 77] > 0, true);
    }
  }
}

// The block test stands for a per-level table only when the levels passing
// it form one interval: every interval of each channel (the others passing
// wide intervals), intervals in all three together, and tables that are no
// interval or pass nothing.
TEST_P(NegativeKernelsForms, SelectHistogramEveryInterval) {
  for (size_t lane : {1u, 2u}) {
    const size_t pixels = 4 * 1037;
    const auto data = EveryLevel(pixels, lane);
    // Several rows of one frame: the run of each row ends in a tail.
    const PixelRun run{data.data() + (lane - 1), 1037, lane, 3 * lane, 4, 1037 * 3 * lane};
    auto check = [&](const bool sel[3][256]) {
      Hist a, b;
      const uint32_t na = SelectHistogram(run, sel, a.h);
      const uint32_t nb = SelectHistogramReference(run, sel, b.h);
      ASSERT_EQ(na, nb);
      ASSERT_TRUE(a == b);
    };
    bool sel[3][256];
    auto setInterval = [&](int c, int lo, int hi) {
      for (int k = 0; k < 256; ++k) sel[c][k] = lo <= k && k <= hi;
    };
    for (int c = 0; c < 3; ++c) {
      for (int lo = 0; lo < 256; ++lo) {
        for (int hi : {lo, lo + 1, lo + 9, 255}) {
          if (hi > 255) continue;
          SCOPED_TRACE(testing::Message()
                       << "lane " << lane << " channel " << c << " " << lo << ".." << hi);
          for (int o = 0; o < 3; ++o) setInterval(o, 20, 235);
          setInterval(c, lo, hi);
          check(sel);
        }
      }
    }
    std::mt19937 rng(3);
    for (int t = 0; t < 2000; ++t) {
      SCOPED_TRACE(testing::Message() << "lane " << lane << " trial " << t);
      for (int c = 0; c < 3; ++c) {
        const int a = static_cast<int>(rng() % 256), b = static_cast<int>(rng() % 256);
        setInterval(c, a < b ? a : b, a < b ? b : a);
      }
      if (t % 5 == 1) sel[t % 3][rng() % 256] ^= true;  // mostly no interval any more
      if (t % 7 == 2) setInterval(t % 3, 1, 0);         // nothing passes
      check(sel);
    }
  }
}

// The counter over many runs, in the tables of pairs and without them, on
// frames of every kind a scan has: a chart with film grain, the chart as it
// is, flat, pure noise, and grain at the ends of the scale; 8 and 16 bits;
// rows of odd and even length (a pair's tail), zero to three pixels, a frame
// counted in blocks of rows as the analysis copies it, and a counter
// emptied and used again.
TEST_P(NegativeKernelsForms, CounterMatchesTheReferenceOnEveryKindOfFrame) {
  enum Kind { kGrainy, kChart, kFlat, kNoise, kGrainyEnds };
  const size_t width = 403, height = 37;
  for (int bits : {8, 16}) {
    const size_t lane = bits / 8, stride = width * 3 * lane;
    const auto chart = negative_images::MaskedChart(int32_t(width), int32_t(height), bits);
    for (Kind kind : {kGrainy, kChart, kFlat, kNoise, kGrainyEnds}) {
      std::vector<uint8_t> frame = chart;
      std::mt19937 rng(static_cast<uint32_t>(kind + bits));
      std::normal_distribution<double> grain(0.0, 3.0);
      for (size_t i = lane - 1; i < frame.size(); i += lane) {
        int v = frame[i];
        if (kind == kGrainy) v += static_cast<int>(std::lround(grain(rng)));
        if (kind == kFlat) v = 131;
        if (kind == kNoise) v = static_cast<int>(rng() & 255);
        if (kind == kGrainyEnds)
          v = (i / 3 % 2 ? 252 : 3) + static_cast<int>(std::lround(grain(rng)));
        frame[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
      for (size_t count : {0u, 1u, 2u, 3u, 128u, 255u, 256u, 257u, 400u}) {
        for (bool pairs : {true, false}) {
          SCOPED_TRACE(testing::Message() << bits << "-bit kind " << kind << " count " << count
                                          << (pairs ? " pairs" : " single levels"));
          const PixelRun run{
              frame.data() + 3 * lane + (lane - 1), count, lane, 3 * lane, height - 1, stride};
          Hist want;
          HistogramReference(run, want.h);
          // A start count in the histogram: the counter adds to it.
          Hist got;
          got.h[1][7] = 5;
          want.h[1][7] += 5;
          HistogramCounter counter(pairs ? HistogramCounter::kPairPixels : 0);
          for (size_t y = 0; y < run.rows; y += 16) {
            PixelRun block = run;
            block.p += y * stride;
            block.rows = std::min<size_t>(16, run.rows - y);
            counter.Add(block);
          }
          counter.AddTo(got.h);
          ASSERT_TRUE(got == want);
          // Emptied by AddTo: counting again starts from nothing.
          Hist again, once;
          counter.Add(run);
          counter.AddTo(again.h);
          HistogramReference(run, once.h);
          ASSERT_TRUE(again == once);
        }
      }
    }
  }
}

// The selection of a region as large as the analysis reads, with its whole
// selected blocks and single pixels: grainy, smooth, flat and noisy frames
// at 8 and 16 bits, with windows that pass everything, a band of mid-tones,
// one level, and none of the flat frame's level.
TEST_P(NegativeKernelsForms, LargeSelectionsMatchTheReference) {
  const size_t width = 1031, height = 263;  // odd rows: a pair's tail in each
  for (int bits : {8, 16}) {
    const size_t lane = bits / 8, stride = width * 3 * lane;
    const auto chart = negative_images::MaskedChart(int32_t(width), int32_t(height), bits);
    for (int kind = 0; kind < 4; ++kind) {
      std::vector<uint8_t> frame = chart;
      std::mt19937 rng(static_cast<uint32_t>(kind + 7 * bits));
      std::normal_distribution<double> grain(0.0, 3.0);
      for (size_t i = lane - 1; i < frame.size(); i += lane) {
        int v = frame[i];
        if (kind == 0) v += static_cast<int>(std::lround(grain(rng)));
        if (kind == 2) v = 120;
        if (kind == 3) v = static_cast<int>(rng() & 255);
        frame[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
      const PixelRun run{frame.data() + (lane - 1), width, lane, 3 * lane, height, stride};
      ASSERT_GE(uint64_t(width) * height, HistogramCounter::kPairPixels);
      const int windows[4][2] = {{0, 255}, {60, 200}, {120, 120}, {121, 255}};
      for (const auto& w : windows) {
        SCOPED_TRACE(testing::Message()
                     << bits << "-bit kind " << kind << " window " << w[0] << ".." << w[1]);
        bool sel[3][256];
        for (int c = 0; c < 3; ++c)
          for (int k = 0; k < 256; ++k) sel[c][k] = w[0] <= k && k <= w[1];
        Hist a, b;
        ASSERT_EQ(SelectHistogram(run, sel, a.h), SelectHistogramReference(run, sel, b.h));
        ASSERT_TRUE(a == b);
      }
    }
  }
}

SCANCOLOR_EVERY_FORM(NegativeKernelsForms);

TEST(NegativeKernels, ApplyTablesMatchesTheReference) {
  uint8_t t[3][256];
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 256; ++k) t[c][k] = static_cast<uint8_t>(k * (2 * c + 3) + c);
  for (size_t pixels : {0u, 1u, 2u, 15u, 16u, 17u, 199999u, 200000u, 200001u, 654321u}) {
    SCOPED_TRACE(pixels);
    auto a = Noise(pixels * 3, 5);
    auto b = a;
    ApplyTables(a.data(), pixels, t);
    ApplyTablesReference(b.data(), pixels, t);
    EXPECT_EQ(a, b);
  }
}

// Every value of a byte pair at each of the 24 pair places of a sixteen-pixel
// block, through tables with no pattern.
TEST(NegativeKernels, ApplyTablesEveryPairAtEveryPlace) {
  std::mt19937 rng(11);
  uint8_t t[3][256];
  for (auto& row : t)
    for (uint8_t& v : row) v = static_cast<uint8_t>(rng());
  const size_t blocks = 65536;
  std::vector<uint8_t> a(blocks * 48 + 3 * 5);
  for (size_t k = 0; k < blocks; ++k)
    for (size_t j = 0; j < 24; ++j) {
      const uint32_t v = static_cast<uint32_t>(k + j * 4099) & 0xffff;
      a[48 * k + 2 * j] = static_cast<uint8_t>(v);
      a[48 * k + 2 * j + 1] = static_cast<uint8_t>(v >> 8);
    }
  auto b = a;
  ApplyTables(a.data(), a.size() / 3, t);
  ApplyTablesReference(b.data(), b.size() / 3, t);
  EXPECT_EQ(a, b);
}

// Runs of rows inside a wider frame: the bytes between them stay as they were.
TEST(NegativeKernels, ApplyTablesOnRowsOfAFrame) {
  uint8_t t[3][256];
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 256; ++k) t[c][k] = static_cast<uint8_t>(255 - k + c);
  const size_t width = 700, height = 420, stride = 3 * width;
  for (size_t run : {1u, 33u, 650u}) {
    SCOPED_TRACE(run);
    auto a = Noise(stride * height, 21);
    auto b = a;
    const size_t rows = 400, offset = 7 * stride + 3 * 17;
    ApplyTables(a.data() + offset, run, t, rows, stride);
    ApplyTablesReference(b.data() + offset, run, t, rows, stride);
    EXPECT_EQ(a, b);
    const auto orig = Noise(stride * height, 21);
    for (size_t i = 0; i < a.size(); ++i) {
      const bool inside =
          i >= offset && (i - offset) / stride < rows && (i - offset) % stride < 3 * run;
      if (!inside) {
        ASSERT_EQ(a[i], orig[i]) << i;
      }
    }
  }
}

}  // namespace
