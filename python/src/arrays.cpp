/*
 * Checks the NumPy arrays that come in from Python and hands results back, reporting a mismatch as
 * a Python exception. CheckedImage tests type, depth and shape in that order, then yields a
 * contiguous block of height x width x channels samples. NewImage allocates a result in the same
 * layout, and Deliver returns it or copies it into the caller's out= array.
 */
#include "arrays.h"

#include <algorithm>

namespace scancolor_py {

namespace {

std::string ShapeText(const py::array& a) {
  std::string s = "(";
  for (py::ssize_t d = 0; d < a.ndim(); ++d) s += (d ? ", " : "") + std::to_string(a.shape(d));
  // One dimension keeps the comma of a Python tuple: (5,) but (4, 6, 3).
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
  // ndim comes first because shape(2) throws on an array of fewer than three dimensions.
  const bool channelsOk = a.ndim() == 3 && std::find(channels.begin(), channels.end(),
                                                     int(a.shape(2))) != channels.end();
  if (!channelsOk) {
    throw py::type_error(std::string(what) + " expects an array of shape (height, width, " +
                         ChannelText(channels) + "), not " + ShapeText(a));
  }
  // An array already in C order is not copied, so writing through image.array then changes the
  // caller's pixels.
  Image image;
  // A view with other strides (a crop, every other row, channels picked out
  // of RGBA) is converted from a contiguous copy.
  image.array = py::array::ensure(a, py::array::c_style);
  if (!image.array) throw py::error_already_set();
  image.height = a.shape(0);
  image.width = a.shape(1);
  image.channels = a.shape(2);
  image.bits = bits;
  return image;
}

py::array NewImage(int64_t height, int64_t width, int64_t channels, int bits) {
  // The samples start uninitialised; the caller must fill them all.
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
  // Equal shapes are required because the assignment below would broadcast, repeating a (1, 6, 3)
  // result over a (4, 6, 3) out, and would cast between dtypes.
  if (!o.dtype().equal(result.dtype()) || ShapeText(o) != ShapeText(result)) {
    throw py::type_error("out= must be a " + DtypeText(result) + " array of shape " +
                         ShapeText(result) + ", not " + DtypeText(o) + " " + ShapeText(o));
  }
  if (!o.writeable()) throw py::type_error("out= is read-only");
  // NumPy's own copy handles every layout of out.
  o[py::ellipsis()] = result;
  return out;
}

void RaiseOSError(const std::string& text) {
  // error_already_set takes over the pending Python error, so it has to be set before the throw.
  PyErr_SetString(PyExc_OSError, text.c_str());
  throw py::error_already_set();
}

void RaiseValueError(const std::string& text) { throw py::value_error(text); }

}  // namespace scancolor_py
