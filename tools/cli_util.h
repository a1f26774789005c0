// Small helpers shared by the subcommands: option parsing with clear
// one-line errors and the program's error printer.
//
// Exit statuses used by every subcommand: 0 success, 1 the work failed
// (unreadable file, refused image, write error), 2 bad usage (unknown
// option, missing or malformed value, wrong number of files).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace scancolor::frontend {}

namespace scancolor_tool {

// The program is a front end: the layer's names are its own.
using namespace scancolor::frontend;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Prints "scancolor <command>: <message>" and a newline to standard error.
void PrintError(const char* command, const std::string& message);
// PrintError and return kExitFailure / kExitUsage, for `return Fail(...)`.
int Fail(const char* command, const std::string& message);
int UsageError(const char* command, const std::string& message);

// Whole-string number parsing: no blanks, no trailing characters, in range.
bool ParseInt(const std::string& text, int64_t min, int64_t max, int64_t& value);
bool ParseInt(const std::string& text, int min, int max, int& value);
bool ParseDouble(const std::string& text, double& value);  // finite numbers only
// "a,b,c,d" into exactly `count` integers.
bool ParseIntList(const std::string& text, size_t count, std::vector<int64_t>& values);

// Declarative parser for "--name value", "--name=value" and "--flag".
// Everything not starting with "--" (and everything after "--") is a
// positional argument. "-h" and "--help" set HelpRequested().
//
//   Options opt("tetra");
//   std::string table; int gamma = 100; bool quiet = false;
//   opt.String("table", &table);
//   opt.Int("gamma", &gamma, 1, 1000);
//   opt.Flag("quiet", &quiet);
//   if (!opt.Parse(argc, argv)) return UsageError("tetra", opt.Error());
//   if (opt.HelpRequested()) { ...; return 0; }
class Options {
 public:
  explicit Options(const char* command) : command_(command) {}

  void Flag(const char* name, bool* out);
  void String(const char* name, std::string* out);
  void Int(const char* name, int* out, int min, int max);
  void Double(const char* name, double* out, double min = -1e300, double max = 1e300);
  // Any value; `check` turns the text into the result or returns false with
  // a reason (for enumerations such as --intent perceptual|0..3).
  void Custom(const char* name,
              bool (*check)(const std::string& text, void* out, std::string& reason), void* out);

  // argv[0] is the subcommand's name. False on a bad option (Error() says
  // which); nothing is printed.
  bool Parse(int argc, char** argv);

  bool HelpRequested() const { return help_; }
  bool Seen(const char* name) const;
  const std::vector<std::string>& Positional() const { return positional_; }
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
  std::vector<std::string> positional_;
  std::string error_;
  bool help_ = false;
};

}  // namespace scancolor_tool
