// scancolor.Request, Converter and convert_file: the front-end layer's
// requests and file conversions, so that a file converted from Python (and
// by the batch) is the program's file byte for byte, with the program's
// refusals. A request is made from the program's own option words, or from
// keywords turned into those words, and read by the layer's one parser.
#include "frontend/Frontend.h"

#include <pybind11/functional.h>
#include <pybind11/stl.h>

#include <memory>
#include <string>
#include <vector>

#include "arrays.h"
#include "frontend/Options.h"
#include "frontend/OutputRules.h"

namespace scancolor_py {

namespace fe = scancolor::frontend;

namespace {

// Raises scancolor.ConversionError(reason, status, refused).
[[noreturn]] void RaiseStatus(const fe::Status& status) {
  // The class is fetched from the Python package at the time of the failure, so the exception
  // raised is the one users import and catch. The GIL must be held, which is why callers come here
  // after their unlocked block has closed.
  py::object error = py::module_::import("scancolor.errors").attr("ConversionError");
  py::object value = error(status.reason, status.code, status.refused);
  // The instance is set as the pending error together with its type, so its status and refused
  // values reach the Python caller; error_already_set then carries it through the C++ frames.
  PyErr_SetObject(error.ptr(), value.ptr());
  throw py::error_already_set();
}

// An unknown name is a ValueError rather than a ConversionError, because it is turned away before
// the parser runs. Request and command_help share this check.
fe::Command CommandOf(const std::string& name) {
  fe::Command command;
  if (!fe::CommandByName(name, command))
    RaiseValueError("command expects icc, tetra, negative, sharpen or profile, not '" + name + "'");
  return command;
}

// A keyword as the program's option words: dst="p.icc" is --dst p.icc,
// settings_in is --settings-in, True a flag, False and None nothing, a
// sequence of numbers "1,2,3,4".
void AddKeyword(const std::string& key, const py::handle& value, std::vector<std::string>& args) {
  std::string name = key;
  for (char& c : name)
    if (c == '_') c = '-';
  // A wrapper can pass its unset parameters straight through, as None adds no word.
  if (value.is_none()) return;
  // Tested ahead of the general case, where repr would turn a flag into --roll=True. False merely
  // adds nothing: it does not cancel the same flag given in options.
  if (py::isinstance<py::bool_>(value)) {
    if (value.cast<bool>()) args.push_back("--" + name);
    return;
  }
  std::string text;
  if (py::isinstance<py::str>(value)) {
    text = value.cast<std::string>();
  } else if (py::hasattr(value, "__fspath__")) {
    text = py::str(py::module_::import("os").attr("fspath")(value)).cast<std::string>();
  } else if (py::isinstance<py::sequence>(value)) {
    // region=(10, 20, 300, 200) becomes the text 10,20,300,200. Strings were dealt with above; as
    // sequences they would be split into single characters here.
    for (const py::handle item : value.cast<py::sequence>()) {
      if (!text.empty()) text += ",";
      text += py::str(item).cast<std::string>();
    }
  } else {
    // repr keeps every digit of a float (2.2, not 2.2000000000000002).
    text = py::repr(value).cast<std::string>();
  }
  // Name and value form one word, so a negative number stays attached to its option: brightness=-5
  // gives --brightness=-5.
  args.push_back("--" + name + "=" + text);
}

// What one conversion said, gathered for Python.
struct Said {
  // Plain C++ strings, not Python lists, because they are filled while the GIL is released.
  std::string report;
  std::vector<std::string> notes, warnings;

  // The receivers capture this object by address, so it must stay in place and outlive the call
  // that uses them. They must not touch Python objects, since the callers below run the layer
  // without the GIL.
  fe::Messages Receivers(bool nameFiles) {
    fe::Messages m;
    m.report = [this](const std::string& lines) { report += lines; };
    m.note = [this](const std::string& line) { notes.push_back(line); };
    m.warning = [this](const std::string& line) { warnings.push_back(line); };
    m.nameFiles = nameFiles;
    return m;
  }
  // Creates Python objects, so it runs once the GIL is held again.
  py::object Result() const {
    py::object ns = py::module_::import("types").attr("SimpleNamespace");
    return ns(py::arg("report") = report, py::arg("notes") = notes, py::arg("warnings") = warnings);
  }
};

// A request as Python sees it: the command name and words it was made from, and what the parser
// read from them. The constructor either finishes with a parsed line_ or throws, and the methods
// below do not change it afterwards, so the accessors need no check of their own.
class PyRequest {
 public:
  PyRequest(const std::string& command, const py::object& options, const py::kwargs& keywords) {
    command_ = command;
    if (!options.is_none()) {
      // A single string can be iterated too and would arrive as one word per character: "--roll"
      // as six words.
      if (py::isinstance<py::str>(options))
        throw py::type_error("options expects a list of the program's option words");
      // Items need not be strings: ["--threads", 4] gives the words --threads and 4, and path
      // objects are turned into their paths.
      for (const py::handle o : options) {
        if (py::hasattr(o, "__fspath__")) {
          args_.push_back(py::str(py::module_::import("os").attr("fspath")(o)).cast<std::string>());
        } else {
          args_.push_back(py::str(o).cast<std::string>());
        }
      }
    }
    // Keywords follow the option words, in the order the caller wrote them, so the parser meets
    // them last.
    for (const auto& item : keywords)
      AddKeyword(item.first.cast<std::string>(), item.second, args_);
    // Comes last because it reads the complete args_ and can throw; a refused request never
    // becomes a Python object.
    Parse();
  }

  const fe::Request& Get() const { return line_.request; }
  const std::string& CommandName() const { return command_; }
  // Holds the words made from keywords too, so these words and the command are enough to build the
  // same request again. Python receives a new list at each access, and editing it leaves the
  // request alone.
  const std::vector<std::string>& Args() const { return args_; }
  const std::vector<std::string>& Files() const { return line_.files; }
  // The same request without the words that name files (what a batch's
  // tasks carry).
  PyRequest WithoutFiles() const {
    // The parser's own split decides which words are options, and the constructor then parses
    // those words again. The new request therefore passes the same rules and has its own args_,
    // which is what gets pickled.
    py::list words;
    for (const auto& w : line_.options) words.append(w);
    return PyRequest(command_, words, py::kwargs());
  }
  std::string OutDir() const { return line_.outDir; }
  bool Batch() const { return line_.Batch(); }
  bool Roll() const { return line_.negative.roll; }
  int Threads() const { return line_.run.threads; }
  // Folders --recursive could not read: (folder, reason) each.
  py::list Unreadable() const {
    py::list folders;
    for (const fe::UnreadableFolder& u : line_.unreadable)
      folders.append(py::make_tuple(u.folder, u.reason));
    return folders;
  }

  // The files the request itself reads and writes (profiles, tables,
  // settings, plots).
  py::tuple OtherFiles() const {
    // Filled by the layer from the parsed request; the tuple's order, inputs then outputs, is part
    // of the Python interface.
    std::vector<std::string> inputs, outputs;
    fe::OtherFiles(line_.request, inputs, outputs);
    return py::make_tuple(inputs, outputs);
  }

  static PyRequest FromState(const py::tuple& state) {
    // Checked before the items are read. This TypeError passes through FromStateOf unchanged, as
    // that replaces only cast errors.
    if (state.size() != 2) throw py::type_error("a Request's state is (command, options)");
    // Goes through the constructor, so the words are parsed again in the process that unpickles
    // them, and a refusal there raises ConversionError as it would for a new request.
    return PyRequest(state[0].cast<std::string>(), state[1], py::kwargs());
  }

 private:
  void Parse() {
    const fe::Status status = fe::ParseCommandLine(CommandOf(command_), args_, line_);
    // A refusal by the parser keeps the program's reason and status.
    if (!status.ok()) RaiseStatus(status);
    // The parser accepts --help with a good status, so it needs its own test; otherwise a request
    // with nothing to convert would be handed out.
    if (line_.help) RaiseValueError("--help is not a request: see scancolor.command_help()");
  }

  // The name and the words are the source and the pickled state; line_ is derived from them by
  // Parse.
  std::string command_;
  std::vector<std::string> args_;
  fe::CommandLine line_;
};

// One request's per-run set-up, for many files (the embedded profiles met
// are resolved once each).
class PyConverter {
 public:
  // Keeps its own copy of the request, so the Python Request may be dropped while the converter
  // lives on.
  explicit PyConverter(const PyRequest& request)
      : request_(request), converter_(std::make_unique<fe::Converter>(request.Get())) {}

  // Runs the set-up ahead of the first file, so that its failures and messages come apart from
  // those of a conversion. Messages carry no file names, as no image is involved yet.
  py::object Prepare() {
    Said said;
    fe::Status status;
    {
      // The GIL is released for this block only. Inside it just C++ objects are used; the block
      // closes before the status is raised or the result is built, because both need Python.
      py::gil_scoped_release unlocked;
      status = converter_->Prepare(said.Receivers(false));
    }
    if (!status.ok()) RaiseStatus(status);
    return said.Result();
  }

  py::object ConvertFile(const py::object& src, const py::object& dst, int threads) {
    // Paths are read before the GIL is released, since os.fspath is a Python call.
    const std::string in = PathText(src), out = PathText(dst);
    Said said;
    fe::Status status;
    {
      py::gil_scoped_release unlocked;
      // Messages name their file when the request is a batch, where lines from several files would
      // be hard to tell apart.
      status = converter_->ConvertFile(in, out, said.Receivers(request_.Batch()), threads);
    }
    // What was gathered in said before a failure is dropped: the exception carries the status
    // alone.
    if (!status.ok()) RaiseStatus(status);
    return said.Result();
  }

  // The frames arrive as strings already converted by pybind11, while the folder may be any path
  // object. Messages name their files whatever the request says, because one call covers many
  // frames.
  py::object ConvertRoll(const std::vector<std::string>& frames, const py::object& outDir) {
    const std::string folder = PathText(outDir);
    Said said;
    fe::Status status;
    {
      py::gil_scoped_release unlocked;
      status = converter_->ConvertRoll(frames, folder, said.Receivers(true));
    }
    if (!status.ok()) RaiseStatus(status);
    return said.Result();
  }

  // Bound as a read-only property, so Python gets a reference to this copy and pybind11 keeps the
  // converter alive as long as that reference exists.
  const PyRequest& Request() const { return request_; }

  // The memory a conversion of `src` holds at most (the layer's rule, from
  // its header alone).
  uint64_t StreamedNeed(const py::object& src, int threads) const {
    const std::string in = PathText(src);
    // Written by the layer through a reference and returned only after the status has been
    // checked, so the starting 0 never passes for an answer when the header cannot be read.
    uint64_t bytes = 0;
    fe::Status status;
    {
      py::gil_scoped_release unlocked;
      status = converter_->StreamedNeed(in, threads, bytes);
    }
    if (!status.ok()) RaiseStatus(status);
    return bytes;
  }

  // Accepts what os.fspath accepts and lets its TypeError through for anything else, such as a
  // number. It is public and static because CheckFiles uses it without a converter.
  static std::string PathText(const py::object& path) {
    return py::str(py::module_::import("os").attr("fspath")(path)).cast<std::string>();
  }

 private:
  PyRequest request_;
  std::unique_ptr<fe::Converter> converter_;
};

// The one identity rule: (0, "") when every input may be read and every
// output written, else (status, reason). With a request, its --force and
// --skip-existing apply to write-protected outputs, as in the program.
py::tuple CheckFiles(const std::vector<py::object>& inputs, const std::vector<py::object>& outputs,
                     const PyRequest* request) {
  // The paths are gathered as C++ strings first, so that the check below can run without the GIL.
  std::vector<std::string> in, out;
  for (const auto& p : inputs) in.push_back(PyConverter::PathText(p));
  for (const auto& p : outputs) out.push_back(PyConverter::PathText(p));
  // Copied while the GIL is still held. Without a request the default settings apply.
  const fe::RunSettings run = request ? request->Get().run() : fe::RunSettings();
  fe::Status status;
  {
    py::gil_scoped_release unlocked;
    status = fe::CheckFiles(in, out, run);
  }
  // Unlike the converter's methods, this returns the refusal instead of raising it, so the caller
  // can decide what to do with the status.
  return py::make_tuple(status.code, status.reason);
}

}  // namespace

// Registers the types and functions on the module. Request comes before Converter and the
// functions that take one, so that pybind11 can write its Python name in their signatures.
void BindFrontend(py::module_& m) {
  py::class_<PyRequest>(m, "Request", R"(A request of one of the program's commands.

Request(command, options=None, **keywords): command is icc, tetra, negative,
sharpen or profile; options the program's own option words (["--dst",
"press.icc", "--intent", "relative"]) and keywords the same options by name
(dst="press.icc", intent="relative", settings_in=..., roll=True,
region=(x, y, w, h)). Both are read by the program's parser and checked by
its rules: a refusal raises ConversionError with the program's reason and
status (2). Words that are not options are the files, as for the program.)")
      .def(py::init<const std::string&, const py::object&, const py::kwargs&>(), py::arg("command"),
           py::arg("options") = py::none())
      .def_property_readonly("command", &PyRequest::CommandName)
      .def_property_readonly("options", &PyRequest::Args, "The option words, as given.")
      .def_property_readonly("files", &PyRequest::Files, "The words that are not options.")
      .def_property_readonly("out_dir", &PyRequest::OutDir)
      .def("without_files", &PyRequest::WithoutFiles,
           "The same request without the words that are not options.")
      .def_property_readonly("roll", &PyRequest::Roll)
      .def_property_readonly("threads", &PyRequest::Threads)
      .def_property_readonly("unreadable_folders", &PyRequest::Unreadable,
                             "(folder, reason) for each folder --recursive could not read: one "
                             "failed entry of the run each.")
      .def("other_files", &PyRequest::OtherFiles,
           "(inputs, outputs): the profiles, tables and settings the request reads and the "
           "plots and settings it writes.")
      .def(py::pickle([](const PyRequest& r) { return py::make_tuple(r.CommandName(), r.Args()); },
                      [](const py::tuple& state) {
                        // The work is passed as a lambda so that the casts happen inside
                        // FromStateOf's try block. FromState reads the items in the order the
                        // pickling lambda above writes them.
                        return FromStateOf("Request", [&] { return PyRequest::FromState(state); });
                      }));

  // Only Request has pickling support; a worker process builds its own Converter from the request
  // it receives.
  py::class_<PyConverter>(m, "Converter", R"(A request's per-run set-up, for any number of files.

convert_file(src, dst, threads=0) converts one TIFF exactly as the program
does (every page, metadata, compression, written all or nothing) and returns
what it said (report, notes, warnings); a refusal or failure raises
ConversionError. threads above 0 replaces the request's count. The GIL is
released; several threads may convert at once.)")
      .def(py::init<const PyRequest&>(), py::arg("request"))
      .def("prepare", &PyConverter::Prepare,
           "Reads and prepares the request's profiles, tables and settings now.")
      .def("convert_file", &PyConverter::ConvertFile, py::arg("src"), py::arg("dst"),
           py::arg("threads") = 0)
      .def("convert_roll", &PyConverter::ConvertRoll, py::arg("frames"), py::arg("out_dir"),
           "negative --roll: every frame analysed, one setting for the roll, each frame "
           "written to out_dir under its own name.")
      .def_property_readonly("request", &PyConverter::Request)
      .def("streamed_need", &PyConverter::StreamedNeed, py::arg("src"), py::arg("threads") = 1,
           "The most memory, in bytes, that converting src holds with that many threads (from its "
           "header alone): what a batch worker must have free for it.");

  m.def(
      "convert_file",
      [](const PyRequest& request, const py::object& src, const py::object& dst, int threads) {
        // The converter lives for this one call, so its set-up is repeated for each file. For many
        // files with one request, a Converter kept by the caller avoids that.
        PyConverter converter(request);
        return converter.ConvertFile(src, dst, threads);
      },
      py::arg("request"), py::arg("src"), py::arg("dst"), py::arg("threads") = 0,
      "One file converted exactly as the program converts it (Converter(request).convert_file).");
  // None is accepted for request and reaches CheckFiles as a null pointer.
  m.def("check_files", &CheckFiles, py::arg("inputs"), py::arg("outputs"),
        py::arg("request") = nullptr,
        "The program's file rules: (0, '') when the inputs may be read and the outputs written "
        "(none of them an input), else (status, reason). With request, its --force and "
        "--skip-existing apply to write-protected outputs.");
  m.def(
      "command_help",
      [](const std::string& command) { return fe::CommandHelp(CommandOf(command)); },
      py::arg("command"), "The program's help text of the command's options.");
  m.def(
      "roll_output",
      [](const std::string& outDir, const std::string& frame) {
        // A static function of the layer, so callers can learn a frame's output path without a
        // request or a converter.
        return fe::Converter::RollOutput(outDir, frame);
      },
      py::arg("out_dir"), py::arg("frame"), "Where a roll writes a frame.");
}

}  // namespace scancolor_py
