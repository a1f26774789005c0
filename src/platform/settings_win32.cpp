#include <windows.h>

#include <string>

#include "platform/platform.h"

namespace scancolor::platform {

// The buffer is sized by what GetWindowsDirectoryA says it needs, so a long
// Windows directory is never cut short or overrun (no 128-character buffer).
// An empty result means the directory could not be obtained.
std::string WindowsDirectory() {
  std::string dir;
  UINT needed = GetWindowsDirectoryA(nullptr, 0);  // length including the terminator
  // A second pass only if the answer grew between the two calls.
  for (int attempt = 0; attempt < 2 && needed > 0; ++attempt) {
    dir.assign(needed, '\0');
    UINT got = GetWindowsDirectoryA(&dir[0], needed);
    if (got == 0) return std::string();
    if (got < needed) {  // success: got is the length without the terminator
      dir.resize(got);
      return dir;
    }
    needed = got;  // too small after all: got is the size now needed
  }
  return std::string();
}

std::string SettingsFilePath() {
  std::string dir = WindowsDirectory();
  // Without a Windows directory there is no settings file: "\\pexlor.ini"
  // alone would name the root of the current drive.
  if (dir.empty()) return std::string();
  return dir + "\\pexlor.ini";
}

int ReadProfileInt(const char* section, const char* key, int defaultValue,
                   const std::string& path) {
  if (path.empty()) return defaultValue;
  // The UINT result carries a signed value (negative keys come back as
  // their 32-bit two's complement).
  return static_cast<int>(GetPrivateProfileIntA(section, key, defaultValue, path.c_str()));
}

}  // namespace scancolor::platform
