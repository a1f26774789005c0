// Output of the tone curves: the caller's gamma tables, the preview and final
// lookup tables, the in-place conversion of an 8-bit frame and the conversion
// of a TIFF file to "out.tif".
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "negative/CNegative.h"
#include "negative/NegativeKernels.h"

using scancolor::FailureCode;

namespace {

// Black-point stretch of the preview: 7 goes to 0 and 255 stays 255.
inline int PreviewStretch(int w) { return w <= 7 ? 0 : ((w - 7) * 255) / 248; }

}  // namespace

int32_t CNegative::SetGamma(const uint8_t* red, const uint8_t* green, const uint8_t* blue,
                            int32_t useTables) {
  const uint8_t* tables[3] = {red, green, blue};
  for (int c = 0; c < 3; ++c) {
    if (useTables != 0) {
      // A missing table is left out and keeps what it holds (already ramped).
      if (tables[c] == nullptr) continue;
      std::memcpy(gammaTable[c], tables[c], 256);
      // The lowest four entries rise evenly from 0 toward entry 4.
      const int step = gammaTable[c][4] / 4;
      for (int k = 0; k < 4; ++k) gammaTable[c][k] = static_cast<uint8_t>(k * step);
    } else {
      for (int i = 0; i < 256; ++i) gammaTable[c][i] = static_cast<uint8_t>(i);
    }
  }
  userGammaFlag = 1;
  return 0;
}

int32_t CNegative::OutputExponent(int32_t gamma, double* p) const {
  if (userGammaFlag == 1) {
    *p = 1.0;
    return 1;
  }
  // Gamma 0 or below gives an infinite or negative exponent: no tables.
  if (gamma <= 0) return 0;
  *p = 100.0 / gamma;
  return 1;
}

int32_t CNegative::GetPreviewGamma(void* red, void* green, void* blue, int32_t gamma,
                                   int32_t bits) {
  double p;
  if (!OutputExponent(gamma, &p)) return 0;
  void* out[3] = {red, green, blue};
  if (bits == 16) {
    // Before a 16-bit analysis there are no 16-bit curves: nothing is written.
    if (!HasCurves16()) return 0;
    for (int c = 0; c < 3; ++c) {
      if (out[c] == nullptr) continue;
      uint16_t* o = static_cast<uint16_t*>(out[c]);
      const uint16_t* curve = curve16[c];
      for (int i = 0; i < 65536; ++i)
        o[i] = static_cast<uint16_t>(std::pow(curve[i] * (1.0 / 65535.0), p) * 65535.0);
    }
    return 0;
  }
  if (!HasCurves8()) return 0;
  for (int c = 0; c < 3; ++c) {
    if (out[c] == nullptr) continue;
    uint8_t* o = static_cast<uint8_t*>(out[c]);
    for (int i = 0; i < 256; ++i) {
      const int w = static_cast<int>(std::pow(curve8[c][i] * (1.0 / 255.0), p) * 255.0) & 0xff;
      o[i] = gammaTable[c][PreviewStretch(w)];
    }
  }
  return 0;
}

int32_t CNegative::GetGamma(void* red, void* green, void* blue, int32_t gamma, int32_t bits) {
  double p;
  if (!OutputExponent(gamma, &p)) return 0;
  const bool wide = (bits & 0xff) == 16;
  if (wide ? !HasCurves16() : !HasCurves8()) return 0;
  void* out[3] = {red, green, blue};
  // One table asked for red and green together: it is filled from red alone.
  const int channels = red == green ? 1 : 3;
  for (int c = 0; c < channels; ++c) {
    if (out[c] == nullptr) continue;
    const double s = exposureScale[c];
    if (!wide) {
      uint8_t* o = static_cast<uint8_t*>(out[c]);
      const uint8_t* curve = curve8[c];
      for (int i = 0; i < 256; ++i) {
        double g = i / s;
        if (g > 255.0) g = 255.0;
        // Only a scale of 0 or below could give this; it keeps the reads inside.
        if (!(g >= 0.0)) g = 0.0;
        const int k = static_cast<int>(std::floor(g));
        const double f = g - k;
        const double v = ((1.0 - f) * curve[k] + f * curve[k == 255 ? 255 : k + 1]) * (1.0 / 255.0);
        const int w = static_cast<int>(std::pow(v, p) * 255.0) & 0xff;
        // The factor is the double nearest 255 / 248, so that 255 gives 254.
        const int index = w <= 7 ? 0 : static_cast<int>((w - 7) * 1.0282258064516128) & 0xff;
        o[i] = gammaTable[c][index];
      }
    } else {
      uint16_t* o = static_cast<uint16_t*>(out[c]);
      const uint16_t* curve = curve16[c];
      double widened[256];
      for (int k = 0; k < 256; ++k) widened[k] = gammaTable[c][k] * 257.0;
      for (int i = 0; i < 65536; ++i) {
        double g = i / s;
        if (g > 65535.0) g = 65535.0;
        if (!(g >= 0.0)) g = 0.0;
        const int k = static_cast<int>(std::floor(g));
        const double f = g - k;
        const double v =
            (curve[k] * (1.0 - f) + curve[k == 65535 ? 65535 : k + 1] * f) * (1.0 / 65535.0);
        double wv = std::pow(v, p) * 65535.0;
        // Rounding can lift a full-scale value a hair above 65535.
        if (wv > 65535.0) wv = 65535.0;
        const int w = static_cast<int>(wv);
        const int m = w / 257;
        const int r = w - 257 * m;
        const double fr = r * 0.0038910505836575876;
        o[i] =
            static_cast<uint16_t>(widened[m] * (1.0 - fr) + widened[m == 255 ? 255 : m + 1] * fr);
      }
    }
  }
  // The next analysis classifies the film afresh.
  stats.filmClass = FilmNone;
  return 0;
}

int32_t CNegative::Convert(uint8_t* buffer) {
  if (buffer == nullptr || stats.status < 0) return -1;
  // Before the first analysis there are no curves to convert with.
  if (!HasCurves8()) return -1;
  uint8_t table[3][256];
  // The preview at gamma 2.2; filled in full because all three are asked for.
  std::memset(table, 0, sizeof table);
  GetPreviewGamma(table[0], table[1], table[2], 220, 8);
  const NegativeStats& s = stats;
  // The region was clipped to the analysed frame; the clip here only matters
  // when the geometry changed since (a file conversion).
  const int64_t x1 = std::min<int64_t>(static_cast<int64_t>(s.x) + s.regionWidth, s.width);
  const int64_t y1 = std::min<int64_t>(static_cast<int64_t>(s.y) + s.regionHeight, s.height);
  const uint64_t stride = 3u * static_cast<uint64_t>(s.width < 0 ? 0 : s.width);
  const int64_t x0 = s.x < 0 ? 0 : s.x;
  if (x1 <= x0) return 1;
  const size_t run = static_cast<size_t>(x1 - x0);
  const int64_t y0 = s.y < 0 ? 0 : s.y;
  if (y1 <= y0) return 1;
  uint8_t* first = buffer + static_cast<size_t>(static_cast<uint64_t>(y0) * stride + 3u * x0);
  const size_t rows = static_cast<size_t>(y1 - y0);
  if (x0 == 0 && static_cast<uint64_t>(run) * 3u == stride) {
    // Whole rows: one run over all of them.
    negative_kernels::ApplyTables(first, run * rows, table);
  } else {
    negative_kernels::ApplyTables(first, run, table, rows, static_cast<size_t>(stride));
  }
  return 1;
}

int32_t CNegative::ConvertFile(const char* fileName, int32_t, int32_t, int32_t, int32_t, int32_t) {
  // Nothing is written unless the file was read and holds what the rows below
  // take from it: three samples of 8 or 16 bits and a strip covering every row.
  scancolor::Clear(failure_);
  if (fileName == nullptr) return Refuse(FailureCode::kNegativeFileRead, "no file name");
  if (image.Read(fileName) != 1)
    return Refuse(FailureCode::kNegativeFileRead, image.LastFailure().text);
  uint32_t width = 0, height = 0, bits = 0;
  if (CheckFileLayout(fileName, width, height, bits) != 1) return -1;
  stats.width = static_cast<int32_t>(width);
  stats.height = static_cast<int32_t>(height);
  stats.channels = 3;
  stats.bits = static_cast<int32_t>(bits);
  const int32_t converted = bits == 8 ? ConvertRows8(width, height) : ConvertRows16(width, height);
  if (converted != 1) return -1;
  // A file that could not be written is no success.
  if (image.Write("out.tif") != 1)
    return Refuse(FailureCode::kNegativeFileWrite, image.LastFailure().text);
  return 1;
}

int32_t CNegative::CheckFileLayout(const char* fileName, uint32_t& width, uint32_t& height,
                                   uint32_t& bits) {
  using KS_Tiff::TiffEntry;
  TiffEntry e;
  image.GetTag(KS_Tiff::kTagImageWidth, e);
  width = e.value;
  image.GetTag(KS_Tiff::kTagImageLength, e);
  height = e.value;
  image.GetTag(KS_Tiff::kTagSamplesPerPixel, e);
  const uint32_t samples = e.value;
  image.GetTag(KS_Tiff::kTagBitsPerSample, e);
  bits = e.value;
  const std::string name = std::string("'") + fileName + "'";
  if (samples != 3 || (bits != 8 && bits != 16))
    return Refuse(FailureCode::kNegativeFileLayout, name + " has " + std::to_string(samples) +
                                                        " samples of " + std::to_string(bits) +
                                                        " bits, the conversion takes 3 of 8 or 16");
  const uint64_t rowSamples = 3u * static_cast<uint64_t>(width);
  const uint64_t rowBytes = rowSamples * (bits / 8);
  if (width > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) ||
      height > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) ||
      rowSamples > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
    return Refuse(FailureCode::kNegativeFileLayout, name + " has rows beyond 2^31 samples");
  if (image.Pixels() == nullptr || image.PixelBytes() < rowBytes * height)
    return Refuse(FailureCode::kNegativeFileLayout, name + " holds fewer pixels than its size");
  // No 16-bit curves before a 16-bit analysis, and no curves at all before any.
  if (bits == 16 ? !HasCurves16() : !HasCurves8())
    return Refuse(FailureCode::kNegativeNoCurves,
                  std::string("no ") + (bits == 16 ? "16" : "8") +
                      "-bit curves: no analysis of that depth was made");
  return 1;
}

int32_t CNegative::ConvertRows8(uint32_t width, uint32_t height) {
  const uint64_t rowSamples = 3u * static_cast<uint64_t>(width);
  const int32_t count = static_cast<int32_t>(rowSamples);
  std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[rowSamples + 1]);
  if (!row) return Refuse(FailureCode::kNegativeOutOfMemory, "no memory for a row");
  for (uint32_t r = 0; r < height; ++r) {
    image.GetRow8(row.get(), static_cast<int32_t>(r), count);
    for (uint64_t i = 0; i < rowSamples; i += 3) {
      row[i] = curve8[0][row[i]];
      row[i + 1] = curve8[1][row[i + 1]];
      row[i + 2] = curve8[2][row[i + 2]];
    }
    image.PutRow8(row.get(), static_cast<int32_t>(r), count);
  }
  return 1;
}

int32_t CNegative::ConvertRows16(uint32_t width, uint32_t height) {
  const uint64_t rowSamples = 3u * static_cast<uint64_t>(width);
  const int32_t count = static_cast<int32_t>(rowSamples);
  std::unique_ptr<uint16_t[]> row(new (std::nothrow) uint16_t[rowSamples + 1]);
  if (!row) return Refuse(FailureCode::kNegativeOutOfMemory, "no memory for a row");
  for (uint32_t r = 0; r < height; ++r) {
    image.GetRow16(row.get(), static_cast<int32_t>(r), count);
    for (uint64_t i = 0; i < rowSamples; i += 3) {
      row[i] = curve16[0][row[i]];
      row[i + 1] = curve16[1][row[i + 1]];
      row[i + 2] = curve16[2][row[i + 2]];
    }
    image.PutRow16(row.get(), static_cast<int32_t>(r), count);
  }
  return 1;
}

int32_t CNegative::Refuse(scancolor::FailureCode code, std::string text) {
  scancolor::Refuse(failure_, code, std::move(text));
  return -1;
}
