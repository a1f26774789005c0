#include "frontend/Sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

using scancolor::frontend::FileSha256;
using scancolor::frontend::Sha256;

std::string Digest(const std::string& bytes, size_t piece) {
  Sha256 sha;
  for (size_t at = 0; at < bytes.size(); at += piece)
    sha.Update(bytes.data() + at, std::min(piece, bytes.size() - at));
  return sha.HexDigest();
}

// The published test messages, fed whole and in pieces that fall on, just
// before and just after the 64-byte blocks (the padding's two cases, 55 and
// 56 bytes left in the last block, included).
TEST(Sha256, KnownMessagesInAnyPieces) {
  struct Case {
    std::string message;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlm"
       "nopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    for (size_t piece :
         {size_t(1), size_t(55), size_t(63), size_t(64), size_t(65), size_t(1) << 20}) {
      SCOPED_TRACE(c.message.substr(0, 20) + " in pieces of " + std::to_string(piece));
      EXPECT_EQ(Digest(c.message, piece), c.digest);
    }
  }
}

TEST(Sha256, FilesAreReadWhole) {
  const std::string path = ::testing::TempDir() + "/sha256_test.bin";
  // More than one read block, so that the blocks join.
  const std::string bytes((size_t(1) << 20) + 3, 'a');
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
  std::string hex, error;
  ASSERT_TRUE(FileSha256(path, hex, error)) << error;
  EXPECT_EQ(hex, Digest(bytes, 64));
  std::remove(path.c_str());
  EXPECT_FALSE(FileSha256(path, hex, error));
  EXPECT_NE(error.find(path), std::string::npos);
}

}  // namespace
