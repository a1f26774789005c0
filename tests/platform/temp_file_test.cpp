// The temporary file and the rename behind every all-or-nothing write: a new
// empty file of its own beside the destination, never one that exists, and a
// move that replaces the destination or leaves both files as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "fixtures/test_folder.h"
#include "platform/platform.h"

namespace fs = std::filesystem;
namespace platform = scancolor::platform;

namespace {

class TempFile : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::path(fixtures::TestFolder()) / (std::string("platform_") + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const char* name) const { return (dir_ / name).string(); }

  static void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  fs::path dir_;
};

TEST_F(TempFile, NewEmptyFilesOfTheirOwnBesideTheTarget) {
  const std::string target = Path("result.tif");  // need not exist
  std::set<std::string> names;
  for (int k = 0; k < 20; ++k) {
    const std::string t = platform::CreateTempFileBeside(target.c_str());
    ASSERT_FALSE(t.empty());
    EXPECT_TRUE(fs::is_regular_file(t));
    EXPECT_EQ(fs::file_size(t), 0u);
    EXPECT_TRUE(fs::equivalent(fs::path(t).parent_path(), dir_)) << t;
    EXPECT_NE(t, target);
    names.insert(t);
  }
  EXPECT_EQ(names.size(), 20u);  // each call a file no other has
}

TEST_F(TempFile, NoFileWhereNoneCanBeMade) {
  const std::string missing = Path("no-such-folder/result.tif");
  EXPECT_EQ(platform::CreateTempFileBeside(missing.c_str()), "");
  EXPECT_EQ(platform::CreateTempFileBeside(nullptr), "");
  EXPECT_EQ(platform::CreateTempFileBeside(""), "");
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(TempFile, MoveReplacesTheDestination) {
  const std::string from = Path("new"), to = Path("old");
  Write(from, "new contents");
  Write(to, "old contents");
  ASSERT_TRUE(platform::MoveFileOver(from.c_str(), to.c_str()));
  EXPECT_FALSE(fs::exists(from));
  EXPECT_EQ(Read(to), "new contents");
  // Onto a name that does not exist yet as well.
  Write(from, "again");
  ASSERT_TRUE(platform::MoveFileOver(from.c_str(), Path("fresh").c_str()));
  EXPECT_EQ(Read(Path("fresh")), "again");
}

TEST_F(TempFile, FailedMoveLeavesBothFiles) {
  const std::string to = Path("kept");
  Write(to, "kept contents");
  EXPECT_FALSE(platform::MoveFileOver(Path("missing").c_str(), to.c_str()));
  EXPECT_EQ(Read(to), "kept contents");
  const std::string from = Path("from");
  Write(from, "source");
  EXPECT_FALSE(platform::MoveFileOver(from.c_str(), Path("no-such-folder/x").c_str()));
  EXPECT_EQ(Read(from), "source");
  EXPECT_FALSE(platform::MoveFileOver(nullptr, to.c_str()));
  EXPECT_FALSE(platform::MoveFileOver(from.c_str(), nullptr));
}

}  // namespace
