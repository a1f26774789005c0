// The front-end layer: what the scancolor program, the Python module and the
// batch share above the engines, so that each decision is made once.
//
// A front end includes only these headers of the library (the check
// tests/frontend/include_check.cmake refuses any other include from src/ in
// tools/ and python/src):
//   frontend/Frontend.h     requests, conversions, messages (this file)
//   frontend/Settings.h     the typed settings of each command, Status
//   frontend/Options.h      the program's options of each command into its
//                           settings and request, and their help texts
//   frontend/Pixels.h       the same conversions on pixels held in memory
//   frontend/TiffIo.h       TIFF files read and written in bands, with pages,
//                           metadata and compression (Image, TiffReader ...)
//   frontend/OutputRules.h  which files may be read and written (one identity
//                           rule) and the one all-or-nothing writer
//   frontend/FileList.h     a batch's inputs (lists, folders) and its outputs
//   frontend/BandPipeline.h bands of rows on several threads
//   frontend/PageLoop.h     the one page loop (per-run and per-page set-up)
//   frontend/CurvesPlot.h   the negative's tone-curve plot
//   frontend/Profiles.h     profiles made ready for the engine
//   frontend/IccKinds.h     the icc kinds by name, and their refusals
//   frontend/Inspect.h      what `info` shows of the library's own readers
//   frontend/ThreadGroup.h  threads that hold the stopping signals
//   frontend/RollView.h     the roll's page: scans of a folder, reduced
//                           copies, the settings it shows
//   frontend/RunReport.h    the --report file of a run: written and read
//   frontend/RunSummary.h   what a run of many files says: a line a file, the
//                           live line, the summary (the program and the batch)
//   icc/engine/EngineKinds.h  the result kinds and which profiles suit them
//   support/Signature.h     four-character codes
//   scancolor/scancolor.h   the C API's constants
//
// A front end's command is: its options (Options.h) -> settings -> a Request (validated
// once, refused with a Status) -> ConvertFile / ConvertRoll -> its messages.
// The layer writes nothing to the console itself; what it has to say goes
// through Messages.
//
// The layer is built into scancolor_frontend (with libtiff), never into the
// shared library or the DLLs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frontend/Settings.h"

namespace scancolor::frontend {

enum class Command { Icc, Tetra, Negative, Sharpen, Profile };
// "icc", "tetra", "negative", "sharpen", "profile".
const char* CommandName(Command command);

// A validated request: filled only by the Make*Request functions, so that a
// request holding settings is one that passed its command's rules (a
// default-made one is empty and converts nothing useful).
class Request {
 public:
  Command command() const { return command_; }
  const RunSettings& run() const { return run_; }
  const IccSettings& icc() const { return icc_; }
  const TetraSettings& tetra() const { return tetra_; }
  const NegativeSettings& negative() const { return negative_; }
  const SharpenSettings& sharpen() const { return sharpen_; }
  const ProfileSettings& profile() const { return profile_; }
  // The same request with another thread count (a batch shares its threads).
  Request WithThreads(int threads) const;

 private:
  friend Status MakeIccRequest(const IccSettings&, const RunSettings&, Request&);
  friend Status MakeTetraRequest(const TetraSettings&, const RunSettings&, Request&);
  friend Status MakeNegativeRequest(const NegativeSettings&, const RunSettings&, Request&);
  friend Status MakeSharpenRequest(const SharpenSettings&, const RunSettings&, Request&);
  friend Status MakeProfileRequest(const ProfileSettings&, Request&);
  Command command_ = Command::Icc;
  RunSettings run_;
  IccSettings icc_;
  TetraSettings tetra_;
  NegativeSettings negative_;
  SharpenSettings sharpen_;
  ProfileSettings profile_;
};

// Each checks every rule of its command that does not need the image (the
// rules that do are checked by the conversion, once a page is known) and
// fills `request`; a refusal leaves it unchanged.
Status MakeIccRequest(const IccSettings& settings, const RunSettings& run, Request& request);
Status MakeTetraRequest(const TetraSettings& settings, const RunSettings& run, Request& request);
Status MakeNegativeRequest(const NegativeSettings& settings, const RunSettings& run,
                           Request& request);
Status MakeSharpenRequest(const SharpenSettings& settings, const RunSettings& run,
                          Request& request);
Status MakeProfileRequest(const ProfileSettings& settings, Request& request);

// The files a conversion of `request` reads (profiles, tables, curve and
// settings files) and writes (plots, settings) besides its source and
// destination: a front end checks them with CheckFiles (OutputRules.h)
// together with its own sources and destinations.
void OtherFiles(const Request& request, std::vector<std::string>& inputs,
                std::vector<std::string>& outputs);

// What a conversion has to say besides its result. Unset receivers drop
// what they would get.
struct Messages {
  // The analysis and summaries: whole lines, each ending in a newline,
  // handed over in one piece so that files converted side by side do not
  // mix them (the program: standard output, or standard error when the
  // result goes to standard output).
  std::function<void(const std::string& lines)> report;
  // A note, one line without its newline, on standard error as it is
  // ("sRGB.icc: matrix/TRC profile, sampled into 33-point tables").
  std::function<void(const std::string& line)> note;
  // A warning, one line (the program: "scancolor CMD: warning: ...").
  std::function<void(const std::string& line)> warning;
  // Rows of the current page written, of `rows`; `pixels` is the page's
  // size, so that a front end shows progress only for large pages.
  std::function<void(uint32_t done, uint32_t rows, uint64_t pixels)> progress;
  // --skip-existing left the destination as it was: it is complete.
  std::function<void()> skipped;
  // Reports are headed by the file's name (a batch converting several).
  bool nameFiles = false;
};

// A conversion's per-run set-up (profiles read and prepared, tables and
// kernels loaded, settings files read), made once and used for any number
// of files: an embedded source profile is resolved once for each distinct
// profile (by its bytes). ConvertFile may be called from several threads at
// once (each call makes its own engines); the messages of one call come from
// that call's thread.
class Converter {
 public:
  explicit Converter(const Request& request);
  // The per-run set-up, made by the first conversion when not made before;
  // its failure (a profile or table that cannot be read) is every
  // conversion's.
  Status Prepare(const Messages& messages);
  ~Converter();
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // One file into another exactly as the program converts it: every page,
  // metadata carried over, the compression chosen, written all or nothing
  // (never over one of its inputs: the source and OtherFiles go through
  // CheckFiles with the request's run settings first, refused with its
  // status). "-" stands for standard input or output, as for the program.
  // A write-protected output is replaced only with the request's --force.
  // `threads` (when above 0) replaces the request's count for this file: a
  // batch shares its threads between the files it converts side by side.
  // With --skip-existing a destination that is a CompleteOutput is left as
  // it is (Ok, and `skipped` of the messages is told); any other is
  // converted again.
  Status ConvertFile(const std::string& src, const std::string& dst, const Messages& messages,
                     int threads = 0);

  // negative --roll: every frame analysed, one setting for the roll, each
  // frame written to outDir/<frame's stem>.tif. Other requests: refused.
  Status ConvertRoll(const std::vector<std::string>& frames, const std::string& outDir,
                     const Messages& messages);

  // Where ConvertRoll writes `frame` in `outDir`.
  static std::string RollOutput(const std::string& outDir, const std::string& frame);

  // The memory ConvertFile(src, ..., threads) holds at most beside the
  // process's own, from src's header alone, so that a batch runs as many
  // files at once as a worker's memory takes and refuses one that alone
  // needs more: the bands in flight (one with one thread, 2 x threads + 2
  // with more), each with its rows as read and as written (a result taken
  // at its largest: one sample more, 16 bits), what the reader holds, the
  // writer's strip, the engines and profiles (kConversionBytes), and for
  // the negative the frame held whole (three times: the frame, the
  // engine's copy and its planes). The largest page's.
  Status StreamedNeed(const std::string& src, int threads, uint64_t& bytes) const;
  static constexpr uint64_t kConversionBytes = uint64_t(12) << 20;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The library's own file conversion (CIccEngine::ConvertFile, which reads
// and writes its own narrow TIFF form) on an engine of the caller's, set up
// from two profile paths ("NULL" for none), a source mode and a kind
// (ICC_SRC_*, ICC_KIND_*): what KS_Icc_ConvertFile does, for the demo.
Status LibraryConvertFile(const std::string& source, const std::string& destination, int srcMode,
                          int kind, const std::string& in, const std::string& out);

// Whether `dst` is already a complete result of `request` on `src`: a TIFF
// that reads whole (every strip of every page decodes), with as many pages
// as the input, each of the input page's width and height, at the depth
// this run writes (the kind's, --depth's, 8 for tetra and sharpen, else the
// input's). False with the reason it is not ("2 of 3 pages", "cannot open
// ...: ..."). What --skip-existing asks before leaving a file as it is.
bool CompleteOutput(const Request& request, const std::string& src, const std::string& dst,
                    std::string& why);

// A Converter for one file.
Status ConvertFile(const Request& request, const std::string& src, const std::string& dst,
                   const Messages& messages = Messages());

}  // namespace scancolor::frontend
