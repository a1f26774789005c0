// The typed settings of every converting command, one struct each, and the
// one validation of each: a front end (the program's options, the Python
// module's keywords, the batch's task lists) fills a struct and asks for a
// request; the request is valid or refused with its status code and reason,
// and nothing later checks the same rule again.
//
// Units are the user's: a gamma is a real number (2.2), never hundredths;
// the hundredths the engines take are made in one place, Hundredths().
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace scancolor::frontend {

// The status of a request or a conversion. The codes are the program's exit
// statuses: 0 done, 1 the work failed (a file cannot be read, an image is
// refused, a write failed), 2 the request itself is wrong (a value out of
// range, options that do not go together, an output that is an input).
struct Status {
  enum Code : int { kOk = 0, kFailure = 1, kUsage = 2 };
  int code = kOk;
  std::string reason;  // one line, no trailing newline; empty when ok
  // A failure because the input is not one the command takes (its form, or
  // an analysis that finds no negative in it), not because it could not be
  // read or written: a batch counts these apart.
  bool refused = false;

  bool ok() const { return code == kOk; }
  static Status Ok() { return Status(); }
  static Status Failure(std::string why) { return Status{kFailure, std::move(why)}; }
  static Status Usage(std::string why) { return Status{kUsage, std::move(why)}; }
  static Status Refusal(std::string why) { return Status{kFailure, std::move(why), true}; }
};

// ---- Shared by every converting command ------------------------------------

enum class Compression { None, Lzw, Deflate };

struct RunSettings {
  int threads = 1;  // 1 to 256; the result is the same for any count
  // Unset: the input's own lossless compression (LZW for JPEG and for
  // lossless forms not written).
  std::optional<Compression> compression;
  // --skip-existing: a destination that is already a complete result of
  // this run (CompleteOutput, Frontend.h) is left as it is, not converted.
  bool skipExisting = false;
  // --force: an output this process may not write by its mode (0444) is
  // replaced all the same; without it such a file is refused.
  bool force = false;
};
Status Validate(const RunSettings& run);
// "none", "lzw", "zip"; false with the reason.
bool ParseCompression(const std::string& text, Compression& out, std::string& reason);

// A gamma, a real number in (0, 10]; `option` names it in the refusal
// ("--gamma", "gamma").
Status CheckGamma(double gamma, const char* option);
// The engines' hundredths of a checked gamma, rounded (2.2 -> 220).
int Hundredths(double gamma);

// ---- icc -------------------------------------------------------------------

// perceptual, relative, saturation, absolute, or the ICC numbers 0 to 3 into
// the ICC number. The one reading of intent names for every front end.
bool ParseIntent(const std::string& text, int& iccIntent, std::string& reason);
// The name of an ICC intent number 0..3 ("perceptual", ...).
const char* IntentName(int iccIntent);

struct IccSettings {
  // A profile path, "Lab" for a CIELab image, or empty: the profile embedded
  // in the image (RGB) or Lab (CIELab).
  std::string source;
  std::string destination;  // a profile path, or "NULL" for the kinds that need none
  int iccIntent = 0;        // 0..3, see ParseIntent
  // Black point compensation as Little CMS makes it (not with absolute
  // colorimetric); both profiles are then prepared with it.
  bool bpc = false;
  std::string kind;  // a kind name ("rgb8", "mrgb16-linear" ...), empty: the default
  // Adjustments (mrgb kinds only): any given one makes the adjusted chain.
  std::optional<double> lightness, chroma, hue;  // hue in degrees
  std::string curvesFile;                        // 256 lines of three integers 0..255
  bool quiet = false;                            // no preparation notes, no progress
};

// ---- tetra -----------------------------------------------------------------

struct TetraSettings {
  // A .dat table, or, when none can be read, a source profile for the ICC
  // fallback (as Load_3DLut_Tetra does).
  std::string table;
  // Or the table's bytes themselves (then `table` only names it in messages).
  std::vector<uint8_t> tableBytes;
  double gamma = 2.2;  // output gamma, (0, 10]
  int order = 1;       // channel order, 0 or 1 (TETRA_*)
};

// ---- negative --------------------------------------------------------------

enum class NegativeMethod { Density, Library };
// The frames of a roll (or a frame under a settings file): each printed with
// its own exposure, or all with the one the settings hold.
enum class RollExposure { PerFrame, Fixed };

struct NegativeSettings {
  NegativeMethod method = NegativeMethod::Density;
  // X, Y, W, H of the analysed part (checked against each image); none: all.
  std::optional<std::vector<int64_t>> region;
  int contrast = 0, brightness = 0, red = 0, green = 0, blue = 0;  // -100..100 each
  double gamma = 2.2;                                              // (0, 10]
  int depth = 0;                                                   // 8 or 16; 0: the input's
  std::string curvesPlot;  // an SVG of the tone curves, written with the positive
  // Density method: the settings files, and whole rolls.
  bool roll = false;
  std::string settingsIn, settingsOut;
  RollExposure rollExposure = RollExposure::PerFrame;
  // Density method: X, Y, W, H of a region known to be grey, which sets the
  // balance (one frame; checked against the image); none: the film's own
  // neutral axis.
  std::optional<std::vector<int64_t>> neutral;
  // Density method: the film's density per decade of light (0.05..5, in the
  // scan's own densities; a gamma-encoded scan's are its encoded ones);
  // 0: from each frame's (or the roll's) density range.
  double filmGamma = 0;
  // Density method: the film preset (negative_density::FilmPresets: its dye
  // crosstalk and nominal gamma); empty: the default crosstalk, the
  // contrast from the density range.
  std::string film;
  // Density method: the colourfulness after the crosstalk correction (0
  // grey, 1 as corrected, up to 2); none: 1, or a settings file's own.
  std::optional<double> saturation;
  // Density method: a PNG of every frame's negative and positive with its
  // settings (a file's pages or a roll's frames); empty: none.
  std::string contactSheet;
  bool quiet = false;  // no analysis report
};

// ---- sharpen ---------------------------------------------------------------

// The filter's kernel as the settings file's [Sharp] keys name it.
struct SharpKernel {
  int32_t S = 1;
  int32_t S00 = 0, S01 = 0, S02 = 0;
  int32_t S10 = 0, S11 = 1, S12 = 0;
  int32_t S20 = 0, S21 = 0, S22 = 0;
};

struct SharpenSettings {
  // A settings file whose [Sharp] section gives the kernel; empty: the
  // system's settings file (the library's own rule), unless `kernel` is set.
  std::string settingsFile;
  std::optional<SharpKernel> kernel;
};

// ---- profile ---------------------------------------------------------------

struct ProfileSettings {
  int grid = 33;  // 17 or 33 grid points a side
};

}  // namespace scancolor::frontend
