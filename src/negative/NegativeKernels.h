// The per-pixel loops of the converter, each as a fast form that callers use
// and a plain reference form that the tests hold it to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace negative_kernels {

// `rows` runs of `count` pixels, `stride` bytes from the start of one run to
// the next, whose red sample is at p[0], green at p[lane] and blue at
// p[2 * lane], `step` bytes from one pixel to the next. 8-bit data: lane 1,
// step 3; the high bytes of 16-bit little-endian data: p one byte in (at the
// high byte of the first red sample), lane 2, step 6.
struct PixelRun {
  const uint8_t* p;
  size_t count;
  size_t lane;
  size_t step;
  size_t rows = 1;
  size_t stride = 0;
};

// hist[c][level] += 1 for every pixel of the run.
void Histogram(const PixelRun& run, uint32_t hist[3][256]);
void HistogramReference(const PixelRun& run, uint32_t hist[3][256]);

// The same histograms over many runs (a frame counted block by block as it
// is copied). In one table per channel, the pixels of a grainy scan keep
// landing on the same few counters a few pixels apart, each increment
// waiting for the one before (smooth stretches are counted in vector
// registers instead, see NegativeKernelsAvx2.cpp). For `pixels` of at least
// kPairPixels, two neighbouring pixels' six levels are therefore counted as
// three pairs of levels, each pair one counter of a table of 65536: half the
// increments, spread over a whole neighbourhood of counters. The histograms
// are the tables' row and column sums, so the counts are exactly those of
// the plain loop.
class HistogramCounter {
 public:
  // Counts in tables of pairs (768 KiB, made on the first run) when
  // `pixels`, the pixels the caller will count, are at least kPairPixels.
  explicit HistogramCounter(uint64_t pixels);
  ~HistogramCounter();
  HistogramCounter(const HistogramCounter&) = delete;
  HistogramCounter& operator=(const HistogramCounter&) = delete;

  void Add(const PixelRun& run);
  // Adds everything counted so far to hist and starts again from nothing.
  void AddTo(uint32_t hist[3][256]);

  // Below this the tables' making and summing cost more than they save.
  static constexpr uint64_t kPairPixels = 1u << 18;

 private:
  bool usePairs_;
  // The tables of pairs (3 x 65536 counters), made on the first run.
  std::unique_ptr<uint32_t[]> pairs_;
  // The four tables of single levels (NegativeKernelsInternal.h), 64 bytes
  // of padding each.
  uint32_t ways_[4][3][256 + 16] = {};
  // What is counted straight into histograms: vector segments, row tails.
  uint32_t direct_[3][256] = {};
};

// For every pixel whose three levels all pass `sel`: hist[c][level] += 1.
// Returns the number of such pixels. The fast form reads a 16-bit run (lane
// 2, step 6) through whole samples, from the low byte one before p.
uint32_t SelectHistogram(const PixelRun& run, const bool sel[3][256], uint32_t hist[3][256]);
uint32_t SelectHistogramReference(const PixelRun& run, const bool sel[3][256],
                                  uint32_t hist[3][256]);

// Replaces each byte of `rows` runs of `pixels` RGB pixels, the first at p
// and each next `stride` bytes further, by its channel's table entry.
void ApplyTables(uint8_t* p, size_t pixels, const uint8_t table[3][256], size_t rows = 1,
                 size_t stride = 0);
void ApplyTablesReference(uint8_t* p, size_t pixels, const uint8_t table[3][256], size_t rows = 1,
                          size_t stride = 0);

}  // namespace negative_kernels
