#include "icc/prepare/ProfileSampler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace scancolor {
namespace {

// The CIE lightness curve, scaled to 0..1 at both ends: a channel's linear
// light through it is close to what the eye sees, which is the space in which
// a 33-point grid is even.
double Lightness(double y) {
  return y > 216.0 / 24389.0 ? (116.0 * std::cbrt(y) - 16.0) / 100.0 : y * (24389.0 / 27.0) / 100.0;
}

double LightnessInverse(double u) {
  const double l = 100.0 * u;
  return l > 8.0 ? std::pow((l + 16.0) / 116.0, 3.0) : l * (27.0 / 24389.0);
}

double Clamp01(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }

// A destination grid holds linear light, which is smooth across the whole
// Lab grid (through the lightness curve it would bend sharply where a
// channel crosses 0, at the gamut's edge), with room beyond both ends, so
// that colours just outside the gamut stay smooth in the grid and are
// clipped by the output curves, as Little CMS clips after its own curves.
// The room below 0 puts linear light 0 exactly on a 16-bit code (0x3333) and
// on an entry of the 4096-entry output curves (819), so that black stays
// black through the curves' interpolation.
constexpr double kMarginBelow = 0.3125, kMarginAbove = 0.25;
constexpr double kMarginSpan = 1.0 + kMarginBelow + kMarginAbove;
double ToMarginAxis(double e) { return Clamp01((e + kMarginBelow) / kMarginSpan); }
double FromMarginAxis(double u) { return u * kMarginSpan - kMarginBelow; }

// std::lround (halves away from zero) cut to 0..65535, without its library
// call and without a branch on the fraction, which were a good part of
// sampling's cost: the fraction past the truncation is exact.
uint16_t Round16(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 65535.0) return 65535;
  const int whole = int(v);
  return uint16_t(whole + int(v - double(whole) >= 0.5));
}

uint16_t To16(double v) { return Round16(Clamp01(v) * 65535.0); }

// v2 Lab encoding: L 0..100 over 0..0xFF00, a and b -128..127.996 with 0 at 0x8000.
void EncodeLabV2(const double lab[3], uint16_t out[3]) {
  out[0] = Round16(lab[0] * 652.80);
  out[1] = Round16((lab[1] + 128.0) * 256.0);
  out[2] = Round16((lab[2] + 128.0) * 256.0);
}

void DecodeLabV2(uint32_t l, uint32_t a, uint32_t b, double lab[3]) {
  lab[0] = l / 652.80;
  lab[1] = a / 256.0 - 128.0;
  lab[2] = b / 256.0 - 128.0;
}

struct CurveDeleter {
  void operator()(cmsToneCurve* c) const { cmsFreeToneCurve(c); }
};
using CurvePtr = std::unique_ptr<cmsToneCurve, CurveDeleter>;

// The three tone curves of a matrix/TRC profile and their inverses; empty
// for any other profile, whose tables are sampled directly.
struct Shaper {
  std::array<const cmsToneCurve*, 3> forward{};
  std::array<CurvePtr, 3> inverse;  // of the channels whose `same` is their own
  // The first channel with the same curve (the same tag bytes): its
  // inverse and sampled curves serve this one, made once.
  std::array<int, 3> same = {0, 1, 2};
  bool present = false;

  // `source`: for the device-to-connection-space side.
  explicit Shaper(cmsHPROFILE h, bool source = true) {
    // A grey profile's one curve serves the three channels of the RGB table
    // it is prepared as (a grey destination's grid holds the grey itself).
    if (cmsGetColorSpace(h) == cmsSigGrayData) {
      if (!source) return;
      if (cmsIsTag(h, cmsSigAToB0Tag)) return;
      const auto* grey = static_cast<const cmsToneCurve*>(cmsReadTag(h, cmsSigGrayTRCTag));
      if (!grey) return;
      forward = {grey, grey, grey};
      same = {0, 0, 0};
      inverse[0].reset(cmsReverseToneCurveEx(kPreparedCurveEntries, grey));
      present = inverse[0] != nullptr;
      return;
    }
    if (cmsGetColorSpace(h) != cmsSigRgbData || !cmsIsMatrixShaper(h)) return;
    // A profile with lookup tables is evaluated through them, as Little CMS does.
    if (cmsIsTag(h, cmsSigAToB0Tag) || cmsIsTag(h, cmsSigBToA0Tag)) return;
    const cmsTagSignature sigs[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    std::array<std::vector<uint8_t>, 3> raw;
    for (int c = 0; c < 3; ++c) {
      forward[c] = static_cast<const cmsToneCurve*>(cmsReadTag(h, sigs[c]));
      if (!forward[c]) return;
      raw[c].resize(cmsReadRawTag(h, sigs[c], nullptr, 0));
      cmsReadRawTag(h, sigs[c], raw[c].data(), cmsUInt32Number(raw[c].size()));
      for (int e = 0; e < c && same[c] == c; ++e) {
        if (!raw[c].empty() && raw[c] == raw[e]) same[c] = e;
      }
      if (same[c] != c) continue;
      inverse[c].reset(cmsReverseToneCurveEx(kPreparedCurveEntries, forward[c]));
      if (!inverse[c]) return;
    }
    present = true;
  }
  const cmsToneCurve* Inverse(int c) const { return inverse[size_t(same[c])].get(); }
  // Device value to the grid's axis, and back.
  double ToAxis(int c, double device) const {
    return Lightness(Clamp01(cmsEvalToneCurveFloat(forward[c], cmsFloat32Number(device))));
  }
  double FromAxis(int c, double axis) const {
    return Clamp01(cmsEvalToneCurveFloat(Inverse(c), cmsFloat32Number(LightnessInverse(axis))));
  }
};

// A matrix/TRC profile evaluated here in the steps of Little CMS's own
// pipeline for the transforms below (tone curves, its matrix, the
// connection space's encoding, each step's result held in single precision
// as the pipeline holds it), so that the tables come out bit for bit the
// same, at a fraction of the cost: the tone curves are evaluated once per
// grid value of each axis instead of once per node, and no transform is
// built. Only for profiles Little CMS reads through their matrix and curves
// alone (no table of any kind beside them, an XYZ connection space), at the
// renderings it links without a scaling of its own.
constexpr double kMaxEncodableXyz = 1.0 + 32767.0 / 32768.0;

// GCC 12's SLP vectoriser drops the rounding to single precision of two
// lanes of a pair (the float result of a double sum, widened again), which
// moves a node by a unit now and then: the direct evaluation is compiled
// without it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC optimize("no-tree-slp-vectorize")
#endif

// The colorants as Little CMS reads them: rows X, Y, Z, columns R, G, B.
bool Colorants(cmsHPROFILE h, double m[3][3]) {
  const auto* r = static_cast<const cmsCIEXYZ*>(cmsReadTag(h, cmsSigRedColorantTag));
  const auto* g = static_cast<const cmsCIEXYZ*>(cmsReadTag(h, cmsSigGreenColorantTag));
  const auto* b = static_cast<const cmsCIEXYZ*>(cmsReadTag(h, cmsSigBlueColorantTag));
  if (!r || !g || !b) return false;
  const double c[3][3] = {{r->X, g->X, b->X}, {r->Y, g->Y, b->Y}, {r->Z, g->Z, b->Z}};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m[i][j] = c[i][j];
  }
  return true;
}

// The inverse in Little CMS's order of operations (its output matrix), or
// false where Little CMS finds the matrix singular.
bool Inverse(const double a[3][3], double b[3][3]) {
  const double c0 = a[1][1] * a[2][2] - a[1][2] * a[2][1];
  const double c1 = -a[1][0] * a[2][2] + a[1][2] * a[2][0];
  const double c2 = a[1][0] * a[2][1] - a[1][1] * a[2][0];
  const double det = a[0][0] * c0 + a[0][1] * c1 + a[0][2] * c2;
  if (std::fabs(det) < 0.0001) return false;
  b[0][0] = c0 / det;
  b[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) / det;
  b[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) / det;
  b[1][0] = c1 / det;
  b[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / det;
  b[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) / det;
  b[2][0] = c2 / det;
  b[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) / det;
  b[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / det;
  return true;
}

// Little CMS's matrix step: double sums of single-precision inputs, in
// order, the result rounded to single precision.
void MatrixStep(const double m[3][3], const float in[3], float out[3]) {
  const double a = in[0], b = in[1], c = in[2];
  for (int r = 0; r < 3; ++r) {
    double t = a * m[r][0];
    t += b * m[r][1];
    t += c * m[r][2];
    out[r] = float(t);
  }
}

// The grid's device values (`axis`, `grid` a channel) to the connection
// space, in Little CMS's double formats.
void DirectToPcs(cmsHPROFILE h, const std::array<const cmsToneCurve*, 3>& curves,
                 const std::vector<double>& axis, int grid, Connection connection,
                 std::vector<double>& pcs) {
  double m[3][3];
  Colorants(h, m);
  // XYZ in 0..1 for 0..MAX_ENCODEABLE_XYZ, as Little CMS's pipeline holds it.
  for (auto& row : m) {
    for (double& v : row) v *= 1.0 / kMaxEncodableXyz;
  }
  // Each axis' share of Little CMS's matrix step, whose double sum of
  // single-precision inputs in channel order then needs two additions a
  // node: the tone curve and its three products once per grid value.
  std::vector<std::array<double, 3>> share(axis.size());
  for (int c = 0; c < 3; ++c) {
    for (int k = 0; k < grid; ++k) {
      const size_t at = size_t(c) * grid + k;
      const double linear = cmsEvalToneCurveFloat(curves[c], cmsFloat32Number(axis[at]));
      for (int r = 0; r < 3; ++r) share[at][r] = linear * m[r][c];
    }
  }
  size_t n = 0;
  for (int i = 0; i < grid; ++i) {
    for (int j = 0; j < grid; ++j) {
      double two[3];
      for (int r = 0; r < 3; ++r) two[r] = share[size_t(i)][r] + share[size_t(grid) + j][r];
      for (int k = 0; k < grid; ++k, ++n) {
        float xyz[3];
        for (int r = 0; r < 3; ++r) xyz[r] = float(two[r] + share[2 * size_t(grid) + k][r]);
        double* out = &pcs[3 * n];
        if (connection == Connection::Xyz) {
          for (int c = 0; c < 3; ++c) out[c] = double(xyz[c]) * kMaxEncodableXyz;
          continue;
        }
        const cmsCIEXYZ x = {xyz[0] * kMaxEncodableXyz, xyz[1] * kMaxEncodableXyz,
                             xyz[2] * kMaxEncodableXyz};
        cmsCIELab lab;
        cmsXYZ2Lab(nullptr, &lab, &x);
        // Lab in 0..1 in the pipeline, then Little CMS's double format.
        const float l = float(lab.L / 100.0), a = float((lab.a + 128.0) / 255.0),
                    b = float((lab.b + 128.0) / 255.0);
        out[0] = double(l) * 100.0;
        out[1] = double(a) * 255.0 - 128.0;
        out[2] = double(b) * 255.0 - 128.0;
      }
    }
  }
}

// A matrix/TRC destination's output matrix as Little CMS builds it (from
// the pipeline's XYZ in 0..1); false where Little CMS would refuse it.
bool OutputMatrix(cmsHPROFILE h, double inv[3][3]) {
  double m[3][3];
  if (!Colorants(h, m) || !Inverse(m, inv)) return false;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) inv[r][c] *= kMaxEncodableXyz;
  }
  return true;
}

// Connection-space values (Little CMS's double formats) to the linear light
// of a matrix/TRC destination, as its linear stand-in gives them (`dev` may
// be `in`: each node is read whole before its result is written).
void DirectFromPcs(const double inv[3][3], Connection connection, const std::vector<double>& in,
                   size_t nodes, std::vector<double>& dev) {
  for (size_t p = 0; p < nodes; ++p) {
    const double* v = &in[3 * p];
    float xyz[3];
    if (connection == Connection::Xyz) {
      for (int c = 0; c < 3; ++c) xyz[c] = float(v[c] / kMaxEncodableXyz);
    } else {
      const float l = float(v[0] / 100.0), a = float((v[1] + 128.0) / 255.0),
                  b = float((v[2] + 128.0) / 255.0);
      const cmsCIELab lab = {double(l) * 100.0, double(a) * 255.0 - 128.0,
                             double(b) * 255.0 - 128.0};
      cmsCIEXYZ x;
      cmsLab2XYZ(nullptr, &x, &lab);
      xyz[0] = float(x.X / kMaxEncodableXyz);
      xyz[1] = float(x.Y / kMaxEncodableXyz);
      xyz[2] = float(x.Z / kMaxEncodableXyz);
    }
    float out[3];
    MatrixStep(inv, xyz, out);
    for (int c = 0; c < 3; ++c) dev[3 * p + c] = double(out[c]);
  }
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif

std::vector<uint16_t> IdentityCurves(int channels, int entries) {
  std::vector<uint16_t> out;
  for (int c = 0; c < channels; ++c) {
    for (int i = 0; i < entries; ++i) out.push_back(To16(double(i) / (entries - 1)));
  }
  return out;
}

template <typename F>
std::vector<uint16_t> SampledCurves256(int channels, F f) {
  std::vector<uint16_t> out;
  for (int c = 0; c < channels; ++c) {
    for (int i = 0; i < 256; ++i) out.push_back(To16(f(i / 255.0)));
  }
  return out;
}

// `same`: as the shaper's, a channel whose curve is an earlier one's copies
// its entries.
template <typename F>
std::vector<uint16_t> SampledCurves(int channels, F f, const std::array<int, 3>& same = {0, 1, 2}) {
  std::vector<uint16_t> out(size_t(channels) * kPreparedCurveEntries);
  for (int c = 0; c < channels; ++c) {
    uint16_t* to = &out[size_t(c) * kPreparedCurveEntries];
    if (c < 3 && same[size_t(c)] != c) {
      std::copy_n(&out[size_t(same[size_t(c)]) * kPreparedCurveEntries], kPreparedCurveEntries, to);
      continue;
    }
    for (int i = 0; i < kPreparedCurveEntries; ++i) {
      to[i] = To16(f(c, double(i) / (kPreparedCurveEntries - 1)));
    }
  }
  return out;
}

// Device formats in doubles: Little CMS takes RGB as 0..1 and CMYK as 0..100.
struct DeviceFormat {
  cmsUInt32Number format;
  int channels;
  double scale;
};

bool FormatOf(cmsHPROFILE h, DeviceFormat& out) {
  const cmsColorSpaceSignature space = cmsGetColorSpace(h);
  if (space == cmsSigRgbData)
    out = {TYPE_RGB_DBL, 3, 1.0};
  else if (space == cmsSigCmykData)
    out = {TYPE_CMYK_DBL, 4, 100.0};
  else
    return false;
  return true;
}

// The connection space as Little CMS sees it: v2 Lab under D50, or XYZ;
// both are abstract profiles with a D50 white and a black of 0 (Little CMS
// gives an abstract profile no other black), so that absolute colorimetric
// scales by the device's white against D50. Both are v2: Little CMS
// compensates the black point towards a v4 profile at perceptual and
// saturation by itself, which a device's half must not get unasked (its
// own XYZ profile is v4).
cmsHPROFILE PcsProfile(cmsContext context, Connection connection) {
  if (connection == Connection::Xyz) {
    cmsHPROFILE h = cmsCreateXYZProfileTHR(context);
    if (h) cmsSetProfileVersion(h, 2.1);
    return h;
  }
  return cmsCreateLab2ProfileTHR(context, nullptr);
}

cmsUInt32Number PcsFormat(Connection connection) {
  return connection == Connection::Xyz ? TYPE_XYZ_DBL : TYPE_Lab_DBL;
}

// ICC XYZ in 16 bits: 0x8000 is 1.0, 0xFFFF just below 2.
constexpr double kXyzUnit = 32768.0;
void EncodeXyz16(const double xyz[3], uint16_t out[3]) {
  for (int c = 0; c < 3; ++c) {
    out[c] = Round16(xyz[c] * kXyzUnit);
  }
}

// A destination's XYZ grid spans each channel from 0 to a little past the
// D50 white (colours of any device lie below it; the rest of the 16-bit
// range, up to 2, would only thin the grid). Matrix/TRC destinations on
// linear axes, where their linear light is exactly linear in XYZ and the
// grid interpolates without error; any other on the lightness curve of
// each channel, which spaces the grid as Lab would.
constexpr double kXyzHeadroom = 1.0625;
double XyzTop(int c) {
  const cmsCIEXYZ* w = cmsD50_XYZ();
  return (c == 0 ? w->X : (c == 1 ? w->Y : w->Z)) * kXyzHeadroom;
}

// Little CMS links a profile at perceptual or saturation with black point
// compensation whenever the profile it goes to is v4 (the v4 perceptual
// reference medium black, about L* 3, is that intent's black); it then
// moves the black of the profile before (0 for the connection space's
// abstract profile) to this one's.
bool LittleCmsCompensatesInto(cmsHPROFILE h, int iccIntent) {
  return cmsGetProfileVersion(h) >= 4.0 &&
         (iccIntent == INTENT_PERCEPTUAL || iccIntent == INTENT_SATURATION);
}

// Little CMS's black point scaling in XYZ: `from` to `to`, the D50 white kept.
void ScaleBlack(double v[3], const cmsCIEXYZ& from, const cmsCIEXYZ& to) {
  const cmsCIEXYZ* w = cmsD50_XYZ();
  const double wp[3] = {w->X, w->Y, w->Z}, f[3] = {from.X, from.Y, from.Z},
               t[3] = {to.X, to.Y, to.Z};
  for (int c = 0; c < 3; ++c) v[c] = t[c] + (v[c] - f[c]) * (wp[c] - t[c]) / (wp[c] - f[c]);
}

bool SameXyz(const cmsCIEXYZ& a, const cmsCIEXYZ& b) {
  return a.X == b.X && a.Y == b.Y && a.Z == b.Z;
}

void EncodePcs(Connection connection, const double* pcs, uint16_t* out) {
  if (connection == Connection::Xyz)
    EncodeXyz16(pcs, out);
  else
    EncodeLabV2(pcs, out);
}

// A CMYK device side, for others' use (the engine converts from three
// channels only): a grid of at most 17 points an axis, Little CMS's own
// choice for four channels (33^4 nodes would be 7 MB).
constexpr int kCmykGrid = 17;
bool SampleCmyk(const LcmsTransform& toPcs, const SampleForm& form, Lut16Table& out) {
  const int grid = std::min(form.grid, kCmykGrid);
  size_t nodes = 1;
  for (int c = 0; c < 4; ++c) nodes *= size_t(grid);
  std::vector<double> in(4 * nodes), pcs(3 * nodes);
  for (size_t n = 0; n < nodes; ++n) {
    size_t rest = n;
    // The first input varies slowest.
    for (int c = 3; c >= 0; --c, rest /= size_t(grid))
      in[4 * n + size_t(c)] = 100.0 * double(rest % size_t(grid)) / (grid - 1);
  }
  toPcs.Run(in.data(), pcs.data(), nodes);
  out = Lut16Table{};
  out.inputs = 4;
  out.outputs = 3;
  out.grid = grid;
  out.nodes.resize(3 * nodes);
  for (size_t p = 0; p < nodes; ++p) EncodePcs(form.connection, &pcs[3 * p], &out.nodes[3 * p]);
  out.inputEntries = 256;
  out.inputCurves = IdentityCurves(4, 256);
  out.outputEntries = 256;
  out.outputCurves = IdentityCurves(3, 256);
  return true;
}

// The grid's nodes through Little CMS's transform (`axis`: the device value
// of each grid value, `grid` a channel).
void SampleThrough(const LcmsTransform& toPcs, bool grey, const Shaper& shaper,
                   const std::vector<double>& axis, int grid, int channels,
                   std::vector<double>& pcs) {
  const size_t nodes = size_t(grid) * grid * grid;
  std::vector<double> in(size_t(channels) * nodes);
  size_t n = 0;
  for (int i = 0; i < grid; ++i) {
    for (int j = 0; j < grid; ++j) {
      for (int k = 0; k < grid; ++k, ++n) {
        if (grey) {
          // The neutral axis (i = j = k) is the grey itself; off it, the
          // grey of the three channels' mean on the grid's axis, so that
          // the table stays smooth around the axis.
          const double u = (i + j + k) / (3.0 * (grid - 1));
          in[n] = shaper.present ? shaper.FromAxis(0, u) : u;
          continue;
        }
        in[3 * n] = axis[size_t(i)];
        in[3 * n + 1] = axis[size_t(grid) + j];
        in[3 * n + 2] = axis[2 * size_t(grid) + k];
      }
    }
  }
  toPcs.Run(in.data(), pcs.data(), nodes);
}

bool Failure(LcmsProfile& profile, const char* what, std::string& reason) {
  const std::string why = profile.TakeError();
  reason = std::string("Little CMS cannot evaluate its ") + what + (why.empty() ? "" : ": " + why);
  return false;
}

}  // namespace

bool EvaluatedDirectly(cmsHPROFILE h) {
  if (cmsGetColorSpace(h) != cmsSigRgbData || cmsGetPCS(h) != cmsSigXYZData ||
      !cmsIsMatrixShaper(h))
    return false;
  static const cmsTagSignature tables[] = {
      cmsSigAToB0Tag, cmsSigAToB1Tag, cmsSigAToB2Tag, cmsSigBToA0Tag, cmsSigBToA1Tag,
      cmsSigBToA2Tag, cmsSigDToB0Tag, cmsSigDToB1Tag, cmsSigDToB2Tag, cmsSigDToB3Tag,
      cmsSigBToD0Tag, cmsSigBToD1Tag, cmsSigBToD2Tag, cmsSigBToD3Tag};
  for (const cmsTagSignature t : tables) {
    if (cmsIsTag(h, t)) return false;
  }
  return true;
}

bool SampleDeviceToPcs(LcmsProfile& profile, const SampleForm& form, Lut16Table& out,
                       std::string& reason) {
  DeviceFormat device;
  const bool grey = cmsGetColorSpace(profile.Handle()) == cmsSigGrayData;
  if (grey) device = {TYPE_GRAY_DBL, 1, 1.0};
  if (!grey && !FormatOf(profile.Handle(), device)) {
    reason = "only grey, RGB and CMYK device sides can be sampled into 'A2B0'";
    return false;
  }
  cmsHPROFILE h = profile.Handle();
  if (!cmsIsMatrixShaper(h) && !cmsIsTag(h, cmsSigAToB0Tag) && !cmsIsTag(h, cmsSigAToB1Tag) &&
      !cmsIsTag(h, cmsSigAToB2Tag)) {
    reason = "no 'A2B0' table (and no matrix/TRC tags) to read its colours with";
    return false;
  }
  const int grid = form.grid;
  const Shaper shaper(profile.Handle());
  // Black point compensation towards the connection space's black of 0
  // leaves Little CMS's pipeline as it is only for a source black of 0:
  // such sources go through Little CMS.
  const bool direct = !form.throughTransform && !grey && shaper.present && !form.bpc &&
                      form.iccIntent != INTENT_ABSOLUTE_COLORIMETRIC &&
                      EvaluatedDirectly(profile.Handle());
  std::unique_ptr<LcmsTransform> toPcs;
  if (!direct) {
    cmsHPROFILE pcs = PcsProfile(profile.Context(), form.connection);
    toPcs = std::make_unique<LcmsTransform>(profile.Context(), profile.Handle(), device.format, pcs,
                                            PcsFormat(form.connection), form.iccIntent, form.bpc);
    cmsCloseProfile(pcs);
    if (!toPcs->Valid()) return Failure(profile, "device-to-connection-space transform", reason);
    if (device.channels == 4) return SampleCmyk(*toPcs, form, out);
  }
  // The device value at each grid node of each axis.
  std::vector<double> axis(size_t(3 * grid));
  for (int c = 0; c < 3; ++c) {
    for (int k = 0; k < grid; ++k) {
      const double u = double(k) / (grid - 1);
      axis[size_t(c) * grid + k] = shaper.present ? shaper.FromAxis(c, u) : u;
    }
  }
  const size_t nodes = size_t(grid) * grid * grid;
  std::vector<double> pcs3(3 * nodes);
  if (direct) {
    DirectToPcs(profile.Handle(), shaper.forward, axis, grid, form.connection, pcs3);
  } else {
    SampleThrough(*toPcs, grey, shaper, axis, grid, device.channels, pcs3);
  }

  out = Lut16Table{};
  out.inputs = 3;
  out.outputs = 3;
  out.grid = grid;
  out.nodes.resize(3 * nodes);
  for (size_t p = 0; p < nodes; ++p) EncodePcs(form.connection, &pcs3[3 * p], &out.nodes[3 * p]);
  const double stretch = form.eightBitInput ? 65535.0 / 65280.0 : 1.0;
  if (shaper.present) {
    out.inputEntries = kPreparedCurveEntries;
    out.inputCurves = SampledCurves(
        3, [&](int c, double x) { return shaper.ToAxis(c, std::min(1.0, x * stretch)); },
        shaper.same);
  } else if (form.eightBitInput) {
    out.inputEntries = 256;
    out.inputCurves = SampledCurves256(3, [&](double x) { return std::min(1.0, x * stretch); });
  } else {
    out.inputEntries = 256;
    out.inputCurves = IdentityCurves(3, 256);
  }
  out.outputEntries = 256;
  out.outputCurves = IdentityCurves(3, 256);
  return true;
}

bool SamplePcsToDevice(LcmsProfile& profile, const SampleForm& form, Lut16Table& out,
                       std::string& reason) {
  DeviceFormat device;
  // A grey destination is sampled as an RGB one whose three results are the
  // grey, so that the engine's RGB kinds give it and the caller keeps one.
  const bool grey = cmsGetColorSpace(profile.Handle()) == cmsSigGrayData;
  if (grey) device = {TYPE_GRAY_DBL, 1, 1.0};
  if (!grey && !FormatOf(profile.Handle(), device)) {
    reason = "only RGB and CMYK device sides can be sampled";
    return false;
  }
  const int grid = form.grid;
  const bool xyz = form.connection == Connection::Xyz;
  const Shaper shaper(profile.Handle(), false);
  // A matrix/TRC destination evaluated here gives what its linear stand-in
  // gives through Little CMS, where Little CMS would link into that
  // stand-in without a black point scaling of its own (below).
  double toDevice[3][3];
  const bool direct = !form.throughTransform && !grey && shaper.present &&
                      form.iccIntent != INTENT_ABSOLUTE_COLORIMETRIC &&
                      EvaluatedDirectly(profile.Handle()) &&
                      OutputMatrix(profile.Handle(), toDevice);
  // The stand-in is opened from the same bytes, of the same version: the
  // direct evaluation needs it only to find the black Little CMS would
  // compensate into.
  const bool standIn =
      shaper.present && (!direct || LittleCmsCompensatesInto(profile.Handle(), form.iccIntent));
  LcmsProfile linear;
  if (standIn && !linear.OpenLinear(profile, reason)) return false;
  LcmsProfile& evaluated = standIn ? linear : profile;
  // Black point compensation on this half maps the connection space's black
  // (0) to the destination's, by Little CMS's own scaling, done here on the
  // nodes in XYZ: Little CMS would find the black of the linear stand-in of
  // a matrix/TRC profile, not the original's. Into a v4 profile at
  // perceptual or saturation Little CMS compensates by itself (from 0 to the
  // black it finds on what it evaluates); the nodes are fed through the
  // inverse of that scaling, so that the half holds only what was asked.
  cmsCIEXYZ black = {0, 0, 0}, forced = {0, 0, 0};
  if (form.bpc) cmsDetectDestinationBlackPoint(&black, profile.Handle(), form.iccIntent, 0);
  if (LittleCmsCompensatesInto(evaluated.Handle(), form.iccIntent))
    cmsDetectDestinationBlackPoint(&forced, evaluated.Handle(), form.iccIntent, 0);
  const cmsCIEXYZ zero = {0, 0, 0};
  const bool scaled = !SameXyz(black, forced);
  const Connection evaluatedIn = scaled ? Connection::Xyz : form.connection;
  const bool linked = direct && SameXyz(forced, zero);
  std::unique_ptr<LcmsTransform> fromPcs;
  if (!linked) {
    cmsHPROFILE pcs = PcsProfile(evaluated.Context(), evaluatedIn);
    fromPcs = std::make_unique<LcmsTransform>(evaluated.Context(), pcs, PcsFormat(evaluatedIn),
                                              evaluated.Handle(), device.format, form.iccIntent);
    cmsCloseProfile(pcs);
    if (!fromPcs->Valid())
      return Failure(evaluated, "connection-space-to-device transform", reason);
  }

  // XYZ from a grid axis (0..1) and back, per channel.
  auto xyzOfAxis = [&](int c, double u) {
    return (shaper.present ? u : LightnessInverse(u)) * XyzTop(c);
  };
  auto axisOfXyz = [&](int c, double v) {
    const double t = Clamp01(v / XyzTop(c));
    return shaper.present ? t : Lightness(t);
  };

  const size_t nodes = size_t(grid) * grid * grid;
  const int o = device.channels;
  // The direct evaluation writes each node's result over its input (three
  // values each).
  std::vector<double> in(3 * nodes), through(linked ? 0 : size_t(o) * nodes);
  std::vector<double>& dev = linked ? in : through;
  size_t n = 0;
  std::vector<uint32_t> grid16(static_cast<size_t>(grid));
  for (int k = 0; k < grid; ++k)
    grid16[size_t(k)] = uint32_t(std::lround(k * 65535.0 / (grid - 1)));
  auto node16 = [&grid16](int k) { return grid16[size_t(k)]; };
  for (int i = 0; i < grid; ++i) {
    for (int j = 0; j < grid; ++j) {
      for (int k = 0; k < grid; ++k, ++n) {
        if (xyz) {
          const int ks[3] = {i, j, k};
          for (int c = 0; c < 3; ++c) in[3 * n + c] = xyzOfAxis(c, node16(ks[c]) / 65535.0);
        } else {
          DecodeLabV2(node16(i), node16(j), node16(k), &in[3 * n]);
        }
      }
    }
  }
  if (scaled) {
    const cmsCIEXYZ* d50 = cmsD50_XYZ();
    for (size_t p = 0; p < nodes; ++p) {
      double* v = &in[3 * p];
      if (!xyz) {
        const cmsCIELab lab = {v[0], v[1], v[2]};
        cmsCIEXYZ x;
        cmsLab2XYZ(d50, &x, &lab);
        v[0] = x.X;
        v[1] = x.Y;
        v[2] = x.Z;
      }
      ScaleBlack(v, zero, black);
      ScaleBlack(v, forced, zero);
    }
  }
  if (fromPcs) {
    fromPcs->Run(in.data(), dev.data(), nodes);
  } else {
    DirectFromPcs(toDevice, evaluatedIn, in, nodes, dev);
  }

  const int written = grey ? 3 : o;
  out = Lut16Table{};
  out.inputs = 3;
  out.outputs = written;
  out.grid = grid;
  out.nodes.resize(size_t(written) * nodes);
  for (size_t p = 0; p < nodes; ++p) {
    for (int c = 0; c < written; ++c) {
      const double v = dev[size_t(o) * p + (grey ? 0 : c)] / device.scale;
      out.nodes[size_t(written) * p + c] = To16(shaper.present ? ToMarginAxis(v) : v);
    }
  }
  if (xyz) {
    out.inputEntries = kPreparedCurveEntries;
    out.inputCurves =
        SampledCurves(3, [&](int c, double x) { return axisOfXyz(c, x * 65535.0 / kXyzUnit); });
  } else {
    out.inputEntries = 256;
    out.inputCurves = IdentityCurves(3, 256);
  }
  if (shaper.present) {
    out.outputEntries = kPreparedCurveEntries;
    out.outputCurves = SampledCurves(
        o,
        [&](int c, double u) {
          const double light = Clamp01(FromMarginAxis(u));
          return Clamp01(cmsEvalToneCurveFloat(shaper.Inverse(c), cmsFloat32Number(light)));
        },
        shaper.same);
  } else {
    out.outputEntries = 256;
    out.outputCurves = IdentityCurves(written, 256);
  }
  // floor((v * 256 / 257 + 128) / 256) is round(v / 257); the map is affine,
  // so the curves' interpolation keeps it between entries.
  if (form.eightBitResult) {
    for (uint16_t& v : out.outputCurves)
      v = uint16_t(std::min(65535L, std::lround(v * (256.0 / 257.0) + 128.0)));
  }
  return true;
}

}  // namespace scancolor
