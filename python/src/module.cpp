// The compiled part of the scancolor Python package.
#include <pybind11/pybind11.h>

#include <exception>

namespace scancolor_py {
namespace py = pybind11;
void BindTransform(py::module_& m);
void BindTetra(py::module_& m);
void BindNegative(py::module_& m);
void BindSharpen(py::module_& m);
void BindFrontend(py::module_& m);
void BindView(py::module_& m);
void BindRunSummary(py::module_& m);
}  // namespace scancolor_py

PYBIND11_MODULE(_scancolor, m) {
  m.doc() = "scancolor's engines on NumPy arrays";
  // A value that pybind11 cannot cast is a value of the wrong type: a
  // TypeError, not the RuntimeError pybind11 gives (each argument is checked
  // with its own message; this is for anything left).
  pybind11::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const pybind11::cast_error& e) {
      PyErr_SetString(PyExc_TypeError, e.what());
    }
  });
  scancolor_py::BindTransform(m);
  scancolor_py::BindTetra(m);
  scancolor_py::BindNegative(m);
  scancolor_py::BindSharpen(m);
  scancolor_py::BindFrontend(m);
  scancolor_py::BindView(m);
  scancolor_py::BindRunSummary(m);
}
