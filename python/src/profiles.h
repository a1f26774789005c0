// Profiles as the Python package takes them: a path, a path-like object or
// the bytes of a profile, prepared for the engine as the program prepares
// them (used as they are when already in the engine's form) and handed to it
// as bytes.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <vector>

#include "icc/engine/CIccEngine.h"
#include "icc/prepare/ProfilePrepare.h"

namespace scancolor_py {

namespace py = pybind11;

class Profile {
 public:
  // Reads `source` (str, os.PathLike or bytes); OSError when the file cannot
  // be read, ValueError when it is not an ICC profile.
  Profile(const py::handle& source, const char* role);
  // Makes the engine's form for `use` at ICC intent `iccIntent`; ValueError
  // with the reason when it cannot be made.
  void Prepare(scancolor::ProfileUse use, int iccIntent);
  Profile(const Profile&) = delete;
  Profile& operator=(const Profile&) = delete;

  // What users call it in messages: the path, or "the <role> profile (bytes)".
  const std::string& Label() const { return label_; }
  // The engine's form for the set-up (after Prepare), valid while the
  // profile lives.
  CIccEngine::ProfileRef EngineRef() const;
  // The original bytes.
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  // "label: what the preparation did", or empty when the engine reads the
  // original as it is.
  std::string Note() const;
  uint32_t DeviceClass() const { return facts_.deviceClass; }
  uint32_t ColorSpace() const { return facts_.colorSpace; }
  uint32_t ConnectionSpace() const { return facts_.pcs; }

 private:
  std::string label_;
  std::vector<uint8_t> bytes_;
  scancolor::ProfileFacts facts_;
  scancolor::PreparedProfile prepared_;
};

// The four characters of a signature, quoted.
std::string SigText(uint32_t sig);
constexpr uint32_t Sig(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 |
         uint32_t(uint8_t(s[2])) << 8 | uint32_t(uint8_t(s[3]));
}

}  // namespace scancolor_py
