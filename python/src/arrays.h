// The NumPy side of the bindings: which arrays the conversions take, the
// contiguous working copy of any other layout, new results and out=.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "frontend/Pixels.h"

namespace scancolor_py {

namespace py = pybind11;

// An image array checked for the conversions: C-contiguous, (h, w, c),
// uint8 or uint16 in the machine's byte order.
struct Image {
  py::array array;
  int64_t height = 0, width = 0, channels = 0;
  int bits = 8;

  const uint8_t* Data8() const { return static_cast<const uint8_t*>(array.data()); }
  const uint16_t* Data16() const { return static_cast<const uint16_t*>(array.data()); }
  int64_t Pixels() const { return height * width; }
};

// `obj` as an image of one of `channels` samples per pixel, at 8 bits or
// (with `allow16`) 16: a TypeError names `what` and the problem otherwise.
// Arrays with other strides are copied into a contiguous buffer.
Image CheckedImage(const py::handle& obj, const char* what, std::initializer_list<int> channels,
                   bool allow16);

// A checked RGB image as the layer's frame (a ValueError when a side does
// not fit its 32 bits).
scancolor::frontend::PixelFrame FrameOf(const Image& in);

// A new, uninitialised C-contiguous (h, w, c) array of 8- or 16-bit samples.
py::array NewImage(int64_t height, int64_t width, int64_t channels, int bits);

// The result itself when `out` is None, else `result` copied into `out`
// (any strides) and `out` returned; a TypeError when `out` does not have the
// result's dtype and shape or cannot be written.
py::object Deliver(const py::array& result, const py::object& out);

// `v` as a whole number: an int or anything with __index__ (NumPy's
// integers), never a float or a string: a TypeError naming `what`
// otherwise, a ValueError outside lo..hi.
int64_t WholeNumber(const py::handle& v, const std::string& what, int64_t lo = INT64_MIN,
                    int64_t hi = INT64_MAX);
// `v` as a real number (an int, a float, NumPy's numbers; not a string): a
// TypeError naming `what` otherwise.
double RealNumber(const py::handle& v, const std::string& what);
// `v` as `count` whole numbers, a tuple, list or 1-D array of them ((x, y,
// w, h) for a region): a TypeError when it is no sequence or holds other
// things, a ValueError when it holds another number of them.
std::vector<int64_t> WholeNumbers(const py::handle& v, const std::string& what, size_t count,
                                  const char* form);

// Raises OSError or ValueError with the given text.
[[noreturn]] void RaiseOSError(const std::string& text);
[[noreturn]] void RaiseValueError(const std::string& text);

// An object made again from its pickled state by `make`: a state whose
// items are not of their kinds is not `what`'s state (a ValueError), not
// pybind11's RuntimeError.
template <typename Make>
auto FromStateOf(const char* what, const Make& make) -> decltype(make()) {
  try {
    return make();
  } catch (const py::cast_error&) {
    RaiseValueError(std::string("not a ") + what + "'s state");
  }
}

}  // namespace scancolor_py
