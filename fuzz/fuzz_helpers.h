// What the fuzz targets share: a reader that turns the fuzzer's bytes into
// choices, a scratch folder of the process's own for inputs that the library
// can only take by name, and one place that loads a profile from bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

// An interleaved RGB frame of 8- or 16-bit samples (16-bit in host order)
// that a few bytes describe however large it is, so that the fuzzer reaches
// wide rows (the kernels' 128-pixel segments) and large frames without
// inputs of their size: a size header, then the pixels in one of three
// forms: given byte for byte (a ramp past the input's end), a tile of given
// bytes repeated, or a scene drawn from a handful of numbers (a film base
// border, flat steps towards a dark end, noise from a seed).
struct Frame {
  uint32_t width = 0, height = 0;
  int bits = 8;
  std::vector<uint8_t> pixels;  // width * height * 3 samples, never empty
};

inline void DrawScene(Input& in, Frame& f) {
  int base[3], dark[3];
  for (int c = 0; c < 3; ++c) base[c] = in.U8();
  for (int c = 0; c < 3; ++c) dark[c] = in.U8();
  const uint32_t stepWidth = uint32_t(in.Range(1, 512)), stepHeight = uint32_t(in.Range(1, 64));
  const uint32_t border = uint32_t(in.Range(0, 16));
  const uint32_t steps = uint32_t(in.Range(1, 64));
  const uint32_t noise = in.U8();
  uint32_t seed = in.U32() | 1;
  const auto next = [&seed] {  // xorshift32
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return seed;
  };
  const size_t wide = f.bits == 16 ? 2 : 1;
  uint8_t* p = f.pixels.data();
  for (uint32_t y = 0; y < f.height; ++y)
    for (uint32_t x = 0; x < f.width; ++x) {
      const bool rebate =
          x < border || y < border || x + border >= f.width || y + border >= f.height;
      // Flat steps of the tone from the base to the dark end.
      const uint32_t step = ((x / stepWidth) * 7 + (y / stepHeight) * 3) % steps;
      for (int c = 0; c < 3; ++c) {
        const int span = dark[c] - base[c];
        int level = rebate ? base[c] : base[c] + span * int(step) / int(steps);
        if (noise != 0) level += int(next() % (2 * noise + 1)) - int(noise);
        level = level < 0 ? 0 : level > 255 ? 255 : level;
        if (wide == 2) {
          // The low byte varies as a real scan's does.
          const int wideLevel = level * 257 + int(next() % 257) - 128;
          const uint16_t v = uint16_t(wideLevel < 0 ? 0 : wideLevel > 65535 ? 65535 : wideLevel);
          std::memcpy(p, &v, 2);
        } else {
          *p = uint8_t(level);
        }
        p += wide;
      }
    }
}

// The frame's size (up to maxWidth x maxHeight, and no more rows than keep
// it within maxPixels) and depth, then `before` (whatever the caller reads
// between them, a region say), then its pixels.
template <typename Before>
Frame ReadFrame(Input& in, int32_t maxWidth, int32_t maxHeight, uint32_t maxPixels,
                const Before& before) {
  Frame f;
  f.width = uint32_t(in.Range(0, maxWidth));
  f.height = uint32_t(in.Range(0, maxHeight));
  if (f.width > 0) f.height = std::min(f.height, std::max(1u, maxPixels / f.width));
  f.bits = in.U8() & 1 ? 16 : 8;
  before(f);
  const size_t bytes = size_t(f.width) * f.height * 3 * size_t(f.bits / 8);
  switch (in.U8() % 3) {
    case 0:
      f.pixels = in.Bytes(bytes);
      // A short input still fills the frame: a ramp past its end.
      for (size_t k = f.pixels.size(); k < bytes; ++k) f.pixels.push_back(uint8_t(k * 7));
      break;
    case 1: {
      std::vector<uint8_t> tile = in.Bytes(size_t(in.Range(1, 3072)));
      if (tile.empty()) tile.push_back(0);
      f.pixels.resize(bytes);
      for (size_t k = 0; k < bytes; ++k) f.pixels[k] = tile[k % tile.size()];
      break;
    }
    default:
      f.pixels.resize(bytes);
      DrawScene(in, f);
      break;
  }
  if (f.pixels.empty()) f.pixels.push_back(0);  // never a null buffer
  return f;
}

// The profile reader over the fuzzer's bytes, with no file in between.
inline int LoadProfile(CIccFile& icc, const uint8_t* data, size_t size) {
  return icc.LoadFromMemory(data, size);
}

}  // namespace fuzz
