// The profiles the system's packages installed (colord-data,
// icc-profiles-free, libgs-common), read where they lie, each file once.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace installed_profiles {

// Finds the packages' ICC profiles and gives tests their paths, bytes and short labels. List walks
// two fixed roots, following directory links, and returns paths that can go straight to Read or
// ShortName. A root that does not exist is skipped, so the list may be empty.
inline std::vector<std::string> List() {
  namespace fs = std::filesystem;
  std::set<std::string> seen;
  std::vector<std::string> out;
  for (const char* root : {"/usr/share/color/icc", "/usr/share/ghostscript"}) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) continue;
    for (auto it = fs::recursive_directory_iterator(
             root, fs::directory_options::follow_directory_symlink, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const std::string ext = it->path().extension().string();
      if (!it->is_regular_file(ec) || (ext != ".icc" && ext != ".icm")) continue;
      const std::string real = fs::canonical(it->path(), ec).string();
      // Links to one file share a canonical path, so only the first one met is listed, under the
      // path where it was found.
      if (!ec && seen.insert(real).second) out.push_back(it->path().string());
    }
  }
  // Directory order is unspecified; sorting keeps callers that pick profiles by index repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

inline std::vector<uint8_t> Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Keeps the last directory and the file name: "/usr/share/color/icc/ghostscript/ps_cmyk.icc" gives
// "ghostscript/ps_cmyk.icc".
inline std::string ShortName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t parent = slash == std::string::npos ? 0 : path.find_last_of('/', slash - 1);
  return parent == std::string::npos ? path : path.substr(parent + 1);
}

}  // namespace installed_profiles
