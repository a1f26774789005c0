#include <mutex>

#include "frontend/Commands.h"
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

Status ConvertFile(const Request& request, const std::string& src, const std::string& dst,
                   const Messages& messages) {
  Converter converter(request);
  return converter.ConvertFile(src, dst, messages);
}

}  // namespace scancolor::frontend
