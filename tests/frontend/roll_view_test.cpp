// What the roll's page asks of the layer: the scans of a folder (hidden
// names, other files and skipped folders left out), a scan's refusal by the
// negative command's rule, reduced copies and full-resolution parts on one
// 16-bit scale, and a table of settings that are all options of the command.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fixtures/test_folder.h"
#include "fixtures/tiff_writer.h"
#include "frontend/Options.h"
#include "frontend/RollView.h"
#include "frontend/TiffIo.h"

namespace {

using namespace scancolor::frontend;

// Parses the words as the negative command would, so an empty list gives the request with the
// command's defaults. A refusal is recorded by EXPECT only, and the test goes on with the request
// as the parser left it.
Request NegativeRequest(const std::vector<std::string>& words) {
  CommandLine line;
  const Status status = ParseCommandLine(Command::Negative, words, line);
  EXPECT_TRUE(status.ok()) << status.reason;
  return line.request;
}

Image Page(uint32_t w, uint32_t h, uint16_t samples, uint16_t bits, uint16_t photometric) {
  Image page;
  page.width = w;
  page.height = h;
  page.samples = samples;
  page.bits = bits;
  page.photometric = photometric;
  // Four RGB samples are colour and alpha, so the fourth is declared as an extra sample. A
  // four-sample kPhotoSeparated page gets no such entry: its fourth sample is an ink.
  if (samples == 4 && photometric == kPhotoRgb) page.extraSamples = {kExtraUnassociatedAlpha};
  page.pixels = fixtures::PatternPixels(w, h, samples, bits, w + 3);
  return page;
}

// ASSERT_TRUE returns from this helper alone. After a failed write the calling test still runs on,
// and its later failures follow from that first one.
void Write(const std::string& path, const Image& page) {
  std::string error;
  ASSERT_TRUE(WriteTiff(path, page, error)) << error;
}

TEST(RollView, TheScansOfAFolder) {
  const std::string root = fixtures::TestPath("roll-view-scans");
  // The process's own test folder: new each run.
  ::mkdir(root.c_str(), 0755);
  const Image page = Page(4, 3, 3, 8, kPhotoRgb);
  for (const char* folder : {"/sub", "/out"}) ::mkdir((root + folder).c_str(), 0755);
  // b.tif is written before a.tif, so a list in order of creation would not match the sorted one
  // wanted below.
  for (const char* name : {"/b.tif", "/a.tif", "/.hidden.tif", "/sub/c.tif", "/out/d.tif"})
    Write(root + name, page);
  // note.txt fails the pattern by its name, while pipe.tif matches *.tif and must be left out
  // because it is a FIFO and not a regular file.
  ASSERT_TRUE(fixtures::WriteTiffBytes(root + "/note.txt", {1, 2, 3}));
  ::mkfifo((root + "/pipe.tif").c_str(), 0644);
  struct Case {
    const char* what;
    bool recursive;
    std::vector<std::string> skip;
    std::vector<std::string> scans;
  };
  // The lists are compared as vectors, so order counts too: /out/d.tif comes before /sub/c.tif. A
  // folder to skip is given by its bare name, without the root or a slash.
  const Case cases[] = {
      {"the folder alone", false, {}, {"/a.tif", "/b.tif"}},
      {"every level", true, {}, {"/a.tif", "/b.tif", "/out/d.tif", "/sub/c.tif"}},
      {"every level but the exports", true, {"out"}, {"/a.tif", "/b.tif", "/sub/c.tif"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> found, want;
    ASSERT_TRUE(FindScans(root, c.recursive, "*.tif", found, c.skip).ok());
    for (const std::string& s : c.scans) want.push_back(root + s);
    EXPECT_EQ(found, want);
  }
  std::vector<std::string> found;
  // A folder that does not exist has to give a failed status, not an empty list with success.
  EXPECT_FALSE(FindScans(root + "/none", false, "*.tif", found).ok());
}

TEST(RollView, TheCommandsRefusalsComeFirst) {
  struct Case {
    const char* what;
    Image page;
    const char* method;
    const char* reason;  // empty: taken
  };
  const Case cases[] = {
      {"16-bit RGB", Page(6, 4, 3, 16, kPhotoRgb), "density", ""},
      {"RGB with alpha", Page(6, 4, 4, 8, kPhotoRgb), "library", ""},
      {"grey", Page(6, 4, 1, 8, kPhotoMinIsBlack), "density", "a grey scan cannot be converted"},
      {"CMYK", Page(6, 4, 4, 8, kPhotoSeparated), "library", "an RGB scan is needed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = fixtures::TestPath("roll-view-refusal.tif");
    Write(path, c.page);
    const Request request = NegativeRequest({std::string("--method=") + c.method});
    const ScanInfo info = InspectScan(path, request);
    Image copy;
    // A bound of 4 is below the page's width of 6, so an accepted scan really is reduced here. The
    // part is the 2 x 2 corner at the origin, inside the page, so only the scan itself can be the
    // ground for a refusal.
    const Status reduced = ReduceScan(path, request, 4, copy);
    const Status part = CropScan(path, request, {0, 0, 2, 2}, copy);
    if (*c.reason == 0) {
      EXPECT_TRUE(info.status.ok()) << info.status.reason;
      EXPECT_EQ(info.width, 6u);
      EXPECT_EQ(info.bits, c.page.bits);
      EXPECT_TRUE(reduced.ok() && part.ok()) << reduced.reason << part.reason;
    } else {
      // The table holds just a piece of the reason, hence the search. The copy and the part must
      // then repeat InspectScan's reason word for word.
      EXPECT_NE(info.status.reason.find(c.reason), std::string::npos) << info.status.reason;
      EXPECT_EQ(reduced.reason, info.status.reason);
      EXPECT_EQ(part.reason, info.status.reason);
    }
  }
}

TEST(RollView, CopiesAndPartsShareTheSixteenBitScale) {
  for (const uint16_t bits : {8, 16}) {
    for (const uint16_t samples : {3, 4}) {
      SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(samples) + " samples");
      const Image page = Page(9, 7, samples, bits, kPhotoRgb);
      const std::string path = fixtures::TestPath("roll-view-scale.tif");
      Write(path, page);
      const Request request = NegativeRequest({});
      Image whole, part;
      ASSERT_TRUE(ReduceScan(path, request, 100, whole).ok());  // fits: as it is
      // The region is x, y, width, height: columns 2 to 6 and rows 3 to 6, which ends exactly at
      // the page's last row.
      ASSERT_TRUE(CropScan(path, request, {2, 3, 5, 4}, part).ok());
      ASSERT_EQ(whole.samples, 3);
      ASSERT_EQ(whole.bits, 16);
      ASSERT_EQ(part.width, 5u);
      ASSERT_EQ(part.height, 4u);
      for (uint32_t y = 0; y < 7; ++y)
        for (uint32_t x = 0; x < 9; ++x)
          for (int c = 0; c < 3; ++c) {
            // The page is stepped by its own sample count and the copy by 3, so with four samples
            // the alpha is passed over and must not shift the colours.
            const size_t at = (size_t(y) * 9 + x) * samples + size_t(c);
            // Multiplying by 257 spreads 8 bits over the whole 16-bit scale: 0 stays 0, 128
            // becomes 32896 and 255 becomes 65535.
            const uint32_t level = bits == 16 ? page.Data16()[at] : page.Data8()[at] * 257u;
            ASSERT_EQ(whole.Data16()[(size_t(y) * 9 + x) * 3 + size_t(c)], level);
            if (x >= 2 && x < 7 && y >= 3 && y < 7) {
              ASSERT_EQ(part.Data16()[(size_t(y - 3) * 5 + x - 2) * 3 + size_t(c)], level);
            }
          }
      Image reduced;
      // The bound holds for the longer side: 9 x 7 becomes 3 wide, and 7 * 3 / 9 = 2.33 gives 2
      // rows.
      ASSERT_TRUE(ReduceScan(path, request, 3, reduced).ok());
      EXPECT_EQ(reduced.width, 3u);
      EXPECT_EQ(reduced.height, 2u);
      // In turn: wider than the page, a negative x, a right edge at 8 + 2 = 10 past the width of
      // 9, no width at all, and two numbers where four are needed.
      for (const std::vector<int64_t>& outside :
           {std::vector<int64_t>{0, 0, 10, 1}, {-1, 0, 2, 2}, {8, 6, 2, 1}, {0, 0, 0, 1}, {1, 2}})
        EXPECT_EQ(CropScan(path, request, outside, part).code, Status::kUsage);
    }
  }
}

TEST(RollView, EverySettingIsAnOptionOfTheCommand) {
  for (const ViewSetting& s : NegativeViewSettings()) {
    SCOPED_TRACE(s.option);
    std::vector<std::string> values;
    if (s.kind == ViewSetting::Kind::Choice) {
      ASSERT_FALSE(s.choices.empty());
      // An empty choice may stand in the table, but it has no value to write after the equals
      // sign, so it is not tried.
      for (const std::string& c : s.choices)
        if (!c.empty()) values.push_back(c);
    } else {
      EXPECT_LE(s.min, s.initial);
      EXPECT_LE(s.initial, s.max);
      EXPECT_GT(s.step, 0);
      // Both ends and the initial value must parse. Integers are cast first because std::to_string
      // of a double writes decimals, such as 5.000000.
      for (const double v : {s.min, s.initial, s.max})
        values.push_back(s.kind == ViewSetting::Kind::Integer ? std::to_string(int(v))
                                                              : std::to_string(v));
    }
    for (const std::string& v : values) {
      // A new CommandLine for each value keeps one option from carrying over into the next parse.
      CommandLine line;
      const Status status =
          ParseCommandLine(Command::Negative, {"--" + std::string(s.option) + "=" + v}, line);
      EXPECT_TRUE(status.ok()) << v << ": " << status.reason;
    }
  }
}

}  // namespace
