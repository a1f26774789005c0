// printf-style formatting into a string, for the layer's messages and
// reports (no length limit).
#pragma once

#include <string>

namespace scancolor::frontend {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace scancolor::frontend
