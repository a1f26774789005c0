// profile: any ICC profile in the engine's own form ('mft2' tables, a Lab
// connection space), written all or nothing.
#include <memory>
#include <string>
#include <vector>

#include "frontend/Commands.h"
#include "frontend/Profiles.h"
#include "frontend/TiffIo.h"

namespace scancolor::frontend {
namespace {

// Converts one file per Convert call, and its only state is the grid, so no call depends on an
// earlier one.
class ProfileRun : public CommandRun {
 public:
  explicit ProfileRun(const Request& request) : grid_(request.profile().grid) {}

  // Nothing to set up ahead: each profile is read and prepared inside Convert.
  Status Prepare(const Messages&) override { return Status::Ok(); }

  Status Convert(const std::string& src, const std::string& dst, const RunSettings& run,
                 const Messages& messages) override {
    std::vector<uint8_t> bytes, prepared;
    if (Status s = ReadSmallFile(src, bytes, uint64_t(1) << 28); !s.ok()) return s;
    std::string summary;
    // PrepareForEngine gives a bare reason without a file name, so the source path is put in front
    // here.
    if (Status s = PrepareForEngine(bytes, grid_, prepared, summary); !s.ok())
      return Status::Failure(src + ": " + s.reason);
    std::string error;
    // Reached only once preparation has succeeded, so a refused profile leaves dst untouched.
    if (!WriteFileAtomic(dst, prepared.data(), prepared.size(), error, run.force))
      return Status::Failure(error);
    // The report callback may be unset.
    if (messages.report) messages.report(src + ": " + summary + "\n");
    return Status::Ok();
  }

 private:
  int grid_;
};

}  // namespace

std::unique_ptr<CommandRun> MakeProfileRun(const Request& request) {
  return std::make_unique<ProfileRun>(request);
}

}  // namespace scancolor::frontend
