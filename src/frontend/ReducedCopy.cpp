#include "frontend/ReducedCopy.h"

#include <algorithm>
#include <cmath>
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

}  // namespace

bool ReadReducedCopy(TiffReader& reader, uint32_t maxSide, ReducedCopy& copy, std::string& error) {
  const Image& form = reader.Form();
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
    const Spread cols(w, cw), rows(h, ch);
    const uint64_t rowBytes = form.RowBytes();
    const uint32_t bandRows = uint32_t(std::clamp<uint64_t>((uint64_t(4) << 20) / rowBytes, 1, h));
    std::vector<uint8_t> band(size_t(rowBytes * bandRows));
    // One source row across (one spare copy pixel takes the zero weights
    // of the last column), and the two copy rows a source row can touch.
    std::vector<uint64_t> across(size_t(cw + 1) * spp);
    std::vector<uint64_t> acc[2] = {std::vector<uint64_t>(size_t(cw) * spp),
                                    std::vector<uint64_t>(size_t(cw) * spp)};
    uint32_t accRow = 0;  // the copy row in acc[0]; acc[1] holds the next
    const double total = double(w) * double(h);
    const auto finish = [&](uint32_t row) {
      uint16_t* to = out.pixels.data() + uint64_t(row) * cw * spp;
      for (size_t i = 0; i < acc[0].size(); ++i)
        to[i] = uint16_t(std::min(65535.0, std::floor(double(acc[0][i]) / total + 0.5)));
      acc[0].swap(acc[1]);
      std::fill(acc[1].begin(), acc[1].end(), 0);
    };
    const bool wide = form.bits == 16;
    for (uint32_t y0 = 0; y0 < h; y0 += bandRows) {
      const uint32_t n = std::min(bandRows, h - y0);
      if (!reader.ReadRows(band.data(), n, error)) return false;
      for (uint32_t r = 0; r < n; ++r) {
        const uint32_t y = y0 + r;
        std::fill(across.begin(), across.end(), 0);
        const uint8_t* row8 = band.data() + uint64_t(r) * rowBytes;
        const uint16_t* row16 = reinterpret_cast<const uint16_t*>(row8);
        for (uint32_t x = 0; x < w; ++x) {
          uint64_t* a = &across[size_t(cols.index[x]) * spp];
          const uint64_t wa = cols.weight[x], wb = cw - wa;
          for (uint16_t s = 0; s < spp; ++s) {
            const uint64_t i = uint64_t(x) * spp + s;
            const uint64_t v = wide ? row16[i] : uint64_t(row8[i]) * 257u;
            a[s] += v * wa;
            a[spp + s] += v * wb;
          }
        }
        while (accRow < rows.index[y]) finish(accRow++);
        const uint64_t wa = rows.weight[y], wb = ch - wa;
        for (size_t i = 0; i < acc[0].size(); ++i) {
          acc[0][i] += across[i] * wa;
          acc[1][i] += across[i] * wb;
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

}  // namespace scancolor::frontend
