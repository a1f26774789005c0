// What a run of many files says (the front-end layer's RunSummary) and
// records (its RunReport), for the batch: its lines and its report are the
// program's, worded, counted and written in one place.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "frontend/RunReport.h"
#include "frontend/RunSummary.h"

namespace scancolor_py {

namespace py = pybind11;
namespace fe = scancolor::frontend;

namespace {

// Every outcome that Python passes in comes through here, so a misspelt word is a ValueError
// before anything is counted, worded or written.
fe::FileOutcome OutcomeOf(const std::string& name) {
  fe::FileOutcome outcome;
  if (!fe::OutcomeFromName(name, outcome))
    throw py::value_error("an outcome is converted, skipped, refused or failed, not '" + name +
                          "'");
  return outcome;
}

}  // namespace

// Most members are bound straight to the front-end classes. A lambda stands in where an outcome's
// word has to become a FileOutcome, where None needs a meaning, where opening can fail, or where
// the GIL is released.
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
            // The line is only worded here; the counts are changed by add, so a caller that wants
            // both makes both calls.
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
  // Python constructs and opens the report in one step, so a script never holds one whose opening
  // failed.
  py::class_<fe::RunReport>(m, "RunReport",
                            R"(The --report FILE.jsonl of a run, as the program writes it.

RunReport(path) opens path for appending ("" records nothing): one JSON
object a file, flushed as it is added, with absolute input and output names,
the status, the reason, the seconds, the sizes and the result's SHA-256.)")
      .def(py::init([](const std::string& path) {
             // A factory and not a plain constructor, because Open reports failure by its return
             // value and a message. On failure the exception leaves the lambda and the unique_ptr
             // frees the report.
             auto report = std::make_unique<fe::RunReport>();
             std::string error;
             if (!report->Open(path, error)) throw py::value_error(error);
             return report;
           }),
           py::arg("path"))
      .def(
          "add",
          [](fe::RunReport& r, const std::string& input, const std::string& output,
             const std::string& outcome, const std::string& reason, py::object seconds) {
            // The outcome is checked and seconds is cast before the GIL is released: the cast
            // reads a Python object, and a wrong word must stop the call before a line is written.
            const fe::FileOutcome o = OutcomeOf(outcome);
            // -1 stands for "no time known": seconds=2.5 is passed on as 2.5, None as -1.
            const double s = seconds.is_none() ? -1.0 : seconds.cast<double>();
            // The strings are C++ copies by now, so Add needs nothing from Python. The GIL is
            // taken back as the body ends, before the seconds object is let go.
            py::gil_scoped_release unlocked;  // the result's digest is read
            r.Add(input, output, o, reason, s);
          },
          py::arg("input"), py::arg("output"), py::arg("outcome"), py::arg("reason") = "",
          py::arg("seconds") = py::none(),
          "One file's line (seconds None: a task lost with its worker).")
      .def("close", &fe::RunReport::Close);
  // The map reaches Python as a dict of name to digest, in the form changed_since_report takes as
  // recorded.
  m.def("recorded_digests", &fe::RecordedDigests, py::arg("report"),
        "An earlier report's digests of the results it made or left, by absolute name.");
  m.def(
      "changed_since_report",
      [](const std::map<std::string, std::string>& recorded, const std::string& output) {
        // The dict was converted to a std::map before the body began, so no Python object is used
        // while the GIL is free. That conversion happens on each call: with 1000 recorded results,
        // every question about one output copies 1000 entries.
        py::gil_scoped_release unlocked;
        return fe::ChangedSinceReport(recorded, output);
      },
      py::arg("recorded"), py::arg("output"),
      "Whether output is a result the report recorded whose digest has changed since.");
  m.def("reason_kind", &fe::ReasonKind, py::arg("reason"),
        "A reason without the file it names, as the summary counts refusals.");
}

}  // namespace scancolor_py
