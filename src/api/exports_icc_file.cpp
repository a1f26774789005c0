// The ICC exports that reach files and caller curves: KS_Icc_ConvertFile and
// KS_Icc_Adjust.
#include <cmath>

#include "api/globals.h"
#include "api/guarded.h"
#include "scancolor/scancolor.h"

using scancolor::api::Guarded;

extern "C" SCANCOLOR_API int KS_Icc_ConvertFile(const char* inTiff, const char* outTiff) {
  // Decision: a conversion that wrote no file (out of memory included) is
  // reported as ICC_NONE; the engine's status and transform stay as they
  // were, so the next call can still convert.
  return Guarded(ICC_NONE, [&] {
    if (g_IccEngine.status == ICC_NONE) return ICC_NONE;
    if (g_IccEngine.ConvertFile(inTiff, outTiff) != 1) return ICC_NONE;
    return g_IccEngine.status;
  });
}

extern "C" SCANCOLOR_API int KS_Icc_Adjust(double lightness, double chroma, double hue,
                                           const unsigned char* curve0, const unsigned char* curve1,
                                           const unsigned char* curve2, int curveLength) {
  // Out of memory while the stages are rebuilt leaves them half made: the
  // chain is refused until the next set-up.
  auto refused = [] { return g_IccEngine.status = ICC_NONE; };
  return Guarded(refused, [&] {
    const int32_t s = g_IccEngine.status;
    if (s >= ICC_KIND_MRGB8_GAMMA && s <= ICC_KIND_MRGB16_CURVES) {
      // Decision: curves and shifts are checked only where they would be
      // used. A null curve, a length outside 2..4096 or a shift that is not
      // a finite number is refused like a kind the curves cannot serve:
      // status 14, stages as they are (the next set-up rebuilds them).
      const bool curvesOk = curve0 != nullptr && curve1 != nullptr && curve2 != nullptr &&
                            curveLength >= 2 && curveLength <= 4096;
      const bool shiftsOk = std::isfinite(lightness) && std::isfinite(chroma) && std::isfinite(hue);
      if (!curvesOk || !shiftsOk) return g_IccEngine.status = ICC_NONE;
    }
    // ResetColorStage touches only a status 8 to 13 chain with a colour
    // stage; its result is not needed.
    g_IccEngine.ResetColorStage(lightness, chroma, hue);
    g_IccEngine.ReplaceOutputStage(curve0, curve1, curve2, curveLength);
    return g_IccEngine.status;
  });
}
