#include "api/globals.h"
#include "platform/platform.h"
#include "scancolor/scancolor.h"

namespace {

// The profile path taken when no .dat table could be read: 1 when the name
// could be used as a source profile (and the mode set to TETRA_ICC), else 0.
// No engine to hand the name to yet, so nothing can be used.
int IccFallback(const char* name) {
  (void)name;
  return 0;
}

}  // namespace

extern "C" SCANCOLOR_API int Load_3DLut_Tetra(const char* name, int channelOrder, int gamma) {
  g_TetraLut.fileName = name;
  g_TetraLut.channelOrder = channelOrder;
  g_TetraLut.gamma = static_cast<uint16_t>(static_cast<uint32_t>(gamma) & 0xffffu);
  g_TetraMode = TETRA_NONE;
  // The whole value is compared: 65536 + 100 is stored as 100 but says nothing.
  if (gamma == 100) scancolor::platform::ShowMessage("Gamma is 100", "TetraHedral");
  if (g_TetraLut.LoadTable() == 1) {
    g_TetraMode = TETRA_TABLE;
    return 1;
  }
  return IccFallback(name);
}

extern "C" SCANCOLOR_API int ColorMatch_Tetra(unsigned char* pixels, uint32_t byteCount) {
  switch (g_TetraMode) {
    case TETRA_TABLE:
      return g_TetraLut.Match(pixels, byteCount);
    case TETRA_ICC:
      // Converted through the ICC engine once it exists.
      return -1;
    default:
      return -1;
  }
}
