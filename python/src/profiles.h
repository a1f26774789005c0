// Profiles as the Python package takes them: a path, a path-like object or
// the bytes of a profile, kept as bytes and handed to the engine through a
// private file that lives as long as the profile.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <vector>

namespace scancolor_py {

namespace py = pybind11;

class Profile {
 public:
  // Reads `source` (str, os.PathLike or bytes); OSError when the file cannot
  // be read, ValueError when it is not an ICC profile.
  Profile(const py::handle& source, const char* role);
  ~Profile();
  Profile(const Profile&) = delete;
  Profile& operator=(const Profile&) = delete;

  // What users call it in messages: the path, or "the <role> profile (bytes)".
  const std::string& Label() const { return label_; }
  // The file the engine reads.
  const std::string& Path() const { return path_; }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  uint32_t ColorSpace() const { return Word(16); }
  uint32_t ConnectionSpace() const { return Word(20); }

 private:
  uint32_t Word(size_t at) const;
  void WritePrivateCopy();

  std::string label_;
  std::string path_;
  std::string dir_;
  std::vector<uint8_t> bytes_;
};

// The four characters of a signature, quoted.
std::string SigText(uint32_t sig);
constexpr uint32_t Sig(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 |
         uint32_t(uint8_t(s[2])) << 8 | uint32_t(uint8_t(s[3]));
}

}  // namespace scancolor_py
