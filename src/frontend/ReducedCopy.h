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

// Reads the reader's current page (from its first row: just after Open or
// SelectPage) into `copy`, each pixel of the copy the exact area average of
// the page's pixels under it, rounded. A page that fits is copied as it is.
// False with a one-line reason when the page cannot be read.
bool ReadReducedCopy(TiffReader& reader, uint32_t maxSide, ReducedCopy& copy, std::string& error);

}  // namespace scancolor::frontend
