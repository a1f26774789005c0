// Stand-ins for GetWindowsDirectoryA and GetPrivateProfileIntA where Windows
// is not there. The reader follows what the Windows build's
// GetPrivateProfileIntA does (as measured under Wine), so that one settings
// file gives the same values on both platforms.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace scancolor::platform {

namespace {

// The Windows reader copies a value into a 30-character buffer: only its
// first 29 characters count.
constexpr size_t kValueChars = 29;

// Ctrl-Z (an old end-of-file mark) counts as a blank, as the Windows
// reader has it.
bool IsBlank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x1a;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && IsBlank(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Names and values are C strings there: an embedded NUL ends them.
std::string_view UpToNul(std::string_view s) { return s.substr(0, s.find('\0')); }

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  a = UpToNul(a);
  b = UpToNul(b);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// The whole file, in bytes; false when it cannot be opened. A UTF-8 byte
// order mark is dropped and UTF-16 text (with its mark) is narrowed, with
// every character outside ASCII made one ordinary byte (0x80): none of them
// is a blank, a digit or part of a name the library looks up.
bool ReadText(const std::string& path, std::string& text) {
  // Closed however the reading ends: growing the text may throw.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (f == nullptr) return false;
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, f.get())) > 0) text.append(chunk, got);
  f.reset();
  auto starts = [&](const char* mark, size_t n) { return text.compare(0, n, mark, n) == 0; };
  if (starts("\xEF\xBB\xBF", 3)) {
    text.erase(0, 3);
  } else if (starts("\xFF\xFE", 2) || starts("\xFE\xFF", 2)) {
    const bool little = text[0] == '\xFF';
    std::string narrow;
    narrow.reserve(text.size() / 2);
    for (size_t i = 2; i + 1 < text.size(); i += 2) {
      unsigned lo = static_cast<unsigned char>(text[little ? i : i + 1]);
      unsigned hi = static_cast<unsigned char>(text[little ? i + 1 : i]);
      unsigned unit = hi << 8 | lo;
      narrow.push_back(unit < 0x80 ? static_cast<char>(unit) : '\x80');
    }
    text.swap(narrow);
  }
  return true;
}

// The text of the first key named `key` in the first section named
// `section`; found is false when either is missing. A key line without '='
// is found with an empty value.
std::string_view FindValue(std::string_view text, std::string_view section, std::string_view key,
                           bool& found) {
  found = false;
  section = Trim(section);
  key = Trim(key);
  bool inSection = false;
  bool sectionSeen = false;
  size_t pos = 0;
  while (pos < text.size()) {
    // A carriage return ends a line as a line feed does.
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty()) continue;
    if (line.front() == '[') {
      // The name runs to the last ']' on the line; text after it is ignored.
      // A '[' line without ']' is an ordinary line.
      size_t close = line.rfind(']');
      if (close != std::string_view::npos) {
        // Only the first section of that name is read.
        if (sectionSeen) return std::string_view();
        inSection = SameName(Trim(line.substr(1, close - 1)), section);
        sectionSeen = inSection;
        continue;
      }
    }
    if (!inSection || line.front() == ';') continue;
    size_t eq = line.find('=');
    std::string_view name = Trim(line.substr(0, eq));
    if (!SameName(name, key)) continue;
    found = true;
    if (eq == std::string_view::npos) return std::string_view();
    return Trim(line.substr(eq + 1));
  }
  return std::string_view();
}

// What the value's first 29 characters read as: one pair of matching
// surrounding quotes removed (with the Windows reader's handling of a value
// that does not fit), then blanks, an optional sign and a "0x", "0o" or
// "0b" prefix, then digits of that base up to the first other character.
// Wraps modulo 2^32. empty is true when nothing is left, which means the
// default.
int32_t ParseValue(std::string_view value, bool& empty) {
  value = UpToNul(value);
  bool quoted = false;
  if (value.size() > 1 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    quoted = true;
    value.remove_prefix(1);
  }
  const size_t valueLength = value.size();
  std::string_view s = value.substr(0, kValueChars);
  // The closing quote is dropped as the last copied character, and only when
  // the rest of the value fitted: a longer value loses its tail instead.
  if (quoted && valueLength <= kValueChars + 1 && !s.empty()) s.remove_suffix(1);
  empty = s.empty();
  size_t i = 0;
  while (i < s.size() && static_cast<unsigned char>(s[i]) <= ' ') ++i;
  bool minus = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    minus = s[i] == '-';
    ++i;
  }
  uint32_t base = 10;
  if (i + 1 < s.size() && s[i] == '0') {
    if (s[i + 1] == 'x') base = 16;
    if (s[i + 1] == 'o') base = 8;
    if (s[i + 1] == 'b') base = 2;
    if (base != 10) i += 2;
  }
  uint32_t total = 0;
  for (; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'z')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z')
      digit = c - 'A' + 10;
    else
      break;
    if (digit >= base) break;
    total = total * base + digit;
  }
  if (minus) total = 0u - total;
  return static_cast<int32_t>(total);
}

}  // namespace

std::string WindowsDirectory() {
  const char* dir = std::getenv("WINDIR");
  if (dir != nullptr && dir[0] != '\0') return dir;
  return "/etc";
}

// No length limit: the path is built in a string of whatever size it needs.
std::string SettingsFilePath() { return WindowsDirectory() + "/pexlor.ini"; }

int ReadProfileInt(const char* section, const char* key, int defaultValue,
                   const std::string& path) {
  if (section == nullptr || key == nullptr) return defaultValue;
  try {
    std::string text;
    if (!ReadText(path, text)) return defaultValue;
    bool found = false;
    std::string_view value = FindValue(text, section, key, found);
    if (!found) return defaultValue;
    bool empty = false;
    int32_t result = ParseValue(value, empty);
    return empty ? defaultValue : result;
  } catch (const std::bad_alloc&) {
    // A file too large to hold is treated as missing.
    return defaultValue;
  }
}

}  // namespace scancolor::platform
