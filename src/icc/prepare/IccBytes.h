// Writing profiles in the engine's own form: big-endian fields, the
// 'mft2', 'desc' and 'XYZ ' tag types, and a whole profile from a header and
// its tags. Reading is the library's (CIccFile) or Little CMS's business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace scancolor {

uint32_t IccSig(const char (&text)[5]);
std::string IccSigText(uint32_t sig);  // 'mft2', with unprintable bytes as '?'
uint32_t ReadBe32(const uint8_t* p);

// One 'mft2' table: `inputs` curves of `inputEntries`, a grid of
// grid^inputs nodes of `outputs` values (first input slowest), `outputs`
// curves of `outputEntries`. The matrix is the identity.
struct Lut16Table {
  int inputs = 3, outputs = 3, grid = 33;
  int inputEntries = 0, outputEntries = 0;
  std::vector<uint16_t> inputCurves, nodes, outputCurves;
};

std::vector<uint8_t> EncodeLut16(const Lut16Table& lut);
std::vector<uint8_t> EncodeTextDescription(const std::string& ascii);
std::vector<uint8_t> EncodeXyz(double x, double y, double z);

struct IccTagData {
  uint32_t signature;
  std::vector<uint8_t> data;  // empty: shares the data of `sameAs`
  uint32_t sameAs = 0;
};

// A profile from the first 128 header bytes (size and id are set here) and
// its tags, each at a four-byte boundary.
std::vector<uint8_t> AssembleProfile(const uint8_t* header, const std::vector<IccTagData>& tags);

}  // namespace scancolor
