// The film negative converter: measures a scanned colour negative (film base,
// dark end, film class, mid-tone densities), fits one spline tone curve per
// channel and turns the curves into output tables or converts pixels with
// them. The library holds one instance, g_Negative, driven by the
// KS_Negative_* exports.
#pragma once

#include <cstdint>
#include <string>

#include "support/CTiff.h"
#include "support/Failure.h"

// Film classes, decided from the red channel's density range and ends.
enum FilmClass : int32_t {
  FilmNone = 0,  // not classified
  FilmNormal = 1,
  FilmThin = 0x1001,
  FilmVeryThin = 0x1002,
  FilmDense = 0x2001,
  FilmVeryDense = 0x2002,
};

// "normal", "thin", "very thin", "dense", "very dense" or "not classified",
// for reports.
inline const char* FilmClassName(int32_t filmClass) {
  switch (filmClass) {
    case FilmNormal:
      return "normal";
    case FilmThin:
      return "thin";
    case FilmVeryThin:
      return "very thin";
    case FilmDense:
      return "dense";
    case FilmVeryDense:
      return "very dense";
    default:
      return "not classified";
  }
}

class CNegative {
 public:
  static constexpr int kRed = 0, kGreen = 1, kBlue = 2;
  static constexpr int kAdjContrast = 0, kAdjBrightness = 1, kAdjRed = 2, kAdjGreen = 3,
                       kAdjBlue = 4;

  struct NegativeStats {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 3;
    int32_t bits = 8;
    int32_t x = 0, y = 0;
    int32_t regionWidth = 0, regionHeight = 0;
    // Levels of the negative in 8-bit units: the bright end is the film base.
    double brightLevel[3] = {0.0, 0.0, 0.0};
    double darkLevel[3] = {255.0, 255.0, 255.0};
    double meanDensity[3] = {0.0, 0.0, 0.0};
    double selectedMeanDensity[3] = {0.0, 0.0, 0.0};
    int32_t status = 0;  // 1 analysed, -1 failed, 0 after a reset
    // 0-2: region histograms; 3-5: the selected mid-tone pixels.
    int32_t histogram[6][256] = {};
    int32_t selectedCount = 0;
    int32_t filmClass = FilmNone;

    // Clears the analysis results; geometry stays.
    void Reset(bool keepFilmClass);
  };

  struct ExposureTable {
    int32_t count[3] = {256, 256, 256};
    uint16_t table[3][256];
    int32_t result[3] = {0, 0, 0};
    int32_t base[3] = {150, 350, 550};

    ExposureTable();
    int32_t SetTables(int32_t redCount, int32_t greenCount, int32_t blueCount,
                      const uint16_t* redTable, const uint16_t* greenTable,
                      const uint16_t* blueTable);
    int32_t Compute(double redScale, double greenScale, double blueScale);
  };

  CNegative();
  virtual ~CNegative();
  CNegative(const CNegative&) = delete;
  CNegative& operator=(const CNegative&) = delete;

  // ---- Object, adjustments and exposure ----
  void Reset();
  virtual int32_t AllocCurves(int32_t size);
  int32_t SetAdjust(int32_t contrast, int32_t brightness, int32_t red, int32_t green, int32_t blue);
  virtual int32_t ComputeExposureScales();

  // ---- Analysis ----
  // Input, Analyse and ConvertFile may throw std::bad_alloc (the reason's
  // text, the file name); the converter is then as a refusal leaves it. The
  // tables, curves and pixel conversions never throw.
  int32_t Input(const void* buffer, int32_t width, int32_t height, int32_t x, int32_t y,
                int32_t regionWidth, int32_t regionHeight, int32_t channels, int32_t bits,
                int32_t mode);
  int32_t Analyse();
  virtual int32_t Classify();

  // ---- Tone curves ----
  virtual int32_t BuildCurves(int32_t gamma);

  // ---- Output tables and conversion ----
  int32_t SetGamma(const uint8_t* red, const uint8_t* green, const uint8_t* blue,
                   int32_t useTables);
  int32_t GetPreviewGamma(void* red, void* green, void* blue, int32_t gamma, int32_t bits);
  int32_t GetGamma(void* red, void* green, void* blue, int32_t gamma, int32_t bits);
  virtual int32_t Convert(uint8_t* buffer);
  // Only the file name is used; the other five arguments are carried for
  // callers that pass them.
  virtual int32_t ConvertFile(const char* fileName, int32_t a2 = 0, int32_t a3 = 0, int32_t a4 = 0,
                              int32_t a5 = 0, int32_t a6 = 0);

  // Why the last Input, Analyse or ConvertFile refused; empty after a
  // success.
  const scancolor::Failure& LastFailure() const { return failure_; }

  // What the last analysis found, for reports: front ends read this rather
  // than the fields of `stats`.
  struct AnalysisSummary {
    bool analysed = false;  // the last Input analysed the frame
    int32_t filmClass = FilmNone;
    double filmBase[3] = {0.0, 0.0, 0.0};       // bright end, 8-bit level
    double darkEnd[3] = {255.0, 255.0, 255.0};  // 8-bit level
    double meanDensity[3] = {0.0, 0.0, 0.0};
    double midTones[3] = {0.0, 0.0, 0.0};  // mean density of the selected pixels
    int32_t midToneCount = 0;
  };
  AnalysisSummary Summary() const {
    AnalysisSummary s;
    s.analysed = stats.status == 1;
    s.filmClass = stats.filmClass;
    for (int c = 0; c < 3; ++c) {
      s.filmBase[c] = stats.brightLevel[c];
      s.darkEnd[c] = stats.darkLevel[c];
      s.meanDensity[c] = stats.meanDensity[c];
      s.midTones[c] = stats.selectedMeanDensity[c];
    }
    s.midToneCount = stats.selectedCount;
    return s;
  }

  bool HasCurves8() const { return curve8[0] != nullptr; }
  bool HasCurves16() const { return curve16[0] != nullptr; }

  KS_Tiff::CTiff image;
  NegativeStats stats;
  uint8_t userGammaFlag = 0;
  uint8_t measureFlag = 0;
  int32_t curveSize = 256;
  int32_t adjust[5] = {0, 0, 0, 0, 0};
  double densityTable[256];
  ExposureTable exposure;
  double exposureScale[3] = {1.0, 1.0, 1.0};
  // Absent (null) until AllocCurves; curve8 points into storage of its own,
  // curve16 is allocated.
  uint8_t* curve8[3] = {nullptr, nullptr, nullptr};
  uint16_t* curve16[3] = {nullptr, nullptr, nullptr};
  uint8_t gammaTable[3][256];

 private:
  // Analyse, taking the inner region's histograms as counted (when not null)
  // while the frame was copied in.
  int32_t AnalyseCounted(const uint32_t (*counted)[256]);
  // The mid-tone window of channel c turned into a per-level selection test.
  void BuildSelection(bool sel[3][256]) const;
  void ReleaseCurves();
  int32_t OutputExponent(int32_t gamma, double* p) const;
  // ConvertFile's steps, after the read: 1, or -1 with the reason recorded.
  int32_t CheckFileLayout(const char* fileName, uint32_t& width, uint32_t& height, uint32_t& bits);
  int32_t ConvertRows8(uint32_t width, uint32_t height);
  int32_t ConvertRows16(uint32_t width, uint32_t height);
  // Records the refusal; -1.
  int32_t Refuse(scancolor::FailureCode code, std::string text);

  // Fixed-size tables live inside the object, so that nothing but the 16-bit
  // curves and the frame copy can fail to allocate.
  uint8_t curve8Storage_[3][256];

  scancolor::Failure failure_;
};
