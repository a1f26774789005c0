/*
 * Exposes the shared ICC engine as C functions. A caller sets a transform up, may change its
 * intent, sizes the working buffer and then converts; all of this acts on the one g_IccEngine, so
 * a new set-up replaces the transform for every user of the library. Guarded turns an exception
 * into the failure code given beside it.
 */
#include "api/globals.h"
#include "api/guarded.h"
#include "scancolor/scancolor.h"

using scancolor::api::Guarded;

// The status gate: while no transform is set up (status ICC_NONE) the
// conversions call nothing and answer -1.

extern "C" SCANCOLOR_API int KS_Icc_SetProfile(const char* srcProfile, const char* dstProfile,
                                               int intent, int srcMode, int kind) {
  // The engine leaves itself refused (status ICC_NONE) when its set-up throws.
  return Guarded(ICC_NONE, [&] {
    return g_IccEngine.SetProfile(srcProfile, dstProfile, intent, srcMode, kind, 0.0, 0.0, 0.0);
  });
}

extern "C" SCANCOLOR_API int KS_Icc_SetIntent(int intent, int srcMode, int kind) {
  return Guarded(ICC_NONE,
                 [&] { return g_IccEngine.SetIntent(intent, srcMode, kind, 0.0, 0.0, 0.0); });
}

extern "C" SCANCOLOR_API int KS_Icc_Initial(int pixelCount) {
  return Guarded(-1, [&] {
    if (g_IccEngine.status == ICC_NONE) return -1;
    return g_IccEngine.Initial(pixelCount);
  });
}

extern "C" SCANCOLOR_API int KS_Icc_Convert2(void* src, void* dst, int pixelCount) {
  return Guarded(-1, [&] {
    if (g_IccEngine.status == ICC_NONE) return -1;
    return g_IccEngine.Convert2(src, dst, pixelCount);
  });
}

// The caller supplies both buffers here, so neither KS_Icc_Initial nor the engine's own working
// buffer is needed.
extern "C" SCANCOLOR_API int KS_Icc_Convert(void* buf8, void* buf16, int pixelCount) {
  return Guarded(-1, [&] {
    if (g_IccEngine.status == ICC_NONE) return -1;
    return g_IccEngine.Convert(buf8, buf16, pixelCount);
  });
}

extern "C" SCANCOLOR_API int KS_Icc_DeleteWorkingBuf(void) {
  return Guarded(1, [] { return g_IccEngine.DeleteWorkingBuf(); });
}
