#include "platform/platform.h"
#include "scancolor/scancolor.h"

extern "C" SCANCOLOR_API void KS_SetMessageHandler(KS_MessageHandler handler) {
  scancolor::platform::SetMessageHandler(handler);
}
