// The program's band pipeline on its own: every row reaches the writer once,
// in order, with the look-back rows a filter needs; a failure or an
// exception in any step stops the run with that step's reason; and the
// result does not depend on the thread count.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "frontend/BandPipeline.h"

using namespace scancolor::frontend;

namespace {

// Rows whose bytes all hold their row number (mod 256), two bytes a row.
struct Source {
  uint32_t next = 0;
  bool Read(uint8_t* rows, uint32_t count) {
    for (uint32_t r = 0; r < count; ++r, ++next) std::memset(rows + 2 * r, int(next & 0xff), 2);
    return true;
  }
};

// Each result row: its own row number, then the first look-back row's
// number (or 255 without one) — what a filter sees.
std::vector<uint8_t> RunRows(uint32_t height, uint32_t bandRows, uint32_t lookBack, int threads,
                             bool& ok, std::string& error) {
  BandShape shape;
  shape.height = height;
  shape.inRowBytes = 2;
  shape.outRowBytes = 2;
  shape.bandRows = bandRows;
  shape.lookBack = lookBack;
  Source source;
  std::vector<uint8_t> written;
  ok = RunBands(
      shape, threads,
      [&](uint8_t* rows, uint32_t count, std::string&) { return source.Read(rows, count); },
      [&](int, Band& band, std::string&) {
        for (uint32_t r = 0; r < band.rows; ++r) {
          band.out[2 * r] = band.InRows()[2 * r];
          band.out[2 * r + 1] = band.before > 0 ? band.in[0] : 255;
        }
        return true;
      },
      [&](Band& band, std::string&) {
        written.insert(written.end(), band.out.begin(), band.out.end());
        return true;
      },
      error);
  return written;
}

}  // namespace

TEST(BandPipeline, RowsArriveOnceInOrderWithTheirLookBack) {
  for (int threads : {1, 2, 5}) {
    SCOPED_TRACE(threads);
    bool ok = false;
    std::string error;
    const auto out = RunRows(103, 10, 2, threads, ok, error);
    ASSERT_TRUE(ok) << error;
    ASSERT_EQ(out.size(), 2u * 103);
    for (uint32_t y = 0; y < 103; ++y) {
      SCOPED_TRACE(y);
      EXPECT_EQ(out[2 * y], y);
      // Band y0 starts with rows y0 - 2 and y0 - 1; the first band has none.
      const uint32_t y0 = y - y % 10;
      EXPECT_EQ(out[2 * y + 1], y0 == 0 ? 255u : y0 - 2);
    }
  }
}

TEST(BandPipeline, AFailingOrThrowingStepStopsTheRunWithItsReason) {
  struct Case {
    const char* what;
    int step;  // 0 read, 1 work, 2 write
    int how;   // 0 false, 1 bad_alloc, 2 runtime_error
    const char* reason;
  };
  const Case cases[] = {
      {"read fails", 0, 0, "read failed"},   {"work fails", 1, 0, "work failed"},
      {"write fails", 2, 0, "write failed"}, {"work out of memory", 1, 1, "out of memory"},
      {"read throws", 0, 2, "read threw"},   {"write out of memory", 2, 1, "out of memory"},
  };
  for (const auto& c : cases) {
    for (int threads : {1, 4}) {
      SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
      BandShape shape;
      shape.height = 500;
      shape.inRowBytes = shape.outRowBytes = 4;
      shape.bandRows = 7;
      int written = 0;
      // The step fails at its fifth band.
      const auto act = [&](int step, std::atomic<int>& calls, std::string& error) {
        if (step != c.step || ++calls < 5) return true;
        if (c.how == 1) throw std::bad_alloc();
        if (c.how == 2) throw std::runtime_error("read threw");
        error = std::string(step == 0 ? "read" : step == 1 ? "work" : "write") + " failed";
        return false;
      };
      std::atomic<int> reads{0}, works{0}, writes{0};
      std::string error;
      const bool ok = RunBands(
          shape, threads, [&](uint8_t*, uint32_t, std::string& e) { return act(0, reads, e); },
          [&](int, Band&, std::string& e) { return act(1, works, e); },
          [&](Band&, std::string& e) {
            if (!act(2, writes, e)) return false;
            ++written;
            return true;
          },
          error);
      EXPECT_FALSE(ok);
      EXPECT_EQ(error, c.reason);
      EXPECT_LT(written, 5);
    }
  }
}

TEST(BandPipeline, BandsAreWholeStripsOfAboutAMebibyteOnSeveralThreads) {
  EXPECT_EQ(BandRows(10, 24000, 1), 10u);
  EXPECT_EQ(BandRows(10, 24000, 8), 40u);       // 4 strips of 240000 bytes
  EXPECT_EQ(BandRows(1, 8u << 20, 8), 1u);      // one strip larger than a band
  EXPECT_EQ(BandRows(300, 3000, 4) % 300, 0u);  // whole strips
}
