// The option tables and help texts of the converting commands, and the
// generic parser under them (moved here from the program, so that the
// Python batch reads the program's options with the program's own rules).
#include "frontend/Options.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/BandPipeline.h"
#include "frontend/IccKinds.h"
#include "frontend/Text.h"
#include "negative/density/DensityColour.h"

namespace scancolor::frontend {

// Converts the whole text or nothing: strtoll must stop exactly at the end of the string, so
// "12abc", "1.5" and a lone "-" fail. The range includes both ends, and value keeps its old
// content on failure, so a caller's default survives bad input.
bool ParseInt(const std::string& text, int64_t min, int64_t max, int64_t& value) {
  // strtoll skips leading blanks on its own, so " 5" would otherwise pass. The empty string has to
  // be refused here too: with no digits read, end would equal both the start and the end of the
  // text and the later test would accept it as 0.
  if (text.empty() || text[0] == ' ' || text[0] == '\t') return false;
  // strtoll reports overflow through errno and does not clear it on success, so an old error left
  // there would make a good number fail.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end != text.c_str() + text.size()) return false;
  if (v < min || v > max) return false;
  value = int64_t(v);
  return true;
}

// The int form goes through the 64-bit one. The bounds are ints, so the narrowing below cannot
// lose anything once the range check has passed.
bool ParseInt(const std::string& text, int min, int max, int& value) {
  int64_t v = 0;
  if (!ParseInt(text, int64_t(min), int64_t(max), v)) return false;
  value = int(v);
  return true;
}

// The same whole-text rule as ParseInt, for finite numbers: "1e400" fails by ERANGE, and "inf" and
// "nan", which strtod reads, fail by isfinite. Parse also uses this function to tell a negative
// number from an option.
bool ParseDouble(const std::string& text, double& value) {
  if (text.empty() || text[0] == ' ' || text[0] == '\t') return false;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (errno == ERANGE || end != text.c_str() + text.size() || !std::isfinite(v)) return false;
  value = v;
  return true;
}

// Splits at commas and wants exactly count whole numbers. With count 4, "0,0,640,480" passes,
// while "0,0,640" fails on the count and "0,0,640," on the empty last part. The numbers are
// gathered in a local list, so values is replaced only when the whole text is good.
bool ParseIntList(const std::string& text, size_t count, std::vector<int64_t>& values) {
  std::vector<int64_t> out;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string part =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    int64_t v = 0;
    if (!ParseInt(part, INT64_MIN, INT64_MAX, v)) return false;
    out.push_back(v);
    // The part after the last comma, or the whole text when there is no comma, is handled before
    // leaving, so at least one part is parsed and an empty text fails in ParseInt.
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (out.size() != count) return false;
  values = out;
  return true;
}

// The registering methods keep the caller's pointer and write nothing through it. Apply writes
// there later, so the target must live until Parse has returned, and what it holds at registration
// stays as the default when the option is absent. Names are given without the leading dashes.
void Options::Flag(const char* name, bool* out) {
  defs_.push_back({name, Kind::Flag, out, 0, 0, nullptr, false});
}
void Options::String(const char* name, std::string* out) {
  defs_.push_back({name, Kind::String, out, 0, 0, nullptr, false});
}
// The bounds share their fields with those of Double. A double holds a 32-bit int exactly, so the
// cast back to int in Apply gives the same limits.
void Options::Int(const char* name, int* out, int min, int max) {
  defs_.push_back({name, Kind::Int, out, double(min), double(max), nullptr, false});
}
void Options::Double(const char* name, double* out, double min, double max) {
  defs_.push_back({name, Kind::Double, out, min, max, nullptr, false});
}
// For values that need their own reading. The check receives the untyped pointer and casts it back
// itself, so the pointer registered here must have exactly the type that check expects; the
// compiler cannot tell a mismatch.
void Options::Custom(const char* name, bool (*check)(const std::string&, void*, std::string&),
                     void* out) {
  defs_.push_back({name, Kind::Custom, out, 0, 0, check, false});
}

// Returns a pointer into the option list, which registering another option may invalidate, so all
// options are added before parsing. If a name were registered twice, the first entry would win.
Options::OptionDef* Options::Find(const std::string& name) {
  for (auto& s : defs_) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

// Tells an option that was typed from one left at its default, which the target's value cannot
// show: "--report=" and no --report both leave an empty string. A name that was not registered for
// the command counts as not seen.
bool Options::Seen(const char* name) const {
  for (const auto& s : defs_) {
    if (s.name == name) return s.seen;
  }
  return false;
}

// Converts one value by the option's kind and stores it in the registered target. A refused number
// leaves the target alone and sets error_; for a Custom option the check decides what it stores,
// and ParseKindName stores the text even when it refuses it.
bool Options::Apply(OptionDef& def, const std::string& value) {
  const std::string opt = "--" + def.name;
  switch (def.kind) {
    case Kind::Flag:
      *static_cast<bool*>(def.out) = true;
      return true;
    case Kind::String:
      *static_cast<std::string*>(def.out) = value;
      return true;
    case Kind::Int: {
      int v = 0;
      if (!ParseInt(value, int(def.min), int(def.max), v)) {
        error_ = opt + " expects a whole number from " + std::to_string(int(def.min)) + " to " +
                 std::to_string(int(def.max)) + ", not '" + value + "'";
        return false;
      }
      *static_cast<int*>(def.out) = v;
      return true;
    }
    case Kind::Double: {
      double v = 0;
      // Both bounds belong to the range, so a value equal to min or max passes.
      if (!ParseDouble(value, v) || v < def.min || v > def.max) {
        char range[96] = "";
        // The range is named in the message only if at least one bound lies within 1e300 of zero;
        // wider bounds stand for no limit, and printing them would only confuse the user.
        if (def.min > -1e300 || def.max < 1e300) {
          std::snprintf(range, sizeof range, " from %g to %g", def.min, def.max);
        }
        error_ = opt + " expects a number" + range + ", not '" + value + "'";
        return false;
      }
      *static_cast<double*>(def.out) = v;
      return true;
    }
    case Kind::Custom: {
      std::string reason;
      if (!def.check(value, def.out, reason)) {
        // A check may fail without giving a reason, and the message then falls back to quoting the
        // value.
        error_ = opt + ": " + (reason.empty() ? "bad value '" + value + "'" : reason);
        return false;
      }
      return true;
    }
  }
  return false;
}

// Walks the words once and stops at the first error, with the text in error_. Words that are not
// options go to positional_, accepted options go to optionWords_ so that they can be passed on,
// and targets are written as the words are met, so the last of a repeated option wins.
bool Options::Parse(const std::vector<std::string>& args) {
  bool onlyPositional = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    double number = 0;
    // A lone "-" is shorter than two characters and so counts as a name, which the commands use
    // for standard input or output. A word that reads as a number, such as "-5", is positional too
    // and not an unknown option.
    if (onlyPositional || arg.size() < 2 || arg[0] != '-' || ParseDouble(arg, number)) {
      positional_.push_back(arg);
      continue;
    }
    if (arg == "--") {
      onlyPositional = true;
      continue;
    }
    // Help does not end the parsing: a wrong option after it still makes Parse fail. It is not
    // added to the option words either.
    if (arg == "-h" || arg == "--help") {
      help_ = true;
      continue;
    }
    if (arg[1] != '-') {
      error_ = "unknown option " + arg;
      return false;
    }
    std::string name = arg.substr(2), value;
    bool inlineValue = false;
    // The first equals sign splits the word, so a value may contain more of them: "--out-dir=a=b"
    // gives the name out-dir and the value "a=b". "--out-dir=" gives an empty value and does not
    // take the next word.
    const size_t eq = name.find('=');
    if (eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      inlineValue = true;
    }
    OptionDef* def = Find(name);
    if (!def) {
      error_ = "unknown option --" + name;
      return false;
    }
    if (def->kind == Kind::Flag) {
      if (inlineValue) {
        error_ = "--" + name + " takes no value";
        return false;
      }
    } else if (!inlineValue) {
      if (i + 1 >= args.size()) {
        error_ = "--" + name + " needs a value";
        return false;
      }
      // The next word is taken whatever it looks like, so "--contrast -20" works, and so would a
      // file name that starts with a dash. arg still refers to the option's own word after i moves
      // on.
      value = args[++i];
    }
    // seen is set after the value has been accepted, so Seen is true only for options whose target
    // holds a typed value.
    if (!Apply(*def, value)) return false;
    def->seen = true;
    // The words are kept in the form they were typed: "--threads=4" stays one word, "--threads 4"
    // becomes two. ParseCommandLine relies on this when it removes an option together with its
    // value.
    optionWords_.push_back(inlineValue || def->kind == Kind::Flag ? arg : "--" + name);
    if (!inlineValue && def->kind != Kind::Flag) optionWords_.push_back(value);
  }
  return true;
}

// Starts at 1 because argv[0] is the program's name.
bool Options::Parse(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  return Parse(args);
}

// Checks the count after Parse, both limits included. With 2 and 2, one name gives "missing files
// (IN.icc OUT.icc)" and three give "too many arguments (expected files (IN.icc OUT.icc))", so what
// must read well in both sentences.
bool Options::ExpectPositional(size_t min, size_t max, const char* what) {
  const size_t n = positional_.size();
  if (n >= min && n <= max) return true;
  if (n < min) {
    error_ = std::string("missing ") + what;
  } else {
    error_ = "too many arguments (expected " + std::string(what) + ")";
  }
  return false;
}

// ---- The commands' option tables ---------------------------------------------

namespace {

// The pointer is the whole RunSettings, not its compression field, so the field is set here by
// name and only once the text has been understood.
bool ParseCompress(const std::string& text, void* out, std::string& reason) {
  auto* settings = static_cast<RunSettings*>(out);
  Compression compression;
  if (!ParseCompression(text, compression, reason)) return false;
  settings->compression = compression;
  return true;
}

// Keeps the name as typed and uses the lookup merely to refuse unknown kinds while the option is
// read, where the message can still name --kind.
bool ParseKindName(const std::string& text, void* out, std::string& reason) {
  *static_cast<std::string*>(out) = text;
  return KindByName(text, reason) != nullptr;
}

bool ParseIntentName(const std::string& text, void* out, std::string& reason) {
  return ParseIntent(text, *static_cast<int*>(out), reason);
}

// Serves both --region and --neutral. It checks the form only: negative or huge numbers pass,
// since the image's size is not known while options are read.
bool ParseRegion(const std::string& text, void* out, std::string& reason) {
  auto* v = static_cast<std::vector<int64_t>*>(out);
  if (!ParseIntList(text, 4, *v)) {
    reason = "expected X,Y,W,H (four whole numbers)";
    return false;
  }
  return true;
}

// The match is exact and case-sensitive, so after the test any text other than "fixed" can only be
// "per-frame". ParseMethod below works the same way.
bool ParseRollExposure(const std::string& text, void* out, std::string& reason) {
  if (text != "per-frame" && text != "fixed") {
    reason = "expected per-frame or fixed";
    return false;
  }
  *static_cast<RollExposure*>(out) = text == "fixed" ? RollExposure::Fixed : RollExposure::PerFrame;
  return true;
}

bool ParseMethod(const std::string& text, void* out, std::string& reason) {
  if (text != "density" && text != "library") {
    reason = "expected density or library";
    return false;
  }
  *static_cast<NegativeMethod*>(out) =
      text == "library" ? NegativeMethod::Library : NegativeMethod::Density;
  return true;
}

// --threads N and --compress C, shared by every converting command, and
// --out-dir for several inputs.
void AddRunOptions(Options& opt, CommandLine& line) {
  // Set before registration so that it stands as the default when --threads is absent.
  line.run.threads = DefaultThreads();
  opt.Int("threads", &line.run.threads, 1, 256);
  // ParseCompress casts its pointer to RunSettings, so the address of line.run is passed and not
  // that of a single field.
  opt.Custom("compress", ParseCompress, &line.run);
  opt.String("out-dir", &line.outDir);
  opt.Flag("skip-existing", &line.run.skipExisting);
  opt.Flag("force", &line.run.force);
  opt.String("report", &line.report);
  opt.String("files-from", &line.list.filesFrom);
  opt.Flag("null", &line.list.null);
  opt.Flag("recursive", &line.list.recursive);
  opt.String("pattern", &line.list.pattern);
}

// The options that name inputs: read here, never carried by a batch's tasks.
bool NamesFiles(const std::string& word) {
  for (const char* name : {"--files-from", "--null", "--recursive", "--pattern", "--report"}) {
    const size_t n = std::strlen(name);
    // The word must end after the name or go on with an equals sign, so "--pattern" and
    // "--pattern=*.tif" match while a longer name that merely starts the same way does not. The
    // test on n comes first, so word[n] is read only inside the word.
    if (word.compare(0, n, name) == 0 && (word.size() == n || word[n] == '=')) return true;
  }
  return false;
}

// The inputs the words name and, in a batch, their outputs; the rules that
// join the file options.
Status PlanFiles(const Options& opt, CommandLine& line) {
  // These first rules refuse an option that would have no effect without its partner, so that a
  // forgotten --files-from or --recursive is reported and not silently ignored.
  if (opt.Seen("null") && line.list.filesFrom.empty())
    return Status::Usage("--null reads the names of --files-from; give --files-from FILE");
  if (opt.Seen("pattern") && !line.list.recursive)
    return Status::Usage("--pattern chooses the files of folders; give --recursive");
  if (opt.Seen("pattern") && line.list.pattern.empty())
    return Status::Usage("--pattern needs a pattern ('*.tif')");
  if (opt.Seen("report") && line.report.empty()) return Status::Usage("--report needs a file name");
  // True when the inputs come from a list or from folders. Their number is then unknown
  // beforehand, so the IN OUT form cannot serve and an output folder is required.
  const bool listed = !line.list.filesFrom.empty() || line.list.recursive;
  if (listed && line.outDir.empty())
    return Status::Usage("--files-from and --recursive name several inputs; give --out-dir DIR");
  // IN OUT: the two names as given (the file rules refuse a folder).
  if (line.outDir.empty()) {
    // Nothing is expanded or counted in this form, and bases and outputs stay empty.
    line.files = opt.Positional();
    return Status::Ok();
  }
  if (Status s =
          ExpandInputs(opt.Positional(), line.list, line.files, line.bases, &line.unreadable);
      !s.ok())
    return s;
  // Inputs that could not be read do not count as finding nothing: with any of them noted the run
  // goes on, so that they can be reported.
  if (listed && line.files.empty() && line.unreadable.empty())
    return Status::Usage("no input files found");
  // Output names in a batch are made from input names, so this has to be refused before
  // PlanOutputs. The loop runs over the expanded list, which also covers a "-" that did not come
  // from the command line.
  for (const std::string& in : line.files) {
    if (in == "-")
      return Status::Usage(
          "standard input ('-') has no name to keep in --out-dir; give IN OUT instead");
  }
  // Comes last because it needs the final list of files and their bases.
  return PlanOutputs(line.outDir, line.files, line.bases, line.outputs);
}

constexpr uint64_t kDatHeaderBytes = 100;
// 33 x 33 x 33 points of three bytes make 107811 bytes; with the header the help of tetra states
// 107911 as the smallest size.
constexpr uint64_t kDatGridBytes = 33 * 33 * 33 * 3;

const char kRunOptionsHelp[] =
    "  --threads N   threads converting side by side (default: the CPUs this\n"
    "                process may use, its CPU set); the result is the same for any N\n"
    "  --compress C  none, lzw or zip (default: the input's own lossless compression,\n"
    "                LZW for JPEG input)\n"
    "  --files-from FILE  more inputs, one a line ('-': standard input; --null:\n"
    "                NUL-separated, as find -print0 writes them)\n"
    "  --recursive   folders among the inputs give their files, below every level,\n"
    "                whose names match --pattern P (default '*.tif')\n"
    "  --skip-existing  leave a result that is already complete (a whole TIFF with\n"
    "                this run's pages, sizes and depth; with --report, its digest)\n"
    "  --report FILE.jsonl  one JSON line a file: input, output, status, reason,\n"
    "                seconds, sizes and the output's SHA-256\n";

// Registers the icc options, parses, and turns the settings into line.request. The other Parse
// functions follow the same order: register, parse, return early on an error or on help, then
// check and build. Help comes before the checks so that "--help" works without the options a real
// run needs.
Status ParseIcc(Options& opt, const std::vector<std::string>& args, CommandLine& line) {
  IccSettings& settings = line.icc;
  // Locals, so that the settings are touched only for a shift that was typed. This keeps
  // "--lightness 0" distinct from no --lightness at all.
  double lightness = 0, chroma = 0, hue = 0;
  opt.String("src", &settings.source);
  opt.String("dst", &settings.destination);
  opt.Custom("intent", ParseIntentName, &settings.iccIntent);
  opt.Custom("kind", ParseKindName, &settings.kind);
  opt.Double("lightness", &lightness);
  opt.Double("chroma", &chroma);
  opt.Double("hue", &hue);
  opt.String("curves", &settings.curvesFile);
  opt.Flag("quiet", &settings.quiet);
  opt.Flag("bpc", &settings.bpc);
  AddRunOptions(opt, line);
  if (!opt.Parse(args)) return Status::Usage(opt.Error());
  if (opt.HelpRequested()) return Status::Ok();
  // An empty name would look the same as no --curves further on, so "--curves=" is refused here
  // while Seen can still tell the two apart.
  if (opt.Seen("curves") && settings.curvesFile.empty())
    return Status::Usage("--curves needs a file name");
  if (opt.Seen("lightness")) settings.lightness = lightness;
  if (opt.Seen("chroma")) settings.chroma = chroma;
  if (opt.Seen("hue")) settings.hue = hue;
  // Files side by side would mix their progress lines; a batch has its
  // summary lines instead.
  settings.quiet = settings.quiet || line.Batch();
  return MakeIccRequest(settings, line.run, line.request);
}

// Adds no checks of its own after the parser: the table's name and the gamma go to
// MakeTetraRequest as they were typed.
Status ParseTetra(Options& opt, const std::vector<std::string>& args, CommandLine& line) {
  opt.String("table", &line.tetra.table);
  opt.Double("gamma", &line.tetra.gamma);
  opt.Int("order", &line.tetra.order, 0, 1);
  AddRunOptions(opt, line);
  if (!opt.Parse(args)) return Status::Usage(opt.Error());
  if (opt.HelpRequested()) return Status::Ok();
  return MakeTetraRequest(line.tetra, line.run, line.request);
}

Status ParseNegative(Options& opt, const std::vector<std::string>& args, CommandLine& line) {
  NegativeSettings& settings = line.negative;
  // region, and neutral and saturation below, are locals copied into the settings only when typed,
  // so the request can tell a given value from none. They must be declared before Parse, which
  // writes through their addresses.
  std::vector<int64_t> region;
  opt.Custom("region", ParseRegion, &region);
  opt.Int("contrast", &settings.contrast, -100, 100);
  opt.Int("brightness", &settings.brightness, -100, 100);
  opt.Int("red", &settings.red, -100, 100);
  opt.Int("green", &settings.green, -100, 100);
  opt.Int("blue", &settings.blue, -100, 100);
  opt.Double("gamma", &settings.gamma);
  // The range only bounds the number: 12 would pass the parser and reach the request as typed.
  opt.Int("depth", &settings.depth, 8, 16);
  opt.String("curves", &settings.curvesPlot);
  opt.Custom("method", ParseMethod, &settings.method);
  opt.Flag("roll", &settings.roll);
  opt.String("settings-in", &settings.settingsIn);
  opt.String("settings-out", &settings.settingsOut);
  // The density method's balance, contrast and exposure.
  std::vector<int64_t> neutral;
  opt.Custom("neutral", ParseRegion, &neutral);
  opt.Double("film-gamma", &settings.filmGamma);
  opt.Custom("roll-exposure", ParseRollExposure, &settings.rollExposure);
  // The density method's colour: a film preset and the saturation.
  double saturation = 1;
  opt.String("film", &settings.film);
  opt.Double("saturation", &saturation);
  opt.String("contact-sheet", &settings.contactSheet);
  AddRunOptions(opt, line);
  if (!opt.Parse(args)) return Status::Usage(opt.Error());
  if (opt.HelpRequested()) return Status::Ok();
  if (opt.Seen("region")) settings.region = region;
  if (opt.Seen("neutral")) settings.neutral = neutral;
  if (opt.Seen("saturation")) settings.saturation = saturation;
  // Runs before the batch rules below, so a setting it refuses is reported first. Batch() is asked
  // at a time when line.files is still empty, since PlanFiles runs only after this function has
  // returned.
  if (Status s = MakeNegativeRequest(settings, line.run, line.request); !s.ok()) return s;
  // A roll is one run however many frames; otherwise a batch is files
  // converted on their own, and a file written for one conversion cannot
  // be written for each.
  if (!settings.roll && line.Batch() && !settings.settingsOut.empty())
    return Status::Usage(
        "--settings-out writes one frame's or one roll's settings; give --roll for several "
        "frames");
  if (!settings.roll && line.Batch() && !settings.curvesPlot.empty())
    return Status::Usage("--curves names one plot, for one IN.tif OUT.tif");
  // Needed for "--contact-sheet=", which the emptiness test on the next rule would take for no
  // contact sheet at all.
  if (opt.Seen("contact-sheet") && settings.contactSheet.empty())
    return Status::Usage("--contact-sheet needs a file name");
  if (!settings.roll && line.Batch() && !settings.contactSheet.empty())
    return Status::Usage("--contact-sheet shows one file's frames or a --roll's");
  return Status::Ok();
}

Status ParseSharpen(Options& opt, const std::vector<std::string>& args, CommandLine& line) {
  opt.String("settings", &line.sharpen.settingsFile);
  AddRunOptions(opt, line);
  if (!opt.Parse(args)) return Status::Usage(opt.Error());
  if (opt.HelpRequested()) return Status::Ok();
  if (opt.Seen("settings") && line.sharpen.settingsFile.empty())
    return Status::Usage("--settings needs a file name");
  return MakeSharpenRequest(line.sharpen, line.run, line.request);
}

// Does not call AddRunOptions, so --threads, --compress, --out-dir and the rest are unknown
// options for this command, and no run settings go into the request.
Status ParseProfile(Options& opt, const std::vector<std::string>& args, CommandLine& line) {
  opt.Int("grid", &line.profile.grid, 17, 33);
  if (!opt.Parse(args)) return Status::Usage(opt.Error());
  if (opt.HelpRequested()) return Status::Ok();
  // The number of names is checked here for the one pair of files; the other commands may take a
  // list or a folder and leave their names to PlanFiles.
  if (!opt.ExpectPositional(2, 2, "files (IN.icc OUT.icc)")) return Status::Usage(opt.Error());
  return MakeProfileRequest(line.profile, line.request);
}

}  // namespace

// Reads a command's words into line: the command's own function parses and builds the request,
// then the words to pass on are collected, then the files are planned. On an error line is still
// partly filled, with help, options and the names read so far.
Status ParseCommandLine(Command command, const std::vector<std::string>& args, CommandLine& line) {
  // The reset must come before the options are registered, because their targets lie inside line
  // and hold the defaults.
  line = CommandLine();
  line.command = command;
  // Some registered targets are locals of ParseIcc and ParseNegative and are gone once those
  // return. After the switch opt may therefore be asked what it saw, but must not parse again.
  Options opt(CommandName(command));
  Status status;
  switch (command) {
    case Command::Icc:
      status = ParseIcc(opt, args, line);
      break;
    case Command::Tetra:
      status = ParseTetra(opt, args, line);
      break;
    case Command::Negative:
      status = ParseNegative(opt, args, line);
      break;
    case Command::Sharpen:
      status = ParseSharpen(opt, args, line);
      break;
    case Command::Profile:
      status = ParseProfile(opt, args, line);
      break;
  }
  line.help = opt.HelpRequested();
  // Kept apart from outDir because "--out-dir=" is typed yet leaves the name empty.
  line.outDirGiven = opt.Seen("out-dir");
  // Copies the option words without those that name inputs or the report. For example "--threads 4
  // --files-from list.txt --force" becomes "--threads 4 --force".
  const std::vector<std::string>& words = opt.OptionWords();
  for (size_t i = 0; i < words.size(); ++i) {
    if (!NamesFiles(words[i])) {
      line.options.push_back(words[i]);
    } else if (words[i].find('=') == std::string::npos && words[i] != "--null" &&
               words[i] != "--recursive") {
      // Only the two-word form has a value to skip. A word with an equals sign carries its own,
      // and --null and --recursive are flags, so skipping after them would lose the next option.
      ++i;  // its value
    }
  }
  // With an error or a help request the names are handed over as typed, without touching folders
  // or planning outputs. After a parse error they are just those that stood before the faulty
  // word.
  if (!status.ok() || line.help) {
    line.files = opt.Positional();
    return status;
  }
  return PlanFiles(opt, line);
}

// Compares with CommandName, so the spelling lives in one place. A new command must be added to
// this list, or its name will not be found; command is left alone when nothing matches.
bool CommandByName(const std::string& name, Command& command) {
  for (Command c :
       {Command::Icc, Command::Tetra, Command::Negative, Command::Sharpen, Command::Profile}) {
    if (name == CommandName(c)) {
      command = c;
      return true;
    }
  }
  return false;
}

// The weights add up to 5 - 4 = 1, so with S=1 an even area keeps its value: 5 x 100 - 4 x 100 =
// 100. CommandHelp prints this text at the end of the sharpen help.
const char kSharpenExample[] =
    "; Laplacian sharpening: five times the pixel less its four neighbours.\n"
    "[Sharp]\n"
    "S=1\n"
    "S00=0\nS01=-1\nS02=0\n"
    "S10=-1\nS11=5\nS12=-1\n"
    "S20=0\nS21=-1\nS22=0\n";

// The density method's film presets and saturation, from the presets' own
// table so that the help names every one.
std::string FilmHelp() {
  std::string text =
      "  --film NAME       the film's dye crosstalk (undone in the print) and nominal\n"
      "                    contrast (as --film-gamma, on a linear or 2.2-encoded\n"
      "                    scan); default: the normal crosstalk, contrast from the\n"
      "                    density range. NAME:\n";
  const negative_density::FilmPreset* presets = negative_density::FilmPresets();
  // The name is padded to 14 characters so that the descriptions line up; a longer name would push
  // its own description to the right.
  for (int i = 0; i < negative_density::kFilmPresets; ++i)
    text += Format("                      %-14s %s\n", presets[i].name, presets[i].character);
  return text +
         "  --saturation S    colour after the crosstalk correction: 1 as corrected\n"
         "                    (default), 0 grey, up to 2\n";
}

// Builds the usage text of one command. Most texts go through Format, so a literal percent sign in
// them would have to be doubled, and the arguments must follow the order of the placeholders.
std::string CommandHelp(Command command) {
  switch (command) {
    case Command::Icc:
      return Format(
          "usage: scancolor icc [--src SRC.icc|Lab] --dst DST.icc|NULL [--intent I] [--bpc] "
          "[--kind "
          "K]\n"
          "                     [--lightness D --chroma D --hue DEG] [--curves FILE] [--quiet]\n"
          "                     [--threads N] [--compress C] IN.tif OUT.tif\n"
          "\n"
          "Converts a TIFF (any form libtiff reads) through ICC profiles with the library's\n"
          "engine and writes a TIFF, every page of it. Inputs: 8- or 16-bit RGB, and 8- or\n"
          "16-bit CIELab or ICCLab; grey, palette and ITULab images are refused. Extra\n"
          "samples (alpha), resolution, orientation and text tags are carried over.\n"
          "\n"
          "  --src FILE    the source profile; default: the profile embedded in IN.tif.\n"
          "                For a CIELab image the source is Lab (--src Lab, the default).\n"
          "  --dst FILE    the destination profile (RGB or CMYK), or NULL for the kinds\n"
          "                that need none (lab*, mrgb*)\n"
          "  --intent I    the rendering intent, by name or by its ICC number (default\n"
          "                perceptual); the program maps it to the engine's own numbers:\n"
          "                  perceptual or 0   'B2A0' (engine intent 0)\n"
          "                  relative   or 1   'B2A1', relative colorimetric (engine 2)\n"
          "                  saturation or 2   'B2A2' (engine 1)\n"
          "                  absolute   or 3   absolute colorimetric, as Little CMS makes\n"
          "                                    it, baked into prepared copies of both\n"
          "                                    profiles (read as 'B2A1')\n"
          "                A destination without the intent's table uses its own 'B2A0'\n"
          "                (the ICC rule).\n"
          "  --bpc         black point compensation as Little CMS makes it (perceptual,\n"
          "                relative, saturation), baked into prepared copies of both\n"
          "                profiles\n"
          "                Profiles not in the engine's form (matrix/TRC, v4, 'mft1',\n"
          "                an XYZ connection space) are prepared for it first (see\n"
          "                `scancolor profile`), with one line saying so; when both\n"
          "                are, they meet in XYZ, so that wide gamuts pass whole.\n"
          "  --kind K      the result (default: the destination's colour space at the\n"
          "                input's depth; Lab for --dst NULL):\n"
          "                  rgb8, rgb16      RGB through the destination profile\n"
          "                  cmyk8, cmyk16    CMYK through the destination profile\n"
          "                  lab8, lab16      CIELab, the source profile's connection space\n"
          "                  mrgb8, mrgb16    RGB from Lab by a fixed matrix, gamma 0.454545\n"
          "                  mrgb8-linear, mrgb16-linear   the same without gamma\n"
          "                RGB and CMYK results embed the destination profile; the mrgb\n"
          "                kinds embed nothing (their fixed matrix has no profile file),\n"
          "                and CIELab needs none.\n"
          "  --lightness D, --chroma D, --hue DEG\n"
          "                shift lightness, chroma and hue (degrees); mrgb kinds only\n"
          "  --curves FILE tone curves: 256 lines of three integers 0-255 (one per\n"
          "                channel); mrgb kinds only. Without it an adjustment keeps the\n"
          "                kind's own curve (the gamma, or the identity for -linear).\n"
          "  --quiet       no progress line for large images (shown on a terminal)\n"
          "%s"
          "  -h, --help    this text\n",
          kRunOptionsHelp);
    case Command::Tetra:
      // The first placeholder takes the table's smallest size and the second the shared options.
      // The cast makes the sum an unsigned long long, as %llu requires, whatever type uint64_t is
      // on the platform.
      return Format(
          "usage: scancolor tetra --table FILE.dat [--gamma 2.2] [--order 1] [--threads N]\n"
          "                       [--compress C] IN.tif OUT.tif\n"
          "\n"
          "Converts an 8-bit RGB TIFF (any form libtiff reads) through a 33x33x33 .dat\n"
          "lookup table with tetrahedral interpolation, then an output gamma, and writes\n"
          "a TIFF, every page of it. Extra samples (alpha), resolution, orientation and\n"
          "text tags are kept; an embedded ICC profile is dropped, since it no longer\n"
          "describes the converted pixels.\n"
          "\n"
          "  --table FILE  the table: a name containing \".dat\" (case-sensitive), at least\n"
          "                %llu bytes (a 100-byte header, then the grid)\n"
          "  --gamma G     output gamma, above 0 and at most 10 (default 2.2; 1.0 the\n"
          "                library notes on standard error)\n"
          "  --order N     1: byte 0 of a pixel (red) feeds the table's first axis\n"
          "                (default); 0: byte 2 does\n"
          "%s"
          "  -h, --help    this text\n",
          static_cast<unsigned long long>(kDatHeaderBytes) + kDatGridBytes, kRunOptionsHelp);
    case Command::Negative:
      // Put together from three pieces. FilmHelp is appended after formatting, so a percent sign
      // in a preset's description is printed as it is and not read as a placeholder.
      return Format(
                 "usage: scancolor negative [--method density|library] [--region X,Y,W,H]\n"
                 "                          [--contrast N] [--brightness N]\n"
                 "                          [--red N] [--green N] [--blue N] [--gamma G]\n"
                 "                          [--depth 8|16] [--curves FILE.svg] [--threads N]\n"
                 "                          [--compress C] IN.tif OUT.tif\n"
                 "\n"
                 "Turns an 8- or 16-bit RGB scan of a colour negative into a positive. The scan "
                 "is\n"
                 "analysed over --region (default: the whole frame), three tone curves are made\n"
                 "(see --method), and the whole image is written through them at --gamma. With\n"
                 "either method every page of a multi-page scan is analysed and converted on its\n"
                 "own and metadata is carried over; '-' reads standard input or writes standard\n"
                 "output.\n"
                 "\n"
                 "  --region X,Y,W,H  the part that is analysed (library: the margins of its "
                 "outer\n"
                 "                    tenth are left out); the whole image is converted\n"
                 "  --contrast N      -100..100; positive steepens the mid-tones\n"
                 "  --brightness N    -100..100; positive brightens\n"
                 "  --red/--green/--blue N  -100..100; positive brightens that channel\n"
                 "  --gamma G         output gamma, above 0 and at most 10 (default 2.2)\n"
                 "  --depth 8|16      output depth; default the input's; 8 on a 16-bit scan keeps\n"
                 "                    the high bytes, 16 on an 8-bit scan is refused\n"
                 "  --curves FILE     SVG plot of the three tone curves against density over the\n"
                 "                    histograms, naming the method (for one IN.tif OUT.tif of\n"
                 "                    one page, not with --out-dir)\n"
                 "%s"
                 "  -h, --help        this text\n"
                 "\n"
                 "An alpha channel is dropped; grey scans are refused.\n",
                 kRunOptionsHelp) +
             Format(
                 "\n"
                 "       scancolor negative --roll --out-dir OUT [options] FRAME.tif...\n"
                 "\n"
                 "  --method M        density (default) or library. density: film base from the\n"
                 "                    rebate (or the brightest region), each channel's densities\n"
                 "                    normalised between the scene's shadow and its densest area,\n"
                 "                    printed with a true black and white; the options above\n"
                 "                    adjust it. library: the library's own converter.\n"
                 "  --roll            analyse every frame, derive one film base and normalisation\n"
                 "                    for the roll, convert every frame with it into --out-dir\n"
                 "                    (OUT/<frame name>.tif)\n"
                 "  --settings-out F  write the settings used (of the frame or the roll) to F\n"
                 "  --settings-in F   convert with the settings in F instead of measured ones\n"
                 "  --roll-exposure per-frame|fixed  a roll's (or --settings-in) frames each with\n"
                 "                    their own exposure (default) or all with the settings' one\n"
                 "  --neutral X,Y,W,H a region known to be grey sets the balance (one frame)\n"
                 "  --film-gamma G    the film's density per decade of light (0.05..5, in the\n"
                 "                    scan's densities); default: from the density range\n"
                 "  --contact-sheet F.png  every frame's negative and positive as thumbnails\n"
                 "                    with its settings, as a PNG (density method; one file's\n"
                 "                    pages or a roll)\n") +
             FilmHelp();
    case Command::Sharpen:
      // Two placeholders: the shared run options, then the example file, which ends the text.
      return Format(
          "usage: scancolor sharpen [--settings FILE.ini] [--threads N] [--compress C]\n"
          "                         IN.tif OUT.tif\n"
          "\n"
          "Filters an 8-bit RGB TIFF (every page) with the library's 3 x 3 sharpening\n"
          "kernel and writes a TIFF with the input's metadata. The kernel and divisor are the "
          "keys S00 .. S22 and S of\n"
          "section [Sharp] in pexlor.ini in the Windows directory (here: $WINDIR, or /etc\n"
          "when WINDIR is unset or empty); each output sample is the weighted sum divided\n"
          "by S, truncated and clamped to 0..255.\n"
          "\n"
          "The window is not centred: output pixel (x, y) weighs columns x..x+2 of rows\n"
          "y-2..y (row r of the kernel is row y-2+r, column k is column x+k; rows above\n"
          "the image repeat row 0, columns past the right edge repeat the last pixel).\n"
          "So the result is shifted one pixel left and one row down against a centred\n"
          "filter, and the default kernel (S11 = 1, S = 1, no settings) only shifts.\n"
          "\n"
          "  --settings FILE  use FILE as pexlor.ini for this run (read once, before the\n"
          "                   first file)\n"
          "%s"
          "  -h, --help       this text\n"
          "\n"
          "Example settings file (the Laplacian kernel of `scancolor demo`):\n"
          "%s",
          kRunOptionsHelp, kSharpenExample);
    case Command::Profile:
      // Has no placeholder for the shared run options, matching ParseProfile, which does not
      // accept them.
      return Format(
          "usage: scancolor profile [--grid 17|33] IN.icc OUT.icc\n"
          "\n"
          "Writes IN.icc in the form the library's engine reads: 'mft2' lookup tables with\n"
          "a Lab (v2) connection space, with the original's description and white point,\n"
          "in both directions the original has: 'A2B0' (and its 'A2B1', 'A2B2') wherever it\n"
          "reads colours (for CMYK on a 17-point grid, for other tools: the engine converts\n"
          "from RGB), 'B2A0', 'B2A1', 'B2A2' for output and display profiles and for input\n"
          "profiles that have any (an intent without a table of its own gets the 'B2A0').\n"
          "A grey profile is written as the RGB profile the engine takes it as (the grey\n"
          "on the neutral axis of 'A2B0', in all three results of its 'B2An'). Matrix/TRC\n"
          "and v4 profiles, 'mft1' tables and XYZ connection spaces are evaluated by Little\n"
          "CMS and sampled; the tone curves go into the tables' curves; a v4 profile's\n"
          "'B2An' hold the black point compensation Little CMS links v4 profiles with at\n"
          "perceptual and saturation. A profile already in the engine's form is copied as\n"
          "it is. Lab, abstract, device link and named colour profiles are refused.\n"
          "Nothing is written on failure.\n"
          "\n"
          "  --grid N      grid points per axis of the sampled tables: 17 or 33 (default)\n"
          "  -h, --help    this text\n");
  }
  // Reached only by a value outside the listed commands. The switch has no default, so compilers
  // that warn about unhandled enumerators can point out a new command without help.
  return std::string();
}

}  // namespace scancolor::frontend
