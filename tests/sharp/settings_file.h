// Places pexlor.ini where the build under test reads it: in a private
// temporary directory named by WINDIR on Linux, in the Windows directory on
// Windows (under Wine, the prefix's). Tests using it hold the CTest
// resource lock windows_dir.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fixtures/test_folder.h"
#include "platform/platform.h"

#ifndef _WIN32
#include <unistd.h>
#endif

class SettingsFile {
 public:
  // subdir: an extra directory level inside the temporary directory (Linux
  // only), for long Windows directory names.
  explicit SettingsFile(const std::string& subdir = std::string()) {
#ifndef _WIN32
    const char* old = std::getenv("WINDIR");
    hadWindir_ = old != nullptr;
    if (old) oldWindir_ = old;
    std::string pattern = fixtures::TestPath("windir-XXXXXX");
    if (mkdtemp(&pattern[0]) != nullptr) base_ = pattern;
    dir_ = base_;
    if (!subdir.empty()) {
      dir_ = base_ + "/" + subdir;
      if (mkdirOne(dir_.c_str()) != 0) dir_ = base_;
    }
    setenv("WINDIR", dir_.c_str(), 1);
#else
    (void)subdir;
#endif
    path_ = scancolor::platform::SettingsFilePath();
  }

  ~SettingsFile() {
    Remove();
#ifndef _WIN32
    if (dir_ != base_) rmdir(dir_.c_str());
    if (!base_.empty()) rmdir(base_.c_str());
    if (hadWindir_)
      setenv("WINDIR", oldWindir_.c_str(), 1);
    else
      unsetenv("WINDIR");
#endif
  }

  SettingsFile(const SettingsFile&) = delete;
  SettingsFile& operator=(const SettingsFile&) = delete;

  // Writes the bytes as they stand (no newline translation).
  bool Write(const std::string& bytes) const {
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
  }

  void Remove() const { std::remove(path_.c_str()); }

  const std::string& path() const { return path_; }
  const std::string& dir() const { return dir_; }

 private:
#ifndef _WIN32
  static int mkdirOne(const char* p);
  bool hadWindir_ = false;
  std::string oldWindir_, base_;
#endif
  std::string dir_, path_;
};

#ifndef _WIN32
#include <sys/stat.h>
inline int SettingsFile::mkdirOne(const char* p) { return mkdir(p, 0700); }
#endif
