// The frame of the streamed commands: every page of the input checked,
// shaped into its result and converted band by band into one output file,
// all or nothing.
#pragma once

#include <functional>
#include <string>

#include "frontend/BandPipeline.h"
#include "frontend/Settings.h"
#include "frontend/TiffIo.h"

namespace scancolor::frontend {

struct PageJob {
  // Refuses a page the command cannot convert (one line in `error`).
  std::function<bool(const Image& page, uint16_t index, std::string& error)> check;
  // The result's form from the page's (metadata included; no pixels).
  std::function<void(const Image& page, Image& result)> shape;
  // Rows before each band the work looks back at.
  uint32_t lookBack = 0;
  // Converts band.in (the page's rows) into band.out (the result's).
  std::function<bool(int worker, const Image& page, Band& band, std::string& error)> work;
};

// False with the reason; a failing page of several is named in it.
bool ConvertPages(const std::string& in, const std::string& out, const RunSettings& run,
                  const PageJob& job, std::string& error);

}  // namespace scancolor::frontend
