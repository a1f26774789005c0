// The ICC transform engine: turns a source and a destination profile and a
// few caller settings into a chain of three table stages (input curves,
// colour lookup, output curves) and runs pixel buffers through it.
//
// The members are public on purpose: the file conversion and the caller
// curves of the adjustment export work on the same stage list, status and
// pixel format as member functions added beside these.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "icc/engine/CIccEngineBase.h"
#include "icc/engine/CIccEngineFusedChain.h"
#include "icc/file/CIccFile.h"
#include "support/Failure.h"

class CIccEngineColorTable33;
class CIccEngineInputTable33;
class CIccEngineOutputTable33;

// How RunStages converted: in one pass (CIccEngineFusedChain) or through the
// stages' own passes.
enum class ChainPath { kNone, kFused, kStages };

class CIccEngine {
 public:
  CIccEngine();
  virtual ~CIccEngine();
  CIccEngine(const CIccEngine&) = delete;
  CIccEngine& operator=(const CIccEngine&) = delete;

  // Throwing: the set-up (SetProfile, SetIntent, ResetColorStage), the
  // assembly below and ConvertFile may throw std::bad_alloc (containers,
  // stage objects, the reasons' text). A set-up that throws leaves the engine
  // refused (status ICC_NONE, reason kEngineOutOfMemory); ConvertFile leaves
  // the engine and the destination as they were. The pixel conversions and
  // DeleteWorkingBuf never throw. The exports turn a throw into their failure
  // result (api/guarded.h).

  // ---- Set-up (both return the new status) ---------------------------------
  int32_t SetProfile(const char* source, const char* destination, int32_t intent, int32_t srcMode,
                     int32_t kind, double dL, double dC, double dh);
  // A profile for the set-up below: a file name, or, when `data` is set, the
  // profile's bytes (embedded in an image or prepared in memory), read during
  // the call; `name` then only labels it.
  struct ProfileRef {
    const char* name = nullptr;
    const void* data = nullptr;
    size_t size = 0;
  };
  // SetProfile from names or bytes, with the same checks, results and
  // reasons. A set-up from bytes is always rebuilt (bytes have no name to
  // compare), and the next set-up by name after it is too.
  int32_t SetProfile(const ProfileRef& source, const ProfileRef& destination, int32_t intent,
                     int32_t srcMode, int32_t kind, double dL, double dC, double dh);
  int32_t SetIntent(int32_t intent, int32_t srcMode, int32_t kind, double dL, double dC, double dh);
  // Restores the colour stage's grid from the source 'A2B0', applies the
  // adjustment and converts it to RGB: status, or 14 (nothing changed) when
  // the status is not 8 to 13, there is no colour stage or no usable 'A2B0'.
  int32_t ResetColorStage(double dL, double dC, double dh);

  // ---- Pixel conversion -------------------------------------------------------
  int32_t Initial(int32_t pixelCount);
  int32_t Convert2(void* source, void* destination, int32_t pixelCount);
  int32_t Convert(void* buf8, void* buf16, int32_t pixelCount);
  int32_t DeleteWorkingBuf();

  // ---- File conversion and caller curves (CIccEngineConvertFile.cpp,
  // CIccEngineAdjust.cpp) ----------------------------------------------------
  // Runs every row of a TIFF file through the stages and writes the result;
  // 1 when the result file was written, -1 otherwise (the destination then
  // untouched). The engine's state is not changed.
  int32_t ConvertFile(const char* source, const char* destination);
  // Puts an output stage built from three 8-bit curves of `length` entries
  // in place of the third stage of a Lab-to-RGB chain: the new status (12 or
  // 13, or 14 with the stages unchanged).
  int32_t ReplaceOutputStage(const uint8_t* curve0, const uint8_t* curve1, const uint8_t* curve2,
                             int32_t length);
  // Hands b8, b16 and count to every stage in list order, or does the same
  // work in one pass over the pixels where the chain allows (RunFused).
  void RunStages(uint8_t* b8, uint16_t* b16, int32_t count);
  // The stages' own conversions, in passes of a few thousand pixels where
  // the layout allows: the reference that RunFused is proven against.
  void RunStagePasses(uint8_t* b8, uint16_t* b16, int32_t count);
  // The chain's conversion in one pass, writing every buffer the stages
  // would write with the same values; false (nothing done) for a chain or
  // buffers it does not cover.
  bool RunFused(uint8_t* b8, uint16_t* b16, int32_t count);
  // Tests set it to false to run the stages themselves.
  bool useFusedPass = true;
  CIccEngineFusedChain fusedChain;
  // The path of the last RunStages call (kNone before the first).
  ChainPath LastPath() const { return lastPath; }

  // ---- Assembly (used by the set-up; public for the stage-level tests) -----
  // 1 when either name differs from its stored copy.
  int32_t UpdateNames(const char* source, const char* destination);
  void ClearStages();
  int32_t BuildPipeline(double dL, double dC, double dh);
  // The source's 'A2B0' as input, colour and output stages: kSourceLut16 or
  // kSourceLut8 by the table's type, or ICC_NONE.
  int32_t AddSourceLut(double dL, double dC, double dh);
  // The destination's table (DestinationTag) as three stages:
  // kDestinationRgb or kDestinationCmyk, or ICC_NONE.
  int32_t AddDestinationLut();
  // Folds the destination's table into the source chain's colour stage:
  // kDestinationRgb or kDestinationCmyk by its outputs, or ICC_NONE.
  int32_t JoinDestination();
  static constexpr int32_t kSourceLut8 = 2, kSourceLut16 = 3;
  static constexpr int32_t kDestinationRgb = 1, kDestinationCmyk = 5;
  // Each 1, or 0 (nothing added, the reason recorded) when the table cannot
  // build the stage. These and the set-up above may throw std::bad_alloc;
  // the engine is then refused (status ICC_NONE).
  int32_t AddInputStage(KS_CObject* tag, int32_t space);
  int32_t AddColorStage(KS_CObject* tag, double dL, double dC, double dh, bool fourOutputs);
  int32_t AddOutputStage(KS_CObject* tag);

  // The stage list's colour (second) and output (third) stage, or null when
  // the list is not a finished chain.
  // OutputStage hands out write access to the tables, so it marks the stage
  // changed (CIccEngineOutputTable33::MarkChanged); a writer that keeps the
  // pointer across conversions calls MarkChanged itself after writing.
  CIccEngineColorTable33* ColorStage() const;
  CIccEngineOutputTable33* OutputStage() const;
  // The output stage for reading, unmarked: what the conversions use.
  const CIccEngineOutputTable33* OutputStageToRead() const;

  // pixelFormat for a source mode and a requested kind.
  static int32_t PixelFormatFor(int32_t srcMode, int32_t kind);
  // Samples per pixel in the working buffer for a pixel format (3 or 4), or
  // 0 when the format converts nothing.
  static int32_t WorkSamplesPerPixel(int32_t pixelFormat);

  // Why the last set-up (SetProfile, SetIntent, ResetColorStage) or file
  // conversion refused; empty after a success.
  const scancolor::Failure& LastFailure() const { return failure_; }

  CIccFile srcProfile;
  CIccFile dstProfile;
  int32_t srcSpace;
  int32_t dstSpace;
  int32_t srcMode;
  int32_t status;
  int32_t intent;
  std::unique_ptr<uint16_t[]> workBuf;
  int32_t workBufSamples;
  int32_t pixelFormat;
  // Names are kept whole: no length limit. An empty optional is "no copy".
  std::optional<std::string> srcName;
  std::optional<std::string> dstName;
  std::vector<std::unique_ptr<CIccEngineBase>> stages;

 private:
  // The destination's intent-chosen 'B2An', else the source's 'B2A0', else
  // null.
  KS_CObject* DestinationTag();
  // The same, with the signature chosen (or tried) and whether it was the
  // source's.
  KS_CObject* DestinationTag(uint32_t& signature, bool& fromSource);
  // "destination 'B2A1'" or "source 'B2A0'": the table DestinationTag picks.
  std::string DestinationTagName();
  // DestinationTag when it is a lookup table; else null, the reason recorded.
  KS_CObject* UsableDestinationTag();
  // 14 when the connection spaces would make the engine read non-Lab values
  // as Lab (the reason recorded), else 0.
  int32_t CheckConnectionSpaces();
  // SetProfile's steps: false (the reason recorded) when the name or its
  // profile does not fit the mode and kind.
  bool LoadSource(const ProfileRef& source, int32_t kind, bool& loaded);
  bool LoadDestination(const ProfileRef& destination, int32_t kind, bool& loaded);
  // Whether the stored names describe the loaded profiles (false after a
  // set-up from bytes).
  bool namesDescribeProfiles = true;
  // BuildPipeline's two paths, and the pixel format they derive.
  int32_t BuildWithoutSource();
  int32_t BuildFromSource(double dL, double dC, double dh);
  int32_t DeriveFormatAnd(int32_t result);
  // The refusal of a joined table (kDestinationRgb or kDestinationCmyk)
  // that the kind or the destination's space does not take.
  int32_t RefuseJoined(int32_t joined);
  // The input, colour and output stage from one table (the source's
  // 'A2B0' or DestinationTag's); false with the reason, prefixed by the
  // table's name, recorded.
  bool AddThreeStages(KS_CObject* tag, int32_t space, double dL, double dC, double dh,
                      bool fourOutputs, bool sourceTable);
  bool JoinGrids(const CIccEngineColorTable33& s1, CIccEngineOutputTable33& s2,
                 CIccEngineInputTable33& t, CIccEngineColorTable33& c);
  static std::unique_ptr<CIccEngineInputTable33> WidenedInputStage(
      const CIccEngineInputTable33& s0);
  // Records the refusal; ICC_NONE.
  int32_t Refuse(scancolor::FailureCode code, std::string text);
  // The finishing step of a kind on the output stage; its result.
  int32_t Finish(int32_t kind);
  void LimitOutputTables();
  // Makes room for at least `samples` working samples; false when that
  // cannot be had.
  bool GrowWorkBuf(int64_t samples);

  scancolor::Failure failure_;
  ChainPath lastPath = ChainPath::kNone;
};
