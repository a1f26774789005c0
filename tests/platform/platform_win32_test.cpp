// The Windows side of the platform layer, called directly: the Windows
// directory, the settings file path, integer keys read by
// GetPrivateProfileIntA from a pexlor.ini the test writes itself, and the
// default message box.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "windows/box_closer.h"

namespace platform = scancolor::platform;
using scancolor_test::BoxCloser;

namespace {

std::string DirectWindowsDirectory() {
  char buf[4096] = {};
  UINT n = GetWindowsDirectoryA(buf, sizeof buf);
  return std::string(buf, n < sizeof buf ? n : 0);
}

TEST(WindowsPlatform, WindowsDirectoryIsTheSystemOne) {
  const std::string dir = platform::WindowsDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir, DirectWindowsDirectory());
  EXPECT_EQ(dir.find('\0'), std::string::npos);  // sized to the path, no terminator inside
  EXPECT_EQ(platform::SettingsFilePath(), dir + "\\pexlor.ini");
}

// Writes pexlor.ini into the Windows directory and removes it again; the
// file is shared by every test in the prefix (RESOURCE_LOCK windows_dir).
class SettingsFile {
 public:
  explicit SettingsFile(const char* content) : path_(platform::SettingsFilePath()) {
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    if (f == nullptr) return;
    written_ = std::fputs(content, f) >= 0;
    written_ = (std::fclose(f) == 0) && written_;
  }
  ~SettingsFile() { std::remove(path_.c_str()); }
  bool written() const { return written_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool written_ = false;
};

TEST(WindowsPlatform, ReadsIntegerKeysOfTheSettingsFile) {
  SettingsFile file(
      "[Other]\r\n"
      "S=7\r\n"
      "[Sharp]\r\n"
      "; the kernel\r\n"
      "S=4\r\n"
      "S00=-1\r\n"
      " S22 = 3 \r\n"
      "S20=\r\n"
      "S11=12 34\r\n");
  ASSERT_TRUE(file.written()) << file.path();
  struct Case {
    const char* section;
    const char* key;
    int defaultValue;
    int expected;
  };
  const Case cases[] = {
      {"Sharp", "S", 1, 4},    {"Sharp", "S00", 0, -1},
      {"Sharp", "S22", 0, 3},  {"Sharp", "S20", 9, 9},  // blank value: the default
      {"Sharp", "S11", 1, 12}, {"Sharp", "S01", 5, 5},  // missing key
      {"sharp", "s", 1, 4},                             // names are case-insensitive
      {"Missing", "S", 1, 1},  {"Other", "S", 1, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    EXPECT_EQ(platform::ReadProfileInt(c.section, c.key, c.defaultValue, file.path()), c.expected);
  }
}

TEST(WindowsPlatform, MissingSettingsFileGivesDefaults) {
  const std::string path = platform::SettingsFilePath();
  std::remove(path.c_str());
  EXPECT_EQ(platform::ReadProfileInt("Sharp", "S", 1, path), 1);
  EXPECT_EQ(platform::ReadProfileInt("Sharp", "S11", -3, path), -3);
  EXPECT_EQ(platform::ReadProfileInt("Sharp", "S", 1, std::string()), 1);
}

TEST(WindowsPlatform, DefaultMessageIsAModalBoxWithOk) {
  BoxCloser closer;
  ASSERT_TRUE(closer.installed());
  platform::SetMessageHandler(nullptr);
  platform::ShowMessage("Gamma is 100", "TetraHedral");
  ASSERT_EQ(closer.boxes().size(), 1u);
  EXPECT_EQ(closer.boxes()[0].caption, "TetraHedral");
  EXPECT_EQ(closer.boxes()[0].text, "Gamma is 100");
  EXPECT_EQ(closer.boxes()[0].buttons, 1);
}

}  // namespace
