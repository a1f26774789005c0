/*
 * Routes each message to the one installed handler, or to DefaultMessage while that pointer is
 * null.
 */
#include "platform/platform.h"

namespace scancolor::platform {

namespace {
KS_MessageHandler g_handler = nullptr;
}

void SetMessageHandler(KS_MessageHandler handler) { g_handler = handler; }

void ShowMessage(const char* text, const char* caption) {
  if (g_handler != nullptr) {
    g_handler(text, caption);
    // Without this return, DefaultMessage would show the message again.
    return;
  }
  DefaultMessage(text, caption);
}

}  // namespace scancolor::platform
