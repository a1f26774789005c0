// Replays saved fuzz inputs without libFuzzer: every file named on the
// command line, or found in a folder named there, goes once through the
// target's LLVMFuzzerTestOneInput. A target that finds a fault traps, so a
// clean exit means every input ran clean.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

int Replay(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "replay: cannot read %s\n", file.string().c_str());
    return 1;
  }
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  std::printf("replay: %s (%zu bytes)\n", file.string().c_str(), bytes.size());
  std::fflush(stdout);
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int failed = 0;
  for (int k = 1; k < argc; ++k) {
    const std::filesystem::path arg = argv[k];
    if (!std::filesystem::is_directory(arg)) {
      failed += Replay(arg);
      continue;
    }
    for (const auto& e : std::filesystem::directory_iterator(arg))
      if (e.is_regular_file()) failed += Replay(e.path());
  }
  return failed == 0 ? 0 : 1;
}
