// The files of a batch: the inputs named on the command line, in a list
// file (--files-from, one a line or NUL-separated) and found in folders
// (--recursive, with a name pattern), and the output each is written to
// under --out-dir. Read once by ParseCommandLine, so that the program and
// the Python batch take the same inputs and give them the same outputs.
#pragma once

#include <string>
#include <vector>

#include "frontend/Settings.h"

namespace scancolor::frontend {

struct FileListSettings {
  std::string filesFrom;   // a list file, "-" for standard input; empty: none
  bool null = false;       // the list's names end in NUL, not in a newline
  bool recursive = false;  // folders among the inputs are walked
  // Names taken from folders; a shell pattern (fnmatch) on the name alone.
  std::string pattern = "*.tif";
};

// A folder that --recursive could not read, and why ("cannot read folder
// F: Permission denied").
struct UnreadableFolder {
  std::string folder, reason;
};

// `named` (the positional words) and the list file's names, folders walked
// when `recursive`, into `inputs` in order (each folder's names sorted), and
// for each the folder given on the command line it was found in (`bases`,
// "" for a named file). A folder without --recursive, or a list file that
// cannot be read is a refusal; names that do not exist are kept (their own
// conversion fails alone, as a named file's does). A folder that cannot be
// read goes to `unreadable` and the walk goes on past it (an archive's
// one locked folder does not stop the run); without `unreadable` it is a
// failure.
Status ExpandInputs(const std::vector<std::string>& named, const FileListSettings& settings,
                    std::vector<std::string>& inputs, std::vector<std::string>& bases,
                    std::vector<UnreadableFolder>* unreadable = nullptr);

// Where a batch writes `input` under `outDir`: the input's own relative
// folder kept (roll042/f1.tif -> OUT/roll042/f1.tif), or for a file found
// in a folder given on the command line, its folder below that one. An
// absolute path, or one that climbs out of its start (".."), keeps only
// its name. `base` is the folder it was found in ("" for a named file).
std::string OutputFor(const std::string& outDir, const std::string& input,
                      const std::string& base = std::string());

// The outputs of `inputs` (OutputFor), two inputs with one output refused
// before anything is written (usage, naming both).
Status PlanOutputs(const std::string& outDir, const std::vector<std::string>& inputs,
                   const std::vector<std::string>& bases, std::vector<std::string>& outputs);

// Makes every folder of `path`'s folder part that is missing; false with
// "cannot create FOLDER: reason".
bool MakeFolders(const std::string& folder, std::string& error);

}  // namespace scancolor::frontend
