/*
 * Parses the thread and compression options into a RunSettings and picks the compression for each
 * output. An explicit choice wins; otherwise the input's own scheme decides.
 */
#include "run_options.h"

#include "band_pipeline.h"

namespace scancolor_tool {

namespace {

bool ParseCompress(const std::string& text, void* out, std::string& reason) {
  auto* settings = static_cast<RunSettings*>(out);
  if (text == "none") {
    settings->compress = TiffCompression::None;
  } else if (text == "lzw") {
    settings->compress = TiffCompression::Lzw;
  } else if (text == "zip") {
    settings->compress = TiffCompression::Deflate;
  } else {
    reason = "expects none, lzw or zip, not '" + text + "'";
    return false;
  }
  // Set only after a valid word, so that an explicit "none" can be told from the default None.
  settings->compressGiven = true;
  return true;
}

}  // namespace

const char kRunOptionsHelp[] =
    "  --threads N   threads converting side by side (default: the machine's cores);\n"
    "                the result is the same for any N\n"
    "  --compress C  none, lzw or zip (default: the input's own lossless compression,\n"
    "                LZW for JPEG input)\n";

TiffCompression RunSettings::CompressionFor(const Image& input) const {
  if (compressGiven) return compress;
  // The cases are TIFF compression tag values: an input with 8 is written as Deflate, one with 7
  // (JPEG) falls to LZW.
  switch (input.sourceCompression) {
    case 1:  // none
      return TiffCompression::None;
    case 8:      // Adobe Deflate
    case 32946:  // Deflate
      return TiffCompression::Deflate;
    default:  // LZW itself, JPEG, PackBits, CCITT and the rest
      return TiffCompression::Lzw;
  }
}

void AddRunOptions(Options& opt, RunSettings& settings) {
  // Set before the option is registered, so the default stands when --threads is absent. Both
  // options keep writing through pointers to settings, which must outlive the parsing.
  settings.threads = DefaultThreads();
  opt.Int("threads", &settings.threads, 1, 256);
  opt.Custom("compress", ParseCompress, &settings);
}

}  // namespace scancolor_tool
