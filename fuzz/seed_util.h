// What the seed programs share: their folder and its numbered seeds,
// reading a file, and writing values in the form fuzz::Input reads them
// back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace seeds {

inline bool Save(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// The folder a seed program writes into, from its command line (`PROGRAM
// <seed folder>`, or with `takesFiles` `PROGRAM <seed folder> [file ...]`),
// and its seeds, numbered seed_0, seed_1, ... in the order they are saved.
class Folder {
 public:
  // False, with the usage printed, when the command line does not fit.
  bool Open(int argc, char** argv, bool takesFiles = false) {
    if (argc == 2 || (takesFiles && argc > 2)) {
      dir_ = argv[1];
      return true;
    }
    std::fprintf(stderr, "usage: %s <seed folder>%s\n", argv[0], takesFiles ? " [file ...]" : "");
    return false;
  }
  // The next seed, named with `ending`; false, with the reason printed, when
  // it cannot be written.
  bool Save(const std::vector<uint8_t>& bytes, const char* ending = ".bin") {
    if (seeds::Save(dir_ + "/seed_" + std::to_string(next_++) + ending, bytes)) return true;
    std::fprintf(stderr, "cannot write seeds into %s\n", dir_.c_str());
    return false;
  }
  const std::string& Path() const { return dir_; }

 private:
  std::string dir_;
  int next_ = 0;
};

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

// The inverse of fuzz::Input: U8, U16, U32 little-endian, Range(lo, hi) as
// the offset from lo.
class Writer {
 public:
  Writer& U8(uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  Writer& U16(uint16_t v) { return U8(uint8_t(v)).U8(uint8_t(v >> 8)); }
  Writer& U32(uint32_t v) { return U16(uint16_t(v)).U16(uint16_t(v >> 16)); }
  Writer& Range(int32_t value, int32_t lo) { return U32(uint32_t(int64_t(value) - lo)); }
  Writer& Append(const std::vector<uint8_t>& b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
  }
  std::vector<uint8_t> bytes;
};

}  // namespace seeds
