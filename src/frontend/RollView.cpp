/*
 * Finds the scans of a folder, tells whether the negative command takes one, and turns a scan into
 * a 16-bit RGB image, either the whole page made small or a part at full size. InspectScan,
 * ReduceScan and CropScan begin alike: CheckInput, opening a reader of their own, then
 * CheckNegativeScan on the header, so that a refusal costs no pixel reading. The two that make
 * images build them in a local and move them out last, so a failure leaves the caller's image as
 * it was. The settings table at the end is independent of the rest.
 */
#include "frontend/RollView.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "frontend/FileList.h"
#include "frontend/OutputRules.h"
#include "frontend/ReducedCopy.h"
#include "negative/density/DensityColour.h"

namespace scancolor::frontend {

namespace {

// stat follows links, so a link to a regular file counts, while a dangling link or a folder does
// not.
bool IsRegular(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Both branches only fill `found`; the tests for regular files and skipped folders follow once for
// both. `scans` is cleared first, so it is empty after a failure.
Status FindScans(const std::string& folder, bool recursive, const std::string& pattern,
                 std::vector<std::string>& scans, const std::vector<std::string>& skip) {
  scans.clear();
  std::vector<std::string> found;
  if (recursive) {
    // The program's own walk, so that the page shows what --recursive takes.
    FileListSettings list;
    list.recursive = true;
    list.pattern = pattern;
    // ExpandInputs fills this as well; nothing here reads it.
    std::vector<std::string> bases;
    if (Status s = ExpandInputs({folder}, list, found, bases); !s.ok()) return s;
  } else {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return Status::Failure("cannot read folder " + folder + ": " + std::strerror(errno));
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    while (const dirent* e = ::readdir(dir)) {
      // The test for a leading dot is needed beside the pattern: with flags 0, fnmatch lets "*"
      // match a leading dot, so "*.tif" would take ".x.tif".
      if (e->d_name[0] != '.' && ::fnmatch(pattern.c_str(), e->d_name, 0) == 0)
        found.push_back(prefix + e->d_name);
    }
    ::closedir(dir);
    // readdir promises no order.
    std::sort(found.begin(), found.end());
  }
  const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  // The slash at the end keeps the match to whole folder names: in folder "roll", skipping "out"
  // gives "roll/out/", which covers "roll/out/1.tif" but not "roll/outer/1.tif". An empty entry
  // would give "roll/" and hide every scan, hence the test for it. The comparison is textual, so
  // it needs paths that start with `folder` as it was given.
  const auto skipped = [&](const std::string& path) {
    for (const std::string& s : skip) {
      const std::string below = prefix + s + (s.empty() || s.back() == '/' ? "" : "/");
      if (!s.empty() && path.compare(0, below.size(), below) == 0) return true;
    }
    return false;
  };
  for (std::string& path : found) {
    if (IsRegular(path) && !skipped(path)) scans.push_back(std::move(path));
  }
  return Status::Ok();
}

// A file that cannot be opened leaves the sizes at zero. One that opens but is refused has them
// filled in beside the reason, so the caller can show both.
ScanInfo InspectScan(const std::string& path, const Request& request) {
  ScanInfo info;
  std::string error;
  if (!CheckInput(path, error)) {
    info.status = Status::Failure(error);
    return info;
  }
  TiffReader reader;
  if (!reader.Open(path, error)) {
    info.status = Status::Failure(error);
    return info;
  }
  const Image& form = reader.Form();
  info.width = form.width;
  info.height = form.height;
  info.bits = form.bits;
  info.pages = reader.Pages();
  info.status = CheckNegativeScan(request, path, form, info.pages);
  return info;
}

// The page needs at least three samples a pixel, since the copy loop reads samples 0 to 2 of each.
Status ReduceScan(const std::string& path, const Request& request, uint32_t longSide, Image& copy) {
  std::string error;
  if (!CheckInput(path, error)) return Status::Failure(error);
  TiffReader reader;
  if (!reader.Open(path, error)) return Status::Failure(error);
  if (Status s = CheckNegativeScan(request, path, reader.Form(), reader.Pages()); !s.ok()) return s;
  ReducedCopy reduced;
  if (!ReadReducedCopy(reader, longSide, reduced, error))
    return Status::Failure(path + ": " + error);
  Image out;
  out.width = reduced.width;
  out.height = reduced.height;
  out.samples = 3;
  out.bits = 16;
  out.photometric = kPhotoRgb;
  if (!out.Allocate()) return Status::Failure(path + ": the reduced copy does not fit in memory");
  uint16_t* to = out.Data16();
  // Widened before multiplying: 70000 x 70000 is 4.9 billion, more than 32 bits hold.
  const uint64_t pixels = uint64_t(out.width) * out.height;
  // The two strides differ when the page has extra samples: with four, pixel 2 is read from 8, 9
  // and 10 and written to 6, 7 and 8, and sample 11 is dropped.
  for (uint64_t i = 0; i < pixels; ++i) {
    for (int c = 0; c < 3; ++c)
      to[i * 3 + uint64_t(c)] = reduced.pixels[i * reduced.samples + uint64_t(c)];
  }
  copy = std::move(out);
  return Status::Ok();
}

Status CropScan(const std::string& path, const Request& request, const std::vector<int64_t>& rect,
                Image& crop) {
  std::string error;
  if (!CheckInput(path, error)) return Status::Failure(error);
  TiffReader reader;
  if (!reader.Open(path, error)) return Status::Failure(error);
  const Image& form = reader.Form();
  if (Status s = CheckNegativeScan(request, path, form, reader.Pages()); !s.ok()) return s;
  // The count comes first because the other tests index the rectangle. A part may touch the edge:
  // on a scan 100 wide, x 90 with width 10 passes and width 11 does not.
  if (rect.size() != 4 || rect[0] < 0 || rect[1] < 0 || rect[2] <= 0 || rect[3] <= 0 ||
      rect[0] + rect[2] > int64_t(form.width) || rect[1] + rect[3] > int64_t(form.height))
    return Status::Usage("the part does not lie inside the " + std::to_string(form.width) + " x " +
                         std::to_string(form.height) + " scan");
  // The test above bounds these by the scan's size, so they fit 32 bits.
  const auto x = uint32_t(rect[0]), y = uint32_t(rect[1]);
  Image out;
  out.width = uint32_t(rect[2]);
  out.height = uint32_t(rect[3]);
  out.samples = 3;
  out.bits = 16;
  out.photometric = kPhotoRgb;
  if (!out.Allocate()) return Status::Failure(path + ": the part does not fit in memory");
  // One row is held at a time and overwritten by the next.
  std::vector<uint8_t> row(size_t(form.RowBytes()));
  const bool wide = form.bits == 16;
  // The reader gives rows in order from the top, so those above the part must be read to get past
  // them. With y 100 and height 50, 150 rows are read, row 100 becomes row 0 of the part, and
  // nothing below the part is read.
  for (uint32_t r = 0; r < y + out.height; ++r) {
    if (!reader.ReadRows(row.data(), 1, error))
      return Status::Failure(error.insert(0, path + ": "));
    if (r < y) continue;
    uint16_t* to = out.Data16() + size_t(r - y) * out.width * 3;
    for (uint32_t i = 0; i < out.width; ++i) {
      // An index in samples, not bytes: x 10, i 2 and four samples a pixel give 48, which is byte
      // 48 of an 8-bit row and byte 96 of a 16-bit one.
      const size_t at = (size_t(x) + i) * form.samples;
      for (size_t c = 0; c < 3; ++c) {
        uint16_t v;
        if (wide) {
          // Copied bytewise because the buffer holds bytes; reading it through a uint16_t pointer
          // would break the language's aliasing rules.
          std::memcpy(&v, row.data() + 2 * (at + c), 2);
        } else {
          v = uint16_t(row[at + c] * 257u);  // the 16-bit scale, as ReducedCopy's
        }
        to[size_t(i) * 3 + c] = v;
      }
    }
  }
  crop = std::move(out);
  return Status::Ok();
}

namespace {

// "" (the option not given) and the presets by name.
std::vector<std::string> FilmChoices() {
  // The empty name must stay first, since a setting's first choice is its default.
  std::vector<std::string> names{""};
  for (int i = 0; i < negative_density::kFilmPresets; ++i)
    names.emplace_back(negative_density::FilmPresets()[i].name);
  return names;
}

}  // namespace

const std::vector<ViewSetting>& NegativeViewSettings() {
  using K = ViewSetting::Kind;
  // Built once, at the first call, so the returned reference stays valid. Entries are filled by
  // position, in the order of ViewSetting's fields; those that stop at the help text get measured
  // = false and the label "default", and an entry that wants its own label must write `measured`
  // too, as depth does. Choices leave the four numbers at 0. The film gamma starts at 0, which
  // MakeNegativeRequest takes as not given, and one step of 0.05 reaches the smallest value it
  // accepts.
  static const std::vector<ViewSetting> table = {
      {"method",
       "Method",
       K::Choice,
       0,
       0,
       0,
       0,
       {"density", "library"},
       "density library",
       true,
       "density: film base, densities and a paper curve; library: the library's converter"},
      {"brightness",
       "Exposure",
       K::Integer,
       -100,
       100,
       1,
       0,
       {},
       "density library",
       true,
       "positive brightens (density: up to two stops)"},
      {"contrast",
       "Contrast",
       K::Integer,
       -100,
       100,
       1,
       0,
       {},
       "density library",
       true,
       "positive steepens the mid-tones"},
      {"red",
       "Red",
       K::Integer,
       -100,
       100,
       1,
       0,
       {},
       "density library",
       true,
       "positive brightens the red channel"},
      {"green",
       "Green",
       K::Integer,
       -100,
       100,
       1,
       0,
       {},
       "density library",
       true,
       "positive brightens the green channel"},
      {"blue",
       "Blue",
       K::Integer,
       -100,
       100,
       1,
       0,
       {},
       "density library",
       true,
       "positive brightens the blue channel"},
      {"film-gamma",
       "Film gamma",
       K::Real,
       0,
       3,
       0.05,
       0,
       {},
       "density",
       true,
       "the film's density per decade of light; 0: from the density range",
       true},
      {"film", "Film", K::Choice, 0, 0, 0, 0, FilmChoices(), "density", true,
       "the film's dye crosstalk (and nominal gamma) undone; default: a normal film's", true,
       "default (normal)"},
      {"saturation",
       "Saturation",
       K::Real,
       0,
       2,
       0.05,
       1,
       {},
       "density",
       true,
       "colour after the crosstalk correction: 0 grey, 1 as corrected"},
      {"roll-exposure",
       "Roll exposure",
       K::Choice,
       0,
       0,
       0,
       0,
       {"per-frame", "fixed"},
       "density",
       true,
       "each frame with its own exposure, or all with the roll's one"},
      {"gamma",
       "Output gamma",
       K::Real,
       1,
       3,
       0.05,
       2.2,
       {},
       "density library",
       true,
       "the output encoding"},
      {"depth",
       "Output depth",
       K::Choice,
       0,
       0,
       0,
       0,
       {"", "8", "16"},
       "density library",
       true,
       "the positive's bits a sample (default: the scan's)",
       false,
       "as scanned"},
  };
  return table;
}

}  // namespace scancolor::frontend
