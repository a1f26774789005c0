// A reduced copy of a page: the page read from its top in bands and
// averaged by area into a small image (a thumbnail, a preview, the pixels an
// analysis measures), so that a large scan never has to be held whole. The
// memory is one band of the page plus the copy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/TiffIo.h"

namespace scancolor::frontend {

struct ReducedCopy {
  uint32_t width = 0, height = 0;          // the copy's size
  uint32_t pageWidth = 0, pageHeight = 0;  // the page's
  uint16_t samples = 0;                    // per pixel, as the page has them (extra ones too)
  // Interleaved samples on the 16-bit scale whatever the page's depth (an
  // 8-bit level v is v x 257), so that the averages of an 8-bit page keep
  // the levels between its own.
  std::vector<uint16_t> pixels;

  uint16_t At(uint32_t x, uint32_t y, uint16_t sample) const {
    return pixels[(uint64_t(y) * width + x) * samples + sample];
  }
};

// The copy's size for a page of `width` x `height` with its long side at
// most `maxSide` (at least 1): the page's own size when it fits, else both
// sides scaled alike (rounded, at least 1 pixel).
void ReducedSize(uint32_t width, uint32_t height, uint32_t maxSide, uint32_t& outWidth,
                 uint32_t& outHeight);

// How the copy's averages become whole levels.
enum class CopyRounding {
  Nearest,  // each to the nearest level
  // Up or down by a 4 x 4 ordered pattern, so that the mean of a flat area
  // keeps its fraction of a level: the averages of a smooth, dark area
  // (a dense negative's few levels) otherwise all round the same way, and
  // a measurement of the area inherits that bias.
  Dithered,
};

// Reads the reader's current page (from its first row: just after Open or
// SelectPage) into `copy`, each pixel of the copy the exact area average of
// the page's pixels under it, rounded. A page that fits is copied as it is.
// False with a one-line reason when the page cannot be read.
bool ReadReducedCopy(TiffReader& reader, uint32_t maxSide, ReducedCopy& copy, std::string& error,
                     CopyRounding rounding = CopyRounding::Nearest);

// The same copy of pixels held in memory: `height` rows of `width` pixels
// of `samples` 8- or 16-bit samples (host order), no padding, so that an
// image in memory is measured as its file would be.
bool ReduceImage(const void* pixels, uint32_t width, uint32_t height, uint16_t samples,
                 uint16_t bits, uint32_t maxSide, ReducedCopy& copy, std::string& error,
                 CopyRounding rounding = CopyRounding::Nearest);

}  // namespace scancolor::frontend
