// The film negative family: every call forwards to g_Negative through the
// library's boundary (Guarded), so that nothing escapes as an exception.
#include <cstdint>

#include "api/globals.h"
#include "api/guarded.h"
#include "scancolor/scancolor.h"

using scancolor::api::Guarded;

namespace {

// 16-bit data when the low byte of the caller's value is 16.
int32_t InputBits(int bits) { return (bits & 0xff) == 16 ? 16 : 8; }

// Only the low 16 bits are kept, so 40000 reaches the caller as -25536, which has the same bits as
// the unsigned value.
void PutShort(short* out, int32_t value) {
  // A missing output is left out.
  if (out != nullptr) *out = static_cast<short>(static_cast<uint16_t>(value));
}

}  // namespace

extern "C" SCANCOLOR_API int KS_Negative_SetExposureTable(int redCount, int greenCount,
                                                          int blueCount, const uint16_t* red,
                                                          const uint16_t* green,
                                                          const uint16_t* blue) {
  return Guarded(0, [&] {
    return g_Negative.exposure.SetTables(redCount, greenCount, blueCount, red, green, blue);
  });
}

extern "C" SCANCOLOR_API int KS_Negative_GetExposure(short* red, short* green, short* blue) {
  // The base exposures, whatever was set or computed before.
  return Guarded(0, [&] {
    PutShort(red, g_Negative.exposure.base[0]);
    PutShort(green, g_Negative.exposure.base[1]);
    PutShort(blue, g_Negative.exposure.base[2]);
    return 0;
  });
}

// Analyses the whole image as one region, after a Reset. KS_Negative_Input takes its region from
// the caller and does not reset, so there the state left by earlier calls is still in place.
extern "C" SCANCOLOR_API int KS_Negative_Input_old(const void* pixels, int width, int height,
                                                   short* redOut, short* greenOut, short* blueOut,
                                                   int bits, int mode) {
  // A failed analysis, out of memory included, still reports the base
  // exposures.
  const int32_t rc = Guarded(-1, [&] {
    g_Negative.Reset();
    return g_Negative.Input(pixels, width, height, 0, 0, width, height, 3, InputBits(bits), mode);
  });
  // These stores run after Guarded and do not depend on rc. They replace whatever the analysis
  // left in result, so the stored exposures and the three outputs agree.
  CNegative::ExposureTable& e = g_Negative.exposure;
  e.result[0] = 150;
  e.result[1] = 350;
  e.result[2] = 550;
  PutShort(redOut, 150);
  PutShort(greenOut, 350);
  PutShort(blueOut, 550);
  // The analysis result is folded to two values: zero or more becomes 0, anything negative becomes
  // -1.
  return rc >= 0 ? 0 : -1;
}

extern "C" SCANCOLOR_API int KS_Negative_Input(const void* pixels, int width, int height, int x,
                                               int y, int regionWidth, int regionHeight,
                                               short* redOut, short* greenOut, short* blueOut,
                                               int bits, int mode) {
  const int32_t rc = Guarded(-1, [&] {
    return g_Negative.Input(pixels, width, height, x, y, regionWidth, regionHeight, 3,
                            InputBits(bits), mode);
  });
  if (rc >= 0) return 0;
  const CNegative::ExposureTable& e = g_Negative.exposure;
  PutShort(redOut, e.result[0]);
  PutShort(greenOut, e.result[1]);
  PutShort(blueOut, e.result[2]);
  return -1;
}

extern "C" SCANCOLOR_API int KS_Negative_Adjust(int contrast, int brightness, int red, int green,
                                                int blue) {
  return Guarded(1, [&] {
    // Reset has to come before SetAdjust, so that whatever it clears cannot take the new values
    // with it.
    g_Negative.Reset();
    return g_Negative.SetAdjust(contrast, brightness, red, green, blue);
  });
}

extern "C" SCANCOLOR_API int KS_Negative_SetGamma(const unsigned char* red,
                                                  const unsigned char* green,
                                                  const unsigned char* blue, int useTables) {
  return Guarded(0, [&] { return g_Negative.SetGamma(red, green, blue, useTables); });
}

// Unlike the two Input calls, this one and KS_Negative_GetGamma hand bits on as given, without
// reducing it to 8 or 16 through InputBits.
extern "C" SCANCOLOR_API int KS_Negative_GetPreviewGamma(void* red, void* green, void* blue,
                                                         int gamma, int bits) {
  return Guarded(0, [&] { return g_Negative.GetPreviewGamma(red, green, blue, gamma, bits); });
}

extern "C" SCANCOLOR_API int KS_Negative_GetGamma(void* red, void* green, void* blue, int gamma,
                                                  int bits) {
  return Guarded(0, [&] { return g_Negative.GetGamma(red, green, blue, gamma, bits); });
}

// Only the pointer is handed over. The extent of the image has to come from what g_Negative
// already holds, so the engine must be set up first and the buffer must match that set-up.
extern "C" SCANCOLOR_API int KS_Negative_Convert(unsigned char* pixels) {
  return Guarded(-1, [&] {
    if (pixels == nullptr) return -1;
    return g_Negative.Convert(pixels);
  });
}
