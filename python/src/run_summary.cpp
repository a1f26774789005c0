// What a run of many files says (the front-end layer's RunSummary), for the
// batch: its lines are the program's, worded and counted in one place.
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

#include "frontend/RunSummary.h"

namespace scancolor_py {

namespace py = pybind11;
namespace fe = scancolor::frontend;

namespace {

fe::FileOutcome OutcomeOf(const std::string& name) {
  fe::FileOutcome outcome;
  if (!fe::OutcomeFromName(name, outcome))
    throw py::value_error("an outcome is converted, skipped, refused or failed, not '" + name +
                          "'");
  return outcome;
}

}  // namespace

void BindRunSummary(py::module_& m) {
  py::class_<fe::RunSummary>(m, "RunSummary", R"(The counts and lines of a run of many files.

RunSummary(who, total): who starts every line ("scancolor batch"), total is
the run's number of files. Outcomes are the report's words: converted,
skipped, refused, failed.)")
      .def(py::init<std::string, uint64_t>(), py::arg("who"), py::arg("total"))
      .def(
          "add",
          [](fe::RunSummary& s, const std::string& outcome, const std::string& reason,
             uint64_t inputBytes) { s.Add(OutcomeOf(outcome), reason, inputBytes); },
          py::arg("outcome"), py::arg("reason") = "", py::arg("input_bytes") = 0,
          "One file done; its input's size counts toward the rate.")
      .def("add_retries", &fe::RunSummary::AddRetries, py::arg("tasks"),
           "Tasks that ran again after a lost worker (the summary names them when any did).")
      .def(
          "file_line",
          [](const fe::RunSummary& s, const std::string& input, const std::string& output,
             const std::string& outcome, const std::string& reason) {
            return s.FileLine(input, output, OutcomeOf(outcome), reason);
          },
          py::arg("input"), py::arg("output"), py::arg("outcome"), py::arg("reason") = "",
          "A log's line for one file.")
      .def("live_line", &fe::RunSummary::LiveLine, py::arg("seconds"),
           "The terminal's line after `seconds` of the run (no return, no newline).")
      .def("summary", &fe::RunSummary::Summary, py::arg("stopped") = false, "The run's last line.")
      .def(
          "count",
          [](const fe::RunSummary& s, const std::string& o) { return s.Count(OutcomeOf(o)); },
          py::arg("outcome"))
      .def_property_readonly("done", &fe::RunSummary::Done)
      .def_property_readonly("total", &fe::RunSummary::Total)
      .def_property_readonly("retried", &fe::RunSummary::Retried)
      .def_property_readonly("any_not_converted", &fe::RunSummary::AnyNotConverted,
                             "Whether a file was refused or failed (the run's status is then 1).");
  m.def("reason_kind", &fe::ReasonKind, py::arg("reason"),
        "A reason without the file it names, as the summary counts refusals.");
}

}  // namespace scancolor_py
