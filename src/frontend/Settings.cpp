/*
 * Reads option texts into typed values and checks numeric ranges. The parsers return false with a
 * reason that starts with "expects", for the caller to put the option's name before; the range
 * checks return a usage Status that is already a whole sentence.
 */
#include "frontend/Settings.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace scancolor::frontend {

namespace {

// A whole decimal number from 0 to max: no leading blanks, nothing after.
bool SmallNumber(const std::string& text, int max, int& value) {
  // strtoll would skip a leading blank without a word, so it is refused first.
  if (text.empty() || text[0] == ' ' || text[0] == '\t') return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  // The end pointer catches "2x" and texts without digits, errno catches overflow; `value` is
  // written only after all tests pass.
  if (errno != 0 || end != text.c_str() + text.size() || v < 0 || v > max) return false;
  value = int(v);
  return true;
}

}  // namespace

Status Validate(const RunSettings& run) {
  if (run.threads < 1 || run.threads > 256)
    return Status::Usage("threads must be from 1 to 256, not " + std::to_string(run.threads));
  return Status::Ok();
}

bool ParseCompression(const std::string& text, Compression& out, std::string& reason) {
  if (text == "none") {
    out = Compression::None;
  } else if (text == "lzw") {
    out = Compression::Lzw;
  } else if (text == "zip") {
    out = Compression::Deflate;
  } else {
    reason = "expects none, lzw or zip, not '" + text + "'";
    return false;
  }
  return true;
}

Status CheckGamma(double gamma, const char* option) {
  // Hundredths are the engines' unit, not the user's: 220 is far outside
  // any gamma a scan is printed with, and is refused rather than taken.
  if (!(gamma > 0.0 && gamma <= 10.0)) {
    // NaN lands here too, because the range test is negated and every comparison with NaN is
    // false.
    char value[64];
    std::snprintf(value, sizeof value, "%g", gamma);
    return Status::Usage(std::string(option) + " " + value +
                         " is out of range: a gamma is a real number above 0 and at most 10 "
                         "(2.2, not 220 hundredths)");
  }
  return Status::Ok();
}

// Rounding matters: 1.15 * 100 is just under 115 in a double, and a plain cast would give 114.
int Hundredths(double gamma) { return static_cast<int>(std::floor(gamma * 100.0 + 0.5)); }

bool ParseIntent(const std::string& text, int& iccIntent, std::string& reason) {
  for (int i = 0; i < 4; ++i) {
    if (text == IntentName(i)) {
      iccIntent = i;
      return true;
    }
  }
  // Names were tried first; a refused text leaves iccIntent unchanged.
  if (!SmallNumber(text, 3, iccIntent)) {
    reason = "expects perceptual, relative, saturation, absolute or 0 to 3, not '" + text + "'";
    return false;
  }
  return true;
}

const char* IntentName(int iccIntent) {
  static const char* const kNames[4] = {"perceptual", "relative", "saturation", "absolute"};
  return iccIntent >= 0 && iccIntent < 4 ? kNames[iccIntent] : "unknown";
}

}  // namespace scancolor::frontend
