// The folder and the last part of a POSIX path: where the library puts a
// temporary file beside its destination, and what the program checks its
// outputs against. (Windows paths, with either slash, are split in
// file_win32.cpp.)
#pragma once

#include <string>

namespace scancolor::platform {

// "." for a bare name, "/" for a name in the root folder.
inline std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

inline std::string BaseOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace scancolor::platform
