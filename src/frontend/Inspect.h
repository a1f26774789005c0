// What `scancolor info` shows of the files the library reads itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace scancolor::frontend {

// Lines (each ending in a newline) on a profile as the library's profile
// reader loads it: the header, every tag as its tag class holds it, and
// what the engine makes of it; a profile the reader refuses by its reason
// (for a parametric curve, the reader's rule behind it) and as Little CMS
// reads it (header, media white, tags).
// `path` names it.
std::string DescribeProfile(const std::string& path, const std::vector<uint8_t>& data);

// "yes" when the library's own TIFF reader (the one KS_Icc_ConvertFile
// reads with) takes the file at `path`, else "no (its reason)".
std::string LibraryTiffVerdict(const std::string& path);

}  // namespace scancolor::frontend
