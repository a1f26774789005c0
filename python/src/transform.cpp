// scancolor.Transform: a source and a destination profile (or Lab) through
// the library's ICC engine, with the kinds, intents and sample handling of
// `scancolor icc`, so that both give the same bytes.
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "arrays.h"
#include "icc/engine/CIccEngine.h"
#include "icc/engine/EngineKinds.h"
#include "icc/prepare/ProfilePrepare.h"
#include "profiles.h"
#include "scancolor/scancolor.h"

namespace scancolor_py {

namespace {

using scancolor::Dest;
using scancolor::FindKind;
using scancolor::KindInfo;
using scancolor::kKinds;

std::string KindNames() {
  std::string s;
  for (const auto& k : kKinds) s += std::string(s.empty() ? "" : ", ") + k.name;
  return s;
}

// The program's intent names and the ICC numbers (0 perceptual, 1 relative
// colorimetric, 2 saturation); absolute colorimetric has no engine table.
int ParseIntent(const py::object& intent) {
  // Names and integers that are not recognised fall through to the error at the end, as do objects
  // of other types. bool is a subclass of int in Python, so it is excluded by hand; otherwise True
  // would mean relative.
  if (py::isinstance<py::str>(intent)) {
    const std::string name = intent.cast<std::string>();
    if (name == "perceptual") return 0;
    if (name == "relative") return 1;
    if (name == "saturation") return 2;
    if (name == "absolute") {
      RaiseValueError("absolute colorimetric (3) is not supported: the engine has no table for it");
    }
  } else if (py::isinstance<py::int_>(intent) && !py::isinstance<py::bool_>(intent)) {
    const long v = intent.cast<long>();
    if (v >= 0 && v <= 2) return int(v);
    if (v == 3) {
      RaiseValueError("absolute colorimetric (3) is not supported: the engine has no table for it");
    }
  }
  RaiseValueError("intent expects perceptual, relative, saturation or 0 to 2, not " +
                  py::repr(intent).cast<std::string>());
}

// The comparison is exact and case-sensitive. Other strings are treated as paths by the callers,
// so a file that is really called Lab has to be given as ./Lab.
bool IsName(const py::handle& obj, const char* name) {
  return py::isinstance<py::str>(obj) && obj.cast<std::string>() == name;
}

// Lightness, chroma and hue shifts and tone curves on a matrix-RGB kind, as
// the program's --lightness, --chroma, --hue and --curves give them.
struct Adjustment {
  // True when the caller gave at least one of the four arguments, even a shift of 0. It decides
  // whether new engines go through Transform::Adjust.
  bool on = false;
  double lightness = 0, chroma = 0, hue = 0;
  std::vector<uint8_t> curves[3];

  static Adjustment From(const py::object& lightness, const py::object& chroma,
                         const py::object& hue, const py::object& curves) {
    Adjustment a;
    a.on = !lightness.is_none() || !chroma.is_none() || !hue.is_none() || !curves.is_none();
    a.lightness = Shift(lightness, "lightness");
    a.chroma = Shift(chroma, "chroma");
    a.hue = Shift(hue, "hue");
    if (!curves.is_none()) a.ReadCurves(curves);
    return a;
  }

  // Without curves the kind's own curve, so that an adjustment keeps the
  // gamma.
  void FillDefaultCurves(bool gamma) {
    // Looking at the first curve is enough, because ReadCurves fills all three to the same length
    // or raises.
    if (!curves[0].empty()) return;
    for (int k = 0; k < 256; ++k) {
      // With gamma, entry 128 becomes 255 * (128 / 255)^0.454545 + 0.5, cut to 186; without it the
      // entry stays 128. Entries 0 and 255 map to themselves in both cases.
      const uint8_t v = gamma ? uint8_t(255 * std::pow(k / 255.0, 0.454545) + 0.5) : uint8_t(k);
      for (auto& c : curves) c.push_back(v);
    }
  }

 private:
  static double Shift(const py::object& v, const char* name) {
    if (v.is_none()) return 0.0;
    const double d = v.cast<double>();
    // NaN and infinity are refused here, before they can reach the engine's colour stage.
    if (!std::isfinite(d)) RaiseValueError(std::string(name) + " must be a finite number");
    return d;
  }

  void ReadCurves(const py::object& obj) {
    py::array_t<int64_t, py::array::c_style | py::array::forcecast> a;
    try {
      // ensure gives an empty handle when the object cannot be converted, which the next test
      // turns into the TypeError. Because of forcecast, fractions in a float array are cut off.
      a = py::array_t<int64_t, py::array::c_style | py::array::forcecast>::ensure(obj);
    } catch (py::error_already_set&) {
    }
    if (!a || a.ndim() != 2 || a.shape(0) != 3 || a.shape(1) < 2 || a.shape(1) > 4096) {
      throw py::type_error(
          "curves expects 3 rows of 2 to 4096 integers (3 x 256 as the "
          "program's curve files)");
    }
    for (int c = 0; c < 3; ++c) {
      for (py::ssize_t i = 0; i < a.shape(1); ++i) {
        const int64_t v = a.at(c, i);
        // Must come before the narrowing to uint8_t, where 256 would wrap to 0.
        if (v < 0 || v > 255) RaiseValueError("curves hold values 0 to 255");
        curves[c].push_back(uint8_t(v));
      }
    }
  }
};

// Several engines of one set-up, so that threads converting at once each
// get one of their own (an engine's working state is not shared).
class EnginePool {
 public:
  // Null means that no engine is free, and Acquire then builds one. Ownership moves to the caller,
  // so an engine in use is not in the list and two threads cannot get the same one. The pool thus
  // grows to at most the number of engines in use at once.
  std::unique_ptr<CIccEngine> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (free_.empty()) return nullptr;
    auto e = std::move(free_.back());
    free_.pop_back();
    return e;
  }
  void Give(std::unique_ptr<CIccEngine> e) {
    std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(std::move(e));
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<CIccEngine>> free_;
};

// Pixels per engine call: the working buffers stay in the cache.
constexpr int64_t kChunkPixels = int64_t(1) << 14;

// The constructor settles profiles, intent, kind and adjustments, and these do not change
// afterwards, so threads can read them without a lock. What does change is the set of engine
// pools: Apply borrows an engine, converts with it while the GIL is released, and puts it back.
class Transform {
 public:
  Transform(const py::object& src, const py::object& dst, const py::object& intent,
            const py::object& kind, const py::object& lightness, const py::object& chroma,
            const py::object& hue, const py::object& curves) {
    iccIntent_ = ParseIntent(intent);
    // Two numberings are kept: the ICC number goes to Profile::Prepare and back to Python, the
    // engine's number to SetProfile.
    intent_ = scancolor::EngineIntent(iccIntent_);
    adjust_ = Adjustment::From(lightness, chroma, hue, curves);
    labSource_ = IsName(src, "Lab");
    if (!labSource_) {
      if (src.is_none() || IsName(src, "NULL")) {
        RaiseValueError("src expects a profile (a path or bytes), or \"Lab\" for CIELab arrays");
      }
      src_ = std::make_unique<Profile>(src, "src");
      // The colour space is checked before Prepare, so that a CMYK source is reported as such and
      // not as a profile that could not be prepared.
      if (src_->ColorSpace() != Sig("RGB ")) {
        RaiseValueError(src_->Label() + " is a " + scancolor::ColorSpaceName(src_->ColorSpace()) +
                        " " + scancolor::DeviceClassName(src_->DeviceClass()) +
                        " profile; the arrays are RGB");
      }
      src_->Prepare(scancolor::ProfileUse::Source, iccIntent_);
    }
    // For None and "NULL", dst_ stays null and dest_ stays Dest::None, which DefaultKind and
    // CheckKind take as no destination.
    if (!dst.is_none() && !IsName(dst, "NULL")) {
      dst_ = std::make_unique<Profile>(dst, "dst");
      if (dst_->ColorSpace() == Sig("RGB ")) {
        dest_ = Dest::Rgb;
      } else if (dst_->ColorSpace() == Sig("CMYK")) {
        dest_ = Dest::Cmyk;
      } else {
        RaiseValueError(dst_->Label() + " is a " + SigText(dst_->ColorSpace()) +
                        " profile; destinations are RGB or CMYK");
      }
      dst_->Prepare(scancolor::ProfileUse::Destination, iccIntent_);
    }
    if (!kind.is_none()) {
      if (!py::isinstance<py::str>(kind) || !FindKind(kind.cast<std::string>())) {
        RaiseValueError("kind expects one of " + KindNames() + ", not " +
                        py::repr(kind).cast<std::string>());
      }
      kind_ = FindKind(kind.cast<std::string>());
    }
    if (adjust_.on) {
      // Adjustments need a kind named by the caller: without one this is an error even when the
      // profiles are fine. The message then names the default kind for 8-bit input.
      if (!kind_ || !kind_->matrix) {
        RaiseValueError(std::string("lightness, chroma, hue and curves work with the mrgb kinds "
                                    "only, not ") +
                        KindFor(8)->name);
      }
      adjust_.FillDefaultCurves(kind_->gamma);
    }
    CheckKind(KindFor(8));
    // Built now, so that a refused set-up is an error here, not at apply.
    Release(8, KindFor(8), Acquire(8, KindFor(8)));
  }

  py::object Apply(const py::object& array, const py::object& out) {
    const Image in = CheckedImage(array, "Transform.apply", {3}, true);
    // Without a fixed kind the choice depends on this array's depth, so CheckKind runs again here
    // for the kind actually used. The result's depth and samples per pixel come from the kind, not
    // from the input: kind rgb8 gives 8-bit output for a 16-bit array too.
    const KindInfo* kind = KindFor(in.bits);
    CheckKind(kind);
    py::array result = NewImage(in.height, in.width, kind->samples, kind->bits);
    void* to = result.mutable_data();
    bool ok = true;
    {
      py::gil_scoped_release unlocked;
      std::unique_ptr<CIccEngine> engine = Acquire(in.bits, kind);
      if (engine) ok = Run(*engine, in, *kind, to);
      // The engine goes back to its pool whether or not Run succeeded.
      Release(in.bits, kind, std::move(engine));
    }
    // Raised outside the block above, where the GIL is held again. The partly filled result is
    // dropped and out is not touched.
    if (!ok) RaiseValueError("the library could not convert the array");
    return Deliver(result, out);
  }

  std::string KindName(int bits) const { return KindFor(bits)->name; }
  int Intent() const { return iccIntent_; }
  std::vector<std::string> Notes() const {
    std::vector<std::string> notes;
    // A Lab source or a missing destination is a null pointer here and is skipped. Profiles that
    // the engine takes unchanged have an empty note and are left out as well.
    for (const Profile* p : {src_.get(), dst_.get()}) {
      if (p && !p->Note().empty()) notes.push_back(p->Note());
    }
    return notes;
  }

 private:
  // The given kind, else the destination's space at the input's depth (Lab
  // without a destination).
  const KindInfo* KindFor(int bits) const {
    // A kind given by the caller wins for both depths. Otherwise an RGB destination, for example,
    // gives an RGB kind of 8 or 16 bits to match the input.
    if (kind_) return kind_;
    return scancolor::DefaultKind(dest_, bits == 16);
  }

  // What a status 14 would not explain, in words.
  void CheckKind(const KindInfo* k) const {
    // Compares what the kind requires with what the constructor was given, so that a mismatch is
    // explained before an engine is set up.
    const std::string name = k->name;
    if (k->dest == Dest::None && dst_) {
      RaiseValueError("kind " + name + " takes no destination profile (give dst=None)");
    }
    if (k->dest == Dest::Rgb && dest_ != Dest::Rgb) {
      RaiseValueError("kind " + name + " needs an RGB destination profile" +
                      (dst_ ? "; " + dst_->Label() + " is CMYK" : ""));
    }
    if (k->dest == Dest::Cmyk && dest_ != Dest::Cmyk) {
      RaiseValueError("kind " + name + " needs a CMYK destination profile" +
                      (dst_ ? "; " + dst_->Label() + " is RGB" : ""));
    }
    if (k->needsSource && labSource_) {
      RaiseValueError("kind " + name + " needs a source profile; a Lab source has none");
    }
  }

  // Four cases, from Lab or device samples at 8 or 16 bits. The value is passed to SetProfile and
  // is also half of the key in PoolFor.
  int SourceMode(int bits) const {
    if (labSource_) return bits == 16 ? ICC_SRC_LAB16 : ICC_SRC_LAB8;
    return bits == 16 ? ICC_SRC_DEVICE16 : ICC_SRC_DEVICE8;
  }

  // 8-bit Lab is set up with the name "Lab", 16-bit Lab with none (as the
  // program does).
  CIccEngine::ProfileRef SourceRef(int bits) const {
    if (!labSource_) return src_->EngineRef();
    CIccEngine::ProfileRef lab;
    lab.name = bits == 16 ? nullptr : "Lab";
    return lab;
  }

  CIccEngine::ProfileRef DestinationRef() const {
    if (dst_) return dst_->EngineRef();
    CIccEngine::ProfileRef none;
    none.name = "NULL";
    return none;
  }

  EnginePool& PoolFor(int bits, const KindInfo* k) {
    std::lock_guard<std::mutex> lock(poolsMutex_);
    // Profiles, intent and adjustments are the same for the whole object, so source mode and kind
    // are enough to tell set-ups apart. With kind rgb8, 8-bit and 16-bit arrays therefore use two
    // pools.
    auto& p = pools_[{SourceMode(bits), k->kind}];
    if (!p) p = std::make_unique<EnginePool>();
    // The reference stays valid after the lock is released: the map owns the pools through
    // pointers and no entry is removed while the object lives.
    return *p;
  }

  // A free engine of the set-up, or a new one; an error (ValueError, with
  // the GIL taken back) when the library refuses the set-up.
  std::unique_ptr<CIccEngine> Acquire(int bits, const KindInfo* k) {
    if (auto e = PoolFor(bits, k).Take()) return e;
    auto e = std::make_unique<CIccEngine>();
    const int status = e->SetProfile(SourceRef(bits), DestinationRef(), intent_, SourceMode(bits),
                                     k->kind, 0.0, 0.0, 0.0);
    // SetProfile answers with the kind's own number on success, so a different value is a refusal
    // and serves as the status in the message.
    if (status != k->kind) {
      py::gil_scoped_acquire locked;
      const scancolor::Failure& why = e->LastFailure();
      RaiseValueError("the library refused " + (src_ ? src_->Label() : std::string("Lab")) +
                      " to " + (dst_ ? dst_->Label() : std::string("NULL")) + " for kind " +
                      k->name + ": " + (why ? why.text : "status " + std::to_string(status)));
    }
    // Done once, when the engine is new. Engines from the pool already carry the adjustment, which
    // is why Take's result is returned without this step.
    if (adjust_.on) Adjust(*e, *k);
    return e;
  }

  // What KS_Icc_Adjust does to the global engine, on this one.
  void Adjust(CIccEngine& e, const KindInfo& k) const {
    e.ResetColorStage(adjust_.lightness, adjust_.chroma, adjust_.hue);
    const auto& c = adjust_.curves;
    e.ReplaceOutputStage(c[0].data(), c[1].data(), c[2].data(), int32_t(c[0].size()));
    // The status after both stages shows whether the curves are in place. Which value counts as
    // success depends on the output depth of the kind.
    const int expected = k.bits == 8 ? ICC_KIND_MRGB8_CURVES : ICC_KIND_MRGB16_CURVES;
    if (e.status != expected) {
      py::gil_scoped_acquire locked;
      const scancolor::Failure& why = e.LastFailure();
      RaiseValueError("the library refused the adjustment: " +
                      (why ? why.text : "status " + std::to_string(e.status)));
    }
  }

  void Release(int bits, const KindInfo* k, std::unique_ptr<CIccEngine> e) {
    if (e) PoolFor(bits, k).Give(std::move(e));
  }

  // The program's conversion loop: samples packed into the engine's 8- and
  // 16-bit buffers, converted, copied out.
  bool Run(CIccEngine& engine, const Image& in, const KindInfo& k, void* to) const {
    const int64_t pixels = in.Pixels();
    const bool in16 = in.bits == 16;
    // Room for four samples per pixel, the CMYK case: 4 * 16384 = 65536 entries. The buffers are
    // local to the call, so threads do not share them.
    std::vector<uint8_t> b8(size_t(4 * kChunkPixels));
    std::vector<uint16_t> b16(size_t(4 * kChunkPixels));
    const int s = k.samples;
    for (int64_t at = 0; at < pixels; at += kChunkPixels) {
      const int64_t n = std::min(kChunkPixels, pixels - at);
      if (in16) {
        std::copy_n(in.Data16() + 3 * at, 3 * n, b16.data());
        // TIFF CIELab holds a and b as signed numbers; the engine's 16-bit
        // Lab tables are indexed with 0 at 0x8000.
        if (labSource_) {
          // Flipping the top bit moves signed zero to 0x8000: 0x0000 becomes 0x8000, 0xFFFF (-1)
          // becomes 0x7FFF, and 0x7FFF becomes 0xFFFF. L, at index 3 * i, is left alone. The
          // change is made in the copy, not in the caller's array.
          for (int64_t i = 0; i < n; ++i) b16[3 * i + 1] ^= 0x8000, b16[3 * i + 2] ^= 0x8000;
        }
      } else {
        std::copy_n(in.Data8() + 3 * at, 3 * n, b8.data());
      }
      // Convert gets both buffers, because input and output depth may differ: it can read from one
      // and leave its result in the other. The last piece may be shorter than a full chunk, hence
      // n.
      if (engine.status == ICC_NONE || engine.Convert(b8.data(), b16.data(), int32_t(n)) != 1) {
        return false;
      }
      if (k.bits == 8) {
        // Offsets in the result count output samples, not input samples: for CMYK the second chunk
        // is read from 3 * 16384 and written at 4 * 16384.
        std::copy_n(b8.data(), s * n, static_cast<uint8_t*>(to) + s * at);
      } else {
        std::copy_n(b16.data(), s * n, static_cast<uint16_t*>(to) + s * at);
      }
    }
    return true;
  }

  int iccIntent_ = 0;
  int intent_ = 0;  // the engine's number for it
  Adjustment adjust_;
  bool labSource_ = false;
  std::unique_ptr<Profile> src_, dst_;
  Dest dest_ = Dest::None;
  // Null means that the caller named no kind and KindFor picks one for each array.
  const KindInfo* kind_ = nullptr;
  std::mutex poolsMutex_;
  // Keyed by source mode and kind number. poolsMutex_ guards the map itself; the list inside a
  // pool has its own lock.
  std::map<std::pair<int, int>, std::unique_ptr<EnginePool>> pools_;
};

}  // namespace

// The four adjustments are keyword-only. Most constructor arguments accept several types, so they
// arrive as plain objects and are sorted out in the constructor.
void BindTransform(py::module_& m) {
  py::class_<Transform>(m, "Transform",
                        R"(A colour transform from a source to a destination ICC profile.

src: a profile (path, os.PathLike or bytes), or "Lab" for CIELab arrays.
dst: an RGB or CMYK profile, or None for the kinds that take none.
intent: "perceptual" (0), "relative" (1, colorimetric) or "saturation" (2),
      by name or ICC number; a destination without the intent's table uses
      its own 'B2A0'. Profiles not in the engine's form (matrix/TRC, v4,
      'mft1', an XYZ connection space) are prepared for it first, as the
      program does.
kind: the result (rgb8, rgb16, cmyk8, cmyk16, lab8, lab16, mrgb8, mrgb16,
      mrgb8-linear, mrgb16-linear); default the destination's space at the
      input's depth (Lab without a destination).
lightness, chroma, hue (degrees), curves (3 x 256 values 0-255): the
      adjustments of the mrgb kinds; without curves the kind's own curve.)")
      .def(py::init<const py::object&, const py::object&, const py::object&, const py::object&,
                    const py::object&, const py::object&, const py::object&, const py::object&>(),
           py::arg("src"), py::arg("dst"), py::arg("intent") = "perceptual",
           py::arg("kind") = py::none(), py::kw_only(), py::arg("lightness") = py::none(),
           py::arg("chroma") = py::none(), py::arg("hue") = py::none(),
           py::arg("curves") = py::none())
      .def("apply", &Transform::Apply, py::arg("array"), py::arg("out") = py::none(),
           "Converts a uint8 or uint16 (h, w, 3) array; returns the result, (h, w, 4) for "
           "CMYK, or writes it into out=. Any strides; the GIL is released.")
      .def("kind", &Transform::KindName, py::arg("bits") = 8,
           "The kind used for input samples of the given depth.")
      .def_property_readonly("intent", &Transform::Intent, "The ICC intent number.")
      .def_property_readonly("notes", &Transform::Notes,
                             "One line for each profile that was prepared for the engine "
                             "(not in its form): what was done.");
}

}  // namespace scancolor_py
