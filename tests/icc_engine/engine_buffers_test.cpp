// Which buffers Convert2 reads and writes, per pixel format, as the README's
// table states them: 8-bit sources are converted in place in the source (the
// destination never touched, 16-bit results left in the engine's working
// buffer), 16-bit sources are always overwritten. Each result is compared
// with Convert's on a copy, whose roles (8-bit side, 16-bit side) are fixed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine_profiles.h"
#include "icc/engine/CIccEngine.h"
#include "scancolor/scancolor.h"

namespace {

constexpr int32_t kPixels = 50;
constexpr uint8_t kUntouched = 0xee;

struct Case {
  const char* what;
  bool cmyk;
  int32_t srcMode, kind, format;
};

TEST(EngineBuffers, Convert2WritesWhatTheFormatSays) {
  const auto& p = engine_test::GetProfiles();
  const Case cases[] = {
      {"8 to 8, 3", false, ICC_SRC_DEVICE8, ICC_KIND_RGB8, ICC_PIX_8_TO_8_3},
      {"8 to 16, 3", false, ICC_SRC_DEVICE8, ICC_KIND_RGB16, ICC_PIX_8_TO_16_3},
      {"8 to 8, 4", true, ICC_SRC_DEVICE8, ICC_KIND_CMYK8, ICC_PIX_8_TO_8_4},
      {"8 to 16, 4", true, ICC_SRC_DEVICE8, ICC_KIND_CMYK16, ICC_PIX_8_TO_16_4},
      {"16 to 8, 3", false, ICC_SRC_DEVICE16, ICC_KIND_RGB8, ICC_PIX_16_TO_8_3},
      {"16 to 16, 3", false, ICC_SRC_DEVICE16, ICC_KIND_RGB16, ICC_PIX_16_TO_16_3},
      {"16 to 8, 4", true, ICC_SRC_DEVICE16, ICC_KIND_CMYK8, ICC_PIX_16_TO_8_4},
      {"16 to 16, 4", true, ICC_SRC_DEVICE16, ICC_KIND_CMYK16, ICC_PIX_16_TO_16_4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CIccEngine e;
    ASSERT_EQ(e.SetProfile(p.rgbIn.c_str(), (c.cmyk ? p.cmykOut : p.rgbOut).c_str(), 0, c.srcMode,
                           c.kind, 0.0, 0.0, 0.0),
              c.kind);
    ASSERT_EQ(e.pixelFormat, c.format);
    const bool wideSource = c.format >= ICC_PIX_16_TO_8_3;
    const bool out16 = c.format % 2 == 0;
    const size_t out = c.cmyk ? 4 : 3;  // result samples per pixel

    // Room for 4 samples of 16 bits a pixel in every buffer, the rest marked.
    std::vector<uint8_t> src8(8 * kPixels, kUntouched), dst(8 * kPixels, kUntouched);
    std::vector<uint16_t> src16(4 * kPixels, 0xeeee);
    for (int32_t k = 0; k < 3 * kPixels; ++k) {
      src8[size_t(k)] = uint8_t(k * 7);
      src16[size_t(k)] = uint16_t(k * 1301);
    }
    // The reference: Convert on copies (8-bit side, 16-bit side).
    std::vector<uint8_t> ref8 = src8;
    std::vector<uint16_t> ref16 = src16;
    ASSERT_EQ(e.Convert(ref8.data(), ref16.data(), kPixels), 1);

    const std::vector<uint8_t> before8 = src8;
    const std::vector<uint16_t> before16 = src16;
    ASSERT_EQ(e.Initial(kPixels), 1);
    void* source = wideSource ? static_cast<void*>(src16.data()) : static_cast<void*>(src8.data());
    ASSERT_EQ(e.Convert2(source, dst.data(), kPixels), 1);

    if (!wideSource) {
      // In place in the source; the destination is never touched.
      EXPECT_EQ(dst, std::vector<uint8_t>(8 * kPixels, kUntouched));
      if (out16) {
        EXPECT_EQ(src8, before8);  // the result is only in the working buffer
        EXPECT_EQ(std::memcmp(e.workBuf.get(), ref16.data(), 2 * out * kPixels), 0);
      } else {
        EXPECT_EQ(std::memcmp(src8.data(), ref8.data(), out * kPixels), 0);
        EXPECT_EQ(src8[out * kPixels], kUntouched);
      }
    } else {
      EXPECT_NE(src16, before16);  // always overwritten
      if (out16) {
        EXPECT_EQ(std::memcmp(src16.data(), ref16.data(), 2 * out * kPixels), 0);
        EXPECT_EQ(dst, std::vector<uint8_t>(8 * kPixels, kUntouched));
      } else {
        EXPECT_EQ(std::memcmp(dst.data(), ref8.data(), out * kPixels), 0);
        EXPECT_EQ(dst[out * kPixels], kUntouched);
      }
    }
  }
}

}  // namespace
