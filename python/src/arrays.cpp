/*
 * Checks what Python passes in before a conversion sees it, and hands results back in Python's
 * terms. An incoming array goes through CheckedImage, which settles type, sample depth and shape
 * before it takes contiguous memory, and FrameOf then lends that memory to the front-end layer.
 * Results travel the other way, from NewImage through Deliver into the caller's out array when
 * there is one. The number readers turn Python's own conversion errors into messages that name the
 * argument. Everything here touches Python objects, so the GIL must be held.
 */
#include "arrays.h"

#include <algorithm>

namespace scancolor_py {

namespace {

// Python's own tuple notation: (4, 5, 3), (7,) for one dimension, () for none. Deliver also
// compares shapes through this text, so it must stay different for different shapes.
std::string ShapeText(const py::array& a) {
  std::string s = "(";
  for (py::ssize_t d = 0; d < a.ndim(); ++d) s += (d ? ", " : "") + std::to_string(a.shape(d));
  return s + (a.ndim() == 1 ? ",)" : ")");
}

std::string DtypeText(const py::array& a) { return py::str(a.dtype()).cast<std::string>(); }

// 8 or 16 for native uint8 and uint16, else 0 (a byte-swapped '>u2' too: the
// engines read samples in the machine's order).
int SampleBits(const py::array& a) {
  if (a.dtype().equal(py::dtype::of<uint8_t>())) return 8;
  if (a.dtype().equal(py::dtype::of<uint16_t>())) return 16;
  return 0;
}

// {3, 4} becomes "3 or 4" for the error message.
std::string ChannelText(std::initializer_list<int> channels) {
  std::string s;
  for (int c : channels) s += (s.empty() ? "" : " or ") + std::to_string(c);
  return s;
}

}  // namespace

Image CheckedImage(const py::handle& obj, const char* what, std::initializer_list<int> channels,
                   bool allow16) {
  if (!py::isinstance<py::array>(obj)) {
    throw py::type_error(std::string(what) + " expects a NumPy array, not " +
                         py::str(py::type::handle_of(obj).attr("__name__")).cast<std::string>());
  }
  py::array a = py::reinterpret_borrow<py::array>(obj);
  const int bits = SampleBits(a);
  const char* depths = allow16 ? "uint8 or uint16" : "uint8";
  if (bits == 0 || (bits == 16 && !allow16)) {
    throw py::type_error(std::string(what) + " expects " + depths + " samples, not " +
                         DtypeText(a));
  }
  // The dimension count is tested first because shape(2) throws pybind11's index error on an array
  // with fewer than three dimensions, which would hide the message below.
  const bool channelsOk = a.ndim() == 3 && std::find(channels.begin(), channels.end(),
                                                     int(a.shape(2))) != channels.end();
  if (!channelsOk) {
    throw py::type_error(std::string(what) + " expects an array of shape (height, width, " +
                         ChannelText(channels) + "), not " + ShapeText(a));
  }
  // An array that is already contiguous comes back from NumPy without a copy, so the image may
  // share the caller's memory. Code that writes through it would change the caller's pixels.
  Image image;
  // A view with other strides (a crop, every other row, channels picked out
  // of RGBA) is converted from a contiguous copy. NumPy makes it, so that a
  // copy there is no memory for raises NumPy's own MemoryError (pybind11's
  // array::ensure clears that error and leaves nothing to raise).
  image.array = py::module_::import("numpy").attr("ascontiguousarray")(a);
  image.height = a.shape(0);
  image.width = a.shape(1);
  image.channels = a.shape(2);
  image.bits = bits;
  return image;
}

// A depth other than 16 gives uint8. With no strides passed, pybind11 lays the array out in C
// order.
py::array NewImage(int64_t height, int64_t width, int64_t channels, int bits) {
  const std::vector<py::ssize_t> shape = {height, width, channels};
  if (bits == 16) return py::array_t<uint16_t>(shape);
  return py::array_t<uint8_t>(shape);
}

py::object Deliver(const py::array& result, const py::object& out) {
  if (out.is_none()) return result;
  if (!py::isinstance<py::array>(out)) {
    throw py::type_error("out= expects a NumPy array");
  }
  py::array o = py::reinterpret_borrow<py::array>(out);
  // Both tests run before the assignment because NumPy would otherwise broadcast a smaller shape
  // or cast to another dtype without complaint. A refusal leaves out as it was.
  if (!o.dtype().equal(result.dtype()) || ShapeText(o) != ShapeText(result)) {
    throw py::type_error("out= must be a " + DtypeText(result) + " array of shape " +
                         ShapeText(result) + ", not " + DtypeText(o) + " " + ShapeText(o));
  }
  if (!o.writeable()) throw py::type_error("out= is read-only");
  // NumPy's own copy handles every layout of out.
  o[py::ellipsis()] = result;
  // The caller gets the very object passed as out, not a new wrapper or the temporary result.
  return out;
}

namespace {

std::string Repr(const py::handle& v) { return py::repr(v).cast<std::string>(); }

}  // namespace

int64_t WholeNumber(const py::handle& v, const std::string& what, int64_t lo, int64_t hi) {
  // PyNumber_Index returns a new reference, hence the steal. Python's bool has __index__ too, so
  // True reads as 1.
  py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(v.ptr()));
  if (!index) {
    PyErr_Clear();
    throw py::type_error(what + " expects whole numbers, not " + Repr(v));
  }
  // An int beyond 64 bits, such as 2**63, sets this flag without raising a Python error, so it has
  // to be tested before x is used.
  int overflow = 0;
  const long long x = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (overflow != 0)
    RaiseValueError(what + " expects whole numbers within 64 bits, not " + Repr(v));
  // Both ends are inclusive: with lo 0 and hi 255, 255 passes and 256 is refused.
  if (x < lo || x > hi) {
    RaiseValueError(what + " expects whole numbers from " + std::to_string(lo) + " to " +
                    std::to_string(hi) + ", not " + Repr(v));
  }
  return int64_t(x);
}

double RealNumber(const py::handle& v, const std::string& what) {
  // float() would read a string as well; a number it must be.
  if (!PyNumber_Check(v.ptr()) || py::isinstance<py::str>(v))
    throw py::type_error(what + " expects a number, not " + Repr(v));
  const double x = PyFloat_AsDouble(v.ptr());
  // -1.0 is both a valid number and the failure result, so only a pending Python error tells them
  // apart. A complex number passes the check above and fails here, as does an int too large for a
  // double; both end as the TypeError.
  if (x == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    throw py::type_error(what + " expects a number, not " + Repr(v));
  }
  return x;
}

std::vector<int64_t> WholeNumbers(const py::handle& v, const std::string& what, size_t count,
                                  const char* form) {
  const std::string expected = what + " expects " + form;
  // Strings and bytes are sequences as well. Without this test, four bytes would pass for four
  // whole numbers, since the items of a bytes object are ints.
  if (!py::isinstance<py::sequence>(v) || py::isinstance<py::str>(v) ||
      py::isinstance<py::bytes>(v))
    throw py::type_error(expected + ", not " + Repr(v));
  const py::sequence items = py::reinterpret_borrow<py::sequence>(v);
  if (items.size() != count) RaiseValueError(expected + ", not " + Repr(v));
  std::vector<int64_t> out;
  // Items are held to the full 64-bit range only; narrower limits are the caller's to apply.
  for (const py::handle item : items) out.push_back(WholeNumber(item, what));
  return out;
}

void RaiseOSError(const std::string& text) {
  // The error must be set first: error_already_set takes over whatever Python error is pending.
  PyErr_SetString(PyExc_OSError, text.c_str());
  throw py::error_already_set();
}

void RaiseValueError(const std::string& text) { throw py::value_error(text); }

scancolor::frontend::PixelFrame FrameOf(const Image& in) {
  // The limit is that of a signed 32-bit side, although the fields are unsigned: 2147483647 passes
  // and 2147483648 is refused.
  if (in.width > INT32_MAX || in.height > INT32_MAX) RaiseValueError("the array is too large");
  scancolor::frontend::PixelFrame f;
  // The frame borrows the pixels and holds no reference, so the Image must outlive it.
  f.pixels = in.array.data();
  f.width = uint32_t(in.width);
  f.height = uint32_t(in.height);
  f.bits = in.bits;
  return f;
}

}  // namespace scancolor_py
