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

bool ValidDensity(double v) { return std::isfinite(v) && std::fabs(v) <= kMaxDensity; }

}  // namespace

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
    if (!std::isfinite(gamma[c]) || gamma[c] < 0 || gamma[c] > kMaxDensity) {
      reason = std::string("the ") + names[c] + " gamma must lie between 0 and 10";
      return false;
    }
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
  return text;
}

bool ParseSettings(const std::string& text, DensitySettings& out, std::string& reason) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line.compare(0, std::string(kHeader).size(), kHeader) != 0) {
    reason = std::string("not a settings file (its first line is not \"") + kHeader + "\")";
    return false;
  }
  DensitySettings s;
  bool seen[5] = {false, false, false, false, false};
  int number = 1;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string key, extra;
    double v[3];
    if (!(fields >> key >> v[0] >> v[1] >> v[2]) || (fields >> extra)) {
      reason = "line " + std::to_string(number) + ": expected a name and three numbers";
      return false;
    }
    double* const targets[5] = {s.base, s.shadow, s.highlight, s.middle, s.gamma};
    const int index = key == "base"        ? 0
                      : key == "shadow"    ? 1
                      : key == "highlight" ? 2
                      : key == "middle"    ? 3
                      : key == "gamma"     ? 4
                                           : -1;
    if (index < 0) {
      reason = "line " + std::to_string(number) + ": unknown name \"" + key + "\"";
      return false;
    }
    seen[index] = true;
    double* target = targets[index];
    for (int c = 0; c < 3; ++c) target[c] = v[c];
  }
  if (!seen[0] || !seen[1] || !seen[2] || !seen[3]) {
    reason = "the base, shadow, highlight and middle lines are all needed";
    return false;
  }
  if (!s.Check(reason)) return false;
  out = s;
  return true;
}

}  // namespace negative_density
