// What the fuzz targets share: a reader that turns the fuzzer's bytes into
// choices, a scratch folder of the process's own for inputs that the library
// can only take by name, and one place that loads a profile from bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "icc/file/CIccFile.h"

#if defined(_WIN32)
#include <process.h>
#define FUZZ_GETPID _getpid
#else
#include <unistd.h>
#define FUZZ_GETPID getpid
#endif

namespace fuzz {

// Takes values from the front of the input; past its end every value is 0
// and every byte run empty, so that a short input is still a whole case.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t U16() { return uint16_t(U8() | (U8() << 8)); }
  uint32_t U32() { return uint32_t(U16()) | (uint32_t(U16()) << 16); }
  // A value in lo..hi (inclusive).
  int32_t Range(int32_t lo, int32_t hi) {
    const uint32_t span = uint32_t(int64_t(hi) - lo + 1);
    return int32_t(int64_t(lo) + (span == 0 ? U32() : U32() % span));
  }
  // Up to n bytes, fewer at the end of the input.
  std::vector<uint8_t> Bytes(size_t n) {
    const size_t k = std::min(n, size_ - pos_);
    std::vector<uint8_t> out(data_ + pos_, data_ + pos_ + k);
    pos_ += k;
    return out;
  }
  std::vector<uint8_t> Rest() { return Bytes(size_ - pos_); }
  size_t Left() const { return size_ - pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// A folder only this process writes into, made on first use and removed
// with what it holds when the process exits (a run that stops on a finding
// aborts and leaves it, beside the input that did it).
inline const std::string& ScratchDir() {
  struct Folder {
    long owner = long(FUZZ_GETPID());
    std::string path;
    Folder() {
      const std::filesystem::path p =
          std::filesystem::temp_directory_path() / ("scancolor_fuzz_" + std::to_string(owner));
      std::filesystem::create_directories(p);
      path = p.string();
    }
    ~Folder() {
      std::error_code ec;
      if (long(FUZZ_GETPID()) == owner) std::filesystem::remove_all(path, ec);
    }
  };
  static const Folder folder;
  return folder.path;
}

// Writes bytes to `name` in the scratch folder; its path, or "" on failure.
inline std::string WriteScratch(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = ScratchDir() + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return "";
  const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok ? path : "";
}

// The profile reader over the fuzzer's bytes, with no file in between.
inline int LoadProfile(CIccFile& icc, const uint8_t* data, size_t size) {
  return icc.LoadFromMemory(data, size);
}

}  // namespace fuzz
