/*
 * Formats text in two passes: measure, then write.
 */
#include "frontend/Text.h"

#include <cstdarg>
#include <cstdio>

namespace scancolor::frontend {

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Measuring uses up args, so writing needs this copy.
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  // One extra byte holds the terminating null; failed measuring gives empty text.
  std::string text(size_t(n > 0 ? n : 0) + 1, '\0');
  std::vsnprintf(&text[0], text.size(), format, again);
  va_end(again);
  text.resize(text.size() - 1);
  return text;
}

}  // namespace scancolor::frontend
