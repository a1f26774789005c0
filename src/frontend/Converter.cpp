#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "frontend/BandPipeline.h"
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
  // The one file rule for every caller, not only for the program (which
  // checks a whole batch first): a Python caller naming its input, or a
  // link to it, as the output is refused here before anything is written.
  {
    std::vector<std::string> inputs{src}, outputs{dst};
    OtherFiles(s_->request, inputs, outputs);
    if (Status s = CheckFiles(inputs, outputs, run); !s.ok()) return s;
  }
  std::string why;
  if (run.skipExisting && !IsStdStream(dst) && CompleteOutput(s_->request, src, dst, why)) {
    if (messages.skipped) messages.skipped();
    return Status::Ok();
  }
  return s_->run->Convert(src, dst, run, messages);
}

Status Converter::StreamedNeed(const std::string& src, int threads, uint64_t& bytes) const {
  bytes = 0;
  std::string error;
  TiffReader reader;
  if (!reader.Open(src, error)) return Status::Failure(error);
  threads = std::max(1, threads);
  const uint64_t slots = threads == 1 ? 1 : uint64_t(2 * threads + 2);
  for (uint16_t page = 0; page < reader.Pages(); ++page) {
    if (page > 0 && !reader.SelectPage(page, error)) return Status::Failure(error);
    const Image& f = reader.Form();
    const uint64_t outRow = uint64_t(f.width) * (f.samples + 1u) * 2u;
    // The writer's strips (TiffWriter::StartPage: about 256 KiB of rows).
    const uint32_t stripRows =
        uint32_t(std::min<uint64_t>(std::max<uint64_t>(1, (uint64_t(1) << 18) / outRow), f.height));
    // Sharpen's look-back: a row above and below each band.
    const uint64_t bandRows = uint64_t(BandRows(stripRows, outRow, threads)) + 2;
    uint64_t need = slots * bandRows * (f.RowBytes() + outRow) + reader.HeldBytes() +
                    uint64_t(stripRows) * outRow;
    if (s_->request.command() == Command::Negative) need += 3 * f.ByteCount();
    bytes = std::max(bytes, need);
  }
  bytes += kConversionBytes;
  return Status::Ok();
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

// The file's own bytes, read where its directories point.
class FileBytes {
 public:
  FileBytes(const std::string& path, uint64_t size) : in_(path, std::ios::binary), size_(size) {}
  bool ok() const { return bool(in_); }
  uint64_t size() const { return size_; }
  void SetOrder(bool big) { big_ = big; }
  // `n` bytes at `at` as one unsigned number in the file's byte order;
  // false past the end.
  bool Number(uint64_t at, int n, uint64_t& value) {
    uint8_t b[8];
    if (at > size_ || uint64_t(n) > size_ - at) return false;
    in_.seekg(std::streamoff(at));
    if (!in_.read(reinterpret_cast<char*>(b), n)) return false;
    value = 0;
    for (int i = 0; i < n; ++i) value |= uint64_t(b[big_ ? i : n - 1 - i]) << (8 * (n - 1 - i));
    return true;
  }

 private:
  std::ifstream in_;
  uint64_t size_;
  bool big_ = false;
};

// The bytes of one value of a TIFF field type (byte, ASCII, short, long,
// rational, signed byte, undefined, signed short, signed long, signed
// rational, float, double, IFD; then long8, signed long8, IFD8); 0 for a type
// this reader does not know, whose size is unknown.
int TypeBytes(uint64_t type) {
  static const int kBytes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};
  return type < sizeof kBytes / sizeof kBytes[0] ? kBytes[type] : 0;
}

// Whether every directory and every value the TIFF points to lies within
// the file. A result cut short after its pixels (a profile, a later page's
// directory) still decodes every row, but is not the file this run wrote.
bool WithinFile(const std::string& path, uint64_t size, std::string& why) {
  FileBytes f(path, size);
  why = path + " is cut short";
  uint64_t order = 0, magic = 0;
  if (!f.ok() || !f.Number(0, 2, order) || (order != 0x4949 && order != 0x4d4d)) return false;
  f.SetOrder(order == 0x4d4d);
  if (!f.Number(2, 2, magic) || (magic != 42 && magic != 43)) return false;
  const bool big = magic == 43;
  const int word = big ? 8 : 4;        // an offset, an inline value
  const int countBytes = big ? 8 : 2;  // a directory's entry count
  const uint64_t entryBytes = big ? 20 : 12;
  uint64_t next = 0;
  if (!f.Number(big ? 8 : 4, word, next)) return false;
  std::set<uint64_t> seen;
  while (next != 0) {
    if (!seen.insert(next).second) return false;  // a loop of directories
    uint64_t entries = 0;
    if (!f.Number(next, countBytes, entries) || entries > (size - next) / entryBytes) return false;
    const uint64_t first = next + uint64_t(countBytes);
    uint64_t stripOffsets[3] = {0, 0, 0}, stripCounts[3] = {0, 0, 0};  // type, count, where
    for (uint64_t e = 0; e < entries; ++e) {
      const uint64_t at = first + e * entryBytes;
      uint64_t tag = 0, type = 0, count = 0;
      if (!f.Number(at, 2, tag) || !f.Number(at + 2, 2, type) || !f.Number(at + 4, word, count))
        return false;
      const uint64_t valueAt = at + 4 + uint64_t(word);
      const int unit = TypeBytes(type);
      if (unit == 0) continue;
      if (count > size / uint64_t(unit)) return false;
      const uint64_t bytes = count * uint64_t(unit);
      uint64_t where = valueAt;
      if (bytes > uint64_t(word)) {
        if (!f.Number(valueAt, word, where) || where > size || bytes > size - where) return false;
      }
      if (tag == 273 || tag == 324)
        stripOffsets[0] = type, stripOffsets[1] = count, stripOffsets[2] = where;
      if (tag == 279 || tag == 325)
        stripCounts[0] = type, stripCounts[1] = count, stripCounts[2] = where;
    }
    // Every strip or tile within the file.
    if (stripOffsets[1] != stripCounts[1]) return false;
    const int offsetUnit = TypeBytes(stripOffsets[0]), countUnit = TypeBytes(stripCounts[0]);
    for (uint64_t i = 0; i < stripOffsets[1]; ++i) {
      uint64_t offset = 0, bytes = 0;
      if (!f.Number(stripOffsets[2] + i * uint64_t(offsetUnit), offsetUnit, offset) ||
          !f.Number(stripCounts[2] + i * uint64_t(countUnit), countUnit, bytes) || offset > size ||
          bytes > size - offset)
        return false;
    }
    if (!f.Number(first + entries * entryBytes, word, next)) return false;
  }
  why.clear();
  return true;
}

}  // namespace

bool CompleteOutput(const Request& request, const std::string& src, const std::string& dst,
                    std::string& why) {
  struct stat st;
  if (::stat(dst.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    why = dst + " does not exist";
    return false;
  }
  if (!WithinFile(dst, uint64_t(st.st_size), why)) return false;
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
