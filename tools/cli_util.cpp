/*
 * Parses command-line text into typed variables and prints a command's errors. A command registers
 * its options on an Options object, each with a pointer to the variable to fill, and then calls
 * Parse, which splits every argument, looks up its definition and lets Apply convert and store the
 * value. Problems inside Options are left in error_ for the caller to print. The number parsers
 * beneath it write their result only on success.
 */
#include "cli_util.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace scancolor_tool {

void PrintError(const char* command, const std::string& message) {
  std::fprintf(stderr, "scancolor %s: %s\n", command, message.c_str());
}

int Fail(const char* command, const std::string& message) {
  PrintError(command, message);
  return kExitFailure;
}

int UsageError(const char* command, const std::string& message) {
  PrintError(command, message + " (see 'scancolor " + command + " --help')");
  return kExitUsage;
}

bool ParseInt(const std::string& text, int64_t min, int64_t max, int64_t& value) {
  // strtoll would skip leading blanks and would read empty text as 0 with the end pointer where it
  // is expected, so these cases are refused first.
  if (text.empty() || text[0] == ' ' || text[0] == '\t') return false;
  // strtoll sets errno on overflow but does not clear it on success, so an old value would look
  // like a failure.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end != text.c_str() + text.size()) return false;
  if (v < min || v > max) return false;
  value = int64_t(v);
  return true;
}

bool ParseInt(const std::string& text, int min, int max, int& value) {
  int64_t v = 0;
  // The type of v selects the 64-bit overload; passing an int here would call this function again.
  if (!ParseInt(text, int64_t(min), int64_t(max), v)) return false;
  value = int(v);
  return true;
}

bool ParseDouble(const std::string& text, double& value) {
  if (text.empty() || text[0] == ' ' || text[0] == '\t') return false;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // strtod also accepts words such as "inf" and "nan", which the finite check turns away; "1e999"
  // is caught by ERANGE.
  if (errno == ERANGE || end != text.c_str() + text.size() || !std::isfinite(v)) return false;
  value = v;
  return true;
}

bool ParseIntList(const std::string& text, size_t count, std::vector<int64_t>& values) {
  std::vector<int64_t> out;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    // Empty parts are kept, so "1,,3" and "1,2," both fail in ParseInt rather than yielding a
    // shorter list.
    const std::string part =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    int64_t v = 0;
    if (!ParseInt(part, INT64_MIN, INT64_MAX, v)) return false;
    out.push_back(v);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (out.size() != count) return false;
  values = out;
  return true;
}

// The registering methods keep the bare pointer, so the variable must outlive Parse. The kind
// stored beside it tells Apply which type to cast it back to. A variable whose option is not given
// keeps its initial value.
void Options::Flag(const char* name, bool* out) {
  defs_.push_back({name, Kind::Flag, out, 0, 0, nullptr, false});
}
void Options::String(const char* name, std::string* out) {
  defs_.push_back({name, Kind::String, out, 0, 0, nullptr, false});
}
void Options::Int(const char* name, int* out, int min, int max) {
  defs_.push_back({name, Kind::Int, out, double(min), double(max), nullptr, false});
}
void Options::Double(const char* name, double* out, double min, double max) {
  defs_.push_back({name, Kind::Double, out, min, max, nullptr, false});
}
void Options::Custom(const char* name, bool (*check)(const std::string&, void*, std::string&),
                     void* out) {
  defs_.push_back({name, Kind::Custom, out, 0, 0, check, false});
}

Options::OptionDef* Options::Find(const std::string& name) {
  for (auto& s : defs_) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

bool Options::Seen(const char* name) const {
  for (const auto& s : defs_) {
    if (s.name == name) return s.seen;
  }
  return false;
}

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
      // The limits were stored as doubles, which hold every int exactly, so the casts back lose
      // nothing.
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
      if (!ParseDouble(value, v) || v < def.min || v > def.max) {
        char range[96] = "";
        // The range is left out of the message only when both limits are the defaults.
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
        error_ = opt + ": " + (reason.empty() ? "bad value '" + value + "'" : reason);
        return false;
      }
      return true;
    }
  }
  return false;
}

bool Options::Parse(int argc, char** argv) {
  bool onlyPositional = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    double number = 0;
    // A lone "-" and negative numbers such as "-5" count as positional arguments, although they
    // begin with a dash.
    if (onlyPositional || arg.size() < 2 || arg[0] != '-' || ParseDouble(arg, number)) {
      positional_.push_back(arg);
      continue;
    }
    if (arg == "--") {
      onlyPositional = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      // Parsing goes on after a help request, so a bad option further along still makes Parse
      // fail.
      help_ = true;
      continue;
    }
    if (arg[1] != '-') {
      error_ = "unknown option " + arg;
      return false;
    }
    std::string name = arg.substr(2), value;
    bool inlineValue = false;
    // Split at the first equals sign: "--name=a=b" gives the value "a=b", and "--name=" gives an
    // empty one.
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
      if (i + 1 >= argc) {
        error_ = "--" + name + " needs a value";
        return false;
      }
      // The next argument is taken whatever it looks like, so "--gamma -5" works and an option
      // name in that place becomes the value.
      value = argv[++i];
    }
    // Options before a bad one have already been stored by now. When an option is repeated, Apply
    // runs again, so for the built-in kinds the last value stays.
    if (!Apply(*def, value)) return false;
    def->seen = true;
  }
  return true;
}

// The text in what has to read well after both "missing" and "expected".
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

}  // namespace scancolor_tool
