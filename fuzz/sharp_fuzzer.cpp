// The sharpening filter with a fuzzed settings file: the input's first part
// is the bytes of pexlor.ini exactly as the settings reader sees them (the
// Windows directory points at the scratch folder), the rest an image of a
// width the input chooses. The filter must give what its plain reference
// gives, on every image.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_helpers.h"
#include "sharp/CSharp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool pointed = setenv("WINDIR", fuzz::ScratchDir().c_str(), 1) == 0;
  if (!pointed) return 0;
  fuzz::Input in(data, size);
  const int32_t width = in.Range(-1, 40);
  const int32_t rows = in.Range(-1, 12);
  const size_t iniBytes = in.U16() % 2048;
  if (fuzz::WriteScratch("pexlor.ini", in.Bytes(iniBytes)).empty()) return 0;

  const size_t bytes = size_t(width > 0 ? width : 0) * size_t(rows > 0 ? rows : 0) * 3;
  std::vector<uint8_t> image = in.Bytes(bytes);
  for (size_t k = image.size(); k < bytes; ++k) image.push_back(uint8_t(k * 29));
  image.push_back(0xa5);  // past the image: never written
  std::vector<uint8_t> reference = image;

  CSharp sharp;  // reads the settings file
  if (sharp.Apply(image.data(), width, rows) != 0) __builtin_trap();
  CSharp plain;
  if (plain.ApplyReference(reference.data(), width, rows) != 0) __builtin_trap();
  if (image != reference || image.back() != 0xa5) __builtin_trap();
  return 0;
}
