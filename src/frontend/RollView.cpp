#include "frontend/RollView.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "frontend/FileList.h"
#include "frontend/OutputRules.h"

namespace scancolor::frontend {

namespace {

bool IsRegular(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

Status FindScans(const std::string& folder, bool recursive, const std::string& pattern,
                 std::vector<std::string>& scans) {
  scans.clear();
  std::vector<std::string> found;
  if (recursive) {
    // The program's own walk, so that the page shows what --recursive takes.
    FileListSettings list;
    list.recursive = true;
    list.pattern = pattern;
    std::vector<std::string> bases;
    if (Status s = ExpandInputs({folder}, list, found, bases); !s.ok()) return s;
  } else {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return Status::Failure("cannot read folder " + folder + ": " + std::strerror(errno));
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    while (const dirent* e = ::readdir(dir)) {
      if (e->d_name[0] != '.' && ::fnmatch(pattern.c_str(), e->d_name, 0) == 0)
        found.push_back(prefix + e->d_name);
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end());
  }
  for (std::string& path : found) {
    if (IsRegular(path)) scans.push_back(std::move(path));
  }
  return Status::Ok();
}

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

Status ReducedCopy(const std::string& path, const Request& request, uint32_t longSide, Image& copy,
                   uint32_t& factor) {
  std::string error;
  if (!CheckInput(path, error)) return Status::Failure(error);
  TiffReader reader;
  if (!reader.Open(path, error)) return Status::Failure(error);
  const Image& form = reader.Form();
  if (Status s = CheckNegativeScan(request, path, form, reader.Pages()); !s.ok()) return s;
  if (longSide == 0) return Status::Usage("a reduced copy needs a size");
  const uint32_t side = std::max(form.width, form.height);
  // A square never wider than the scan's short side, so that a strip of a
  // scan still gives a row.
  factor = std::max<uint32_t>(1, (side + longSide - 1) / longSide);
  factor = std::max<uint32_t>(1, std::min({factor, form.width, form.height}));
  Image out;
  out.width = form.width / factor;
  out.height = form.height / factor;
  out.samples = 3;
  out.bits = form.bits;
  out.photometric = kPhotoRgb;
  if (!out.Allocate()) return Status::Failure(path + ": the reduced copy does not fit in memory");
  const uint32_t samples = form.samples, rowsBand = std::min(factor, form.height);
  const bool wide = form.bits == 16;
  std::vector<uint8_t> band;
  band.resize(size_t(form.RowBytes()) * rowsBand);
  std::vector<uint64_t> sums(size_t(out.width) * 3);
  const uint64_t area = uint64_t(factor) * factor;
  for (uint32_t oy = 0; oy < out.height; ++oy) {
    if (!reader.ReadRows(band.data(), rowsBand, error)) return Status::Failure(error);
    std::fill(sums.begin(), sums.end(), 0);
    for (uint32_t r = 0; r < rowsBand; ++r) {
      const uint8_t* row = band.data() + size_t(form.RowBytes()) * r;
      for (uint32_t ox = 0; ox < out.width; ++ox) {
        uint64_t* sum = &sums[size_t(ox) * 3];
        for (uint32_t k = 0; k < factor; ++k) {
          const size_t at = (size_t(ox) * factor + k) * samples;
          for (int c = 0; c < 3; ++c) {
            uint32_t v;
            if (wide) {
              uint16_t w16;
              std::memcpy(&w16, row + 2 * (at + size_t(c)), 2);
              v = w16;
            } else {
              v = row[at + size_t(c)];
            }
            sum[c] += v;
          }
        }
      }
    }
    for (uint32_t ox = 0; ox < out.width; ++ox) {
      for (int c = 0; c < 3; ++c) {
        const uint64_t v = (sums[size_t(ox) * 3 + size_t(c)] + area / 2) / area;
        const size_t at = (size_t(oy) * out.width + ox) * 3 + size_t(c);
        if (wide) {
          out.Data16()[at] = uint16_t(v);
        } else {
          out.Data8()[at] = uint8_t(v);
        }
      }
    }
  }
  copy = std::move(out);
  return Status::Ok();
}

const std::vector<ViewSetting>& NegativeViewSettings() {
  using K = ViewSetting::Kind;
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
       "the film's density per decade of light; 0: from the density range"},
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
       "the positive's bits a sample (default: the scan's)"},
  };
  return table;
}

}  // namespace scancolor::frontend
