// SHA-256 of bytes and of files: the digest a --report line gives for each
// result, the one `sha256sum` prints, so that a lab can check a copied
// archive with the tools it already has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace scancolor::frontend {

class Sha256 {
 public:
  Sha256();
  void Update(const void* data, size_t bytes);
  // The digest as 64 lowercase hexadecimal digits; the object is spent.
  std::string HexDigest();

 private:
  void Block(const uint8_t* block);

  uint32_t state_[8];
  uint8_t pending_[64];
  size_t pendingBytes_ = 0;
  uint64_t totalBytes_ = 0;
};

// The file's digest, read in blocks; false with `error` set when it cannot
// be read.
bool FileSha256(const std::string& path, std::string& hex, std::string& error);

}  // namespace scancolor::frontend
