/*
 * Fills a RunSettings from the command line: the parser writes the thread count straight into it,
 * and ParseCompress handles the compression name.
 */
#include "run_options.h"

#include "frontend/BandPipeline.h"

namespace scancolor_tool {

namespace {

bool ParseCompress(const std::string& text, void* out, std::string& reason) {
  auto* settings = static_cast<RunSettings*>(out);
  scancolor::frontend::Compression compression;
  // The setting changes only after a successful parse, so a bad name leaves it as it was.
  if (!scancolor::frontend::ParseCompression(text, compression, reason)) return false;
  settings->compression = compression;
  return true;
}

}  // namespace

const char kRunOptionsHelp[] =
    "  --threads N   threads converting side by side (default: the machine's cores);\n"
    "                the result is the same for any N\n"
    "  --compress C  none, lzw or zip (default: the input's own lossless compression,\n"
    "                LZW for JPEG input)\n";

void AddRunOptions(Options& opt, RunSettings& settings) {
  // Set before parsing, so it stands when the option is absent.
  settings.threads = DefaultThreads();
  opt.Int("threads", &settings.threads, 1, 256);
  opt.Custom("compress", ParseCompress, &settings);
}

}  // namespace scancolor_tool
