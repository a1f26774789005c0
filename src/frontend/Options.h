// The program's options of every converting command, read in one place: the
// program's commands and the Python batch (which passes the program's own
// option lists through unchanged) get the same settings, the same refusals
// and the same request from the same words. Each command's option table and
// help text live in Options.cpp; what the options mean is checked by the
// Make*Request functions (Frontend.h), never here twice.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/FileList.h"
#include "frontend/Frontend.h"

namespace scancolor::frontend {

// Whole-string number parsing: no blanks, no trailing characters, in range.
bool ParseInt(const std::string& text, int64_t min, int64_t max, int64_t& value);
bool ParseInt(const std::string& text, int min, int max, int& value);
bool ParseDouble(const std::string& text, double& value);  // finite numbers only
// "a,b,c,d" into exactly `count` integers.
bool ParseIntList(const std::string& text, size_t count, std::vector<int64_t>& values);

// Declarative parser for "--name value", "--name=value" and "--flag".
// Everything not starting with "--" (and everything after "--") is a
// positional argument; so is a negative number. "-h" and "--help" set
// HelpRequested().
//
//   Options opt("tetra");
//   std::string table; double gamma = 2.2; bool quiet = false;
//   opt.String("table", &table);
//   opt.Double("gamma", &gamma);
//   opt.Flag("quiet", &quiet);
//   if (!opt.Parse(args)) ... opt.Error() ...
class Options {
 public:
  explicit Options(const char* command) : command_(command) {}

  void Flag(const char* name, bool* out);
  void String(const char* name, std::string* out);
  void Int(const char* name, int* out, int min, int max);
  void Double(const char* name, double* out, double min = -1e300, double max = 1e300);
  // Any value; `check` turns the text into the result or returns false with
  // a reason (for enumerations such as --intent perceptual|0..2).
  void Custom(const char* name,
              bool (*check)(const std::string& text, void* out, std::string& reason), void* out);

  // The arguments after the command's name. False on a bad option (Error()
  // says which); nothing is printed.
  bool Parse(const std::vector<std::string>& args);
  // argv[0] is the command's name.
  bool Parse(int argc, char** argv);

  bool HelpRequested() const { return help_; }
  bool Seen(const char* name) const;
  const std::vector<std::string>& Positional() const { return positional_; }
  // The words that are not positional (options and their values), in order.
  const std::vector<std::string>& OptionWords() const { return optionWords_; }
  const std::string& Error() const { return error_; }
  const char* Command() const { return command_; }
  // Checks the positional count ("expected 2 files, got 1").
  bool ExpectPositional(size_t min, size_t max, const char* what);

 private:
  enum class Kind { Flag, String, Int, Double, Custom };
  struct OptionDef {
    std::string name;
    Kind kind;
    void* out;
    double min, max;
    bool (*check)(const std::string&, void*, std::string&);
    bool seen;
  };
  OptionDef* Find(const std::string& name);
  bool Apply(OptionDef& def, const std::string& value);

  const char* command_;
  std::vector<OptionDef> defs_;
  std::vector<std::string> positional_, optionWords_;
  std::string error_;
  bool help_ = false;
};

// A command's options read: its settings, the files named, and the request
// they make.
struct CommandLine {
  Command command = Command::Icc;
  RunSettings run;
  IccSettings icc;
  TetraSettings tetra;
  NegativeSettings negative;
  SharpenSettings sharpen;
  ProfileSettings profile;
  // --out-dir: several inputs, each result under its input's name there.
  std::string outDir;
  bool outDirGiven = false;
  // The inputs: the positional arguments, then the names of --files-from,
  // with folders walked (--recursive, --pattern); in a batch `outputs`
  // holds each one's result (FileList.h), no two the same.
  std::vector<std::string> files;
  std::vector<std::string> outputs;
  std::vector<std::string> bases;  // the folder each input was found in ("" named)
  // Folders --recursive could not read: each is one failed entry of the
  // run, and the rest is converted.
  std::vector<UnreadableFolder> unreadable;
  FileListSettings list;
  // --report FILE.jsonl: one line a file (what the program and the batch
  // write; read back by --skip-existing).
  std::string report;
  // The other words: the request without its files (nor the options that
  // name them, so that a batch's tasks carry no list).
  std::vector<std::string> options;
  bool help = false;  // -h or --help: nothing else was checked
  Request request;    // when the status is ok and help is not asked for

  bool Batch() const { return !outDir.empty(); }
};

// `args` (the words after the command's name, as the program gets them)
// into `line`: the option table of `command`, then the rules of its request
// (MakeIccRequest ...), then the rules that join the request and the files
// (a plot or a settings file written for one file, not for a batch). A
// refusal is a usage error with the program's wording ("unknown option
// --nope", "--gamma 220 is out of range: ..."); the caller adds any pointer
// to its help. In a batch (--out-dir) icc shows no progress lines: files
// side by side would mix them.
Status ParseCommandLine(Command command, const std::vector<std::string>& args, CommandLine& line);

// The command's name ("icc" ...) into `command`; false for any other word.
bool CommandByName(const std::string& name, Command& command);

// The help text of `command`'s options, as `scancolor CMD --help` prints it
// (the paragraph on files and batches is the program's own).
std::string CommandHelp(Command command);

// The settings file that sharpen's help shows (the Laplacian kernel, which
// the program's demo writes too).
extern const char kSharpenExample[];

}  // namespace scancolor::frontend
