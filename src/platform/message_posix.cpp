#include <cstdio>

#include "platform/platform.h"

namespace scancolor::platform {

// No window system can be assumed here: the message goes to standard error
// and the call returns at once, as if the user had pressed OK.
void DefaultMessage(const char* text, const char* caption) {
  std::fprintf(stderr, "%s: %s\n", caption, text);
}

}  // namespace scancolor::platform
