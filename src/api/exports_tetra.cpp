#include "api/globals.h"
#include "api/guarded.h"
#include "platform/platform.h"
#include "scancolor/scancolor.h"

using scancolor::api::Guarded;

namespace {

// The profile path taken when no .dat table could be read: 1 when the name
// could be used as a source profile (and the mode set to TETRA_ICC), else 0.
int IccFallback(const char* name) {
  const int32_t status = Guarded(ICC_NONE, [&] {
    return g_IccEngine.SetProfile(name, "NULL", 0, ICC_SRC_DEVICE8, ICC_KIND_MRGB8_GAMMA, 0.0, 0.0,
                                  0.0);
  });
  if (status == ICC_NONE) return 0;
  g_TetraMode = TETRA_ICC;
  return 1;
}

}  // namespace

extern "C" SCANCOLOR_API int Load_3DLut_Tetra(const char* name, int channelOrder, int gamma) {
  return Guarded(0, [&] {
    g_TetraLut.fileName = name;
    g_TetraLut.channelOrder = channelOrder;
    g_TetraLut.gamma = static_cast<uint16_t>(static_cast<uint32_t>(gamma) & 0xffffu);
    g_TetraMode = TETRA_NONE;
    // The whole value is compared: 65536 + 100 is stored as 100 but says nothing.
    if (gamma == 100) scancolor::platform::ShowMessage("Gamma is 100", "TetraHedral");
    // A table that could not be read, out of memory included, leads on to the
    // profile path.
    if (Guarded(0, [] { return g_TetraLut.LoadTable(); }) == 1) {
      g_TetraMode = TETRA_TABLE;
      return 1;
    }
    return IccFallback(name);
  });
}

extern "C" SCANCOLOR_API int ColorMatch_Tetra(unsigned char* pixels, uint32_t byteCount) {
  return Guarded(-1, [&] {
    switch (g_TetraMode) {
      case TETRA_TABLE:
        return g_TetraLut.Match(pixels, byteCount);
      case TETRA_ICC: {
        // The engine lost its transform since (a failed KS_Icc_SetProfile).
        if (g_IccEngine.status == ICC_NONE) return static_cast<int>(byteCount);
        // Decision: the pixels are 3 bytes each, converted in place; a pixel
        // format set since that reads or writes anything else would run past
        // the caller's buffer, so it is refused and nothing is touched.
        if (g_IccEngine.pixelFormat != ICC_PIX_8_TO_8_3) return -1;
        const int32_t pixels3 = static_cast<int32_t>(byteCount / 3);
        g_IccEngine.Initial(pixels3);
        return g_IccEngine.Convert2(pixels, pixels, pixels3);
      }
      default:
        return -1;
    }
  });
}
