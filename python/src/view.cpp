// What scancolor.view (the roll's page) asks of the front-end layer: the
// scans of a folder, each one's form and the negative command's refusal,
// reduced copies for previews and thumbnails, and the table of settings the
// page shows. Requests come as the program's own option words.
#include <pybind11/stl.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "arrays.h"
#include "frontend/Frontend.h"
#include "frontend/Options.h"
#include "frontend/Pixels.h"
#include "frontend/RollView.h"
#include "frontend/TiffIo.h"

namespace scancolor_py {

namespace fe = scancolor::frontend;

namespace {

// Makes the Python exception object itself, so that it carries the code and the refused flag
// besides the text. error_already_set then picks up the error just set, which is why
// PyErr_SetObject must come first. The GIL must be held: callers come here only after their
// unlocked block has closed.
[[noreturn]] void RaiseConversion(const fe::Status& status) {
  py::object error = py::module_::import("scancolor.errors").attr("ConversionError");
  py::object value = error(status.reason, status.code, status.refused);
  PyErr_SetObject(error.ptr(), value.ptr());
  throw py::error_already_set();
}

// The negative command's request from its option words, read by the
// program's parser.
fe::Request NegativeRequest(const std::vector<std::string>& options) {
  fe::CommandLine line;
  // Wrong option words raise ConversionError, as a failed conversion does, so the page handles
  // both in one way.
  const fe::Status status = fe::ParseCommandLine(fe::Command::Negative, options, line);
  if (!status.ok()) RaiseConversion(status);
  // --help parses without an error but leaves nothing to work on, so it is refused separately.
  if (line.help) RaiseValueError("--help is not a request");
  return line.request;
}

// A scan the command would not take is described, not raised: ok is false and reason and refused
// tell why, so a folder's listing can go on past it.
py::dict Info(const fe::ScanInfo& info) {
  py::dict d;
  d["width"] = info.width;
  d["height"] = info.height;
  d["bits"] = info.bits;
  d["pages"] = info.pages;
  d["ok"] = info.status.ok();
  d["reason"] = info.status.reason;
  d["refused"] = info.status.refused;
  return d;
}

// Builds a new list of new dicts at each call, so changes made to them in Python do not reach the
// front end's table. The table's order is kept.
py::list Settings() {
  py::list out;
  for (const fe::ViewSetting& s : fe::NegativeViewSettings()) {
    py::dict d;
    d["option"] = s.option;
    d["label"] = s.label;
    // There is no default case: a new Kind needs its own case here, or its dict would lack the
    // "kind" entry.
    switch (s.kind) {
      case fe::ViewSetting::Kind::Integer:
        d["kind"] = "integer";
        break;
      case fe::ViewSetting::Kind::Real:
        d["kind"] = "real";
        break;
      case fe::ViewSetting::Kind::Choice:
        d["kind"] = "choice";
        break;
    }
    d["min"] = s.min;
    d["max"] = s.max;
    d["step"] = s.step;
    d["initial"] = s.initial;
    d["choices"] = s.choices;
    d["measured"] = s.measured;
    d["unset_label"] = s.unsetLabel;
    std::vector<std::string> methods;
    std::string m = s.methods;
    size_t start = 0;
    // Splits the names at spaces. "ab c" gives stop 2 and "ab", then start 3, no further space,
    // stop 4 and "c"; start 5 ends the loop. An empty string gives an empty list.
    while (start < m.size()) {
      size_t stop = m.find(' ', start);
      if (stop == std::string::npos) stop = m.size();
      // Two spaces in a row, or one at the start, make stop equal to start; no empty name is
      // stored for them.
      if (stop > start) methods.push_back(m.substr(start, stop - start));
      start = stop + 1;
    }
    d["methods"] = methods;
    d["roll"] = s.roll;
    d["help"] = s.help;
    out.append(d);
  }
  return out;
}

// A frame printed as the negative command with these option words prints
// it (its settings files, neutral area, adjustments and gamma), on a copy
// in memory: what the page shows.
class FramePrint {
 public:
  // The option words are parsed in the initialiser, so bad ones throw before a converter is made.
  // The request is then fixed for the object's life: other options need a new FramePrint.
  explicit FramePrint(const std::vector<std::string>& options)
      : request_(NegativeRequest(options)) {
    std::unique_ptr<fe::NegativePixels> pixels;
    const fe::Status status = fe::NegativePixels::Make(request_, pixels);
    if (!status.ok()) RaiseConversion(status);
    // Taken over only after the status was found good, so a constructed object has the converter
    // that the other methods use without a test.
    pixels_ = std::move(pixels);
  }

  // Comes before Positive and Plot, which work from the measurement this leaves in pixels_. A
  // later call, or a roll, measures anew, so calls on one object depend on their order.
  std::string Analyse(const py::object& array) {
    const Image in = CheckedImage(array, "FramePrint.analyse", {3}, true);
    // The frame describes the pixels of in, which therefore has to stay in scope until the
    // unlocked block has ended.
    const fe::PixelFrame frame = FrameOf(in);
    fe::NegativeSummary summary;
    fe::Status status;
    {
      py::gil_scoped_release unlocked;
      status = pixels_->Analyse(frame, summary);
    }
    if (!status.ok()) RaiseConversion(status);
    return summary.report;
  }

  std::string AnalyseRoll(const py::sequence& arrays) {
    std::vector<Image> images;
    std::vector<fe::PixelFrame> frames;
    // Two loops on purpose: frames are made once images has stopped growing, since growth moves
    // its elements and would leave a frame that refers to one of them dangling. It also means that
    // a bad array is refused before anything is measured.
    for (const auto& a : arrays) images.push_back(CheckedImage(a, "FramePrint.roll", {3}, true));
    for (const auto& i : images) frames.push_back(FrameOf(i));
    std::vector<fe::NegativeSummary> summaries;
    fe::Status status;
    {
      py::gil_scoped_release unlocked;
      // All frames go in with one call, because they are measured together and not one after the
      // other as repeated calls of Analyse would do.
      status = pixels_->AnalyseRoll(frames, summaries);
    }
    if (!status.ok()) RaiseConversion(status);
    // Only the first summary's report is returned. The test keeps an empty result from being
    // indexed and gives an empty string instead.
    return summaries.empty() ? std::string() : summaries[0].report;
  }

  // 8-bit levels for the screen, at the request's gamma.
  py::array Positive(const py::object& array) const {
    const Image in = CheckedImage(array, "FramePrint.positive", {3}, true);
    // Always 8 bits per sample, whatever the input's depth or the request's --depth. The 8 handed
    // to Positive below must agree with it, or the writer and the buffer would differ in size.
    py::array out = NewImage(in.height, in.width, 3, 8);
    const fe::PixelFrame frame = FrameOf(in);
    // Fetched before the GIL is released, since it goes through the Python array object.
    void* to = out.mutable_data();
    fe::Status status;
    {
      py::gil_scoped_release unlocked;
      status = pixels_->Positive(frame, request_.negative().gamma, 8, to);
    }
    if (!status.ok()) RaiseConversion(status);
    return out;
  }

  // The plot `negative --curves` draws for that positive.
  std::string Plot(const py::object& array) const {
    const Image in = CheckedImage(array, "FramePrint.plot", {3}, true);
    const fe::PixelFrame frame = FrameOf(in);
    std::string svg;
    fe::Status status;
    {
      py::gil_scoped_release unlocked;
      // Unlike Positive, this takes the depth from the request and not a fixed 8, so the plot
      // follows the option words in both gamma and depth.
      status = pixels_->Plot(frame, request_.negative().gamma, request_.negative().depth, svg);
    }
    if (!status.ok()) RaiseConversion(status);
    return svg;
  }

 private:
  // Declared before pixels_, so it is initialised first and ready when the constructor's body
  // makes the converter from it. Positive and Plot read gamma and depth from it later.
  fe::Request request_;
  std::unique_ptr<fe::NegativePixels> pixels_;
};

}  // namespace

// FramePrint keeps its request and measurement between calls. The functions after it keep nothing:
// those that take options parse them again at each call.
void BindView(py::module_& m) {
  py::class_<FramePrint>(m, "FramePrint",
                         R"(A frame printed as `negative` with these option words prints it.

FramePrint(options): the program's option words (--settings-in, --neutral,
the adjustments, --gamma ...), read by its parser. analyse(array) measures
an (h, w, 3) copy and returns the report; roll(arrays) measures frames
together (density method; --settings-out writes the roll's settings);
positive(array) prints the last analysed frame as 8-bit levels at --gamma;
plot(array) is the SVG plot --curves draws for it.)")
      .def(py::init<const std::vector<std::string>&>(), py::arg("options"))
      .def("analyse", &FramePrint::Analyse, py::arg("array"))
      .def("roll", &FramePrint::AnalyseRoll, py::arg("arrays"))
      .def("positive", &FramePrint::Positive, py::arg("array"))
      .def("plot", &FramePrint::Plot, py::arg("array"));
  // pybind11 has already converted the arguments to C++ strings, so the search can run unlocked
  // without touching a Python object.
  m.def(
      "find_scans",
      [](const std::string& folder, bool recursive, const std::string& pattern,
         const std::vector<std::string>& skip) {
        std::vector<std::string> scans;
        fe::Status status;
        {
          py::gil_scoped_release unlocked;
          status = fe::FindScans(folder, recursive, pattern, scans, skip);
        }
        if (!status.ok()) RaiseConversion(status);
        return scans;
      },
      py::arg("folder"), py::arg("recursive") = false, py::arg("pattern") = "*.tif",
      py::arg("skip") = std::vector<std::string>(),
      "The scans of a folder (its files matching pattern; with recursive those below it), "
      "sorted; hidden names, anything but regular files and the files below the folders of "
      "skip (relative to folder) are left out.");
  m.def(
      "inspect_scan",
      [](const std::string& path, const std::vector<std::string>& options) {
        // Parsed before the GIL is released, since a parse error raises a Python exception. Bad
        // options therefore raise, while a scan that is not taken comes back in the dict.
        const fe::Request request = NegativeRequest(options);
        fe::ScanInfo info;
        {
          py::gil_scoped_release unlocked;
          info = fe::InspectScan(path, request);
        }
        return Info(info);
      },
      py::arg("path"), py::arg("options") = std::vector<std::string>(),
      "A scan's width, height, bits and pages, and whether negative with these option words "
      "takes it (ok, reason, refused).");
  m.def(
      "reduced_copy",
      [](const std::string& path, uint32_t longSide, const std::vector<std::string>& options) {
        const fe::Request request = NegativeRequest(options);
        fe::Image copy;
        fe::Status status;
        {
          py::gil_scoped_release unlocked;
          status = fe::ReduceScan(path, request, longSide, copy);
        }
        if (!status.ok()) RaiseConversion(status);
        // The array takes its depth from the copy, so the memcpy fits only if the pixels are
        // tightly packed and their size counts bytes: 1000 x 667 at 16 bits is 1000 * 667 * 3 * 2
        // = 4002000.
        py::array out = NewImage(copy.height, copy.width, 3, copy.bits);
        std::memcpy(out.mutable_data(), copy.pixels.data(), copy.pixels.size());
        return out;
      },
      py::arg("path"), py::arg("long_side"), py::arg("options") = std::vector<std::string>(),
      "The scan's first page as an (h, w, 3) uint16 array (8-bit scans on the 16-bit scale), "
      "each pixel the area average of the scan's under it, its long side at most long_side; "
      "the command's refusals raise ConversionError.");
  m.def(
      "crop_scan",
      [](const std::string& path, const std::vector<int64_t>& rect,
         const std::vector<std::string>& options) {
        const fe::Request request = NegativeRequest(options);
        fe::Image crop;
        fe::Status status;
        {
          py::gil_scoped_release unlocked;
          // rect is handed on as it came. A failed status is raised below, before an array is made
          // from the crop's size.
          status = fe::CropScan(path, request, rect, crop);
        }
        if (!status.ok()) RaiseConversion(status);
        // The depth is fixed at 16 here, so the crop must hold two bytes per sample: 100 x 50
        // pixels are 30000 bytes.
        py::array out = NewImage(crop.height, crop.width, 3, 16);
        std::memcpy(out.mutable_data(), crop.pixels.data(), crop.pixels.size());
        return out;
      },
      py::arg("path"), py::arg("rect"), py::arg("options") = std::vector<std::string>(),
      "A part (x, y, w, h) of the scan's first page at full resolution, as an (h, w, 3) uint16 "
      "array on the reduced copies' 16-bit scale.");
  m.def(
      "write_file_atomic",
      [](const std::string& path, const py::bytes& data) {
        // A copy of its own, so the unlocked write does not depend on the Python object. The
        // length travels with it, so zero bytes in the data are written too.
        const std::string bytes = data;
        std::string error;
        bool ok;
        {
          py::gil_scoped_release unlocked;
          ok = fe::WriteFileAtomic(path, bytes.data(), bytes.size(), error);
        }
        // The writer reports plain text, which is wrapped in a Status so that Python sees the same
        // ConversionError as from the other functions.
        if (!ok) RaiseConversion(fe::Status::Failure(error));
      },
      py::arg("path"), py::arg("data"),
      "The bytes written whole or not at all: under a hidden temporary name beside path, renamed "
      "over it on success (the program's writer).");
  // page and copy are (width, height), the reverse of an array's shape: a copy of shape (667,
  // 1000, 3) is given as (1000, 667).
  m.def(
      "neutral_on_copy",
      [](const std::vector<int64_t>& rect, std::pair<uint32_t, uint32_t> page,
         std::pair<uint32_t, uint32_t> copy) {
        std::vector<int64_t> out;
        const fe::Status status =
            fe::NeutralOnCopy(rect, page.first, page.second, copy.first, copy.second, out);
        if (!status.ok()) RaiseConversion(status);
        return out;
      },
      py::arg("rect"), py::arg("page"), py::arg("copy"),
      "A grey region [x, y, w, h] of the scan (page: its width, height) on a copy of it (copy: "
      "width, height), as the density method reads --neutral on its reduced copy.");
  m.def("view_settings", &Settings,
        "The negative command's settings as the roll's page shows them: option, label, kind, "
        "range, choices, the methods that take it, whether a roll does, whether a roll's settings "
        "file holds it (measured).");
}

}  // namespace scancolor_py
