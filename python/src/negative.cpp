// scancolor.Negative: the film negative converter on arrays, with the steps
// of `scancolor negative`: adjustments, analysis of a region, output tables
// at a gamma, the positive through them.
#include <pybind11/stl.h>

#include <array>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "arrays.h"
#include "negative/CNegative.h"

namespace scancolor_py {

namespace {

// One line on why the last analysis failed, from what it left behind, where
// the converter has not said why.
std::string WhyFailed(const CNegative& n) {
  // The inner size is worked out again here from the region in the stats: a tenth, rounded down,
  // comes off both sides. A 15 x 15 region has a margin of 1 and leaves 13 x 13 = 169 pixels,
  // which is reported as too small. A 17 x 17 region leaves 15 x 15 = 225 and goes on to the next
  // test. The products are 64-bit, so a large region does not overflow.
  const auto& s = n.stats;
  const int32_t mx = static_cast<int32_t>(0.1 * s.regionWidth);
  const int32_t my = static_cast<int32_t>(0.1 * s.regionHeight);
  const int64_t iw = s.regionWidth > 2 * mx ? s.regionWidth - 2 * mx : s.regionWidth;
  const int64_t ih = s.regionHeight > 2 * my ? s.regionHeight - 2 * my : s.regionHeight;
  if (iw * ih < 200)
    return "the analysed region is too small (its inner part, without the outer tenth, has " +
           std::to_string(iw * ih) + " pixels; at least 200 are needed)";
  static const char* const names[3] = {"red", "green", "blue"};
  static const double mins[3] = {10, 5, 2};
  // The channels are tried in the order red, green, blue, and the first one below its minimum is
  // named. A level equal to the minimum passes.
  for (int c = 0; c < 3; ++c)
    if (s.brightLevel[c] < mins[c])
      return std::string("no film base found: the ") + names[c] +
             " channel is too dark (is this a negative, and is the scan exposed?)";
  // This is reached by elimination: the region was large enough and the three base levels were
  // high enough, so the remaining explanation is given without a test of its own.
  return "no mid-tone pixels lie between the film base and the dark end";
}

// Returns the value it has checked, so that the constructor can call it inside the initialiser of
// the const array adjust_. A value out of range raises before the object exists.
int32_t Adjustment(int value, const char* name) {
  if (value < -100 || value > 100) {
    RaiseValueError(std::string(name) + " expects -100 to 100, not " + std::to_string(value));
  }
  return value;
}

py::tuple Triple(const double v[3]) { return py::make_tuple(v[0], v[1], v[2]); }

// Holds fixed adjustments and the last successful analysis. Analyse replaces that analysis as a
// whole, and Positive copies tables out of it, so conversions already running keep the tables they
// started with.
class Negative {
 public:
  Negative(int contrast, int brightness, int red, int green, int blue)
      : adjust_{Adjustment(contrast, "contrast"), Adjustment(brightness, "brightness"),
                Adjustment(red, "red"), Adjustment(green, "green"), Adjustment(blue, "blue")} {}

  py::object Analyse(const py::object& array, const py::object& region) {
    const Image in = CheckedImage(array, "Negative.analyse", {3}, true);
    // Width, height and region are handed to the converter as 32-bit integers, so larger arrays
    // are refused before the casts.
    if (in.width > INT32_MAX || in.height > INT32_MAX) RaiseValueError("the array is too large");
    const int32_t w = int32_t(in.width), h = int32_t(in.height);
    std::array<int64_t, 4> r = {0, 0, w, h};
    if (!region.is_none()) {
      r = region.cast<std::array<int64_t, 4>>();
      const int64_t x = r[0], y = r[1], rw = r[2], rh = r[3];
      // The order of the tests matters: x and y are known to lie in 0..w and 0..h before they are
      // subtracted, and comparing rw with w - x avoids the overflow that x + rw could have. With w
      // = 100 and x = 90, a width of 10 passes and 11 is refused. x = w passes its own test, but
      // then no positive width fits. After this the four values fit in int32_t.
      if (x < 0 || y < 0 || rw <= 0 || rh <= 0 || x > w || y > h || rw > w - x || rh > h - y) {
        RaiseValueError("region (" + std::to_string(x) + ", " + std::to_string(y) + ", " +
                        std::to_string(rw) + ", " + std::to_string(rh) +
                        ") does not lie inside the " + std::to_string(w) + " x " +
                        std::to_string(h) + " array");
      }
    }
    // The analysis runs on a new converter, not on the stored one. When it fails, the earlier
    // analysis stays in use, and the lock need not be held during the long work.
    auto n = std::make_unique<CNegative>();
    bool ok;
    {
      py::gil_scoped_release unlocked;
      n->Reset();
      n->SetAdjust(adjust_[0], adjust_[1], adjust_[2], adjust_[3], adjust_[4]);
      const int32_t rc = n->Input(in.array.data(), w, h, int32_t(r[0]), int32_t(r[1]),
                                  int32_t(r[2]), int32_t(r[3]), 3, in.bits, 0);
      // Input answers 1 when it analysed (the export turns that into 0).
      ok = rc >= 0 && n->stats.status == 1;
    }
    if (!ok) {
      // The converter's own reason comes first; WhyFailed reads the stats of the same object,
      // which is still owned here.
      const auto& failure = n->LastFailure();
      RaiseValueError("analysis failed: " + (failure ? failure.text : WhyFailed(*n)));
    }
    // The converter and its sample depth change under one lock, so TablesFor cannot pair a new
    // analysis with an old depth.
    std::lock_guard<std::mutex> lock(mutex_);
    negative_ = std::move(n);
    bits_ = in.bits;
    return Results();
  }

  py::object Positive(const py::object& array, double gamma, const py::object& bitsArg) {
    const Image in = CheckedImage(array, "Negative.positive", {3}, true);
    // Gamma is rounded to the nearest hundredth: 2.2 becomes 220, and 0.005 becomes 1, the
    // smallest value accepted. The negated comparison on the next line also refuses NaN, for which
    // a plain "less than 1" would be false.
    const double hundredths = std::floor(gamma * 100.0 + 0.5);
    if (!(hundredths >= 1)) RaiseValueError("gamma must be at least 0.005");
    // The tables take whole hundredths as an int; a larger value cannot be passed.
    if (hundredths > 2147483647.0) RaiseValueError("gamma must be at most 21474836.47");
    const int depth = bitsArg.is_none() ? in.bits : bitsArg.cast<int>();
    if (depth != 8 && depth != 16) RaiseValueError("bits expects 8 or 16");
    // The tables of an 8-bit analysis hold 8-bit values, so there is nothing to fill 16-bit output
    // with. Convert relies on this check: at depth 16 its input is 16-bit too.
    if (depth == 16 && in.bits == 8) RaiseValueError("bits=16 needs a 16-bit scan");
    // The tables are a copy that belongs to this call, so the conversion below needs neither the
    // lock nor the stored converter.
    const Tables t = TablesFor(in.bits, int(hundredths));
    py::array result = NewImage(in.height, in.width, 3, depth);
    {
      py::gil_scoped_release unlocked;
      Convert(in, t, depth, result.mutable_data());
    }
    return result;
  }

 private:
  // The analysis as the program prints it.
  py::object Results() const {
    // The caller must hold mutex_ and have set negative_, as Analyse does.
    const auto& s = negative_->stats;
    py::object ns = py::module_::import("types").attr("SimpleNamespace");
    return ns(
        py::arg("film_class") = FilmClassName(s.filmClass),
        py::arg("film_class_code") = s.filmClass, py::arg("film_base") = Triple(s.brightLevel),
        py::arg("dark_end") = Triple(s.darkLevel), py::arg("mean_density") = Triple(s.meanDensity),
        py::arg("midtone_density") = Triple(s.selectedMeanDensity),
        py::arg("midtone_pixels") = s.selectedCount,
        py::arg("region") = py::make_tuple(s.x, s.y, s.regionWidth, s.regionHeight));
  }

  using Tables = std::array<std::vector<uint16_t>, 3>;

  // The last analysis' output tables at `gamma` hundredths for samples of
  // `bits`. Made with the GIL held, so that the lock is never waited for by
  // a thread that another needs the GIL from.
  Tables TablesFor(int bits, int gamma) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!negative_) RaiseValueError("nothing analysed yet: call analyse() first");
    // The tables are indexed by sample value, so their size and meaning belong to the depth that
    // was analysed.
    if (bits != bits_) {
      RaiseValueError("the analysis was of " + std::to_string(bits_) +
                      "-bit samples; this array has " + std::to_string(bits));
    }
    Tables t;
    // One entry for each possible sample value, which is why Convert can index without a bounds
    // check.
    for (auto& c : t) c.assign(bits == 16 ? 65536 : 256, 0);
    if (bits == 16) {
      negative_->GetGamma(t[0].data(), t[1].data(), t[2].data(), gamma, 16);
    } else {
      // The 8-bit tables are filled as bytes and then widened, so that Convert deals with one
      // table type for both depths.
      std::vector<uint8_t> t8[3];
      for (auto& c : t8) c.assign(256, 0);
      negative_->GetGamma(t8[0].data(), t8[1].data(), t8[2].data(), gamma, 8);
      for (int c = 0; c < 3; ++c) t[c].assign(t8[c].begin(), t8[c].end());
    }
    return t;
  }

  // Every sample through the tables (a 16-bit scan to 8 bits keeps the high
  // bytes).
  static void Convert(const Image& in, const Tables& t, int depth, void* to) {
    const bool wide = in.bits == 16;
    const int64_t pixels = in.Pixels();
    for (int64_t p = 0; p < pixels; ++p) {
      for (int c = 0; c < 3; ++c) {
        const int64_t i = 3 * p + c;
        const uint16_t v = wide ? t[c][in.Data16()[i]] : t[c][in.Data8()[i]];
        if (depth == 16) {
          static_cast<uint16_t*>(to)[i] = v;
        } else {
          // A 16-bit table value of 0xABCD is written as 0xAB. The values from an 8-bit scan are
          // 0..255 already and must not be shifted.
          static_cast<uint8_t*>(to)[i] = uint8_t(wide ? v >> 8 : v);
        }
      }
    }
  }

  // In the order contrast, brightness, red, green, blue, as SetAdjust takes them. Being const,
  // they can be read without the lock.
  const int32_t adjust_[5];
  std::mutex mutex_;
  std::unique_ptr<CNegative> negative_;  // the last analysis
  // Sample depth of the analysis in negative_; mutex_ guards the two together.
  int bits_ = 8;
};

}  // namespace

// bits is passed as an object, not an int, so that None can stand for the depth of the scan given
// to positive.
void BindNegative(py::module_& m) {
  py::class_<Negative>(m, "Negative", R"(The film negative converter.

contrast, brightness, red, green, blue: the adjustments, -100 to 100.
analyse(array, region=None) measures an (h, w, 3) uint8 or uint16 scan over
region (x, y, w, h; the whole frame by default) and returns the film class,
film base and dark end (8-bit levels), mean and mid-tone densities;
positive(array, gamma=2.2, bits=None) converts a scan of the same depth
through the analysis' tone curves, at 8 or 16 bits.)")
      .def(py::init<int, int, int, int, int>(), py::arg("contrast") = 0, py::arg("brightness") = 0,
           py::arg("red") = 0, py::arg("green") = 0, py::arg("blue") = 0)
      .def("analyse", &Negative::Analyse, py::arg("array"), py::arg("region") = py::none())
      .def("positive", &Negative::Positive, py::arg("array"), py::arg("gamma") = 2.2,
           py::arg("bits") = py::none());
}

}  // namespace scancolor_py
