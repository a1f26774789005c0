#include "negative/NegativeKernels.h"

#include <cstring>
#include <memory>
#include <new>

#include "negative/NegativeKernelsInternal.h"
#include "support/CpuFeatures.h"

#if defined(SCANCOLOR_SSE2)
#include <emmintrin.h>
#endif

// The conversion reads samples eight bytes at a time and picks byte pairs
// out of the word by shifting, which puts them in memory order only on a
// little-endian host; others take the plain loop.
#if (defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) || defined(_WIN32)
#define NEGATIVE_KERNELS_LITTLE_ENDIAN 1
#endif

namespace negative_kernels {

using namespace detail;

namespace {

const uint8_t* RowOf(const PixelRun& run, size_t r) { return run.p + r * run.stride; }

// The levels that pass one channel's test: 1 when they are exactly lo..hi,
// 0 when none passes, -1 when they are no single interval.
int AsInterval(const bool s[256], int& lo, int& hi) {
  lo = 0;
  while (lo < 256 && !s[lo]) ++lo;
  if (lo == 256) return 0;
  hi = lo;
  while (hi < 255 && s[hi + 1]) ++hi;
  for (int k = hi + 1; k < 256; ++k)
    if (s[k]) return -1;
  return 1;
}

// Adds the four tables into the caller's histogram.
void AddWays(const uint32_t (*ways)[3][kPaddedLevels], uint32_t hist[3][256]) {
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 256; ++k)
      hist[c][k] += ways[0][c][k] + ways[1][c][k] + ways[2][c][k] + ways[3][c][k];
}

#if defined(SCANCOLOR_SSE2)
// Sixteen pixels at a time: their 48 levels, in memory order, are tested
// against per-byte bounds (the channel of a byte repeats every three), and
// only pixels passing all three tests are looked at one by one. Mid-tone
// pixels are few in a scan, so most blocks end at the test.
uint32_t SelectRowSse2(const uint8_t* p, size_t count, bool wide, const uint8_t* next,
                       const __m128i lo[3], const __m128i hi[3], const bool sel[3][256],
                       Ways ways) {
  const size_t lane = wide ? 2 : 1, step = 3 * lane;
  // A 16-bit run starts at the low byte of its first sample, one before p.
  const uint8_t* base = wide ? p - 1 : p;
  if (next != nullptr && wide) --next;
  const size_t bytes = count * step;
  uint32_t n = 0;
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const uint8_t* q = base + i * step;
    PrefetchAhead(base, i * step, bytes, next);
    __m128i v[3];
    if (wide) {
      for (int k = 0; k < 3; ++k) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 32 * k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 32 * k + 16));
        v[k] = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
      }
    } else {
      for (int k = 0; k < 3; ++k)
        v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16 * k));
    }
    uint64_t m = 0;
    for (int k = 0; k < 3; ++k) {
      const __m128i in = _mm_cmpeq_epi8(_mm_min_epu8(_mm_max_epu8(v[k], lo[k]), hi[k]), v[k]);
      m |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(in))) << (16 * k);
    }
    // Bit 3j stays set when pixel j passes in all three channels.
    constexpr uint64_t kEvery = 0x249249249249ull;
    uint64_t all = m & (m >> 1) & (m >> 2) & kEvery;
    if (all == 0) continue;
    const uint8_t* s = p + i * step;
    if (all == kEvery) {
      // Selected pixels come in patches: whole blocks, counted straight.
      for (size_t j = 0; j < 16; ++j, s += step) CountPixel(ways[j % kWays], s, lane);
      n += 16;
      continue;
    }
    do {
      const size_t j = static_cast<size_t>(LowestBit(all)) / 3;
      all &= all - 1;
      CountPixel(ways[j % kWays], s + j * step, lane);
      ++n;
    } while (all != 0);
  }
  return n + SelectPixelsReference(p + i * step, count - i, lane, step, sel, ways[0]);
}
#endif

inline void ApplyPixelsReference(uint8_t* p, size_t pixels, const uint8_t table[3][256]) {
  for (size_t i = 0; i < pixels; ++i, p += 3) {
    p[0] = table[0][p[0]];
    p[1] = table[1][p[1]];
    p[2] = table[2][p[2]];
  }
}

#if defined(NEGATIVE_KERNELS_LITTLE_ENDIAN)
inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline void Store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

// The four byte pairs of the eight bytes at p, through the tables of the
// channels they start on.
inline void ApplyWord(uint8_t* p, const uint16_t* a, const uint16_t* b, const uint16_t* c,
                      const uint16_t* d) {
  const uint64_t w = Load64(p);
  Store16(p, a[w & 0xffff]);
  Store16(p + 2, b[(w >> 16) & 0xffff]);
  Store16(p + 4, c[(w >> 32) & 0xffff]);
  Store16(p + 6, d[w >> 48]);
}
#endif

}  // namespace

void HistogramReference(const PixelRun& run, uint32_t hist[3][256]) {
  for (size_t r = 0; r < run.rows; ++r) {
    const uint8_t* p = RowOf(run, r);
    for (size_t i = 0; i < run.count; ++i, p += run.step) {
      ++hist[0][p[0]];
      ++hist[1][p[run.lane]];
      ++hist[2][p[2 * run.lane]];
    }
  }
}

HistogramCounter::HistogramCounter(uint64_t pixels) : usePairs_(pixels >= kPairPixels) {
  static_assert(sizeof ways_ == sizeof(uint32_t[kWays][3][kPaddedLevels]),
                "the counter's four tables are the kernels' tables");
}

HistogramCounter::~HistogramCounter() = default;

namespace {

// One row into the tables of pairs, its odd last pixel into `direct`.
template <size_t Lane>
void CountRowPairs(const uint8_t* p, size_t count, uint32_t* pairs, uint32_t direct[3][256]) {
  const size_t even = count & ~size_t(1);
  CountPairs<Lane>(p, even, pairs);
  for (const uint8_t* s = p + even * 3 * Lane; s < p + count * 3 * Lane; s += 3 * Lane) {
    ++direct[0][s[0]];
    ++direct[1][s[Lane]];
    ++direct[2][s[2 * Lane]];
  }
}

}  // namespace

void HistogramCounter::Add(const PixelRun& run) {
  const size_t lane = run.lane, step = run.step;
  const bool wide = lane == 2 && step == 6;
  const bool packed = wide || (lane == 1 && step == 3);
  if (usePairs_ && packed && !pairs_ && run.count > 0 && run.rows > 0) {
    pairs_.reset(new (std::nothrow) uint32_t[kPairCounters]());
    // Without the memory the four tables count alone.
    if (!pairs_) usePairs_ = false;
  }
  uint32_t* const pairs = packed ? pairs_.get() : nullptr;
#if defined(SCANCOLOR_AVX2)
  if (packed && CpuFeatures::AtLeast(SimdForm::kAvx2)) {
    for (size_t r = 0; r < run.rows; ++r)
      HistogramRowAvx2(RowOf(run, r), run.count, wide, ways_, pairs, direct_);
    return;
  }
#endif
  if (pairs != nullptr) {
    for (size_t r = 0; r < run.rows; ++r) {
      if (wide) {
        CountRowPairs<2>(RowOf(run, r), run.count, pairs, direct_);
      } else {
        CountRowPairs<1>(RowOf(run, r), run.count, pairs, direct_);
      }
    }
    return;
  }
  // Three increments a pixel: the loop is bound by their stores, so it only
  // has to keep them from waiting on each other.
  Ways ways = ways_;
  for (size_t r = 0; r < run.rows; ++r) {
    const uint8_t* p = RowOf(run, r);
    size_t i = 0;
    for (; i + kWays <= run.count; i += kWays) {
      for (int w = 0; w < kWays; ++w, p += step) {
        ++ways[w][0][p[0]];
        ++ways[w][1][p[lane]];
        ++ways[w][2][p[2 * lane]];
      }
    }
    for (; i < run.count; ++i, p += step) {
      ++ways[0][0][p[0]];
      ++ways[0][1][p[lane]];
      ++ways[0][2][p[2 * lane]];
    }
  }
}

void HistogramCounter::AddTo(uint32_t hist[3][256]) {
  AddWays(ways_, hist);
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 256; ++k) hist[c][k] += direct_[c][k];
  if (pairs_) {
    // Table t's counter first | second << 8: its column sums are the first
    // channel's counts, its row sums the second's.
    for (int t = 0; t < 3; ++t) {
      const uint32_t* row = pairs_.get() + t * kPairTable;
      uint32_t* first = hist[kPairFirst[t]];
      uint32_t* second = hist[kPairSecond[t]];
      for (int hi = 0; hi < 256; ++hi, row += 256) {
        uint32_t sum = 0;
        for (int lo = 0; lo < 256; ++lo) {
          first[lo] += row[lo];
          sum += row[lo];
        }
        second[hi] += sum;
      }
    }
    pairs_.reset();
  }
  std::memset(ways_, 0, sizeof ways_);
  std::memset(direct_, 0, sizeof direct_);
}

void Histogram(const PixelRun& run, uint32_t hist[3][256]) {
  HistogramCounter counter(static_cast<uint64_t>(run.count) * run.rows);
  counter.Add(run);
  counter.AddTo(hist);
}

uint32_t SelectHistogramReference(const PixelRun& run, const bool sel[3][256],
                                  uint32_t hist[3][256]) {
  uint32_t n = 0;
  for (size_t r = 0; r < run.rows; ++r)
    n += SelectPixelsReference(RowOf(run, r), run.count, run.lane, run.step, sel, hist);
  return n;
}

uint32_t SelectHistogram(const PixelRun& run, const bool sel[3][256], uint32_t hist[3][256]) {
  int lo[3], hi[3];
  bool intervals = true;
  for (int c = 0; c < 3; ++c) {
    const int kind = AsInterval(sel[c], lo[c], hi[c]);
    // A channel that no level passes leaves every pixel out.
    if (kind == 0) return 0;
    if (kind < 0) intervals = false;
  }
#if defined(SCANCOLOR_SSE2)
  const bool wide = run.lane == 2 && run.step == 6;
  if (intervals && (wide || (run.lane == 1 && run.step == 3)) &&
      CpuFeatures::Active() != SimdForm::kPlain) {
    __m128i lov[3], hiv[3];
    for (int k = 0; k < 3; ++k) {
      uint8_t l[16], h[16];
      for (int b = 0; b < 16; ++b) {
        const int c = (16 * k + b) % 3;
        l[b] = static_cast<uint8_t>(lo[c]);
        h[b] = static_cast<uint8_t>(hi[c]);
      }
      lov[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(l));
      hiv[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h));
    }
    // Neighbouring selected pixels share levels as much as any: four tables
    // again.
    uint32_t ways[kWays][3][kPaddedLevels] = {};
    uint32_t n = 0;
    // Last row first: the rows a histogram of the same block read last are
    // the likeliest to be still cached.
    for (size_t r = run.rows; r-- > 0;) {
      const uint8_t* next = r > 0 ? RowOf(run, r - 1) : nullptr;
#if defined(SCANCOLOR_AVX2)
      if (CpuFeatures::AtLeast(SimdForm::kAvx2)) {
        n += SelectRowAvx2(RowOf(run, r), run.count, wide, next, lo, hi, sel, ways);
        continue;
      }
#endif
      n += SelectRowSse2(RowOf(run, r), run.count, wide, next, lov, hiv, sel, ways);
    }
    AddWays(ways, hist);
    return n;
  }
#else
  (void)intervals;
#endif
  return SelectHistogramReference(run, sel, hist);
}

void ApplyTablesReference(uint8_t* p, size_t pixels, const uint8_t table[3][256], size_t rows,
                          size_t stride) {
  for (size_t r = 0; r < rows; ++r) ApplyPixelsReference(p + r * stride, pixels, table);
}

void ApplyTables(uint8_t* p, size_t pixels, const uint8_t table[3][256], size_t rows,
                 size_t stride) {
#if defined(NEGATIVE_KERNELS_LITTLE_ENDIAN)
  // Two bytes per lookup: three tables of byte pairs, one for each channel a
  // pair can start on (red-green, green-blue, blue-red), halve the lookups
  // and stores per byte. Building them costs about as much as 200000 pixels
  // converted, so small frames take the plain loop.
  if (pixels * rows < 200000) return ApplyTablesReference(p, pixels, table, rows, stride);
  std::unique_ptr<uint16_t[]> pairs(new (std::nothrow) uint16_t[3 * 65536]);
  if (!pairs) return ApplyTablesReference(p, pixels, table, rows, stride);
  for (int phase = 0; phase < 3; ++phase) {
    const uint8_t* first = table[phase];
    const uint8_t* second = table[(phase + 1) % 3];
    uint16_t* q = pairs.get() + phase * 65536;
    // A pair is read as a little-endian number, so its first byte is the low
    // one.
    for (int hi = 0; hi < 256; ++hi)
      for (int lo = 0; lo < 256; ++lo)
        q[hi << 8 | lo] = static_cast<uint16_t>(first[lo] | second[hi] << 8);
  }
  const uint16_t* rg = pairs.get();
  const uint16_t* gb = rg + 65536;
  const uint16_t* br = rg + 2 * 65536;
  // The frame streams through once; asking for it this far ahead lets its
  // reads overlap the lookups, which the loop alone does not.
  constexpr size_t kAhead = 4096;
  for (size_t r = 0; r < rows; ++r) {
    uint8_t* q = p + r * stride;
    const size_t bytes = 3 * pixels;
    size_t i = 0;
    // Sixteen pixels, six words, at a time: the channel each pair of a word
    // starts on repeats every three words.
    for (; i + 48 <= bytes; i += 48) {
      if (i + kAhead < bytes) Prefetch(q + i + kAhead);
      ApplyWord(q + i, rg, br, gb, rg);
      ApplyWord(q + i + 8, br, gb, rg, br);
      ApplyWord(q + i + 16, gb, rg, br, gb);
      ApplyWord(q + i + 24, rg, br, gb, rg);
      ApplyWord(q + i + 32, br, gb, rg, br);
      ApplyWord(q + i + 40, gb, rg, br, gb);
    }
    ApplyPixelsReference(q + i, (bytes - i) / 3, table);
  }
#else
  ApplyTablesReference(p, pixels, table, rows, stride);
#endif
}

}  // namespace negative_kernels
