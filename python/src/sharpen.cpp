// scancolor.sharpen: the library's 3 x 3 filter on an 8-bit RGB array,
// through the front-end layer's SharpenPixels: a kernel and divisor given by
// the caller, or the kernel of a settings file, as `scancolor sharpen` reads it.
#include <climits>
#include <cstring>
#include <memory>

#include "arrays.h"
#include "frontend/Frontend.h"
#include "frontend/Pixels.h"

namespace scancolor_py {

namespace {

namespace fe = scancolor::frontend;

// operator.index takes Python ints, NumPy integers and whatever else defines __index__, but
// refuses floats, even 1.0, so a weight is never rounded silently.
int32_t ToInt32(const py::handle& v, const char* what) {
  py::object i;
  try {
    i = py::module_::import("operator").attr("index")(v);
  } catch (py::error_already_set&) {
    throw py::type_error(std::string(what) + " expects integers");
  }
  // An int beyond 64 bits is out of range as well, not a failed cast.
  int overflow = 0;
  // For an int beyond 64 bits this returns -1, sets the flag and raises nothing. 2**70 gives x =
  // -1, which would pass the range test, so the flag must be tested too; 2**31 fits in x and is
  // caught by the range.
  const long long x = PyLong_AsLongLongAndOverflow(i.ptr(), &overflow);
  if (overflow != 0 || x < INT32_MIN || x > INT32_MAX) {
    RaiseValueError(std::string(what) + " expects 32-bit integers, not " +
                    py::str(i).cast<std::string>());
  }
  return int32_t(x);
}

// Anything iterable will do for the kernel and its rows: lists, tuples or a 3 x 3 NumPy array,
// which list() splits into three row arrays. Each length is checked before its elements are read,
// so k is filled completely by the time it is used.
fe::SharpKernel ReadKernel(const py::object& kernel, const py::object& divisor) {
  int32_t k[3][3];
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
    for (int c = 0; c < 3; ++c) k[r][c] = ToInt32(row[c], "kernel");
  }
  // Filled by position: the divisor first, then the weights row by row. The order has to follow
  // the fields of SharpKernel.
  return fe::SharpKernel{ToInt32(divisor, "divisor"),
                         k[0][0],
                         k[0][1],
                         k[0][2],
                         k[1][0],
                         k[1][1],
                         k[1][2],
                         k[2][0],
                         k[2][1],
                         k[2][2]};
}

// Sorted by the wording of the reason, so the phrase has to stay in step with the front-end
// layer's messages.
[[noreturn]] void Raise(const fe::Status& status) {
  if (status.reason.find("cannot open") != std::string::npos) RaiseOSError(status.reason);
  RaiseValueError(status.reason);
}

// The kernel or settings are settled and the filter made before the array is looked at, so a call
// with both wrong reports the settings. When both kernel and settings are given, both go into the
// request and MakeSharpenRequest decides.
py::object Sharpen(const py::object& array, const py::object& kernel, const py::object& divisor,
                   const py::object& out, const py::object& settings) {
  fe::SharpenSettings s;
  // The divisor is read only together with a kernel; with settings= alone it plays no part.
  if (!kernel.is_none()) s.kernel = ReadKernel(kernel, divisor);
  if (!settings.is_none())
    s.settingsFile =
        py::str(py::module_::import("os").attr("fspath")(settings)).cast<std::string>();
  if (kernel.is_none() && settings.is_none())
    throw py::type_error("sharpen expects a kernel or settings=");
  fe::Request request;
  fe::Status status = fe::MakeSharpenRequest(s, fe::RunSettings(), request);
  std::unique_ptr<fe::SharpenPixels> filter;
  if (status.ok()) status = fe::SharpenPixels::Make(request, filter);
  if (!status.ok()) Raise(status);
  const Image in = CheckedImage(array, "sharpen", {3}, false);
  // Keeps three bytes a pixel within an int for one row: the widest image allowed has 715827882
  // columns, and three times that is 2147483646, one below INT_MAX.
  if (in.width > INT_MAX / 3 || in.height > INT_MAX) {
    RaiseValueError("the array is too large for the filter");
  }
  py::array result = NewImage(in.height, in.width, 3, 8);
  uint8_t* to = static_cast<uint8_t*>(result.mutable_data());
  {
    py::gil_scoped_release unlocked;
    // The filter works in place, so it gets a copy and the caller's array stays as it was. An
    // image of 4 by 2 is 8 pixels, so 24 bytes are copied.
    std::memcpy(to, in.Data8(), size_t(in.Pixels()) * 3);
    status = filter->Apply(to, uint32_t(in.width), uint32_t(in.height));
  }
  if (!status.ok()) Raise(status);
  // Reached only when the filter succeeded, so a failure is raised before out is handed on.
  return Deliver(result, out);
}

// The kernel and divisor that the library reads from a settings file
// (section [Sharp], keys S00 .. S22 and S, the library's defaults).
py::tuple ReadSharpSettings(const py::object& path) {
  const std::string p = py::str(py::module_::import("os").attr("fspath")(path)).cast<std::string>();
  fe::SharpKernel k;
  if (fe::Status s = fe::ReadSharpKernel(p, k); !s.ok()) Raise(s);
  py::list lists;
  // Puts the named fields back into rows, in the order ReadKernel reads them, so the pair returned
  // can be passed to sharpen as its kernel and divisor.
  const int32_t rows[3][3] = {{k.S00, k.S01, k.S02}, {k.S10, k.S11, k.S12}, {k.S20, k.S21, k.S22}};
  for (const auto& r : rows) {
    py::list row;
    for (int32_t v : r) row.append(v);
    lists.append(row);
  }
  return py::make_tuple(lists, k.S);
}

}  // namespace

// divisor and out may follow the kernel by position, while settings must be named, so a path
// cannot be taken for a kernel.
void BindSharpen(py::module_& m) {
  m.def("sharpen", &Sharpen, py::arg("array"), py::arg("kernel") = py::none(),
        py::arg("divisor") = 1, py::arg("out") = py::none(), py::kw_only(),
        py::arg("settings") = py::none(),
        R"(The library's 3 x 3 filter on a uint8 (h, w, 3) array.

kernel (3 x 3 integers) and divisor, or settings= a settings file whose
[Sharp] section gives them, as `scancolor sharpen --settings` reads it.
Output pixel (x, y) is the weighted sum of columns x..x+2 of rows y-2..y
(kernel[r][k] weighs row y-2+r, column x+k) divided by divisor, truncated
and clamped to 0..255: the window is not centred, as drivers have it.)");
  m.def("read_sharp_settings", &ReadSharpSettings, py::arg("path"),
        "(kernel, divisor) from a pexlor.ini-style settings file, as the library reads it.");
}

}  // namespace scancolor_py
