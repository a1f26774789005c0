/*
 * Checks a set of densities, turns it into text and back, and works out the channels' gammas when
 * they are not all given. Reading fills a local copy, puts it through the same check that callers
 * can run themselves, and hands it over only if it passes. Writing does not check, so text just
 * written can still be refused on reading, which the rounding helper at the end allows for. Writer
 * and reader share the header and the crosstalk names, so changing those constants shuts out files
 * that hold the old ones.
 */
#include "negative/density/DensitySettings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace negative_density {
namespace {

constexpr const char* kHeader = "scancolor negative settings 1";
// Densities of real scans lie well inside this; anything beyond is a typo.
constexpr double kMaxDensity = 10.0;
constexpr double kMaxCrosstalk = 0.5;
constexpr const char* kCrosstalkKeys[3] = {"crosstalk-red", "crosstalk-green", "crosstalk-blue"};

bool ValidDensity(double v) { return std::isfinite(v) && std::fabs(v) <= kMaxDensity; }

}  // namespace

// A single gamma at zero is enough to have all three derived, so given and derived values never
// mix. Deriving needs each highlight above its shadow, as Check ensures, because the spans are
// divisors.
void ChannelGamma(const DensitySettings& s, double gamma[3]) {
  if (s.gamma[0] > 0 && s.gamma[1] > 0 && s.gamma[2] > 0) {
    for (int c = 0; c < 3; ++c) gamma[c] = s.gamma[c];
    return;
  }
  // Files without gamma lines were printed with the scene's middle placed
  // 0.7 decades below white, between 1.5 and 4.5 decades in all: the same
  // reading keeps their prints' contrast.
  double middle = 0;
  for (int c = 0; c < 3; ++c)
    middle += (s.middle[c] - s.shadow[c]) / (s.highlight[c] - s.shadow[c]) / 3.0;
  // A mean position of 0.75 between shadow and highlight gives 0.7 / 0.25 = 2.8 decades, so a
  // channel spanning 1.4 gets gamma 0.5. Check lets the middle reach or pass the highlight; the
  // 1e-6 floor keeps the divisor positive then, and the result is 4.5.
  const double decades = std::min(4.5, std::max(1.5, 0.7 / std::max(1e-6, 1.0 - middle)));
  for (int c = 0; c < 3; ++c) gamma[c] = (s.highlight[c] - s.shadow[c]) / decades;
}

bool DensitySettings::Check(std::string& reason) const {
  static const char* const names[3] = {"red", "green", "blue"};
  for (int c = 0; c < 3; ++c) {
    if (!ValidDensity(base[c]) || !ValidDensity(shadow[c]) || !ValidDensity(highlight[c]) ||
        !ValidDensity(middle[c])) {
      reason = std::string("the ") + names[c] + " densities must lie between -10 and 10";
      return false;
    }
    if (!(highlight[c] > shadow[c])) {
      reason = std::string("the ") + names[c] + " highlight must be denser than its shadow";
      return false;
    }
    // Zero passes because it marks a gamma that was not given.
    if (!std::isfinite(gamma[c]) || gamma[c] < 0 || gamma[c] > kMaxDensity) {
      reason = std::string("the ") + names[c] + " gamma must lie between 0 and 10";
      return false;
    }
    for (int k = 0; k < 3; ++k) {
      // A channel reads mostly its own layer: beyond these bounds the
      // matrix is a typo, and its inverse would swing colours wildly.
      const double v = crosstalk[c][k];
      if (!std::isfinite(v) || (c == k ? !(v >= 0.5 && v <= 2.0) : std::fabs(v) > kMaxCrosstalk)) {
        reason = std::string("the ") + names[c] +
                 " crosstalk must be 0.5..2 on the diagonal and -0.5..0.5 off it";
        return false;
      }
    }
  }
  // Written as a negated range so that NaN, which fails both comparisons, is refused.
  if (!(saturation >= 0 && saturation <= kMaxSaturation)) {
    reason = "the saturation must lie between 0 and 2";
    return false;
  }
  return true;
}

std::string FormatSettings(const DensitySettings& s) {
  std::string text = std::string(kHeader) + "\n# densities: red green blue\n";
  char line[160];
  const struct {
    const char* key;
    const double* v;
  } rows[5] = {{"base", s.base},
               {"shadow", s.shadow},
               {"highlight", s.highlight},
               {"middle", s.middle},
               {"gamma", s.gamma}};
  for (const auto& row : rows) {
    std::snprintf(line, sizeof line, "%-9s %.6f %.6f %.6f\n", row.key, row.v[0], row.v[1],
                  row.v[2]);
    text += line;
  }
  // Without the flag these lines are left out, and reading the text back gives the identity and
  // saturation 1, whatever the fields held.
  if (s.colour) {
    for (int c = 0; c < 3; ++c) {
      std::snprintf(line, sizeof line, "%-15s %.6f %.6f %.6f\n", kCrosstalkKeys[c],
                    s.crosstalk[c][0], s.crosstalk[c][1], s.crosstalk[c][2]);
      text += line;
    }
    std::snprintf(line, sizeof line, "%-15s %.6f\n", "saturation", s.saturation);
    text += line;
  }
  return text;
}

bool ParseSettings(const std::string& text, DensitySettings& out, std::string& reason) {
  std::istringstream in(text);
  std::string line;
  // Only the start of the line is compared, so a trailing carriage return does no harm.
  if (!std::getline(in, line) || line.compare(0, std::string(kHeader).size(), kHeader) != 0) {
    reason = std::string("not a settings file (its first line is not \"") + kHeader + "\")";
    return false;
  }
  DensitySettings s;
  // base, shadow, highlight, middle, gamma, the three crosstalk rows, saturation
  bool seen[9] = {false, false, false, false, false, false, false, false, false};
  int number = 1;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string key, extra;
    fields >> key;
    // Entries here, in keys and in seen share one index, so their orders must match; saturation,
    // index 8, is a single number and is stored separately.
    double* const targets[8] = {s.base,  s.shadow,       s.highlight,    s.middle,
                                s.gamma, s.crosstalk[0], s.crosstalk[1], s.crosstalk[2]};
    int index = -1;
    static const char* const keys[9] = {
        "base",      "shadow",          "highlight",       "middle",
        "gamma",     kCrosstalkKeys[0], kCrosstalkKeys[1], kCrosstalkKeys[2],
        "saturation"};
    for (int k = 0; k < 9; ++k)
      if (key == keys[k]) index = k;
    if (index < 0) {
      reason = "line " + std::to_string(number) + ": unknown name \"" + key + "\"";
      return false;
    }
    const int count = index == 8 ? 1 : 3;
    double v[3];
    bool read = true;
    for (int c = 0; c < count; ++c) read = read && static_cast<bool>(fields >> v[c]);
    // Anything after the last number refuses the line, even a '#' remark.
    if (!read || (fields >> extra)) {
      reason = "line " + std::to_string(number) + ": expected a name and " +
               (count == 1 ? "one number" : "three numbers");
      return false;
    }
    // A repeated name is accepted, and its last line wins.
    seen[index] = true;
    if (index == 8) {
      s.saturation = v[0];
    } else {
      for (int c = 0; c < 3; ++c) targets[index][c] = v[c];
    }
  }
  const int rows = int(seen[5]) + int(seen[6]) + int(seen[7]);
  // Three crosstalk rows without a saturation line pass, leaving saturation at 1.
  if ((rows != 0 && rows != 3) || (seen[8] && rows == 0)) {
    reason = "the crosstalk-red, crosstalk-green, crosstalk-blue and saturation lines go together";
    return false;
  }
  s.colour = rows == 3;
  if (!seen[0] || !seen[1] || !seen[2] || !seen[3]) {
    reason = "the base, shadow, highlight and middle lines are all needed";
    return false;
  }
  if (!s.Check(reason)) return false;
  out = s;
  return true;
}

DensitySettings AsWritten(const DensitySettings& s) {
  DensitySettings back;
  std::string reason;
  // Rounding can make settings unreadable: a shadow of 0.1000001 and a highlight of 0.1000002 both
  // become 0.100000, which Check refuses, so the unrounded settings are returned.
  return ParseSettings(FormatSettings(s), back, reason) ? back : s;
}

}  // namespace negative_density
