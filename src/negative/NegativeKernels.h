// The per-pixel loops of the converter, each as a fast form that callers use
// and a plain reference form that the tests hold it to.
#pragma once

#include <cstddef>
#include <cstdint>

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
