// The options every converting command shares: --threads N and
// --compress none|lzw|zip.
#pragma once

#include "cli_util.h"
#include "tiff_io.h"

namespace scancolor_tool {

struct RunSettings {
  int threads = 1;  // set to the machine's cores by AddRunOptions
  bool compressGiven = false;
  TiffCompression compress = TiffCompression::None;

  // The given compression, or the input's own when it is lossless (LZW for
  // JPEG and for lossless forms the program does not write).
  TiffCompression CompressionFor(const Image& input) const;
};

void AddRunOptions(Options& opt, RunSettings& settings);

// The help lines of the two options.
extern const char kRunOptionsHelp[];

}  // namespace scancolor_tool
