/*
 * Loads a colour profile from a path or from bytes in memory, checks that it is an ICC profile,
 * and turns it into the form the engine reads. The constructor keeps the original bytes and the
 * facts read from them; Prepare then derives a second buffer from those bytes. EngineRef lends out
 * pointers into that buffer, so Prepare has to come first and the object must outlive their use.
 */
#include "profiles.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "arrays.h"

namespace scancolor_py {

namespace {

// Larger files are not profiles anyone scans with; the limit keeps a wrong
// path from being read whole into memory.
constexpr uint64_t kMaxProfileBytes = uint64_t(1) << 28;

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) RaiseOSError("cannot open " + path + ": " + std::strerror(errno));
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // tellg answers -1 when the stream cannot be positioned, so this test must come before the cast
  // to unsigned.
  if (size < 0) RaiseOSError("cannot read " + path + ": not a regular file");
  if (uint64_t(size) > kMaxProfileBytes) RaiseValueError(path + " is too large for a profile");
  in.seekg(0);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) {
    RaiseOSError("cannot read " + path);
  }
  return bytes;
}

}  // namespace

// Reads the number from its highest byte down: 0x52474220 gives 'RGB '. Bytes outside printable
// ASCII become question marks.
std::string SigText(uint32_t s) {
  std::string out = "'";
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = char((s >> shift) & 0xFF);
    out += (c >= 32 && c < 127) ? c : '?';
  }
  return out + "'";
}

Profile::Profile(const py::handle& source, const char* role) {
  if (py::isinstance<py::bytes>(source) || py::isinstance<py::bytearray>(source) ||
      py::isinstance<py::memoryview>(source)) {
    // bytes() of a bytearray or memoryview copies it into an immutable object.
    const std::string b = py::module_::import("builtins").attr("bytes")(source).cast<std::string>();
    bytes_.assign(b.begin(), b.end());
    label_ = std::string("the ") + role + " profile (bytes)";
  } else {
    py::object path;
    try {
      path = py::module_::import("os").attr("fspath")(source);
    } catch (py::error_already_set&) {
      throw py::type_error(std::string(role) + " expects a path or the bytes of a profile");
    }
    // os.fspath may also return bytes, which are refused here because the label and the file name
    // need text.
    if (!py::isinstance<py::str>(path)) {
      throw py::type_error(std::string(role) + " expects a path or the bytes of a profile");
    }
    label_ = path.cast<std::string>();
    bytes_ = ReadFile(label_);
  }
  std::string reason;
  if (!scancolor::ReadProfileFacts(bytes_.data(), bytes_.size(), facts_, reason)) {
    RaiseValueError(label_ + " is not an ICC profile: " + reason);
  }
}

void Profile::Prepare(scancolor::ProfileUse use, int iccIntent) {
  scancolor::PrepareOptions options;
  options.use = use;
  options.intent = iccIntent;
  std::string reason;
  if (!scancolor::PrepareProfile(bytes_.data(), bytes_.size(), options, prepared_, reason)) {
    RaiseValueError(label_ + ": " + reason);
  }
}

// The pointers are borrowed from label_ and prepared_; another Prepare would make them stale.
CIccEngine::ProfileRef Profile::EngineRef() const {
  CIccEngine::ProfileRef ref;
  ref.name = label_.c_str();
  ref.data = prepared_.bytes.data();
  ref.size = prepared_.bytes.size();
  return ref;
}

std::string Profile::Note() const {
  return prepared_.unchanged ? std::string() : label_ + ": " + prepared_.summary;
}

}  // namespace scancolor_py
