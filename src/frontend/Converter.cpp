#include <sys/stat.h>

#include <mutex>
#include <string>
#include <vector>

#include "frontend/Commands.h"
#include "frontend/IccKinds.h"
#include "frontend/OutputRules.h"
#include "frontend/TiffIo.h"
#include "icc/engine/CIccEngine.h"

namespace scancolor::frontend {

Status CommandRun::Roll(const std::vector<std::string>&, const std::string&, const Messages&) {
  return Status::Usage("only negative converts rolls");
}

Status ReadSmallFile(const std::string& path, std::vector<uint8_t>& bytes, uint64_t maxBytes) {
  std::string error;
  if (!ReadWholeFile(path, bytes, error, maxBytes)) return Status::Failure(error);
  return Status::Ok();
}

struct Converter::State {
  Request request;
  std::unique_ptr<CommandRun> run;
  std::once_flag prepared;
  Status prepareStatus;
};

Converter::Converter(const Request& request) : s_(std::make_unique<State>()) {
  s_->request = request;
  switch (request.command()) {
    case Command::Icc:
      s_->run = MakeIccRun(request);
      break;
    case Command::Tetra:
      s_->run = MakeTetraRun(request);
      break;
    case Command::Negative:
      s_->run = MakeNegativeRun(request);
      break;
    case Command::Sharpen:
      s_->run = MakeSharpenRun(request);
      break;
    case Command::Profile:
      s_->run = MakeProfileRun(request);
      break;
  }
}

Converter::~Converter() = default;

Status Converter::Prepare(const Messages& messages) {
  std::call_once(s_->prepared, [&] { s_->prepareStatus = s_->run->Prepare(messages); });
  return s_->prepareStatus;
}

Status Converter::ConvertFile(const std::string& src, const std::string& dst,
                              const Messages& messages, int threads) {
  if (Status s = Prepare(messages); !s.ok()) return s;
  RunSettings run = s_->request.run();
  if (threads > 0) run.threads = threads;
  std::string why;
  if (run.skipExisting && !IsStdStream(dst) && CompleteOutput(s_->request, src, dst, why)) {
    if (messages.skipped) messages.skipped();
    return Status::Ok();
  }
  return s_->run->Convert(src, dst, run, messages);
}

Status Converter::ConvertRoll(const std::vector<std::string>& frames, const std::string& outDir,
                              const Messages& messages) {
  if (Status s = Prepare(messages); !s.ok()) return s;
  return s_->run->Roll(frames, outDir, messages);
}

Status LibraryConvertFile(const std::string& source, const std::string& destination, int srcMode,
                          int kind, const std::string& in, const std::string& out) {
  CIccEngine engine;
  if (engine.SetProfile(source.c_str(), destination.c_str(), 0, srcMode, kind, 0.0, 0.0, 0.0) !=
      kind)
    return Status::Failure("the profiles were refused: " + engine.LastFailure().text);
  if (engine.ConvertFile(in.c_str(), out.c_str()) != 1)
    return Status::Failure("the library's file conversion could not write " + out);
  return Status::Ok();
}

namespace {

// The depth a run writes from an input page of `inputBits`.
int OutputBits(const Request& request, int inputBits) {
  switch (request.command()) {
    case Command::Icc: {
      std::string reason;
      const KindInfo* kind =
          request.icc().kind.empty() ? nullptr : KindByName(request.icc().kind, reason);
      return kind ? kind->bits : inputBits;
    }
    case Command::Negative:
      return request.negative().depth ? request.negative().depth : inputBits;
    case Command::Tetra:
    case Command::Sharpen:
      return 8;
    case Command::Profile:
      break;
  }
  return inputBits;
}

}  // namespace

bool CompleteOutput(const Request& request, const std::string& src, const std::string& dst,
                    std::string& why) {
  struct stat st;
  if (::stat(dst.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    why = dst + " does not exist";
    return false;
  }
  TiffReader in, out;
  if (!in.Open(src, why) || !out.Open(dst, why)) return false;
  if (out.Pages() != in.Pages()) {
    why = dst + " has " + std::to_string(out.Pages()) + " of " + std::to_string(in.Pages()) +
          " pages";
    return false;
  }
  std::vector<uint8_t> rows;
  for (uint16_t page = 0; page < in.Pages(); ++page) {
    if (!in.SelectPage(page, why) || !out.SelectPage(page, why)) return false;
    const Image& a = in.Form();
    const Image& b = out.Form();
    if (b.width != a.width || b.height != a.height) {
      why = dst + ": page " + std::to_string(page + 1) + " is not the input's size";
      return false;
    }
    if (b.bits != OutputBits(request, a.bits)) {
      why = dst + ": page " + std::to_string(page + 1) + " is not of this run's depth";
      return false;
    }
    // Every row decodes: a file cut short fails here.
    rows.resize(size_t(b.RowBytes()));
    for (uint32_t y = 0; y < b.height; ++y) {
      if (!out.ReadRows(rows.data(), 1, why)) return false;
    }
  }
  return true;
}

Status ConvertFile(const Request& request, const std::string& src, const std::string& dst,
                   const Messages& messages) {
  Converter converter(request);
  return converter.ConvertFile(src, dst, messages);
}

}  // namespace scancolor::frontend
