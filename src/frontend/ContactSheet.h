// The contact sheet of `scancolor negative --contact-sheet`: every frame's
// negative and positive side by side as thumbnails, the settings it was
// printed with written under them, as one PNG image. What a user looks at
// first to see whether a roll came out right, and which frame to redo.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace scancolor::frontend {

// An 8-bit RGB picture (interleaved, no padding).
struct Rgb8 {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;
};

// 16-bit RGB samples shrunk by area averaging (in whole blocks of pixels)
// until the long side is at most `maxSide`; kept as they are when they fit.
void ShrinkRgb16(const uint16_t* rgb, uint32_t width, uint32_t height, uint32_t maxSide,
                 std::vector<uint16_t>& out, uint32_t& outWidth, uint32_t& outHeight);

struct SheetFrame {
  std::string title;               // the frame's name
  std::vector<std::string> lines;  // its settings, one a line
  Rgb8 negative, positive;
};

// The sheet: a heading (and lines under it), then the frames in rows.
Rgb8 DrawContactSheet(const std::string& heading, const std::vector<std::string>& lines,
                      const std::vector<SheetFrame>& frames);

// `image` as a PNG file's bytes (8-bit RGB, deflated by zlib).
bool EncodePng(const Rgb8& image, std::string& png, std::string& error);

// Text in the sheet's 5 x 7 font (8 rows with descenders): its width in pixels, and drawn into
// `image` with its top left at x, y in `colour` (clipped at the edges).
uint32_t TextWidth(const std::string& text);
void DrawText(Rgb8& image, uint32_t x, uint32_t y, const std::string& text,
              const uint8_t colour[3]);

}  // namespace scancolor::frontend
