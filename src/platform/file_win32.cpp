// Temporary files beside a destination and the replacing move, for
// Windows.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace scancolor::platform {

namespace {

std::string FolderOf(const std::string& path) {
  const size_t sep = path.find_last_of("/\\:");
  if (sep == std::string::npos) return ".";
  // "C:name" and "C:\\name" keep the drive (and the root) as the folder.
  if (path[sep] == ':' || sep == 0 || (sep == 2 && path[1] == ':')) return path.substr(0, sep + 1);
  return path.substr(0, sep);
}

std::string BaseOf(const std::string& path) {
  const size_t sep = path.find_last_of("/\\:");
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

}  // namespace

std::string CreateTempFileBeside(const char* path) {
  if (path == nullptr || *path == '\0') return std::string();
  const std::string target(path);
  std::string folder = FolderOf(target);
  const char last = folder.back();
  if (last != '/' && last != '\\' && last != ':') folder += '\\';
  // The same folder keeps the final move on one volume; CREATE_NEW makes a
  // clash with an existing name harmless.
  static uint32_t counter = 0;
  const std::string stem = folder + "~" + BaseOf(target) + ".tmp-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const uint32_t mix = uint32_t(GetTickCount()) * 2654435761u ^ (++counter * 40503u) ^
                         uint32_t(uintptr_t(&counter) >> 4);
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, "%lu-%08x",
                  static_cast<unsigned long>(GetCurrentProcessId()), unsigned(mix));
    const std::string name = stem + suffix;
    HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      if (!CloseHandle(h)) {
        DeleteFileA(name.c_str());
        return std::string();
      }
      return name;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return std::string();
  }
  return std::string();
}

bool MoveFileOver(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return false;
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

}  // namespace scancolor::platform
