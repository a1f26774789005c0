#include "profiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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
    if (!py::isinstance<py::str>(path)) {
      throw py::type_error(std::string(role) + " expects a path or the bytes of a profile");
    }
    label_ = path.cast<std::string>();
    bytes_ = ReadFile(label_);
  }
  if (bytes_.size() < 132 || Word(36) != Sig("acsp")) {
    RaiseValueError(label_ + " is not an ICC profile");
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
  WritePrivateCopy(prepared_.bytes);
}

std::string Profile::Note() const {
  return prepared_.unchanged ? std::string() : label_ + ": " + prepared_.summary;
}

Profile::~Profile() {
  if (!path_.empty()) ::unlink(path_.c_str());
  if (!dir_.empty()) ::rmdir(dir_.c_str());
}

uint32_t Profile::Word(size_t at) const {
  if (at + 4 > bytes_.size()) return 0;
  return uint32_t(bytes_[at]) << 24 | uint32_t(bytes_[at + 1]) << 16 |
         uint32_t(bytes_[at + 2]) << 8 | bytes_[at + 3];
}

// The engine reads profiles by name: the bytes go to a file in a folder only
// this process can reach, so that nobody changes them under the engine.
void Profile::WritePrivateCopy(const std::vector<uint8_t>& bytes) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/scancolor-py-XXXXXX";
  if (::mkdtemp(&pattern[0]) == nullptr) {
    RaiseOSError("cannot create a temporary folder: " + std::string(std::strerror(errno)));
  }
  dir_ = pattern;
  path_ = dir_ + "/profile.icc";
  // The constructor is left by the exception: the destructor will not run.
  auto fail = [this](const std::string& text) {
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
    path_.clear();
    dir_.clear();
    RaiseOSError(text);
  };
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) fail("cannot write a temporary profile: " + std::string(std::strerror(errno)));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  if (::close(fd) != 0 || done != bytes.size()) fail("cannot write a temporary profile");
}

}  // namespace scancolor_py
