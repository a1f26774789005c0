// scancolor.sharpen: the library's 3 x 3 filter on an 8-bit RGB array with
// a kernel and divisor given by the caller instead of the settings file.
#include <climits>
#include <cstdio>
#include <cstring>

#include "arrays.h"
#include "platform/platform.h"
#include "sharp/CSharp.h"

namespace scancolor_py {

namespace {

struct Kernel {
  int32_t k[3][3];
  int32_t divisor;
};

// operator.index accepts Python and NumPy integers but refuses floats, so 1.5 is a TypeError and
// is not silently cut to 1. The range is checked in 64 bits before the value is narrowed.
int32_t ToInt32(const py::handle& v, const char* what) {
  py::object i;
  try {
    i = py::module_::import("operator").attr("index")(v);
  } catch (py::error_already_set&) {
    throw py::type_error(std::string(what) + " expects integers");
  }
  const long long x = i.cast<long long>();
  if (x < INT32_MIN || x > INT32_MAX) {
    RaiseValueError(std::string(what) + " expects 32-bit integers, not " + std::to_string(x));
  }
  return int32_t(x);
}

// Rows go through py::list, so nested tuples, lists and a 3 x 3 NumPy integer array all work. Both
// the outer and the inner length must be exactly 3.
Kernel ReadKernel(const py::object& kernel, const py::object& divisor) {
  Kernel out{};
  py::list rows;
  try {
    rows = py::list(kernel);
  } catch (py::error_already_set&) {
    throw py::type_error("kernel expects 3 rows of 3 integers");
  }
  if (rows.size() != 3) throw py::type_error("kernel expects 3 rows of 3 integers");
  for (int r = 0; r < 3; ++r) {
    py::list row;
    try {
      row = py::list(rows[r]);
    } catch (py::error_already_set&) {
      throw py::type_error("kernel expects 3 rows of 3 integers");
    }
    if (row.size() != 3) throw py::type_error("kernel expects 3 rows of 3 integers");
    for (int c = 0; c < 3; ++c) out.k[r][c] = ToInt32(row[c], "kernel");
  }
  out.divisor = ToInt32(divisor, "divisor");
  return out;
}

py::object Sharpen(const py::object& array, const py::object& kernel, const py::object& divisor,
                   const py::object& out) {
  const Kernel k = ReadKernel(kernel, divisor);
  const Image in = CheckedImage(array, "sharpen", {3}, false);
  // Three samples per pixel must still fit in an int along a row, hence the limit of INT_MAX / 3 =
  // 715827882 columns.
  if (in.width > INT_MAX / 3 || in.height > INT_MAX) {
    RaiseValueError("the array is too large for the filter");
  }
  py::array result = NewImage(in.height, in.width, 3, 8);
  uint8_t* to = static_cast<uint8_t*>(result.mutable_data());
  {
    py::gil_scoped_release unlocked;
    // Apply works in place on the buffer it is given, so the pixels are copied into the result
    // first and the caller's array stays as it was.
    std::memcpy(to, in.Data8(), size_t(in.Pixels()) * 3);
    // One filter per call: its line buffers are its own.
    CSharp sharp;
    sharp.S = k.divisor;
    sharp.S00 = k.k[0][0], sharp.S01 = k.k[0][1], sharp.S02 = k.k[0][2];
    sharp.S10 = k.k[1][0], sharp.S11 = k.k[1][1], sharp.S12 = k.k[1][2];
    sharp.S20 = k.k[2][0], sharp.S21 = k.k[2][1], sharp.S22 = k.k[2][2];
    sharp.Apply(to, int(in.width), int(in.height));
  }
  // Runs after the GIL is held again, since it works on Python objects. The result has its own
  // memory, so out may be the input array itself.
  return Deliver(result, out);
}

// The kernel and divisor that the library reads from a settings file
// (section [Sharp], keys S00 .. S22 and S, the library's defaults).
py::tuple ReadSharpSettings(const py::object& path) {
  const std::string p = py::str(py::module_::import("os").attr("fspath")(path)).cast<std::string>();
  // The file is opened just to find out whether it can be, so that a wrong path becomes an OSError
  // with the system's reason. The values are then read through the path.
  std::FILE* f = std::fopen(p.c_str(), "rb");
  if (f == nullptr) RaiseOSError("cannot open " + p + ": " + std::strerror(errno));
  std::fclose(f);
  namespace platform = scancolor::platform;
  static const char* const keys[3][3] = {
      {"S00", "S01", "S02"}, {"S10", "S11", "S12"}, {"S20", "S21", "S22"}};
  py::list rows;
  for (int r = 0; r < 3; ++r) {
    py::list row;
    for (int c = 0; c < 3; ++c) {
      // The defaults are 1 in the middle and 0 elsewhere, with divisor 1. By the window described
      // in BindSharpen, that takes input pixel (x+1, y-1) for output (x, y).
      row.append(platform::ReadProfileInt("Sharp", keys[r][c], r == 1 && c == 1 ? 1 : 0, p));
    }
    rows.append(row);
  }
  return py::make_tuple(rows, platform::ReadProfileInt("Sharp", "S", 1, p));
}

}  // namespace

// The pair returned by read_sharp_settings has the shape that sharpen expects for kernel and
// divisor.
void BindSharpen(py::module_& m) {
  m.def("sharpen", &Sharpen, py::arg("array"), py::arg("kernel"), py::arg("divisor") = 1,
        py::arg("out") = py::none(),
        R"(The library's 3 x 3 filter on a uint8 (h, w, 3) array.

Output pixel (x, y) is the weighted sum of columns x..x+2 of rows y-2..y
(kernel[r][k] weighs row y-2+r, column x+k) divided by divisor, truncated
and clamped to 0..255: the window is not centred, as drivers have it.)");
  m.def("read_sharp_settings", &ReadSharpSettings, py::arg("path"),
        "(kernel, divisor) from a pexlor.ini-style settings file, as the library reads it.");
}

}  // namespace scancolor_py
