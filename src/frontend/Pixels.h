// Conversions of pixels held in memory, for a front end that holds images
// as arrays (the Python module): set up from a request by the same rules
// and the same per-run set-up as the file conversions, so that an array and
// a file of the same pixels come out the same.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frontend/Frontend.h"

namespace scancolor::frontend {

// tetra: the request's .dat table or, when none can be read, the profile
// the library falls back on (as `scancolor tetra --table` takes it).
class TetraPixels {
 public:
  // The table read and checked; a refusal leaves `out` empty.
  static Status Make(const Request& request, std::unique_ptr<TetraPixels>& out);
  virtual ~TetraPixels() = default;
  // `pixels` packed 8-bit RGB pixels in place. Several threads may call it
  // at once (each call sets up its own engine).
  virtual Status Apply(uint8_t* rgb, uint64_t pixels) const = 0;
  // The .dat table's bytes (what a request's tableBytes may carry), empty
  // when the profile fallback converts.
  virtual const std::vector<uint8_t>& TableBytes() const = 0;
};

// icc on arrays of three samples a pixel (RGB, or CIELab with a and b signed
// as TIFF holds them), or of one grey sample (min-is-black) for a grey
// source profile; a grey destination gives one grey sample a pixel. The profiles come as bytes (an
// array front end reads them itself, or has them from a pickle); the request's source and
// destination name them in messages ("Lab" for a CIELab source, "NULL" for
// no destination). They are resolved as the program resolves them, through
// the process's cache of prepared profiles.
struct IccPixelsInput {
  std::vector<uint8_t> source;       // the source profile; empty for "Lab"
  std::vector<uint8_t> destination;  // the destination profile; empty for "NULL"
  // Tone curves given as numbers instead of the request's curves file: 2 to
  // 4096 entries each, the same count for all three; empty: none.
  std::vector<uint8_t> curves[3];
};

class IccPixels {
 public:
  // The profiles resolved and an engine set up for 8-bit input, so that a
  // set-up the engine refuses is refused here.
  static Status Make(const Request& request, const IccPixelsInput& input,
                     std::unique_ptr<IccPixels>& out);
  virtual ~IccPixels() = default;
  // The kind's name for input samples of `bits` (8 or 16): the request's, or
  // the destination's space at that depth (Lab without a destination).
  virtual const char* KindName(int bits) const = 0;
  // The source profile is grey: the input has one sample a pixel.
  virtual bool GreyInput() const = 0;
  // Result samples a pixel (1 for a grey destination, 3 or 4) and their bits (8 or 16) for input of
  // `bits`.
  virtual int ResultSamples(int bits) const = 0;
  virtual int ResultBits(int bits) const = 0;
  // What preparation did to each prepared profile ("label: summary").
  virtual std::vector<std::string> Notes() const = 0;
  // `pixels` packed pixels of three (grey: one) `bits`-bit samples into `out` (packed,
  // ResultSamples of ResultBits each). Several threads may call it at once
  // (engines are pooled, one per call).
  virtual Status Apply(const void* in, int bits, uint64_t pixels, void* out) const = 0;
};

// negative on arrays of packed RGB, by either method. Analyse measures a
// frame and keeps what the positive needs; Positive prints a frame of the
// same depth through the last analysis. The density method reads and
// writes the request's settings files as the program does (settings in: the
// frame printed with them, at its own exposure unless the roll exposure is
// fixed; settings out: written at each analysis).
struct PixelFrame {
  const void* pixels = nullptr;  // packed RGB, `bits` a sample
  uint32_t width = 0, height = 0;
  int bits = 8;
};

struct NegativeSummary {
  bool density = false;
  // The library method's analysis.
  int filmClass = 0;
  const char* filmClassName = "";
  double filmBase[3] = {0, 0, 0}, darkEnd[3] = {0, 0, 0};
  double meanDensity[3] = {0, 0, 0}, midTones[3] = {0, 0, 0};
  int64_t midToneCount = 0;
  int64_t region[4] = {0, 0, 0, 0};
  // The density method's analysis and the settings it prints with.
  double base[3] = {0, 0, 0}, shadow[3] = {0, 0, 0}, highlight[3] = {0, 0, 0},
         middle[3] = {0, 0, 0}, axis[3] = {1, 1, 1}, gamma[3] = {0, 0, 0};
  bool rebate = false, empty = false, neutralPicked = false;
  double sceneRange = 0;
  // The density method's colour: the film's crosstalk the print undoes (row
  // c: the dye layers channel c reads) and the saturation.
  double crosstalk[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  double saturation = 1;
  // The program's report of the analysis (its lines, as `negative` prints them).
  std::string report;
};

class NegativePixels {
 public:
  static Status Make(const Request& request, std::unique_ptr<NegativePixels>& out);
  virtual ~NegativePixels() = default;
  // One frame measured (the request's region, neutral area, film gamma and
  // settings in); the analysis replaces the last one.
  virtual Status Analyse(const PixelFrame& frame, NegativeSummary& summary) = 0;
  // Density method: the frames of a roll measured together, one setting for
  // the roll (or the settings in); each frame's summary. Positive then takes
  // a frame's index.
  virtual Status AnalyseRoll(const std::vector<PixelFrame>& frames,
                             std::vector<NegativeSummary>& summaries) = 0;
  // The positive of `frame` (`rollFrame`: its index in the last roll) at
  // `gamma` (checked as the request's) and `depth` (0: the frame's), into
  // `out` (packed RGB). Several threads may call it at once.
  virtual Status Positive(const PixelFrame& frame, double gamma, int depth, void* out,
                          int rollFrame = -1) const = 0;
  // The tone-curve plot that --curves writes for that positive, as SVG text.
  virtual Status Plot(const PixelFrame& frame, double gamma, int depth, std::string& svg,
                      int rollFrame = -1) const = 0;
};

// sharpen on arrays: the request's kernel, or the kernel of its settings
// file (the system's when none is named), read once.
class SharpenPixels {
 public:
  static Status Make(const Request& request, std::unique_ptr<SharpenPixels>& out);
  virtual ~SharpenPixels() = default;
  virtual const SharpKernel& Kernel() const = 0;
  // `rows` rows of `width` packed 8-bit RGB pixels filtered in place.
  // Several threads may call it at once.
  virtual Status Apply(uint8_t* rgb, uint32_t width, uint32_t rows) const = 0;
};

// The kernel a settings file's [Sharp] section gives, as the library reads
// it (its defaults for missing keys); a file that cannot be opened is a
// failure naming it.
Status ReadSharpKernel(const std::string& path, SharpKernel& kernel);

}  // namespace scancolor::frontend
