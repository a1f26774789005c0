// scancolor.Negative: the film negative converter on arrays, by either of
// the program's methods, through the front-end layer's NegativePixels (its
// request rules, analysis, settings files and tables). It pickles by its
// settings; an analysis is not carried over.
#include <pybind11/stl.h>

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "arrays.h"
#include "frontend/Frontend.h"
#include "frontend/Pixels.h"

namespace scancolor_py {

namespace {

namespace fe = scancolor::frontend;

// Each double is cast to a Python float, so the tuple stays valid after the summary it was read
// from is gone.
py::tuple Triple(const double v[3]) { return py::make_tuple(v[0], v[1], v[2]); }

// None becomes an empty optional, which is how "the whole frame" and "no neutral area" travel
// through the settings. WholeNumbers is asked for four numbers and gets the text that describes
// them.
std::optional<std::vector<int64_t>> Rect(const py::object& r, const char* what) {
  if (r.is_none()) return std::nullopt;
  return WholeNumbers(r, what, 4, "(x, y, w, h), four whole numbers");
}

// The way back from Rect, for State. It indexes four elements without looking at the size, so it
// relies on the vector having come through Rect.
py::object RectObject(const std::optional<std::vector<int64_t>>& r) {
  if (!r) return py::none();
  return py::make_tuple((*r)[0], (*r)[1], (*r)[2], (*r)[3]);
}

std::string PathText(const py::object& p) {
  if (p.is_none()) return "";
  return py::str(py::module_::import("os").attr("fspath")(p)).cast<std::string>();
}

// The kind of Python exception is chosen from the wording of the reason. Rewording either of these
// two phrases in the front-end layer would turn an OSError into a ValueError for Python callers.
[[noreturn]] void Raise(const fe::Status& status) {
  if (status.reason.find("cannot open") != std::string::npos ||
      status.reason.find("cannot be opened") != std::string::npos)
    RaiseOSError(status.reason);
  RaiseValueError(status.reason);
}

// The two methods measure different things, so the namespaces differ: only method, film_base and
// report are in both, and film_base is filled from filmBase in one and from base in the other. A
// caller should look at method before reading the rest.
py::object Results(const fe::NegativeSummary& s) {
  py::object ns = py::module_::import("types").attr("SimpleNamespace");
  // Decided by what the summary says was run, not by the Negative's own settings.
  if (!s.density) {
    return ns(
        py::arg("method") = "library", py::arg("film_class") = s.filmClassName,
        py::arg("film_class_code") = s.filmClass, py::arg("film_base") = Triple(s.filmBase),
        py::arg("dark_end") = Triple(s.darkEnd), py::arg("mean_density") = Triple(s.meanDensity),
        py::arg("midtone_density") = Triple(s.midTones), py::arg("midtone_pixels") = s.midToneCount,
        py::arg("region") = py::make_tuple(s.region[0], s.region[1], s.region[2], s.region[3]),
        py::arg("report") = s.report);
  }
  return ns(
      py::arg("method") = "density", py::arg("film_base") = Triple(s.base),
      py::arg("shadow") = Triple(s.shadow), py::arg("highlight") = Triple(s.highlight),
      py::arg("middle") = Triple(s.middle), py::arg("axis") = Triple(s.axis),
      py::arg("gamma") = Triple(s.gamma), py::arg("rebate") = s.rebate, py::arg("empty") = s.empty,
      py::arg("neutral_picked") = s.neutralPicked, py::arg("scene_range") = s.sceneRange,
      py::arg("crosstalk") =
          py::make_tuple(Triple(s.crosstalk[0]), Triple(s.crosstalk[1]), Triple(s.crosstalk[2])),
      py::arg("saturation") = s.saturation, py::arg("report") = s.report);
}

// settings_ is written only by the constructor, so calls on several threads may read it without a
// lock. Each analysis builds a new converter and, when it succeeds, stores it in last_, where
// positive() picks it up. When two analyses overlap, the one that stores its converter later
// serves the calls that follow.
class Negative {
 public:
  // Fills settings_, then builds one request and drops it, so settings that the front-end layer
  // refuses raise here and not at the first analysis. No converter is made yet.
  Negative(int contrast, int brightness, int red, int green, int blue, const std::string& method,
           const py::object& neutral, double filmGamma, const py::object& settingsIn,
           const py::object& settingsOut, const std::string& rollExposure,
           const std::string& film = std::string(), const py::object& saturation = py::none()) {
    fe::NegativeSettings& s = settings_;
    s.quiet = true;
    s.contrast = contrast, s.brightness = brightness, s.red = red, s.green = green, s.blue = blue;
    if (method == "library") {
      s.method = fe::NegativeMethod::Library;
    } else if (method == "density") {
      s.method = fe::NegativeMethod::Density;
    } else {
      RaiseValueError("method expects density or library, not '" + method + "'");
    }
    if (rollExposure == "per-frame") {
      s.rollExposure = fe::RollExposure::PerFrame;
    } else if (rollExposure == "fixed") {
      s.rollExposure = fe::RollExposure::Fixed;
    } else {
      RaiseValueError("roll_exposure expects per-frame or fixed, not '" + rollExposure + "'");
    }
    s.neutral = Rect(neutral, "neutral");
    s.filmGamma = filmGamma;
    s.settingsIn = PathText(settingsIn);
    s.settingsOut = PathText(settingsOut);
    // The density method's colour: a film preset and the saturation.
    s.film = film;
    // None leaves the optional empty and does not store a number, so State can tell "not given"
    // from a given 1, and an unpickled copy keeps that difference.
    if (!saturation.is_none()) s.saturation = saturation.cast<double>();
    // The request's rules, checked now.
    MakeRequest(std::nullopt);
  }

  // The array and the region are turned into C++ values first, the measuring runs without the GIL,
  // and the converter is kept only on success. A failed analysis therefore leaves the previous one
  // in use for positive().
  py::object Analyse(const py::object& array, const py::object& region) {
    const Image in = CheckedImage(array, "Negative.analyse", {3}, true);
    std::shared_ptr<fe::NegativePixels> pixels = MakePixels(Rect(region, "region"));
    const fe::PixelFrame frame = FrameOf(in);
    fe::NegativeSummary summary;
    fe::Status status;
    {
      // Nothing in this block may touch a Python object. The GIL is held again at the closing
      // brace, before Results builds its namespace.
      py::gil_scoped_release unlocked;
      status = pixels->Analyse(frame, summary);
    }
    if (!status.ok()) Raise(status);
    Keep(pixels);
    return Results(summary);
  }

  // One converter measures the whole roll, and its index for each frame is what positive() takes
  // as frame. Every array is checked before the converter is made, so a wrong one anywhere in the
  // sequence stops the call before any measuring.
  py::list AnalyseRoll(const py::sequence& arrays) {
    std::vector<Image> images;
    std::vector<fe::PixelFrame> frames;
    for (const auto& a : arrays)
      images.push_back(CheckedImage(a, "Negative.analyse_roll", {3}, true));
    // A second loop, run once images has stopped growing: push_back may move the elements, and no
    // frame should be made from an Image that is moved afterwards.
    for (const auto& i : images) frames.push_back(FrameOf(i));
    std::shared_ptr<fe::NegativePixels> pixels = MakePixels(std::nullopt);
    std::vector<fe::NegativeSummary> summaries;
    fe::Status status;
    {
      py::gil_scoped_release unlocked;
      status = pixels->AnalyseRoll(frames, summaries);
    }
    if (!status.ok()) Raise(status);
    // Replaces a single-frame analysis as well: analyse() and analyse_roll() share the one slot.
    Keep(pixels);
    py::list out;
    for (const auto& s : summaries) out.append(Results(s));
    return out;
  }

  // Converts with the tables of the last successful analysis, whichever of the two calls made it.
  // The arguments are checked before the converter is looked up, so a wrong bits is reported even
  // when nothing has been analysed.
  py::object Positive(const py::object& array, double gamma, const py::object& bitsArg,
                      const py::object& frameArg) {
    const Image in = CheckedImage(array, "Negative.positive", {3}, true);
    // Without bits the result has the scan's own depth: a 16-bit scan gives 16 bits, and bits=8
    // brings the same scan down to 8.
    const int64_t bits = bitsArg.is_none() ? in.bits : WholeNumber(bitsArg, "bits");
    if (bits != 8 && bits != 16) RaiseValueError("bits expects 8 or 16");
    const int depth = int(bits);
    // -1 tells the converter that no frame was named. The int32 limits passed to WholeNumber make
    // the narrowing to int lossless.
    const int rollFrame =
        frameArg.is_none() ? -1 : int(WholeNumber(frameArg, "frame", INT32_MIN, INT32_MAX));
    // Without this test frame=-1 would pass for "no frame named" and the caller's mistake would go
    // unnoticed.
    if (!frameArg.is_none() && rollFrame < 0) RaiseValueError("frame counts from 0");
    std::shared_ptr<fe::NegativePixels> pixels;
    {
      // The lock covers only the copy of the pointer, not the conversion. The copy keeps this
      // converter alive if another thread's analysis replaces last_ meanwhile.
      std::lock_guard<std::mutex> lock(mutex_);
      pixels = last_;
    }
    if (!pixels) RaiseValueError("nothing analysed yet: call analyse() first");
    // The array is created and its address taken while the GIL is held; the unlocked block then
    // writes through the bare pointer.
    py::array result = NewImage(in.height, in.width, 3, depth);
    const fe::PixelFrame frame = FrameOf(in);
    void* to = result.mutable_data();
    fe::Status status;
    {
      py::gil_scoped_release unlocked;
      status = pixels->Positive(frame, gamma, depth, to, rollFrame);
    }
    if (!status.ok()) Raise(status);
    return result;
  }

  // The leading 1 is the format's number, which FromState insists on. FromState reads the items by
  // position (6 the method, 7 the neutral area, 9 and 10 the paths, 12 the film, 13 the
  // saturation), so a change of order here must be made there too.
  py::tuple State() const {
    const fe::NegativeSettings& s = settings_;
    return py::make_tuple(1, s.contrast, s.brightness, s.red, s.green, s.blue,
                          s.method == fe::NegativeMethod::Library ? "library" : "density",
                          RectObject(s.neutral), s.filmGamma, s.settingsIn, s.settingsOut,
                          s.rollExposure == fe::RollExposure::Fixed ? "fixed" : "per-frame", s.film,
                          s.saturation ? py::object(py::float_(*s.saturation)) : py::none());
  }

  // Rebuilds through the public constructor, so a pickled state meets the same checks as a
  // caller's arguments.
  static std::unique_ptr<Negative> FromState(const py::tuple& t) {
    // Twelve items before the film and the saturation were kept.
    if ((t.size() != 12 && t.size() != 14) || t[0].cast<int>() != 1)
      RaiseValueError("not a Negative's state");
    // State writes "" where no path was given; None is what the constructor expects for that.
    auto path = [](const py::handle& h) -> py::object {
      const std::string p = h.cast<std::string>();
      return p.empty() ? py::object(py::none()) : py::object(py::str(p));
    };
    // A twelve-item state gets an empty film and no saturation, which are the constructor's own
    // defaults.
    return std::make_unique<Negative>(
        t[1].cast<int>(), t[2].cast<int>(), t[3].cast<int>(), t[4].cast<int>(), t[5].cast<int>(),
        t[6].cast<std::string>(), py::reinterpret_borrow<py::object>(t[7]), t[8].cast<double>(),
        path(t[9]), path(t[10]), t[11].cast<std::string>(),
        t.size() > 12 ? t[12].cast<std::string>() : std::string(),
        t.size() > 12 ? py::reinterpret_borrow<py::object>(t[13]) : py::object(py::none()));
  }

  std::string Method() const {
    return settings_.method == fe::NegativeMethod::Library ? "library" : "density";
  }

 private:
  // Works on a copy, so the region of one analysis never stays behind in settings_ for the next
  // one, and the method can stay const.
  fe::Request MakeRequest(const std::optional<std::vector<int64_t>>& region) const {
    fe::NegativeSettings s = settings_;
    s.region = region;
    fe::Request request;
    const fe::Status status = fe::MakeNegativeRequest(s, fe::RunSettings(), request);
    if (!status.ok()) Raise(status);
    return request;
  }

  // Each analysis its own converter, for its region: the last one made
  // serves the positives.
  std::shared_ptr<fe::NegativePixels> MakePixels(const std::optional<std::vector<int64_t>>& r) {
    // Make hands over sole ownership; it becomes shared here because last_ and running positive()
    // calls may hold the converter at the same time.
    std::unique_ptr<fe::NegativePixels> pixels;
    const fe::Status status = fe::NegativePixels::Make(MakeRequest(r), pixels);
    if (!status.ok()) Raise(status);
    return std::shared_ptr<fe::NegativePixels>(std::move(pixels));
  }

  // Called only after an analysis succeeded. The converter it replaces lives on until the last
  // positive() call using it returns.
  void Keep(const std::shared_ptr<fe::NegativePixels>& pixels) {
    std::lock_guard<std::mutex> lock(mutex_);
    last_ = pixels;
  }

  fe::NegativeSettings settings_;
  // Guards last_ only.
  std::mutex mutex_;
  // Null until the first successful analysis, also in a freshly unpickled Negative; Positive tests
  // for that.
  std::shared_ptr<fe::NegativePixels> last_;
};

}  // namespace

// The five adjustments may be given by position; everything from method on must be named. The
// defaults for film and saturation are repeated in the constructor and in FromState, and the three
// have to agree.
void BindNegative(py::module_& m) {
  py::class_<Negative>(m, "Negative",
                       R"(The film negative converter, by either of the program's methods.

contrast, brightness, red, green, blue: the adjustments, -100 to 100.
method: "library" (the library's converter, the default here) or "density"
(the program's default: film base, densities and a paper curve).
Density method only: neutral (x, y, w, h of a grey area, which sets the
balance), film_gamma (0.05 to 5; 0: from the density range), settings_in
and settings_out (the program's --settings-in and --settings-out files),
roll_exposure ("per-frame" or "fixed", for frames under given settings),
film (a film preset: its dye crosstalk, undone in the print, and its nominal
contrast; "none", "low-contrast", "normal" or "high-contrast"; default: the
normal crosstalk, contrast from the density range) and saturation (0 grey,
1 as corrected, up to 2; default 1 or a settings file's own).
analyse(array, region=None) measures an (h, w, 3) uint8 or uint16 scan over
region (x, y, w, h; the whole frame by default) and returns the analysis;
analyse_roll(arrays) measures a roll's frames together (density method);
positive(array, gamma=2.2, bits=None, frame=None) converts a scan of the
same depth through the last analysis' tables, at 8 or 16 bits (frame: its
index in the last roll). A Negative pickles by its settings (an analysis is
not carried over).)")
      .def(py::init<int, int, int, int, int, const std::string&, const py::object&, double,
                    const py::object&, const py::object&, const std::string&, const std::string&,
                    const py::object&>(),
           py::arg("contrast") = 0, py::arg("brightness") = 0, py::arg("red") = 0,
           py::arg("green") = 0, py::arg("blue") = 0, py::kw_only(), py::arg("method") = "library",
           py::arg("neutral") = py::none(), py::arg("film_gamma") = 0.0,
           py::arg("settings_in") = py::none(), py::arg("settings_out") = py::none(),
           py::arg("roll_exposure") = "per-frame", py::arg("film") = "",
           py::arg("saturation") = py::none())
      .def("analyse", &Negative::Analyse, py::arg("array"), py::arg("region") = py::none())
      .def("analyse_roll", &Negative::AnalyseRoll, py::arg("arrays"))
      .def("positive", &Negative::Positive, py::arg("array"), py::arg("gamma") = 2.2,
           py::arg("bits") = py::none(), py::arg("frame") = py::none())
      .def_property_readonly("method", &Negative::Method)
      .def(py::pickle([](const Negative& n) { return n.State(); },
                      [](const py::tuple& t) {
                        return FromStateOf("Negative", [&] { return Negative::FromState(t); });
                      }));
}

}  // namespace scancolor_py
