// scancolor.TetraTable: what `scancolor tetra --table` takes (a .dat table
// or, when none can be read, the profile the library falls back on), with
// its output gamma as a real number, on 8-bit RGB arrays: the front-end
// layer's request and table (frontend/Pixels.h), so that the rules are the
// program's.
#include <cstring>
#include <memory>
#include <vector>

#include "arrays.h"
#include "frontend/Frontend.h"
#include "frontend/Pixels.h"

namespace scancolor_py {

namespace {

namespace fe = scancolor::frontend;

// A table that cannot be opened is an OSError, every other refusal a
// ValueError, both with the program's reason.
[[noreturn]] void Raise(const fe::Status& status) {
  if (status.reason.find("cannot be opened") != std::string::npos ||
      status.reason.find("cannot open") != std::string::npos)
    RaiseOSError(status.reason);
  RaiseValueError(status.reason);
}

class TetraTable {
 public:
  TetraTable(const py::object& path, int order, double gamma) {
    path_ = py::str(py::module_::import("os").attr("fspath")(path)).cast<std::string>();
    order_ = order;
    gamma_ = gamma;
    const fe::Status status = Load(std::vector<uint8_t>());
    if (!status.ok()) Raise(status);
  }

  // What the table pickles by: its settings and, for a .dat table, its
  // bytes (the ICC fallback's profile is read again by its path).
  py::tuple State() const {
    return py::make_tuple(1, path_, order_, gamma_,
                          py::bytes(std::string(bytes_.begin(), bytes_.end())));
  }

  static std::unique_ptr<TetraTable> FromState(const py::tuple& t) {
    if (t.size() != 5 || t[0].cast<int>() != 1) RaiseValueError("not a TetraTable's state");
    auto r = std::unique_ptr<TetraTable>(new TetraTable());
    r->path_ = t[1].cast<std::string>();
    r->order_ = t[2].cast<int>();
    r->gamma_ = t[3].cast<double>();
    const std::string b = t[4].cast<std::string>();
    const fe::Status status = r->Load(std::vector<uint8_t>(b.begin(), b.end()));
    if (!status.ok()) Raise(status);
    return r;
  }

  py::object Apply(const py::object& array, const py::object& out) {
    const Image in = CheckedImage(array, "TetraTable.apply", {3}, false);
    py::array result = NewImage(in.height, in.width, 3, 8);
    uint8_t* to = static_cast<uint8_t*>(result.mutable_data());
    fe::Status status;
    {
      py::gil_scoped_release unlocked;
      std::memcpy(to, in.Data8(), size_t(in.Pixels()) * 3);
      status = table_->Apply(to, uint64_t(in.Pixels()));
    }
    if (!status.ok()) Raise(status);
    return Deliver(result, out);
  }

  const std::string& Path() const { return path_; }
  int Order() const { return order_; }
  double Gamma() const { return gamma_; }

 private:
  TetraTable() = default;

  // The table from `bytes` when given, else from the path; a .dat table's
  // bytes are kept for a pickle.
  fe::Status Load(const std::vector<uint8_t>& bytes) {
    fe::TetraSettings settings;
    settings.table = path_;
    settings.tableBytes = bytes;
    settings.order = order_;
    settings.gamma = gamma_;
    fe::Request request;
    fe::Status status = fe::MakeTetraRequest(settings, fe::RunSettings(), request);
    if (status.ok()) status = fe::TetraPixels::Make(request, table_);
    if (status.ok()) bytes_ = table_->TableBytes();
    return status;
  }

  std::vector<uint8_t> bytes_;
  std::unique_ptr<fe::TetraPixels> table_;  // threads share it
  std::string path_;
  int order_ = 1;
  double gamma_ = 2.2;
};

}  // namespace

void BindTetra(py::module_& m) {
  py::class_<TetraTable>(m, "TetraTable",
                         R"(A 33 x 33 x 33 .dat table with tetrahedral interpolation.

path: what `scancolor tetra --table` takes: a .dat table (the name must
contain ".dat"), or, when none can be read, a profile for the library's ICC
fallback; order: 1 feeds red to the table's first axis, 0 blue; gamma: the
output gamma, a real number above 0 and at most 10 (2.2; 220 is refused).)")
      .def(py::init<const py::object&, int, double>(), py::arg("path"), py::arg("order") = 1,
           py::arg("gamma") = 2.2)
      .def("apply", &TetraTable::Apply, py::arg("array"), py::arg("out") = py::none(),
           "Converts a uint8 (h, w, 3) array; any strides; the GIL is released.")
      .def_property_readonly("path", &TetraTable::Path)
      .def_property_readonly("order", &TetraTable::Order)
      .def_property_readonly("gamma", &TetraTable::Gamma)
      .def(py::pickle([](const TetraTable& t) { return t.State(); },
                      [](const py::tuple& t) {
                        return FromStateOf("TetraTable", [&] { return TetraTable::FromState(t); });
                      }));
}

}  // namespace scancolor_py
