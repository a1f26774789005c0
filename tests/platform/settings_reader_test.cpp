// The settings reader's behaviour as a table of files, read through
// ReadProfileInt: the stand-in on Linux, GetPrivateProfileIntA on Windows.
// The expected values are what the Windows build returned under Wine for
// each file; the same table runs on every build.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "sharp/settings_file.h"

namespace {

using scancolor::platform::ReadProfileInt;

// ASCII text as UTF-16 with its byte order mark.
std::string Utf16(bool little, const std::string& ascii) {
  // The mark is U+FEFF in the chosen byte order. Neither byte is zero, so building the string from
  // a plain literal loses nothing.
  std::string out = little ? "\xff\xfe" : "\xfe\xff";
  for (char c : ascii) {
    // The zero high byte follows the character in little-endian and precedes it in big-endian: '['
    // becomes 5B 00 or 00 5B.
    out.push_back(little ? c : '\0');
    out.push_back(little ? '\0' : c);
  }
  return out;
}

// The file is a std::string because some rows hold NUL bytes, which a plain C string would end at.
// Those rows pass their length explicitly, and it must be kept in step when the text is edited.
struct Case {
  const char* what;
  std::string file;
  const char* key;
  int expected;  // the default passed is always 7
};

// No row stores 7, so an expected 7 means the default came back, while an expected 0 means the key
// was found with a value. Numbers wrap modulo 2^32: 99999999999 less 23 x 4294967296 is
// 1215752191. Where a hexadecimal escape comes before a digit the literal is split, since "\x015"
// would be read as one escape.
const Case kCases[] = {
    {"plain value", "[Sharp]\nS=5\n", "S", 5},
    {"missing key", "[Sharp]\nS00=5\n", "S", 7},
    {"missing section", "[Other]\nS=5\n", "S", 7},
    {"key before any section", "S=2\n[Sharp]\n", "S", 7},
    {"negative", "[Sharp]\nS=-3\n", "S", -3},
    {"plus sign", "[Sharp]\nS=+5\n", "S", 5},
    {"minus zero", "[Sharp]\nS=-0\n", "S", 0},
    {"section and key case", "[SHARP]\ns01=4\n", "S01", 4},
    {"first of two keys differing in case", "[Sharp]\ns=3\nS=4\n", "S", 3},
    {"comment line", "[Sharp]\n;S=4\nS=6\n", "S", 6},
    {"only a comment", "[Sharp]\n  ;S=4\n", "S", 7},
    {"blanks around name and value", "[Sharp]\n S22 = 3 \n", "S22", 3},
    {"tabs and vertical tab", "[Sharp]\n\tS\v=\t9\t\n", "S", 9},
    {"blanks inside the brackets", "[ Sharp ]\nS=5\n", "S", 5},
    {"text after the section's bracket", "[ Sharp ] ; c\nS=5\n", "S", 5},
    {"blank inside the section name", "[Sh arp]\nS=5\n", "S", 7},
    {"name runs to the last bracket", "[Sharp]x]\nS=4\n", "S", 7},
    {"no closing bracket", "[Sharp\nS=6\n", "S", 7},
    {"indented section", "  [Sharp]\nS=5\n", "S", 5},
    {"key on the section's line", "[Sharp]S=4\n", "S", 7},
    {"CRLF", "[Sharp]\r\nS=4\r\n\r\n", "S", 4},
    {"CR alone ends a line", "[Sharp]\rS=11\n", "S", 11},
    {"CR inside a value", "[Sharp]\nS=1\r2\n", "S", 1},
    {"no final newline", "[Sharp]\nS=13", "S", 13},
    {"Ctrl-Z is a blank", "[Sharp]\n\x1aS=5\x1a\n", "S", 5},
    {"control character before digits",
     "[Sharp]\nS=\x01"
     "5\n",
     "S", 5},
    {"double quotes", "[Sharp]\nS=\"4\"\n", "S", 4},
    {"single quotes", "[Sharp]\nS='4'\n", "S", 4},
    {"blank inside quotes", "[Sharp]\nS=\" 4\"\n", "S", 4},
    {"only the outer quotes go", "[Sharp]\nS=\"4\"5\"\n", "S", 4},
    {"unbalanced quote", "[Sharp]\nS=\"4\n", "S", 0},
    {"mismatched quotes", "[Sharp]\nS=\"4'\n", "S", 0},
    {"empty quotes give the default", "[Sharp]\nS=\"\"\n", "S", 7},
    {"quoted blank gives 0", "[Sharp]\nS=\" \"\n", "S", 0},
    {"one quote", "[Sharp]\nS=\"\n", "S", 0},
    {"hexadecimal", "[Sharp]\nS=0x1F\n", "S", 31},
    {"hexadecimal letters in both cases", "[Sharp]\nS=0xfF\n", "S", 255},
    {"negative hexadecimal", "[Sharp]\nS=-0x10\n", "S", -16},
    {"signed hexadecimal", "[Sharp]\nS=+0x10\n", "S", 16},
    {"capital X is not a prefix", "[Sharp]\nS=0X1F\n", "S", 0},
    {"prefix alone", "[Sharp]\nS=0x\n", "S", 0},
    {"binary prefix", "[Sharp]\nS=0b101\n", "S", 5},
    {"binary prefix, bad digit", "[Sharp]\nS=0b2\n", "S", 0},
    {"octal prefix", "[Sharp]\nS=0o17\n", "S", 15},
    {"octal prefix, bad digit", "[Sharp]\nS=0o8\n", "S", 0},
    {"leading zero is decimal", "[Sharp]\nS=010\n", "S", 10},
    {"digits up to a blank", "[Sharp]\nS=12 34\n", "S", 12},
    {"digits up to a comment", "[Sharp]\nS=5 ; c\n", "S", 5},
    {"digits up to a point", "[Sharp]\nS=4.9\n", "S", 4},
    {"digits up to a letter", "[Sharp]\nS=12a\n", "S", 12},
    {"no digits", "[Sharp]\nS=abc\n", "S", 0},
    {"sign alone", "[Sharp]\nS=-\n", "S", 0},
    {"blank after the sign", "[Sharp]\nS=- 5\n", "S", 0},
    {"two signs", "[Sharp]\nS=+-5\n", "S", 0},
    {"second equals sign", "[Sharp]\nS = 5 = 6\n", "S", 5},
    {"value starting with an equals sign", "[Sharp]\nS==5\n", "S", 0},
    {"empty key name", "[Sharp]\n=5\nS=6\n", "S", 6},
    {"wraps above 2^31 - 1", "[Sharp]\nS=2147483648\n", "S", -2147483647 - 1},
    {"wraps modulo 2^32", "[Sharp]\nS=99999999999\n", "S", 1215752191},
    {"wraps below -2^31", "[Sharp]\nS=-2147483649\n", "S", 2147483647},
    {"hexadecimal all ones", "[Sharp]\nS=0xFFFFFFFF\n", "S", -1},
    {"hexadecimal wraps", "[Sharp]\nS=0x100000005\n", "S", 5},
    {"empty value gives the default", "[Sharp]\nS20=\n", "S20", 7},
    {"blank value gives the default", "[Sharp]\nS20=   \n", "S20", 7},
    {"key without equals sign gives the default", "[Sharp]\nS\nS=3\n", "S", 7},
    {"first section wins", "[Sharp]\nS00=1\n[Other]\nS=2\n[Sharp]\nS=3\n", "S", 7},
    {"first key wins", "[Sharp]\nS=1\nS=2\n", "S", 1},
    {"empty section name", "[]\nS=3\n[Sharp]\nS=4\n", "S", 4},
    {"only 29 characters are read", "[Sharp]\nS=00000000000000000000000000012\n", "S", 12},
    {"past 29 characters", "[Sharp]\nS=0000000000000000000000000000012\n", "S", 0},
    {"quoted, fits", "[Sharp]\nS=\"0000000000000000000000000012\"\n", "S", 12},
    {"quoted, closing quote past the buffer", "[Sharp]\nS=\"00000000000000000000000000012\"\n", "S",
     1},
    {"quoted, too long", "[Sharp]\nS=\"000000000000000000000000000012\"\n", "S", 1},
    {"NUL ends a key name", std::string("[Sharp]\nS\0x=5\n", 14), "S", 5},
    {"NUL ends a value", std::string("[Sharp]\nS=\0 5\n", 14), "S", 7},
    {"NUL after digits", std::string("[Sharp]\nS=1\0 2\n", 15), "S", 1},
    {"NUL ends a section name", std::string("[Sharp\0x]\nS=5\n", 14), "S", 5},
    {"non-ASCII byte is no blank",
     "[Sharp]\nS=\xa0"
     "5\n",
     "S", 0},
    {"UTF-8 byte order mark", "\xef\xbb\xbf[Sharp]\nS=5\n", "S", 5},
    {"UTF-16 little-endian", Utf16(true, "[Sharp]\r\nS=9\r\n"), "S", 9},
    {"UTF-16 big-endian", Utf16(false, "[Sharp]\r\nS=9\r\n"), "S", 9},
    {"UTF-16 without byte order mark", Utf16(true, "[Sharp]\r\nS=9\r\n").substr(2), "S", 7},
};

// One SettingsFile serves the whole table: its path is fixed at construction and Write truncates,
// so each row replaces the file of the row before and rows can be added in any order.
TEST(SettingsReader, CaseTable) {
  SettingsFile settings;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Stops at a failed write, since the read would otherwise see what an earlier row left behind.
    ASSERT_TRUE(settings.Write(c.file));
    EXPECT_EQ(ReadProfileInt("Sharp", c.key, 7, settings.path()), c.expected);
  }
}

TEST(SettingsReader, MissingFileGivesDefault) {
  SettingsFile settings;
  // The constructor does not clear the path, and in a real Windows directory a file may already be
  // there. The two reads pass different defaults, to show that the caller's own value comes back.
  settings.Remove();
  EXPECT_EQ(ReadProfileInt("Sharp", "S", 7, settings.path()), 7);
  EXPECT_EQ(ReadProfileInt("Sharp", "S11", -2, settings.path()), -2);
}

TEST(SettingsReader, RewrittenFileIsReadAgain) {
  SettingsFile settings;
  // A reader that kept the first contents would go on returning 3. The files for 40 and -5 have
  // the same length, so a check of the size alone would not notice that change either.
  for (int v : {3, 40, -5, 1}) {
    ASSERT_TRUE(settings.Write("[Sharp]\nS=" + std::to_string(v) + "\n"));
    EXPECT_EQ(ReadProfileInt("Sharp", "S", 7, settings.path()), v);
  }
}

#ifndef _WIN32
// The constructor points WINDIR at its private directory and the destructor puts the earlier value
// back, so the changes made here do not reach later tests. The object also keeps the path it
// started with for its own cleanup.
TEST(SettingsPath, FollowsWindir) {
  SettingsFile settings;
  EXPECT_EQ(settings.path(), settings.dir() + "/pexlor.ini");
  EXPECT_EQ(scancolor::platform::WindowsDirectory(), settings.dir());
  // An empty WINDIR counts as unset: both lead to /etc. The variable has to be looked up again on
  // each call for these checks to hold.
  setenv("WINDIR", "", 1);
  EXPECT_EQ(scancolor::platform::WindowsDirectory(), "/etc");
  EXPECT_EQ(scancolor::platform::SettingsFilePath(), "/etc/pexlor.ini");
  unsetenv("WINDIR");
  EXPECT_EQ(scancolor::platform::SettingsFilePath(), "/etc/pexlor.ini");
}

// The path is not limited to 128 characters.
TEST(SettingsPath, LongWindir) {
  // The 150 characters form a single directory name, which the constructor creates with one mkdir.
  SettingsFile settings(std::string(150, 'w'));
  // If that mkdir fails, the constructor falls back to the short base directory; this check keeps
  // the test from passing without a long path.
  ASSERT_GT(settings.dir().size(), 128u);
  EXPECT_EQ(settings.path(), settings.dir() + "/pexlor.ini");
  ASSERT_TRUE(settings.Write("[Sharp]\nS=6\n"));
  // Asks for the path anew and reads through it. A path cut short would miss the file and give the
  // default 7 in place of 6.
  EXPECT_EQ(ReadProfileInt("Sharp", "S", 7, scancolor::platform::SettingsFilePath()), 6);
}
#endif

}  // namespace
