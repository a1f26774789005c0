// The contact sheet's pieces: its PNG decodes (chunk by chunk, CRCs and the
// deflated rows) to the very pixels drawn, its text is the font's glyphs
// where they were asked for, and every thumbnail lands whole on the sheet.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "frontend/ContactSheet.h"

namespace {

using namespace scancolor::frontend;

uint32_t Be32(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 |
         uint32_t(uint8_t(s[at + 2])) << 8 | uint8_t(s[at + 3]);
}

// The pixels of an 8-bit RGB PNG without interlace whose rows all use
// filter 0 (as ours does); empty when the file is not that or a CRC is wrong.
Rgb8 Decode(const std::string& png) {
  Rgb8 image;
  if (png.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) != 0) return image;
  std::string idat;
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t length = Be32(png, at);
    const std::string type = png.substr(at + 4, 4), data = png.substr(at + 8, length);
    const std::string body = png.substr(at + 4, 4 + length);
    if (crc32(0L, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())) !=
        Be32(png, at + 8 + length))
      return Rgb8();
    if (type == "IHDR") {
      image.width = Be32(data, 0);
      image.height = Be32(data, 4);
      if (data.substr(8, 5) != std::string("\x08\x02\x00\x00\x00", 5)) return Rgb8();
    }
    if (type == "IDAT") idat += data;
    if (type == "IEND") break;
    at += 12 + length;
  }
  const size_t row = size_t(image.width) * 3;
  std::string raw((row + 1) * image.height, '\0');
  uLongf size = uLongf(raw.size());
  if (uncompress(reinterpret_cast<Bytef*>(&raw[0]), &size,
                 reinterpret_cast<const Bytef*>(idat.data()), uLong(idat.size())) != Z_OK ||
      size != raw.size())
    return Rgb8();
  for (uint32_t y = 0; y < image.height; ++y) {
    if (raw[y * (row + 1)] != 0) return Rgb8();
    image.pixels.insert(image.pixels.end(), raw.begin() + ptrdiff_t(y * (row + 1) + 1),
                        raw.begin() + ptrdiff_t((y + 1) * (row + 1)));
  }
  return image;
}

Rgb8 Flat(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
  Rgb8 t;
  t.width = w;
  t.height = h;
  for (uint32_t i = 0; i < w * h; ++i) t.pixels.insert(t.pixels.end(), {r, g, b});
  return t;
}

TEST(ContactSheet, ThePngHoldsThePixelsDrawn) {
  Rgb8 image = Flat(37, 5, 0, 0, 0);
  for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = uint8_t(i * 7 + i / 111);
  std::string png, error;
  ASSERT_TRUE(EncodePng(image, png, error)) << error;
  const Rgb8 back = Decode(png);
  EXPECT_EQ(back.width, 37u);
  EXPECT_EQ(back.height, 5u);
  EXPECT_TRUE(back.pixels == image.pixels);
  EXPECT_FALSE(EncodePng(Rgb8(), png, error)) << "an empty picture is no sheet";
}

TEST(ContactSheet, TextIsTheFontsGlyphsWhereAsked) {
  const uint8_t white[3] = {255, 255, 255};
  struct Case {
    std::string text;
    uint32_t x, y;
    std::vector<std::string> rows;  // the glyph as drawn, '#' set
  };
  const Case cases[] = {
      {"I", 0, 0, {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###.", "....."}},
      {"7", 2, 1, {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#...", "....."}},
      {"g", 0, 0, {".....", ".....", ".####", "#...#", "#...#", ".####", "....#", ".###."}},
      // Outside printable ASCII: a question mark.
      {"\x7f", 0, 0, {".###.", "#...#", "....#", "...#.", "..#..", ".....", "..#..", "....."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Rgb8 image = Flat(9, 10, 0, 0, 0);
    DrawText(image, c.x, c.y, c.text, white);
    for (uint32_t y = 0; y < image.height; ++y)
      for (uint32_t x = 0; x < image.width; ++x) {
        const bool inside = x >= c.x && x < c.x + 5 && y >= c.y && y < c.y + 8;
        const bool set = inside && c.rows[y - c.y][x - c.x] == '#';
        EXPECT_EQ(image.pixels[(y * image.width + x) * 3], set ? 255 : 0) << x << "," << y;
      }
  }
  EXPECT_EQ(TextWidth(""), 0u);
  EXPECT_EQ(TextWidth("ab"), 11u);
  // Text running off the picture is clipped, not written past it.
  Rgb8 small = Flat(3, 3, 0, 0, 0);
  DrawText(small, 1, 1, "WWW", white);
  EXPECT_EQ(small.pixels.size(), 27u);
}

TEST(ContactSheet, EveryThumbnailLandsWhole) {
  std::vector<SheetFrame> frames;
  for (uint8_t k = 0; k < 4; ++k) {
    SheetFrame f;
    f.title = "frame " + std::to_string(k + 1);
    f.lines = {"base 0.1 0.2 0.3", "white +1 +1 +1"};
    f.negative = Flat(150 - k * 10, 100, 200, uint8_t(10 + k), 1);
    f.positive = Flat(150 - k * 10, 100, 2, uint8_t(20 + k), 250);
    frames.push_back(f);
  }
  const Rgb8 sheet = DrawContactSheet("a roll of 4 frames", {"roll settings"}, frames);
  ASSERT_EQ(sheet.pixels.size(), size_t(sheet.width) * sheet.height * 3);
  std::map<uint32_t, uint64_t> count;
  for (size_t i = 0; i < sheet.pixels.size(); i += 3)
    ++count[uint32_t(sheet.pixels[i]) << 16 | uint32_t(sheet.pixels[i + 1]) << 8 |
            sheet.pixels[i + 2]];
  for (uint32_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(count[200u << 16 | (10 + k) << 8 | 1], (150 - k * 10) * 100u);
    EXPECT_EQ(count[2u << 16 | (20 + k) << 8 | 250], (150 - k * 10) * 100u);
  }
  EXPECT_GT(count[235u << 16 | 235u << 8 | 235], 0u) << "no title drawn";
}

TEST(ContactSheet, ShrinkingAveragesWholeBlocks) {
  // 5 x 2 pixels into a long side of 2: blocks of 3 (the last column
  // left out, as a thumbnail may lose its edge).
  const std::vector<uint16_t> rgb = {0,  0,  0,  3,  3,  3,  6,  6,  6,  9,  9,  9,  99, 99, 99,
                                     30, 30, 30, 33, 33, 33, 36, 36, 36, 39, 39, 39, 99, 99, 99};
  std::vector<uint16_t> out;
  uint32_t w = 0, h = 0;
  ShrinkRgb16(rgb.data(), 5, 2, 2, out, w, h);
  EXPECT_EQ(w, 1u);
  EXPECT_EQ(h, 1u);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], 18);  // (0 + 3 + 6 + 30 + 33 + 36) / 6
  ShrinkRgb16(rgb.data(), 5, 2, 5, out, w, h);
  EXPECT_EQ(w, 5u);
  EXPECT_TRUE(out == rgb) << "a picture that fits is kept";
}

}  // namespace
