// What the roll's page (python -m scancolor.view) asks of the layer, so that
// the page itself decides nothing about scans: which files of a folder are
// scans, whether the negative command takes one and why not, reduced copies
// of a scan for previews and thumbnails, and the table of the negative
// command's settings that the page shows. Previews are printed through
// NegativePixels (Pixels.h) and exports through the Converter, as the
// program prints them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/Frontend.h"
#include "frontend/TiffIo.h"

namespace scancolor::frontend {

// The scans of `folder`: its files whose names match `pattern` (the
// program's --pattern, "*.tif" by default), with `recursive` those of its
// folders at every level too, sorted by path, as `--recursive` takes them;
// hidden names (a page's own cache, the writer's temporary files) are never
// scans, and neither is anything but a regular file. Nor are the files
// below the folders of `skip` (relative to `folder`: where the page wrote
// its positives).
Status FindScans(const std::string& folder, bool recursive, const std::string& pattern,
                 std::vector<std::string>& scans,
                 const std::vector<std::string>& skip = std::vector<std::string>());

// What a scan holds, and whether `request` (a negative request) takes it.
struct ScanInfo {
  uint32_t width = 0, height = 0;
  int bits = 0;
  uint16_t pages = 0;
  // Not ok: the reason the negative command refuses the file or cannot read
  // it (the program's own line).
  Status status;
};
// Reads the header of the first page only.
ScanInfo InspectScan(const std::string& path, const Request& request);

// The scan's first page read in bands into a reduced copy (ReducedCopy.h:
// each pixel the area average of the scan's pixels under it) whose long
// side is at most `longSide`: three samples on the 16-bit scale whatever
// the scan's depth (alpha dropped), what previews are printed from. The
// request's refusals of the scan come first.
Status ReduceScan(const std::string& path, const Request& request, uint32_t longSide, Image& copy);

// A part of the scan's first page at full resolution (x, y, w, h inside
// it), on the same 16-bit scale as ReduceScan's copies so that the
// analysis of a copy prints it: the page's 1:1 view. The rows above the
// part are read and dropped.
Status CropScan(const std::string& path, const Request& request, const std::vector<int64_t>& rect,
                Image& crop);

// A setting of the negative command as the page shows it: the program's own
// option (the page sends option words, read by the program's parser), its
// control and range. Adding a setting to the page is one entry here.
struct ViewSetting {
  enum class Kind { Integer, Real, Choice };
  const char* option;  // the option without "--" ("contrast")
  const char* label;
  Kind kind;
  double min, max, step, initial;  // Integer and Real
  // Choice: the values; the first is the default, and "" means that the
  // option is not given.
  std::vector<std::string> choices;
  // The methods that take it ("density library"), and whether a roll takes
  // it (false: one frame only).
  const char* methods;
  bool roll;
  const char* help;
  // A roll's settings file holds it: given when the roll is measured, not
  // again beside the file when its frames are printed.
  bool measured = false;
  // Choice: what the page calls "" (the option not given).
  const char* unsetLabel = "default";
};
const std::vector<ViewSetting>& NegativeViewSettings();

// Inside NegativeConvert.cpp: a grey region given on the page (refused as
// --neutral is when it does not lie inside it) on a copy of the page
// `copyWidth` x `copyHeight`: every copy pixel it touches, as the density
// method reads a region on its reduced copy.
Status NeutralOnCopy(const std::vector<int64_t>& region, uint32_t pageWidth, uint32_t pageHeight,
                     uint32_t copyWidth, uint32_t copyHeight, std::vector<int64_t>& onCopy);

// Inside NegativeConvert.cpp: the negative command's refusal of a scan by
// its form (no pixels read); every page count is taken (each page a frame).
Status CheckNegativeScan(const Request& request, const std::string& path, const Image& form,
                         uint16_t pages);

}  // namespace scancolor::frontend
