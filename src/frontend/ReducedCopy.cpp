#include "frontend/ReducedCopy.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <new>

namespace scancolor::frontend {

void ReducedSize(uint32_t width, uint32_t height, uint32_t maxSide, uint32_t& outWidth,
                 uint32_t& outHeight) {
  maxSide = std::max(1u, maxSide);
  const uint32_t longSide = std::max(width, height);
  if (longSide <= maxSide) {
    outWidth = width;
    outHeight = height;
    return;
  }
  const auto scaled = [&](uint32_t side) {
    const uint64_t s = (uint64_t(side) * maxSide + longSide / 2) / longSide;
    return uint32_t(std::clamp<uint64_t>(s, 1, side));
  };
  outWidth = scaled(width);
  outHeight = scaled(height);
}

namespace {

// Where the source's pixels fall in the copy along one side: source pixel i
// spans [i * to, (i + 1) * to) and copy pixel k spans [k * from, (k + 1) *
// from) in units of 1 / (from * to) of the side. As to <= from, a source
// pixel overlaps one copy pixel (`index`) by `weight` and the next one by
// to - weight; the weights of one copy pixel add up to `from`.
struct Spread {
  std::vector<uint32_t> index, weight;
  Spread(uint32_t from, uint32_t to) : index(from), weight(from) {
    for (uint32_t i = 0; i < from; ++i) {
      const uint64_t start = uint64_t(i) * to, k = start / from;
      index[i] = uint32_t(k);
      weight[i] = uint32_t(std::min<uint64_t>(start + to, (k + 1) * from) - start);
    }
  }
};

// The source pixels of each copy column along a row: [begin, end) lie
// wholly inside it, and the pixel at `end`, when `split` is not 0, lies
// `split` inside it and the rest in the next column. Summing runs needs no
// weight for most pixels.
struct Columns {
  std::vector<uint32_t> begin, end, split;
  Columns(const Spread& s, uint32_t w, uint32_t cw) : begin(cw), end(cw), split(cw, 0) {
    uint32_t x = 0;
    for (uint32_t k = 0; k < cw; ++k) {
      if (k > 0 && split[k - 1] != 0) x = end[k - 1] + 1;
      begin[k] = x;
      while (x < w && s.index[x] == k && s.weight[x] == cw) ++x;
      end[k] = x;
      if (x < w && s.index[x] == k) split[k] = s.weight[x];
    }
  }
};

// One source row summed across into the copy's columns (`across`), each
// sample on the 16-bit scale and weighted by its overlap (a whole pixel
// weighs cw). Made for each depth and for RGB (kSpp 3) apart, so that the
// inner loop is unrolled.
template <typename Sample, uint16_t kSpp>
void Across(const uint8_t* bytes, uint16_t samples, uint32_t cw, const Columns& cols,
            uint64_t* across) {
  constexpr uint16_t kMost = 8;  // samples a pixel summed on the stack
  const uint16_t spp = kSpp ? kSpp : samples;
  const auto* row = reinterpret_cast<const Sample*>(bytes);
  const uint64_t scale = sizeof(Sample) == 1 ? 257u : 1u;
  uint64_t small[2][kMost] = {};
  std::vector<uint64_t> large(spp > kMost ? 2 * size_t(spp) : 0);
  uint64_t* carry = spp > kMost ? large.data() : small[0];
  uint64_t* sum = spp > kMost ? large.data() + spp : small[1];
  for (uint32_t k = 0; k < cw; ++k) {
    std::fill(sum, sum + spp, 0);
    for (uint32_t x = cols.begin[k]; x < cols.end[k]; ++x)
      for (uint16_t s = 0; s < spp; ++s) sum[s] += row[uint64_t(x) * spp + s];
    uint64_t* a = across + size_t(k) * spp;
    const uint64_t wa = cols.split[k], wb = cw - wa;
    const Sample* v = row + uint64_t(cols.end[k]) * spp;
    for (uint16_t s = 0; s < spp; ++s) {
      uint64_t t = sum[s] * cw + carry[s];
      carry[s] = 0;
      if (wa != 0) {
        t += v[s] * wa;
        carry[s] = v[s] * wb;
      }
      a[s] = t * scale;
    }
  }
}

using RowSource = std::function<bool(uint8_t* rows, uint32_t count, std::string& error)>;

// The copy of a page of `form`'s size, samples and depth whose rows `read`
// hands out from the top.
bool Reduce(const Image& form, const RowSource& read, uint32_t maxSide, ReducedCopy& copy,
            std::string& error, CopyRounding rounding) {
  if (form.bits != 8 && form.bits != 16) {
    error = std::to_string(form.bits) + "-bit samples cannot be reduced";
    return false;
  }
  if (form.width == 0 || form.height == 0 || form.samples == 0) {
    error = "the page holds no pixels";
    return false;
  }
  ReducedCopy out;
  out.pageWidth = form.width;
  out.pageHeight = form.height;
  out.samples = form.samples;
  ReducedSize(form.width, form.height, maxSide, out.width, out.height);
  const uint32_t w = form.width, h = form.height, cw = out.width, ch = out.height;
  const uint16_t spp = form.samples;
  // Sums stay exact in 64 bits: a level (< 2^16) times the weights of one
  // copy pixel (w x h in all) for any page of fewer than 2^47 pixels.
  if (uint64_t(w) * h >= (uint64_t(1) << 47)) {
    error = "the page is too large to reduce";
    return false;
  }
  try {
    out.pixels.assign(size_t(uint64_t(cw) * ch * spp), 0);
    const Spread spread(w, cw), rows(h, ch);
    const Columns cols(spread, w, cw);
    const uint64_t rowBytes = form.RowBytes();
    const uint32_t bandRows = uint32_t(std::clamp<uint64_t>((uint64_t(4) << 20) / rowBytes, 1, h));
    std::vector<uint8_t> band(size_t(rowBytes * bandRows));
    // One source row across, and the two copy rows a source row can touch.
    std::vector<uint64_t> across(size_t(cw) * spp);
    std::vector<uint64_t> acc[2] = {std::vector<uint64_t>(size_t(cw) * spp),
                                    std::vector<uint64_t>(size_t(cw) * spp)};
    // The rows wholly inside acc[0]'s copy row, summed without their weight.
    std::vector<uint64_t> whole(size_t(cw) * spp);
    uint32_t accRow = 0;  // the copy row in acc[0]; acc[1] holds the next
    const double total = double(w) * double(h);
    // The fraction of a level at which each copy pixel rounds up.
    static const uint8_t kBayer[4][4] = {
        {0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    const bool dither = rounding == CopyRounding::Dithered && (cw < w || ch < h);
    const auto finish = [&](uint32_t row) {
      uint16_t* to = out.pixels.data() + uint64_t(row) * cw * spp;
      for (uint32_t x = 0; x < cw; ++x) {
        const double up = dither ? (kBayer[row % 4][x % 4] + 0.5) / 16.0 : 0.5;
        for (uint16_t s = 0; s < spp; ++s) {
          const size_t i = size_t(x) * spp + s;
          const double sum = double(acc[0][i] + whole[i] * ch);
          to[i] = uint16_t(std::min(65535.0, std::floor(sum / total + up)));
        }
      }
      acc[0].swap(acc[1]);
      std::fill(acc[1].begin(), acc[1].end(), 0);
      std::fill(whole.begin(), whole.end(), 0);
    };
    const bool wide = form.bits == 16;
    for (uint32_t y0 = 0; y0 < h; y0 += bandRows) {
      const uint32_t n = std::min(bandRows, h - y0);
      if (!read(band.data(), n, error)) return false;
      for (uint32_t r = 0; r < n; ++r) {
        const uint32_t y = y0 + r;
        const uint8_t* row = band.data() + uint64_t(r) * rowBytes;
        if (wide && spp == 3)
          Across<uint16_t, 3>(row, spp, cw, cols, across.data());
        else if (wide)
          Across<uint16_t, 0>(row, spp, cw, cols, across.data());
        else if (spp == 3)
          Across<uint8_t, 3>(row, spp, cw, cols, across.data());
        else
          Across<uint8_t, 0>(row, spp, cw, cols, across.data());
        while (accRow < rows.index[y]) finish(accRow++);
        const uint64_t wa = rows.weight[y], wb = ch - wa;
        if (wb == 0) {
          for (size_t i = 0; i < whole.size(); ++i) whole[i] += across[i];
        } else {
          for (size_t i = 0; i < acc[0].size(); ++i) {
            acc[0][i] += across[i] * wa;
            acc[1][i] += across[i] * wb;
          }
        }
      }
    }
    while (accRow < ch) finish(accRow++);
  } catch (const std::bad_alloc&) {
    error = "out of memory for a reduced copy";
    return false;
  }
  copy = std::move(out);
  return true;
}

}  // namespace

bool ReadReducedCopy(TiffReader& reader, uint32_t maxSide, ReducedCopy& copy, std::string& error,
                     CopyRounding rounding) {
  return Reduce(
      reader.Form(),
      [&](uint8_t* rows, uint32_t count, std::string& err) {
        return reader.ReadRows(rows, count, err);
      },
      maxSide, copy, error, rounding);
}

bool ReduceImage(const void* pixels, uint32_t width, uint32_t height, uint16_t samples,
                 uint16_t bits, uint32_t maxSide, ReducedCopy& copy, std::string& error,
                 CopyRounding rounding) {
  Image form;
  form.width = width;
  form.height = height;
  form.samples = samples;
  form.bits = bits;
  const auto* from = static_cast<const uint8_t*>(pixels);
  uint64_t at = 0;
  return Reduce(
      form,
      [&](uint8_t* rows, uint32_t count, std::string&) {
        const uint64_t bytes = form.RowBytes() * count;
        std::memcpy(rows, from + at, size_t(bytes));
        at += bytes;
        return true;
      },
      maxSide, copy, error, rounding);
}

}  // namespace scancolor::frontend
