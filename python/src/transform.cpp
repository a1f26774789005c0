// scancolor.Transform: a source and a destination profile (or Lab) through
// the ICC engine on arrays, as the front-end layer's IccPixels converts them
// (the program's intent, kind, adjustment and profile rules, and the
// process's cache of prepared profiles). It pickles by its settings and the
// profiles' bytes, so that it can be sent to other processes.
#include <pybind11/stl.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "arrays.h"
#include "frontend/Frontend.h"
#include "frontend/Pixels.h"

namespace scancolor_py {

namespace {

namespace fe = scancolor::frontend;

// The type test comes first, so bytes, a path object or None answer false instead of failing in
// the cast. The comparison is exact: "lab" is not "Lab" and would go on to be read as a path.
bool IsName(const py::handle& obj, const char* name) {
  return py::isinstance<py::str>(obj) && obj.cast<std::string>() == name;
}

// A profile argument: its label and bytes (a path is read here, so that the
// object holds everything it needs, also once pickled).
struct ProfileArg {
  std::string label;
  // Used as a byte buffer, not as text: it may hold zero bytes, and its size is the only measure
  // of its length.
  std::string bytes;
};

// Bytes-like objects are tried first and everything else is taken as a path. Wrong types raise
// TypeError naming the argument (role), while errors from opening or reading the file reach the
// caller as Python raised them.
ProfileArg ReadProfile(const py::handle& source, const char* role) {
  ProfileArg p;
  py::module_ builtins = py::module_::import("builtins");
  if (py::isinstance<py::bytes>(source) || py::isinstance<py::bytearray>(source) ||
      py::isinstance<py::memoryview>(source)) {
    // Python's bytes() brings a bytearray or memoryview to the one form the string cast takes. The
    // result is a copy, so later changes to the caller's buffer do not reach the transform.
    p.bytes = builtins.attr("bytes")(source).cast<std::string>();
    p.label = std::string("the ") + role + " profile (bytes)";
    return p;
  }
  py::object path;
  try {
    // os.fspath returns a str unchanged and asks an os.PathLike for its path. Its own error would
    // not say which argument was wrong, so it is replaced.
    path = py::module_::import("os").attr("fspath")(source);
  } catch (py::error_already_set&) {
    throw py::type_error(std::string(role) + " expects a path or the bytes of a profile");
  }
  // An os.PathLike may also return its path as bytes, which is refused here because the label
  // needs text.
  if (!py::isinstance<py::str>(path))
    throw py::type_error(std::string(role) + " expects a path or the bytes of a profile");
  p.label = path.cast<std::string>();
  py::object file = builtins.attr("open")(path, "rb");
  py::object data = file.attr("read")();
  file.attr("close")();
  p.bytes = data.cast<std::string>();
  return p;
}

// None becomes an empty optional, so that "not given" stays distinct from a given 0.0.
std::optional<double> Number(const py::object& v, const char* what) {
  if (v.is_none()) return std::nullopt;
  return RealNumber(v, what);
}

// 3 rows of 2 to 4096 values 0..255.
void ReadCurves(const py::object& obj, std::vector<uint8_t> curves[3]) {
  // Read as int64 and not as uint8, so that 256 or -1 keeps its value until the range check below
  // instead of wrapping to 0 or 255.
  py::array_t<int64_t, py::array::c_style | py::array::forcecast> a;
  try {
    a = py::array_t<int64_t, py::array::c_style | py::array::forcecast>::ensure(obj);
  } catch (py::error_already_set&) {
  }
  // An array that could not be made is empty, and must be caught before its shape is asked for.
  // The order of the axes counts: (3, 256) passes, (256, 3) is refused.
  if (!a || a.ndim() != 2 || a.shape(0) != 3 || a.shape(1) < 2 || a.shape(1) > 4096)
    throw py::type_error(
        "curves expects 3 rows of 2 to 4096 integers (3 x 256 as the program's curve files)");
  for (int c = 0; c < 3; ++c) {
    for (py::ssize_t i = 0; i < a.shape(1); ++i) {
      const int64_t v = a.at(c, i);
      if (v < 0 || v > 255) RaiseValueError("curves hold values 0 to 255");
      // Values are appended, so the three vectors must be empty on entry, as they are in a
      // Transform under construction.
      curves[c].push_back(uint8_t(v));
    }
  }
}

class Transform {
 public:
  // Turns the Python arguments into settings_ and input_, then lets Build make the converter from
  // them. Each refusal throws, so Python never gets an object without its converter.
  Transform(const py::object& src, const py::object& dst, const py::object& intent,
            const py::object& kind, const py::object& lightness, const py::object& chroma,
            const py::object& hue, const py::object& curves, bool bpc) {
    fe::IccSettings s;
    s.bpc = bpc;
    s.quiet = true;
    // The intent by the program's names and numbers.
    std::string text;
    // Names and numbers both become text, so that one parser serves them: the int 1 is passed as
    // "1". Other types are passed as their repr, None for example as "None".
    if (py::isinstance<py::str>(intent)) {
      text = intent.cast<std::string>();
    } else if (py::isinstance<py::int_>(intent) && !py::isinstance<py::bool_>(intent)) {
      text = py::str(intent).cast<std::string>();
    } else {
      text = py::repr(intent).cast<std::string>();
    }
    std::string reason;
    if (!fe::ParseIntent(text, s.iccIntent, reason)) RaiseValueError("intent " + reason);
    // Only the str "Lab" means CIELab input, and input_.source then stays empty. A file of that
    // name can still be given as "./Lab" or as a path object.
    if (IsName(src, "Lab")) {
      s.source = "Lab";
    } else {
      // "NULL" is the settings' word for "no profile", which only the destination may be, so it is
      // refused here before it could be opened as a file name.
      if (src.is_none() || IsName(src, "NULL"))
        RaiseValueError("src expects a profile (a path or bytes), or \"Lab\" for CIELab arrays");
      ProfileArg p = ReadProfile(src, "src");
      s.source = p.label;
      input_.source.assign(p.bytes.begin(), p.bytes.end());
    }
    // None and the word "NULL" mean the same, and input_.destination stays empty.
    if (dst.is_none() || IsName(dst, "NULL")) {
      s.destination = "NULL";
    } else {
      ProfileArg p = ReadProfile(dst, "dst");
      s.destination = p.label;
      input_.destination.assign(p.bytes.begin(), p.bytes.end());
    }
    if (!kind.is_none()) {
      if (!py::isinstance<py::str>(kind))
        RaiseValueError("kind expects a kind name, not " + py::repr(kind).cast<std::string>());
      s.kind = kind.cast<std::string>();
    }
    s.lightness = Number(lightness, "lightness");
    s.chroma = Number(chroma, "chroma");
    s.hue = Number(hue, "hue");
    if (!curves.is_none()) ReadCurves(curves, input_.curves);
    settings_ = s;
    Build();
  }

  py::object Apply(const py::object& array, const py::object& out) {
    // A grey source takes grey arrays, (h, w) or (h, w, 1); a grey result
    // has the input's form, (h, w, 1) after an RGB array.
    const bool grey = pixels_->GreyInput();
    const bool flat = grey && py::isinstance<py::array>(array) &&
                      py::reinterpret_borrow<py::array>(array).ndim() == 2;
    py::object given = array;
    if (flat) {
      py::array a = py::reinterpret_borrow<py::array>(array);
      // An (h, w) array gets a third axis of length 1, so that one check serves both grey forms:
      // (480, 640) becomes (480, 640, 1).
      given = a.attr("reshape")(a.shape(0), a.shape(1), 1);
    }
    const Image in = grey ? CheckedImage(given, "Transform.apply (a grey source)", {1}, true)
                          : CheckedImage(given, "Transform.apply", {3}, true);
    const int samples = pixels_->ResultSamples(in.bits);
    // The converter decides the result's channels and depth from the input's depth, so the array
    // can be made at its final size before the conversion.
    py::array result = NewImage(in.height, in.width, samples, pixels_->ResultBits(in.bits));
    // The added axis is taken off again only for a one-sample result: a flat grey input converted
    // to RGB stays (h, w, 3).
    if (flat && samples == 1)
      result = py::reinterpret_borrow<py::array>(result.attr("reshape")(in.height, in.width));
    // The pointer is fetched while the GIL is still held, since this call works on a Python
    // object. The locals in and result keep both buffers alive during the unlocked part.
    void* to = result.mutable_data();
    fe::Status status;
    {
      py::gil_scoped_release unlocked;
      status = pixels_->Apply(in.array.data(), in.bits, uint64_t(in.Pixels()), to);
    }
    // Raising needs the GIL, so the status is carried out of the unlocked block and tested here. A
    // failed conversion never reaches Deliver.
    if (!status.ok()) RaiseValueError(status.reason);
    return Deliver(result, out);
  }

  std::string KindName(int bits) const { return pixels_->KindName(bits); }
  int Intent() const { return settings_.iccIntent; }
  std::vector<std::string> Notes() const { return pixels_->Notes(); }

  // What the object is made of: its settings and the profiles' bytes.
  py::tuple State() const {
    const fe::IccSettings& s = settings_;
    auto opt = [](const std::optional<double>& v) -> py::object {
      return v ? py::object(py::float_(*v)) : py::object(py::none());
    };
    py::object curves = py::none();
    // Testing the first curve is enough, because ReadCurves fills all three to the same length or
    // throws.
    if (!input_.curves[0].empty()) {
      py::list rows;
      for (const auto& c : input_.curves) rows.append(py::bytes(std::string(c.begin(), c.end())));
      curves = rows;
    }
    // Profiles go in as py::bytes, because a plain std::string would be decoded as UTF-8, which
    // profile data need not be.
    return py::make_tuple(
        1, s.source, py::bytes(std::string(input_.source.begin(), input_.source.end())),
        s.destination, py::bytes(std::string(input_.destination.begin(), input_.destination.end())),
        s.iccIntent, s.kind, opt(s.lightness), opt(s.chroma), opt(s.hue), curves, s.bpc);
  }

  // Rebuilds from the stored bytes and opens no file: the source and destination labels are only
  // names here, so the paths need not exist in the receiving process.
  static std::unique_ptr<Transform> FromState(const py::tuple& t) {
    // The size is tested first, so that the version is not read from an empty tuple.
    if (t.size() != 12 || t[0].cast<int>() != 1) RaiseValueError("not a Transform's state");
    // std::make_unique cannot reach the private constructor, hence the plain new.
    auto r = std::unique_ptr<Transform>(new Transform());
    fe::IccSettings& s = r->settings_;
    // Not part of the state, so it is set again as the public constructor sets it.
    s.quiet = true;
    s.source = t[1].cast<std::string>();
    const std::string src = t[2].cast<std::string>(), dst = t[4].cast<std::string>();
    r->input_.source.assign(src.begin(), src.end());
    s.destination = t[3].cast<std::string>();
    r->input_.destination.assign(dst.begin(), dst.end());
    s.iccIntent = t[5].cast<int>();
    s.kind = t[6].cast<std::string>();
    s.lightness = Number(t[7], "lightness");
    s.chroma = Number(t[8], "chroma");
    s.hue = Number(t[9], "hue");
    s.bpc = t[11].cast<bool>();
    if (!t[10].is_none()) {
      py::list rows = t[10];
      for (int c = 0; c < 3; ++c) {
        const std::string b = rows[c].cast<std::string>();
        r->input_.curves[c].assign(b.begin(), b.end());
      }
    }
    r->Build();
    return r;
  }

 private:
  // Leaves pixels_ null. It is for FromState alone, which calls Build before it hands the object
  // out.
  Transform() = default;

  // Makes pixels_ from settings_ and input_, which must be complete by now. The second step runs
  // only if the first succeeded, and either one's reason becomes the ValueError. Every other
  // public method but Intent and State uses pixels_ without a null test.
  void Build() {
    fe::Request request;
    fe::Status status = fe::MakeIccRequest(settings_, fe::RunSettings(), request);
    if (status.ok()) status = fe::IccPixels::Make(request, input_, pixels_);
    if (!status.ok()) RaiseValueError(status.reason);
  }

  // Kept after Build because State and Intent read it.
  fe::IccSettings settings_;
  fe::IccPixelsInput input_;
  // Apply uses it with the GIL released, so several threads can be inside it at once. It must not
  // be replaced once Build has returned.
  std::unique_ptr<fe::IccPixels> pixels_;  // threads share it
};

}  // namespace

void BindTransform(py::module_& m) {
  py::class_<Transform>(m, "Transform",
                        R"(A colour transform from a source to a destination ICC profile.

src: a profile (path, os.PathLike or bytes), or "Lab" for CIELab arrays; a
      grey profile takes grey arrays ((h, w) or (h, w, 1), min-is-black).
dst: an RGB, CMYK or grey profile, or None for the kinds that take none.
intent: "perceptual" (0), "relative" (1, colorimetric), "saturation" (2) or
      "absolute" (3, colorimetric), by name or ICC number (absolute is
      baked into prepared copies of both profiles, as the program does it);
      a destination without the intent's table uses
      its own 'B2A0'. Profiles not in the engine's form (matrix/TRC, v4,
      'mft1', an XYZ connection space) are prepared for it first, as the
      program does, once a process for each profile and use.
kind: the result (rgb8, rgb16, cmyk8, cmyk16, lab8, lab16, mrgb8, mrgb16,
      mrgb8-linear, mrgb16-linear); default the destination's space at the
      input's depth (Lab without a destination).
lightness, chroma, hue (degrees), curves (3 x 256 values 0-255): the
      adjustments of the mrgb kinds; without curves the kind's own curve.
bpc: black point compensation as Little CMS makes it (not with absolute),
      the program's --bpc.
A Transform pickles by its settings and the profiles' bytes.)")
      .def(py::init<const py::object&, const py::object&, const py::object&, const py::object&,
                    const py::object&, const py::object&, const py::object&, const py::object&,
                    bool>(),
           py::arg("src"), py::arg("dst"), py::arg("intent") = "perceptual",
           py::arg("kind") = py::none(), py::kw_only(), py::arg("lightness") = py::none(),
           py::arg("chroma") = py::none(), py::arg("hue") = py::none(),
           py::arg("curves") = py::none(), py::arg("bpc") = false)
      .def("apply", &Transform::Apply, py::arg("array"), py::arg("out") = py::none(),
           "Converts a uint8 or uint16 (h, w, 3) array, or (h, w) or (h, w, 1) grey for a "
           "grey source profile; returns the result, (h, w, 4) for CMYK, one grey sample for "
           "a grey destination ((h, w) after an (h, w) array, else (h, w, 1)), or writes it "
           "into out=. Any strides; the GIL is released.")
      .def("kind", &Transform::KindName, py::arg("bits") = 8,
           "The kind used for input samples of the given depth.")
      .def_property_readonly("intent", &Transform::Intent, "The ICC intent number.")
      .def_property_readonly("notes", &Transform::Notes,
                             "One line for each profile that was prepared for the engine "
                             "(not in its form): what was done.")
      .def(py::pickle([](const Transform& t) { return t.State(); },
                      [](const py::tuple& t) {
                        return FromStateOf("Transform", [&] { return Transform::FromState(t); });
                      }));
}

}  // namespace scancolor_py
