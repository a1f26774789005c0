/*
 * Turns the words and list-file names of a batch into a flat list of input files, and maps each
 * input to a path under one output folder. ExpandInputs fills `inputs` and `bases` in step, entry
 * for entry; PlanOutputs takes both, so that a walked folder's own path can be cut off its files.
 * Outputs are worked out from the text of the paths alone, without touching the disk. Failures
 * come back as a Status, or as false with an error text.
 */
#include "frontend/FileList.h"

#include <dirent.h>
#include <errno.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <unordered_map>

namespace scancolor::frontend {

namespace {

// Follows symbolic links; a name that cannot be examined counts as no folder, so missing files
// pass on as plain inputs.
bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The list file's names: empty lines (and a trailing end) are not names; a
// carriage return before a newline is dropped (lists written on Windows).
Status ReadList(const FileListSettings& settings, std::vector<std::string>& names) {
  std::string text;
  if (settings.filesFrom == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream in(settings.filesFrom, std::ios::binary);
    // A folder may open as a stream without error, hence the second test; `in` still good here
    // means that test failed, and errno says nothing about it.
    if (!in || IsFolder(settings.filesFrom))
      return Status::Failure("cannot read --files-from " + settings.filesFrom + ": " +
                             std::strerror(in ? EISDIR : errno));
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad())
      return Status::Failure("cannot read --files-from " + settings.filesFrom + ": " +
                             std::strerror(errno));
  }
  const char end = settings.null ? '\0' : '\n';
  size_t start = 0;
  while (start < text.size()) {
    size_t stop = text.find(end, start);
    // The last name needs no terminator: "a\r\n\nb" gives "a" and "b".
    if (stop == std::string::npos) stop = text.size();
    std::string name = text.substr(start, stop - start);
    if (!settings.null && !name.empty() && name.back() == '\r') name.pop_back();
    if (!name.empty()) names.push_back(std::move(name));
    start = stop + 1;
  }
  return Status::Ok();
}

// Every file below `folder` whose name matches, sorted by path; hidden
// names (the writer's own temporary files among them) are left out.
Status Walk(const std::string& folder, const std::string& pattern, std::vector<std::string>& found,
            std::vector<UnreadableFolder>* unreadable) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    std::string reason = "cannot read folder " + folder + ": " + std::strerror(errno);
    if (!unreadable) return Status::Failure(reason);
    // Recorded and reported as Ok, so the calling Walk carries on with the next name.
    unreadable->push_back({folder, std::move(reason)});
    return Status::Ok();
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir)) {
    // The dot test also drops "." and "..", which would make the walk recurse without end.
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  }
  ::closedir(dir);
  // Sorted within this folder only: a subfolder's files stand where the subfolder's name sorts.
  std::sort(names.begin(), names.end());
  const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  for (const std::string& name : names) {
    const std::string path = prefix + name;
    // Folders are entered whatever their name; the pattern is tried on the other entries only.
    if (IsFolder(path)) {
      if (Status s = Walk(path, pattern, found, unreadable); !s.ok()) return s;
    } else if (::fnmatch(pattern.c_str(), name.c_str(), 0) == 0) {
      found.push_back(path);
    }
  }
  return Status::Ok();
}

// `path` without "." parts and repeated slashes; false when it is absolute
// or a ".." climbs out of it.
bool RelativeInside(const std::string& path, std::string& clean) {
  if (path.empty() || path[0] == '/') return false;
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t stop = path.find('/', start);
    if (stop == std::string::npos) stop = path.size();
    const std::string part = path.substr(start, stop - start);
    if (part == "..") {
      // "a/../b" becomes "b", but "a/../../b" finds nothing left to remove and is refused.
      if (parts.empty()) return false;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = stop + 1;
  }
  // "." or "a/.." leaves no file name to write to.
  if (parts.empty()) return false;
  clean.clear();
  for (const std::string& p : parts) clean += (clean.empty() ? "" : "/") + p;
  return true;
}

}  // namespace

Status ExpandInputs(const std::vector<std::string>& named, const FileListSettings& settings,
                    std::vector<std::string>& inputs, std::vector<std::string>& bases,
                    std::vector<UnreadableFolder>* unreadable) {
  std::vector<std::string> names = named;
  if (!settings.filesFrom.empty()) {
    if (Status s = ReadList(settings, names); !s.ok()) return s;
  }
  // Cleared only once the list is read, so an unreadable list leaves the caller's vectors as they
  // were.
  inputs.clear();
  bases.clear();
  if (unreadable) unreadable->clear();
  inputs.reserve(names.size());
  bases.reserve(names.size());
  for (const std::string& name : names) {
    if (name != "-" && IsFolder(name)) {
      if (!settings.recursive)
        return Status::Usage(name + " is a folder: give --recursive to convert the files in it");
      if (Status s = Walk(name, settings.pattern, inputs, unreadable); !s.ok()) return s;
      // Gives the folder's name to just the files this walk added: with 1 input before and 4
      // after, three copies are appended.
      bases.resize(inputs.size(), name);
      continue;
    }
    inputs.push_back(name);
    bases.emplace_back();
  }
  return Status::Ok();
}

std::string OutputFor(const std::string& outDir, const std::string& input,
                      const std::string& base) {
  std::string rel = input;
  if (!base.empty()) {
    // Built as Walk builds its prefix, so a walked file's path starts with it: base "/scans" and
    // input "/scans/r1/a.tif" leave "r1/a.tif".
    const std::string prefix = base.back() == '/' ? base : base + "/";
    if (input.compare(0, prefix.size(), prefix) == 0) rel = input.substr(prefix.size());
  }
  std::string clean;
  if (!RelativeInside(rel, clean)) {
    const size_t slash = input.find_last_of('/');
    clean = slash == std::string::npos ? input : input.substr(slash + 1);
  }
  // `outDir` must not be empty, as back() needs a character.
  return (outDir.back() == '/' ? outDir : outDir + "/") + clean;
}

Status PlanOutputs(const std::string& outDir, const std::vector<std::string>& inputs,
                   const std::vector<std::string>& bases, std::vector<std::string>& outputs) {
  outputs.clear();
  outputs.reserve(inputs.size());
  std::unordered_map<std::string, size_t> first;
  first.reserve(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    outputs.push_back(OutputFor(outDir, inputs[i], i < bases.size() ? bases[i] : std::string()));
    // emplace keeps an existing entry, so on a clash `at` still points to the earlier input:
    // "a.tif" and "./a.tif" collide here.
    const auto [at, added] = first.emplace(outputs.back(), i);
    if (!added)
      return Status::Usage("the outputs of '" + inputs[at->second] + "' and '" + inputs[i] +
                           "' name the same file '" + outputs.back() + "'");
  }
  return Status::Ok();
}

bool MakeFolders(const std::string& folder, std::string& error) {
  if (folder.empty()) return true;
  size_t at = 0;
  for (;;) {
    // Searching from `at + 1` skips a leading slash: "/a/b" makes "/a", then "/a/b".
    at = folder.find('/', at + 1);
    const std::string part = folder.substr(0, at);
    // An existing name is no error, even if another process has just made it.
    if (!part.empty() && ::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
      error = "cannot create " + part + ": " + std::strerror(errno);
      return false;
    }
    if (at == std::string::npos) break;
  }
  // EEXIST is also what mkdir gives for a plain file of that name, so the end result is checked.
  if (!IsFolder(folder)) {
    error = "cannot create " + folder + ": " + std::strerror(ENOTDIR);
    return false;
  }
  return true;
}

}  // namespace scancolor::frontend
