// Four-character codes: the number a stored signature is, and its text.
#include "support/Signature.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using scancolor::FourCC;
using scancolor::FourCCFromText;
using scancolor::FourCCText;

static_assert(FourCC("RGB ") == 0x52474220u, "the first character is the high byte");
static_assert(FourCC("acsp") == 0x61637370u, "");

TEST(Signature, TextAndBack) {
  const struct {
    const char* text;
    uint32_t code;
  } cases[] = {{"RGB ", 0x52474220u},
               {"A2B0", 0x41324230u},
               {"mft2", 0x6D667432u},
               {"Lab ", 0x4C616220u},
               {"~~~~", 0x7E7E7E7Eu}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FourCCText(c.code), c.text);
    EXPECT_EQ(FourCCFromText(c.text), c.code);
  }
}

TEST(Signature, TextIsAlwaysOneLineOfFour) {
  // Bytes outside printable ASCII (controls, a newline, 0x7F, high bytes)
  // would break a one-line reason.
  EXPECT_EQ(FourCCText(0x00000000u), "????");
  EXPECT_EQ(FourCCText(0x410A7FFFu), "A???");
  EXPECT_EQ(FourCCText(0x1F202021u), "?  !");
}

TEST(Signature, ShortTextIsPaddedLongTextCut) {
  EXPECT_EQ(FourCCFromText("XYZ"), FourCC("XYZ "));
  EXPECT_EQ(FourCCFromText(""), FourCC("    "));
  EXPECT_EQ(FourCCFromText("B2A1 and more"), FourCC("B2A1"));
}

}  // namespace
