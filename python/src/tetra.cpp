// scancolor.TetraTable: a .dat table with tetrahedral interpolation and an
// output gamma, on 8-bit RGB arrays, as `scancolor tetra` applies it.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include "arrays.h"
#include "tetra/TetraLut.h"

namespace scancolor_py {

namespace {

constexpr uint64_t kTableBytes = TetraLut::kHeaderBytes + TetraLut::kGridBytes;

// Why the library did not read `path`: its own reason, or a diagnosis where
// it gave none (an OSError for a file that cannot be opened, else a
// ValueError).
[[noreturn]] void RaiseTableProblem(const std::string& path, const scancolor::Failure& failure) {
  // An unopened table is an OSError with the system's reason (the library's
  // text tells of the identity table it falls back on, which is not used
  // here: the object is not made).
  if (failure && failure.code != scancolor::FailureCode::kTableOpen) {
    RaiseValueError("table " + failure.text);
  }
  if (path.find(".dat") == std::string::npos) {
    RaiseValueError("table '" + path + "': the name must contain \".dat\" (lower case)");
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    RaiseOSError("cannot open table '" + path + "': " + std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) RaiseOSError("table '" + path + "' is not a regular file");
  if (uint64_t(st.st_size) < kTableBytes) {
    RaiseValueError("table '" + path + "' holds " + std::to_string(st.st_size) +
                    " bytes, fewer than the " + std::to_string(kTableBytes) + " of a whole table");
  }
  RaiseValueError("table '" + path + "' could not be read");
}

class TetraTable {
 public:
  TetraTable(const py::object& path, int order, double gamma) : lut_(std::make_unique<TetraLut>()) {
    path_ = py::str(py::module_::import("os").attr("fspath")(path)).cast<std::string>();
    if (order != 0 && order != 1) RaiseValueError("order expects 0 or 1");
    // The library takes the gamma in hundredths (220 is 2.2).
    const double hundredths = std::floor(gamma * 100.0 + 0.5);
    if (!(hundredths >= 0 && hundredths <= 65535)) {
      RaiseValueError("gamma expects 0 to 655.35");
    }
    lut_->fileName = path_.c_str();  // the library keeps the pointer: path_ outlives it
    lut_->channelOrder = order;
    lut_->gamma = uint16_t(hundredths);
    if (lut_->LoadTable() != 1) RaiseTableProblem(path_, lut_->LastFailure());
    order_ = order;
    gamma_ = lut_->gamma;
  }

  py::object Apply(const py::object& array, const py::object& out) {
    const Image in = CheckedImage(array, "TetraTable.apply", {3}, false);
    py::array result = NewImage(in.height, in.width, 3, 8);
    uint8_t* to = static_cast<uint8_t*>(result.mutable_data());
    {
      py::gil_scoped_release unlocked;
      const uint64_t bytes = uint64_t(in.Pixels()) * 3;
      std::memcpy(to, in.Data8(), bytes);
      // Match takes a 32-bit byte count: whole pixels in pieces it holds.
      constexpr uint64_t kPiece = uint64_t(3) << 28;
      for (uint64_t at = 0; at < bytes; at += kPiece) {
        lut_->Match(to + at, uint32_t(std::min(kPiece, bytes - at)));
      }
    }
    return Deliver(result, out);
  }

  const std::string& Path() const { return path_; }
  int Order() const { return order_; }
  double Gamma() const { return gamma_ / 100.0; }

 private:
  std::unique_ptr<TetraLut> lut_;  // Match reads it only: threads share it
  std::string path_;
  int order_ = 1;
  uint16_t gamma_ = 220;
};

}  // namespace

void BindTetra(py::module_& m) {
  py::class_<TetraTable>(m, "TetraTable",
                         R"(A 33 x 33 x 33 .dat table with tetrahedral interpolation.

path: the table (the name must contain ".dat"); order: 1 feeds red to the
table's first axis, 0 blue; gamma: the output gamma (2.2, in steps of 0.01).)")
      .def(py::init<const py::object&, int, double>(), py::arg("path"), py::arg("order") = 1,
           py::arg("gamma") = 2.2)
      .def("apply", &TetraTable::Apply, py::arg("array"), py::arg("out") = py::none(),
           "Converts a uint8 (h, w, 3) array; any strides; the GIL is released.")
      .def_property_readonly("path", &TetraTable::Path)
      .def_property_readonly("order", &TetraTable::Order)
      .def_property_readonly("gamma", &TetraTable::Gamma);
}

}  // namespace scancolor_py
