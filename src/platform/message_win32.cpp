#include <windows.h>

#include "platform/platform.h"

namespace scancolor::platform {

// The real modal box: it returns only when the user has pressed OK, which is
// what Load_3DLut_Tetra waits for. No owner window, as the driver's own
// windows are unknown here.
void DefaultMessage(const char* text, const char* caption) {
  MessageBoxA(nullptr, text, caption, MB_OK);
}

}  // namespace scancolor::platform
