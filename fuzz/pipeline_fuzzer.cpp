// Arbitrary bytes as a scan through the program's own file pipeline: the
// first byte chooses the thread count and the compression, the rest is the
// TIFF file, which every command reads, converts and writes as the program
// does (its options parsed by the program's parser, the front-end layer's
// Converter, libtiff reading in bands, the all-or-nothing writer). The
// results go to a folder made for each input and removed after it. A
// conversion that succeeds must leave a TIFF that reads back; one that fails
// must leave nothing beside the input, temporaries included.
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "../tools/sample_profiles.h"
#include "frontend/Frontend.h"
#include "frontend/Options.h"
#include "frontend/TiffIo.h"
#include "fuzz_helpers.h"

namespace {

namespace fs = std::filesystem;
namespace fe = scancolor::frontend;

struct Run {
  fe::Command command;
  std::vector<std::string> options;
};

// The files the commands read, written once into the scratch folder: small
// sample profiles, a flat table, a sharpening kernel.
const std::vector<Run>& Runs() {
  static const std::vector<Run> runs = [] {
    const std::string scanner =
        fuzz::WriteScratch("scanner.icc", scancolor_samples::ScannerProfile(5, 16));
    const std::string display =
        fuzz::WriteScratch("display.icc", scancolor_samples::DisplayProfile(5, 16));
    const std::string table = fuzz::WriteScratch("table.dat", std::vector<uint8_t>(107911, 0x80));
    const std::string kernel = "[Sharp]\nS=9\nS11=-1\nS12=-1\nS13=-1\nS21=-1\nS22=17\n";
    const std::string ini =
        fuzz::WriteScratch("kernel.ini", std::vector<uint8_t>(kernel.begin(), kernel.end()));
    if (scanner.empty() || display.empty() || table.empty() || ini.empty()) __builtin_trap();
    return std::vector<Run>{
        {fe::Command::Icc, {"--src", scanner, "--dst", display}},
        {fe::Command::Tetra, {"--table", table}},
        {fe::Command::Sharpen, {"--settings", ini}},
        {fe::Command::Negative, {"--method", "library"}},
        {fe::Command::Negative, {"--method", "density"}},
    };
  }();
  return runs;
}

// Names in `dir` other than `keep`.
bool OnlyHolds(const std::string& dir, const std::string& keep) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.path().filename().string() != keep) return false;
  }
  return !ec;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<Run>& runs = Runs();
  fuzz::Input in(data, size);
  const uint8_t choice = in.U8();
  const std::vector<uint8_t> tiff = in.Rest();
  static const char* const kCompress[] = {nullptr, "none", "lzw", "zip"};
  const std::string threads = std::to_string(1 + (choice & 3) % 3);
  const char* compress = kCompress[(choice >> 2) & 3];

  const std::string dir = fuzz::ScratchDir() + "/run";
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  const std::string src = fuzz::WriteScratch("run/in.tif", tiff);
  const std::string dst = dir + "/out.tif";
  if (src.empty()) __builtin_trap();
  for (const Run& r : runs) {
    std::vector<std::string> args = r.options;
    args.insert(args.end(), {"--threads", threads});
    if (compress) args.insert(args.end(), {"--compress", compress});
    args.insert(args.end(), {src, dst});
    fe::CommandLine line;
    if (!fe::ParseCommandLine(r.command, args, line).ok()) __builtin_trap();
    fe::Converter converter(line.request);
    const fe::Status status = converter.ConvertFile(src, dst, fe::Messages());
    if (status.ok()) {
      fe::Image image;
      std::string error;
      if (!fe::ReadTiff(dst, image, error)) __builtin_trap();
      fs::remove(dst, ec);
    } else if (status.reason.empty() || !OnlyHolds(dir, "in.tif")) {
      __builtin_trap();
    }
  }
  fs::remove_all(dir, ec);
  return 0;
}
