// Conversions of pixels held in memory, for a front end that holds images
// as arrays (the Python module): set up from a request by the same rules
// and the same per-run set-up as the file conversions, so that an array and
// a file of the same pixels come out the same.
#pragma once

#include <cstdint>
#include <memory>

#include "frontend/Frontend.h"

namespace scancolor::frontend {

// tetra: the request's .dat table or, when none can be read, the profile
// the library falls back on (as `scancolor tetra --table` takes it).
class TetraPixels {
 public:
  // The table read and checked; a refusal leaves `out` empty.
  static Status Make(const Request& request, std::unique_ptr<TetraPixels>& out);
  virtual ~TetraPixels() = default;
  // `pixels` packed 8-bit RGB pixels in place. Several threads may call it
  // at once (each call sets up its own engine).
  virtual Status Apply(uint8_t* rgb, uint64_t pixels) const = 0;
};

}  // namespace scancolor::frontend
