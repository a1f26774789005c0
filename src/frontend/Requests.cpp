// Each command's request rules, checked once: what the program's options and
// the Python keywords give is refused here with its code and reason, and the
// conversions take a request as valid.
#include <sys/stat.h>

#include <cmath>

#include "frontend/Frontend.h"
#include "frontend/IccKinds.h"
#include "negative/density/DensityColour.h"
#include "platform/platform.h"

namespace scancolor::frontend {

namespace {

// Both ends pass: 100 is taken and 101 refused. The caller gives the bare option name, such as
// "contrast", and the message puts the dashes before it.
Status CheckAdjustment(const char* option, int value) {
  if (value < -100 || value > 100)
    return Status::Usage(std::string("--") + option + " must be from -100 to 100, not " +
                         std::to_string(value));
  return Status::Ok();
}

// A value that was not given counts as finite, so only a given NaN or infinity fails.
bool Finite(const std::optional<double>& v) { return !v || std::isfinite(*v); }

}  // namespace

// The switch has no default case, so a compiler that warns about unhandled enumerators points here
// when a command is added. The "?" is reached only by a value outside the cases.
const char* CommandName(Command command) {
  switch (command) {
    case Command::Icc:
      return "icc";
    case Command::Tetra:
      return "tetra";
    case Command::Negative:
      return "negative";
    case Command::Sharpen:
      return "sharpen";
    case Command::Profile:
      return "profile";
  }
  return "?";
}

// Works on a copy, so the request it is called on keeps its own thread count. The new count does
// not pass through Validate here: the caller gives one that is already valid.
Request Request::WithThreads(int threads) const {
  Request r = *this;
  r.run_.threads = threads;
  return r;
}

// The first rule that fails is the one reported. `request` is assigned only after the last check,
// so a refusal leaves the caller's object as it was; the Make functions below keep to the same
// order.
Status MakeIccRequest(const IccSettings& settings, const RunSettings& run, Request& request) {
  if (Status s = Validate(run); !s.ok()) return s;
  // The word NULL has to be written out: it passes here as a destination, and OtherFiles later
  // leaves it out of the files.
  if (settings.destination.empty()) return Status::Usage("--dst DST.icc or --dst NULL is required");
  if (settings.iccIntent < 0 || settings.iccIntent > 3)
    return Status::Usage(
        "the intent is 0 (perceptual), 1 (relative), 2 (saturation) or 3 (absolute), not " +
        std::to_string(settings.iccIntent));
  // Little CMS offers black point compensation for every intent but
  // absolute colorimetric, whose point is the media's own black.
  if (settings.bpc && settings.iccIntent == 3)
    return Status::Usage(
        "--bpc does not apply to absolute colorimetric (it works with perceptual, relative and "
        "saturation)");
  // Stays null when no kind was named, and CheckAdjustmentKind is then called with that null.
  const KindInfo* kind = nullptr;
  if (!settings.kind.empty()) {
    std::string reason;
    kind = KindByName(settings.kind, reason);
    if (!kind) return Status::Usage(reason);
  }
  // Comes before the adjustment test, so that a NaN is refused for what it is and not for the kind
  // it was given with.
  if (!Finite(settings.lightness) || !Finite(settings.chroma) || !Finite(settings.hue))
    return Status::Usage("--lightness, --chroma and --hue are finite numbers");
  // The kind matters only to an adjustment; without one, any known kind passes.
  if (Adjusted(settings)) {
    if (Status s = CheckAdjustmentKind(kind); !s.ok()) return s;
  }
  // Starting from a fresh Request drops the settings that another command may have left in a
  // reused object.
  request = Request();
  request.command_ = Command::Icc;
  request.run_ = run;
  request.icc_ = settings;
  return Status::Ok();
}

// The table comes as a file name or as bytes in memory, and either is enough. When both are given,
// OtherFiles goes by the bytes and does not list the file.
Status MakeTetraRequest(const TetraSettings& settings, const RunSettings& run, Request& request) {
  if (Status s = Validate(run); !s.ok()) return s;
  if (settings.table.empty() && settings.tableBytes.empty())
    return Status::Usage("--table FILE.dat is required");
  if (Status s = CheckGamma(settings.gamma, "--gamma"); !s.ok()) return s;
  if (settings.order != 0 && settings.order != 1)
    return Status::Usage("--order is 0 or 1, not " + std::to_string(settings.order));
  request = Request();
  request.command_ = Command::Tetra;
  request.run_ = run;
  request.tetra_ = settings;
  return Status::Ok();
}

Status MakeNegativeRequest(const NegativeSettings& settings, const RunSettings& run,
                           Request& request) {
  if (Status s = Validate(run); !s.ok()) return s;
  // Each value stands beside its option's name so that one loop can name the culprit. The order
  // here is the order of report: contrast 150 with red 200 is refused for the contrast.
  const std::pair<const char*, int> adjust[] = {{"contrast", settings.contrast},
                                                {"brightness", settings.brightness},
                                                {"red", settings.red},
                                                {"green", settings.green},
                                                {"blue", settings.blue}};
  for (const auto& a : adjust) {
    if (Status s = CheckAdjustment(a.first, a.second); !s.ok()) return s;
  }
  // 0 passes beside the two depths of the message: it means that no depth was asked for.
  if (settings.depth != 0 && settings.depth != 8 && settings.depth != 16)
    return Status::Usage("--depth must be 8 or 16");
  if (Status s = CheckGamma(settings.gamma, "--gamma"); !s.ok()) return s;
  // Only the count of numbers can be checked here, since the page's size is not known yet.
  if (settings.region && settings.region->size() != 4)
    return Status::Usage("--region expected X,Y,W,H (four whole numbers)");
  // A settings file read or written counts as a roll option even without --roll, so it needs the
  // density method for a single frame too.
  const bool rollOptions =
      settings.roll || !settings.settingsIn.empty() || !settings.settingsOut.empty();
  if (settings.method == NegativeMethod::Library && rollOptions)
    return Status::Usage("--roll, --settings-in and --settings-out need --method density");
  if (settings.roll && (!settings.curvesPlot.empty() || settings.region))
    return Status::Usage("--curves and --region take a single frame, not a --roll");
  if (settings.neutral && settings.neutral->size() != 4)
    return Status::Usage("--neutral expected X,Y,W,H (four whole numbers)");
  // 0 means not given. The range is written as a negated "inside" test so that NaN is refused:
  // both comparisons are false for it, whereas "below 0.05 or above 5" would let it through.
  if (settings.filmGamma != 0 && !(settings.filmGamma >= 0.05 && settings.filmGamma <= 5))
    return Status::Usage("--film-gamma must lie between 0.05 and 5");
  // PerFrame is the resting value and cannot be told from an option not given, so only another
  // roll exposure counts as a density option.
  const bool densityOptions = settings.neutral || settings.filmGamma != 0 ||
                              settings.rollExposure != RollExposure::PerFrame;
  if (settings.method == NegativeMethod::Library && densityOptions)
    return Status::Usage("--neutral, --film-gamma and --roll-exposure need --method density");
  if (settings.neutral && (settings.roll || !settings.settingsIn.empty()))
    return Status::Usage("--neutral sets one frame's balance, not with --roll or --settings-in");
  if (settings.method == NegativeMethod::Library && !settings.contactSheet.empty())
    return Status::Usage("--contact-sheet needs --method density");
  if (settings.filmGamma != 0 && !settings.settingsIn.empty())
    return Status::Usage("--film-gamma and --settings-in both give the contrast; choose one");
  // The density method's colour: a known film preset, a saturation in range.
  if (!settings.film.empty() && !negative_density::FindFilm(settings.film)) {
    // The list of names is built only for the refusal, with a comma before each name but the
    // first.
    std::string names;
    for (int i = 0; i < negative_density::kFilmPresets; ++i)
      names += std::string(i ? ", " : "") + negative_density::FilmPresets()[i].name;
    return Status::Usage("--film " + settings.film + " is not a film preset (" + names + ")");
  }
  // Presence is tested apart from the value because 0 is a valid saturation (grey). The negated
  // range refuses NaN, as for the film gamma.
  if (settings.saturation &&
      !(*settings.saturation >= 0 && *settings.saturation <= negative_density::kMaxSaturation))
    return Status::Usage("--saturation must lie between 0 and 2");
  // A saturation that was given is refused with the library method whatever its value, even 1.
  if ((!settings.film.empty() || settings.saturation) && settings.method == NegativeMethod::Library)
    return Status::Usage("--film and --saturation need --method density");
  if (!settings.film.empty() && !settings.settingsIn.empty())
    return Status::Usage("--film and --settings-in both give the film; choose one");
  request = Request();
  request.command_ = Command::Negative;
  request.run_ = run;
  request.negative_ = settings;
  return Status::Ok();
}

// Giving neither a kernel nor a file is valid: OtherFiles then looks for the system's settings
// file.
Status MakeSharpenRequest(const SharpenSettings& settings, const RunSettings& run,
                          Request& request) {
  if (Status s = Validate(run); !s.ok()) return s;
  if (settings.kernel && !settings.settingsFile.empty())
    return Status::Usage("give a kernel or a settings file, not both");
  request = Request();
  request.command_ = Command::Sharpen;
  request.run_ = run;
  request.sharpen_ = settings;
  return Status::Ok();
}

// Takes no run settings, so the request keeps the defaults of a fresh one.
Status MakeProfileRequest(const ProfileSettings& settings, Request& request) {
  if (settings.grid != 17 && settings.grid != 33)
    return Status::Usage("--grid is 17 or 33, not " + std::to_string(settings.grid));
  request = Request();
  request.command_ = Command::Profile;
  request.profile_ = settings;
  return Status::Ok();
}

// Appends to both lists and clears neither, so the caller decides whether they start empty. It
// relies on the rules above: an empty destination or a missing table has been refused before.
void OtherFiles(const Request& request, std::vector<std::string>& inputs,
                std::vector<std::string>& outputs) {
  switch (request.command()) {
    case Command::Icc: {
      const IccSettings& s = request.icc();
      // "Lab" and "NULL" are words and not paths, and so are never listed as files.
      if (!s.source.empty() && s.source != "Lab" && s.source != "NULL") inputs.push_back(s.source);
      if (s.destination != "NULL") inputs.push_back(s.destination);
      if (!s.curvesFile.empty()) inputs.push_back(s.curvesFile);
      break;
    }
    case Command::Tetra:
      if (request.tetra().tableBytes.empty()) inputs.push_back(request.tetra().table);
      break;
    case Command::Negative: {
      const NegativeSettings& s = request.negative();
      if (!s.settingsIn.empty()) inputs.push_back(s.settingsIn);
      if (!s.curvesPlot.empty()) outputs.push_back(s.curvesPlot);
      if (!s.settingsOut.empty()) outputs.push_back(s.settingsOut);
      if (!s.contactSheet.empty()) outputs.push_back(s.contactSheet);
      break;
    }
    case Command::Sharpen: {
      const SharpenSettings& s = request.sharpen();
      // A kernel in the request settles the matter: no settings file is listed, not even the
      // system's.
      if (s.kernel) break;
      if (!s.settingsFile.empty()) {
        inputs.push_back(s.settingsFile);
        break;
      }
      // The system's settings file is read as well when it is there (its
      // absence means the default kernel, not an error).
      const std::string system = scancolor::platform::SettingsFilePath();
      // The word `struct` is needed, since `stat` alone names the function.
      struct stat st;
      if (!system.empty() && ::stat(system.c_str(), &st) == 0) inputs.push_back(system);
      break;
    }
    case Command::Profile:
      break;
  }
}

}  // namespace scancolor::frontend
