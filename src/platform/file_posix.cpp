// Temporary files beside a destination and the replacing rename, for
// POSIX systems.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/platform.h"
#include "platform/posix_paths.h"

namespace scancolor::platform {

std::string CreateTempFileBeside(const char* path) {
  if (path == nullptr || *path == '\0') return std::string();
  const std::string target(path);
  // A hidden name in the same folder, so that the final rename stays on one
  // file system; the process id, a counter and the clock make clashes rare,
  // and O_EXCL makes them harmless.
  static uint32_t counter = 0;
  const std::string stem = FolderOf(target) + "/." + BaseOf(target) + ".tmp-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const uint32_t mix = uint32_t(std::time(nullptr)) * 2654435761u ^ (++counter * 40503u) ^
                         uint32_t(uintptr_t(&counter) >> 4);
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, "%ld-%08x", long(getpid()), unsigned(mix));
    std::string name = stem + suffix;
    // Mode 0666 under the umask: the permissions any new result file gets.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      if (::close(fd) != 0) {
        ::unlink(name.c_str());
        return std::string();
      }
      return name;
    }
    if (errno != EEXIST) return std::string();
  }
  return std::string();
}

bool MoveFileOver(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return false;
  return std::rename(from, to) == 0;
}

}  // namespace scancolor::platform
