// Four-character codes (ICC signatures, and any tag named the same way) as
// numbers whose most significant byte is the first character, and back.
#pragma once

#include <cstdint>
#include <string>

namespace scancolor {

// FourCC("RGB ") == 0x52474220.
constexpr uint32_t FourCC(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
         (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

// The code from the first four characters of text (missing ones read as
// spaces, as in a stored signature), for names given at run time.
inline uint32_t FourCCFromText(const std::string& text) {
  uint32_t v = 0;
  for (size_t k = 0; k < 4; ++k) v = (v << 8) | uint8_t(k < text.size() ? text[k] : ' ');
  return v;
}

// The four characters; bytes that are not printable ASCII become '?', so the
// text is always one line of four characters.
inline std::string FourCCText(uint32_t sig) {
  std::string s(4, ' ');
  for (int k = 0; k < 4; ++k) {
    const char c = static_cast<char>((sig >> (24 - 8 * k)) & 0xFF);
    s[k] = (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return s;
}

}  // namespace scancolor
