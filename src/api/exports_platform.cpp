/*
 * Hands the caller's message handler to the platform layer, swallowing any exception.
 */
#include "api/guarded.h"
#include "platform/platform.h"
#include "scancolor/scancolor.h"

extern "C" SCANCOLOR_API void KS_SetMessageHandler(KS_MessageHandler handler) {
  scancolor::api::Guarded([] {}, [&] { scancolor::platform::SetMessageHandler(handler); });
}
