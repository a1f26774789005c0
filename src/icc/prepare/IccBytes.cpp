/*
 * Builds ICC profile bytes in memory. Each Encode function returns one whole tag, opening with its
 * type signature and four zero bytes, and AssembleProfile lays such tags out behind a 128-byte
 * header and a directory. Values are appended big-endian, so the order of the Put calls is the
 * stored layout. Offsets and the total size are known only later and are patched in with Set32.
 */
#include "icc/prepare/IccBytes.h"

#include <cmath>
#include <cstring>
#include <map>

namespace scancolor {
namespace {

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v >> 16);
  Put16(out, v & 0xFFFF);
}

// Overwrites bytes that already exist; at + 4 must not exceed out.size().
void Set32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (24 - 8 * i));
}

// Rounds to the nearest 1/65536: 0.9642 gives 63190 (0xF6D6), -1.0 gives 0xFFFF0000. v must lie in
// the signed 16.16 range.
uint32_t S15Fixed16(double v) { return uint32_t(int32_t(std::lround(v * 65536.0))); }

void PutTable(std::vector<uint8_t>& out, const std::vector<uint16_t>& values) {
  for (uint16_t v : values) Put16(out, v);
}

}  // namespace

uint32_t IccSig(const char (&text)[5]) {
  return (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) |
         (uint32_t(uint8_t(text[2])) << 8) | uint8_t(text[3]);
}

std::string IccSigText(uint32_t sig) {
  std::string out = "'";
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = char((sig >> shift) & 0xFF);
    out += (c >= 32 && c < 127) ? c : '?';
  }
  return out + "'";
}

uint32_t ReadBe32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// The tables are written at whatever length they have, so they must match the stored counts, by
// which a reader sizes them.
std::vector<uint8_t> EncodeLut16(const Lut16Table& lut) {
  std::vector<uint8_t> out;
  Put32(out, IccSig("mft2"));
  Put32(out, 0);
  out.push_back(uint8_t(lut.inputs));
  out.push_back(uint8_t(lut.outputs));
  out.push_back(uint8_t(lut.grid));
  out.push_back(0);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) Put32(out, r == c ? 0x10000u : 0u);
  }
  Put16(out, uint32_t(lut.inputEntries));
  Put16(out, uint32_t(lut.outputEntries));
  PutTable(out, lut.inputCurves);
  PutTable(out, lut.nodes);
  PutTable(out, lut.outputCurves);
  return out;
}

std::vector<uint8_t> EncodeTextDescription(const std::string& ascii) {
  std::vector<uint8_t> out;
  Put32(out, IccSig("desc"));
  Put32(out, 0);
  // The count includes the terminating zero: "abc" stores 4.
  Put32(out, uint32_t(ascii.size() + 1));
  out.insert(out.end(), ascii.begin(), ascii.end());
  out.push_back(0);
  Put32(out, 0);  // no Unicode description
  Put32(out, 0);
  Put16(out, 0);  // no ScriptCode description: code, count and 67 bytes
  out.push_back(0);
  out.insert(out.end(), 67, 0);
  return out;
}

std::vector<uint8_t> EncodeXyz(double x, double y, double z) {
  std::vector<uint8_t> out;
  Put32(out, IccSig("XYZ "));
  Put32(out, 0);
  Put32(out, S15Fixed16(x));
  Put32(out, S15Fixed16(y));
  Put32(out, S15Fixed16(z));
  return out;
}

std::vector<uint8_t> AssembleProfile(const uint8_t* header, const std::vector<IccTagData>& tags) {
  std::vector<uint8_t> out(header, header + 128);
  std::memset(out.data() + 84, 0, 16);  // the profile id no longer matches
  Put32(out, uint32_t(tags.size()));
  const size_t directory = out.size();
  // Room for the directory comes first, so that tag offsets are final: with 3 tags the data starts
  // at 128 + 4 + 36 = 168.
  out.resize(directory + 12 * tags.size());
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> placed;  // signature: offset, size
  for (size_t i = 0; i < tags.size(); ++i) {
    const IccTagData& tag = tags[i];
    std::pair<uint32_t, uint32_t> where;
    // An empty tag shares the bytes of an earlier one; at() throws std::out_of_range if sameAs has
    // not been placed yet.
    if (tag.data.empty()) {
      where = placed.at(tag.sameAs);
    } else {
      while (out.size() % 4) out.push_back(0);
      where = {uint32_t(out.size()), uint32_t(tag.data.size())};
      // The listed size leaves out padding: 14 bytes at 168 are listed as 14, and the next tag
      // starts at 184.
      out.insert(out.end(), tag.data.begin(), tag.data.end());
    }
    placed[tag.signature] = where;
    Set32(out, directory + 12 * i, tag.signature);
    Set32(out, directory + 12 * i + 4, where.first);
    Set32(out, directory + 12 * i + 8, where.second);
  }
  while (out.size() % 4) out.push_back(0);
  Set32(out, 0, uint32_t(out.size()));
  return out;
}

}  // namespace scancolor
