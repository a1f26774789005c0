// `scancolor negative` with the density method and rolls, as a user runs it:
// film-model frames written as TIFF files, positives read back with libtiff.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "density_film.h"
#include "fixtures/film_model.h"
#include "fixtures/run_tool.h"
#include "fixtures/tiff_writer.h"

namespace {

using fixtures::Quote;
using fixtures::RunTool;

// The roll's scene size, small so that a run over four frames stays short. Tests that need more
// pixels pass their own size to WriteFrame.
constexpr uint32_t kWidth = 160, kHeight = 112;

// One test frame in three forms: the scene quality is measured against, the scan held in memory,
// and the file the tool reads. MeasureQuality takes the first two together with the positive the
// tool wrote, and the scan also gives the size that positive must have.
struct Frame {
  fixtures::Positive truth;
  fixtures::Scan scan;
  std::string path;
};

// The index picks the file name and both seeds, so frame 1 takes scene seed 51, scan seed 91 and
// the name frame1.tif. A second call with the same index and folder replaces the file of the
// first.
Frame WriteFrame(const std::string& dir, uint32_t index, double stops, uint32_t rebate,
                 uint32_t width = kWidth, uint32_t height = kHeight) {
  fixtures::FilmCase film = fixtures::ModelFilms()[2];
  film.stops = stops;
  Frame f;
  f.truth = fixtures::MakeScene({width, height, 50 + index, false});
  fixtures::ScanOptions o;
  o.rebate = rebate;
  o.seed = 90 + index;
  f.scan = fixtures::ScanNegative(f.truth, film, o);
  f.path = dir + "/frame" + std::to_string(index) + ".tif";
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so only
  // compile in functions returning void.
  EXPECT_TRUE(fixtures::WriteCTiff(f.path, f.scan.width, f.scan.height, 3, 16, f.scan.pixels));
  return f;
}

// An 8-bit RGB positive read back; empty when it is not one.
std::vector<uint8_t> ReadPositive(const std::string& path, uint32_t width, uint32_t height) {
  // Stays empty on every path but a full match of size, depth and samples. Two unreadable files
  // therefore compare equal, so a test that only compares positives must also show that at least
  // one of them was read.
  std::vector<uint8_t> rgb;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return rgb;
  uint32_t w = 0, h = 0;
  uint16_t bits = 0, samples = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  // The defaulted getter fills in the TIFF default of 1 when the tag is absent, so a file without
  // these tags fails the check below.
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  if (w == width && h == height && bits == 8 && samples == 3) {
    rgb.resize(size_t(w) * h * 3);
    // The offset is in bytes and a row takes w * 3 of them: at width 160, row 2 starts at byte
    // 960. The product is formed in size_t, so a large frame cannot overflow 32 bits.
    for (uint32_t y = 0; y < h; ++y) TIFFReadScanline(tif, &rgb[size_t(y) * w * 3], y, 0);
  }
  TIFFClose(tif);
  return rgb;
}

// A file that cannot be opened gives an empty string. It serves for whole TIFF files as well as
// for text, where it compares tags and pixels byte for byte.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test gets its own fixture object with freshly written frames and an empty out folder, so a
// test may overwrite frames or add files without affecting the next one.
class DensityProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fixtures::TempTiffPath("density roll");
    // Clears what an interrupted run may have left; a folder that does not exist is no error here.
    // It has to come before the folders are made, as RefusalsSayWhyAndWriteNothing relies on out
    // being empty.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ + "/out");
    // Exposures on both sides of normal, so the roll's settings have to serve thin and dense
    // frames at once. Frame 3 alone gets a rebate of 0, which makes it the one that has no film
    // base of its own to show.
    const double stops[4] = {-0.8, 0.0, 0.6, 0.3};
    for (uint32_t i = 0; i < 4; ++i)
      frames_.push_back(WriteFrame(dir_, i, stops[i], i == 3 ? 0 : 8));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Every path is preceded by a space, so the result can be appended directly to a string of
  // options.
  std::string Frames() const {
    std::string s;
    for (const auto& f : frames_) s += " " + Quote(f.path);
    return s;
  }
  std::string dir_;
  // In the order of writing, so frames_[i] is the file frame<i>.tif.
  std::vector<Frame> frames_;
};

TEST_F(DensityProgram, RollConvertsEveryFrameNeutrallyAndItsSettingsReproduceIt) {
  // The folder is made when missing, as a batch's is.
  const std::string settings = dir_ + "/roll.txt", outDir = dir_ + "/made/out";
  const auto r = RunTool("negative --depth 8 --roll --out-dir " + Quote(outDir) +
                         " --settings-out " + Quote(settings) + Frames());
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("roll"), std::string::npos);
  // Frame 3 is the one scanned without a rebate, and the report has to say so.
  EXPECT_NE(r.output.find("no rebate"), std::string::npos) << r.output;
  for (const auto& f : frames_) {
    SCOPED_TRACE(f.path);
    // With --out-dir a positive takes its input's stem: frame2.tif becomes made/out/frame2.tif.
    const std::string out = outDir + "/" + std::filesystem::path(f.path).stem().string() + ".tif";
    const auto positive = ReadPositive(out, f.scan.width, f.scan.height);
    ASSERT_FALSE(positive.empty());
    const fixtures::Quality q = fixtures::MeasureQuality(f.truth, f.scan, positive);
    EXPECT_LE(q.greySpread, 4.0);
    EXPECT_LE(q.black, 8.0);
  }
  // rfind with position 0 can only match at the very start, so this checks that the file begins
  // with its header line.
  EXPECT_EQ(ReadText(settings).rfind("scancolor negative settings 1", 0), 0u);

  // The same settings on one frame later give that frame's roll positive.
  const std::string again = dir_ + "/again.tif";
  ASSERT_EQ(RunTool("negative --depth 8 --settings-in " + Quote(settings) + " " +
                    Quote(frames_[1].path) + " " + Quote(again))
                .status,
            0);
  // Compared exactly, with no tolerance: the settings as written to text and read back must lead
  // to the same 8-bit levels. The loop above has already shown that the roll's positive is not
  // empty, so two failed reads cannot pass here.
  EXPECT_EQ(ReadPositive(again, frames_[1].scan.width, frames_[1].scan.height),
            ReadPositive(outDir + "/frame1.tif", frames_[1].scan.width, frames_[1].scan.height));
}

// The colour a settings file keeps: a file without its colour lines (as
// written before they were kept) prints with the run's, and the run's
// --saturation overrides the file's.
TEST_F(DensityProgram, SettingsFilesKeepTheColourAndOlderOnesTakeTheRuns) {
  const std::string in = Quote(frames_[1].path), full = dir_ + "/full.txt";
  const std::string own = dir_ + "/own.tif";
  ASSERT_EQ(RunTool("negative --depth 8 --saturation 0.4 --settings-out " + Quote(full) + " " + in +
                    " " + Quote(own))
                .status,
            0);
  std::string text = ReadText(full);
  ASSERT_NE(text.find("saturation      0.400000"), std::string::npos) << text;
  const std::string older = dir_ + "/older.txt";
  // Cuts the text at the first colour line and drops all that follows. Were that line missing,
  // find would give npos and the whole file would be kept, which the last check of this test would
  // catch. The temporary stream closes at the end of the statement, so the file is complete before
  // the tool reads it.
  std::ofstream(older) << text.substr(0, text.find("crosstalk-red"));
  // Each call is given its own output file, so the order in which the arguments of a comparison
  // are evaluated does not matter.
  const auto convert = [&](const std::string& options, const std::string& out) {
    EXPECT_EQ(RunTool("negative --depth 8 " + options + " " + in + " " + Quote(out)).status, 0);
    return ReadPositive(out, frames_[1].scan.width, frames_[1].scan.height);
  };
  const auto reread = convert("--settings-in " + Quote(full), dir_ + "/a.tif");
  EXPECT_EQ(reread, ReadPositive(own, frames_[1].scan.width, frames_[1].scan.height));
  EXPECT_EQ(convert("--settings-in " + Quote(older) + " --saturation 0.4", dir_ + "/b.tif"),
            reread);
  // With the colour lines gone, the run's default saturation applies, so this also pins that
  // default to 1.
  EXPECT_EQ(convert("--settings-in " + Quote(full) + " --saturation 1", dir_ + "/c.tif"),
            convert("--settings-in " + Quote(older), dir_ + "/d.tif"));
  // Keeps the equalities above honest: if saturation had no effect, or if every positive came back
  // empty, they would all hold and this one would fail.
  EXPECT_NE(convert("--settings-in " + Quote(older), dir_ + "/e.tif"), reread);
}

// A scan larger than the copy the analysis measures (the program reads it in
// bands and never holds it whole) meets the method's bounds, from files and
// through standard input and output alike.
TEST_F(DensityProgram, ALargeScanIsMeasuredOnAReducedCopyWithinTheBounds) {
  // Index 1 replaces the small frame1.tif that SetUp wrote, so frames_[1] no longer describes the
  // file on disk in this test.
  const Frame big = WriteFrame(dir_, 1, 0.0, 24, 2400, 1600);
  const std::string out = dir_ + "/big.tif", piped = dir_ + "/piped.tif";
  const auto r = RunTool("negative --depth 8 " + Quote(big.path) + " " + Quote(out));
  ASSERT_EQ(r.status, 0) << r.output;
  const auto positive = ReadPositive(out, big.scan.width, big.scan.height);
  ASSERT_FALSE(positive.empty());
  const fixtures::Quality q = fixtures::MeasureQuality(big.truth, big.scan, positive);
  EXPECT_LE(q.greySpread, 2.0);
  EXPECT_LE(q.black, 4.0);
  EXPECT_GE(q.white, 248.0);
  // Against the analysis of every pixel: the copy changes the result by
  // little.
  const auto a = negative_density::AnalyseFrame(density_test::View(big.scan));
  ASSERT_TRUE(a.ok);
  const fixtures::Quality whole = fixtures::MeasureQuality(
      big.truth, big.scan, density_test::Positive(big.scan, a, negative_density::FrameSettings(a)));
  // One-sided: the copy may give a better mean colour error than the full analysis, but may be
  // worse by 0.1 at most. The grey and white levels below are held from both sides.
  EXPECT_LE(q.deltaEMean, whole.deltaEMean + 0.1);
  EXPECT_NEAR(q.middleGrey, whole.middleGrey, 1.0);
  EXPECT_NEAR(q.white, whole.white, 1.0);
  // The positive through standard output, the report through the error
  // stream.
  const std::string report = dir_ + "/report.txt";
  // Both streams go to files, so the positive's bytes and the report cannot mix, and failures
  // print the report file instead of the captured output. The closing exit hands on the tool's own
  // status.
  const auto p = RunTool("negative --depth 8 - - < " + Quote(big.path) + " > " + Quote(piped) +
                         " 2> " + Quote(report) + "; exit $?");
  ASSERT_EQ(p.status, 0) << ReadText(report);
  EXPECT_NE(ReadText(report).find("positive"), std::string::npos) << ReadText(report);
  EXPECT_EQ(ReadPositive(piped, big.scan.width, big.scan.height), positive);
}

TEST_F(DensityProgram, RefusalsSayWhyAndWriteNothing) {
  const std::string bad = dir_ + "/bad.txt";
  std::ofstream(bad) << "not settings\n";
  const std::string out = Quote(dir_ + "/out");
  // A single input and its output, for the cases that are not about several frames. The output
  // lies in the folder that must stay empty.
  const std::string one = " " + Quote(dir_ + "/frame0.tif") + " " + Quote(dir_ + "/out/one.tif");
  // Specks of pure colour on black: a balance so skewed that a steep film
  // gamma on top gives settings no settings file holds.
  const std::string specks = dir_ + "/specks.tif";
  {
    const uint8_t tile[12][3] = {{1, 10, 0},  {0, 0, 0},  {0, 0, 0},   {100, 0, 0},
                                 {0, 100, 0}, {0, 0, 62}, {0, 0, 0},   {244, 0, 0},
                                 {0, 10, 0},  {0, 0, 0},  {0, 0, 100}, {0, 0, 0}};
    std::vector<uint8_t> pixels;
    // The tile runs on across row ends: 200 is 16 tiles and 8 pixels, so the second row starts at
    // entry 8 and the specks do not line up in columns.
    for (int i = 0; i < 200 * 120; ++i) pixels.insert(pixels.end(), tile[i % 12], tile[i % 12] + 3);
    ASSERT_TRUE(fixtures::WriteCTiff(specks, 200, 120, 3, 8, pixels));
  }
  // Status 2 goes with options that are wrong, clash or would overwrite an input; with dir_ as
  // --out-dir, for instance, frame0's positive would land on frame0.tif itself. Status 1 is
  // expected for a bad settings file, a neutral patch on bare film, a missing folder and settings
  // that cannot be kept. Giving the bad file together with --film expects 2, so that clash must be
  // reported before the file's contents are.
  const struct {
    std::string args;
    int status;
    const char* message;
  } cases[] = {
      {"--roll" + Frames(), 2, "--roll needs --out-dir"},
      {"--method library --roll --out-dir " + out + Frames(), 2, "need --method density"},
      {"--method film " + Frames(), 2, "expected density or library"},
      {"--roll --out-dir " + Quote(dir_) + Frames(), 2, "would be overwritten"},
      {"--out-dir " + out + " --settings-out " + Quote(dir_ + "/s.txt") + Frames(), 2,
       "give --roll for several frames"},
      {"--roll --out-dir " + out + " --settings-in " + Quote(bad) + Frames(), 1,
       "not a settings file"},
      {"--roll --out-dir " + out + " --curves " + Quote(dir_ + "/c.svg") + Frames(), 2,
       "take a single frame"},
      {"--roll --out-dir " + out + " --neutral 20,20,8,8" + Frames(), 2, "sets one frame's"},
      {"--method library --out-dir " + out + " --film-gamma 0.6" + Frames(), 2,
       "need --method density"},
      {"--roll --out-dir " + out + " --roll-exposure sometimes" + Frames(), 2,
       "expected per-frame or fixed"},
      {"--out-dir " + out + " --film-gamma 9" + Frames(), 2, "between 0.05 and 5"},
      {"--neutral 0,0,100000,8" + one, 2, "--neutral 0,0,100000,8 does not lie inside"},
      {"--neutral 0,0,2,2" + one, 1, "as thin as the film base"},
      {"--film slide" + one, 2, "not a film preset (none, low-contrast, normal, high-contrast)"},
      {"--saturation 2.5" + one, 2, "--saturation must lie between 0 and 2"},
      {"--method library --saturation 0.5" + one, 2, "need --method density"},
      {"--settings-in " + Quote(bad) + " --film normal" + one, 2, "both give the film"},
      {"--method library --contact-sheet " + Quote(dir_ + "/s.png") + one, 2,
       "--contact-sheet needs --method density"},
      {"--out-dir " + out + " --contact-sheet " + Quote(dir_ + "/s.png") + Frames(), 2,
       "one file's frames or a --roll's"},
      {"--roll --out-dir " + out + " --contact-sheet " + Quote(dir_ + "/frame2.tif") + Frames(), 2,
       "is the input"},
      {"--contact-sheet " + Quote(dir_ + "/frame0.tif") + one, 2, "is the input"},
      {"--contact-sheet " + Quote(dir_ + "/no/such/s.png") + one, 1, "no folder"},
      {"--film-gamma 5 --settings-out " + Quote(dir_ + "/out/s.txt") + " " + Quote(specks) + " " +
           Quote(dir_ + "/out/one.tif"),
       1, "cannot be kept in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto r = RunTool("negative " + c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    // Checked after every case and never cleared in between, so a file left by one case fails all
    // the later ones too; look at the first failure. The last case aims both its settings file and
    // its positive at this folder.
    EXPECT_TRUE(std::filesystem::is_empty(dir_ + "/out"));
  }
}

// The PNG's width and height (its IHDR); 0 x 0 when the file is no PNG.
std::pair<uint32_t, uint32_t> PngSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string head(24, '\0');
  in.read(&head[0], 24);
  // A PNG opens with 8 signature bytes, a 4-byte chunk length and the type IHDR at 12, then width
  // at 16 and height at 20, which makes the 24 bytes read. A shorter file sets the stream's fail
  // state and is turned away here.
  if (!in || head.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) != 0 ||
      head.compare(12, 4, "IHDR") != 0)
    return {0, 0};
  const auto be32 = [&](size_t at) {
    // PNG numbers are big-endian: 00 00 04 B0 is 4 * 256 + 176 = 1200. The cast to uint8_t comes
    // first because char may be signed, and a byte of 80 or more in hex would otherwise spread its
    // sign over the upper bits.
    return uint32_t(uint8_t(head[at])) << 24 | uint32_t(uint8_t(head[at + 1])) << 16 |
           uint32_t(uint8_t(head[at + 2])) << 8 | uint8_t(head[at + 3]);
  };
  return {be32(16), be32(20)};
}

TEST_F(DensityProgram, AContactSheetShowsEveryFrameBesideItsPositive) {
  const std::string roll = dir_ + "/roll.png", single = dir_ + "/one.png";
  const auto r = RunTool("negative --roll --out-dir " + Quote(dir_ + "/out") + " --contact-sheet " +
                         Quote(roll) + Frames());
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string plain = dir_ + "/plain.tif", with = dir_ + "/with.tif";
  ASSERT_EQ(RunTool("negative " + Quote(frames_[0].path) + " " + Quote(plain)).status, 0);
  const auto s = RunTool("negative --contact-sheet " + Quote(single) + " " +
                         Quote(frames_[0].path) + " " + Quote(with));
  ASSERT_EQ(s.status, 0) << s.output;
  // The sheet changes nothing in the positive.
  EXPECT_EQ(ReadText(with), ReadText(plain));
  const auto rollSize = PngSize(roll), singleSize = PngSize(single);
  // A missing single sheet reads as 0 x 0, which would let both comparisons below pass. A missing
  // roll sheet needs no check of its own, since it fails them.
  ASSERT_GT(singleSize.first, 0u) << "no PNG";
  // Four frames take two rows of cells, one frame one.
  EXPECT_GT(rollSize.second, singleSize.second * 3 / 2);
  EXPECT_GE(rollSize.first, singleSize.first);
}

TEST_F(DensityProgram, CurvesPlotNamesItsMethodAndItsAxes) {
  // The library's analysis needs more mid-tone pixels than the small frames hold.
  const Frame large = WriteFrame(dir_, 9, 0.0, 8, 480, 320);
  for (const char* method : {"density", "library"}) {
    SCOPED_TRACE(method);
    const std::string svg = dir_ + "/" + method + ".svg";
    const auto r = RunTool(std::string("negative --method ") + method + " --curves " + Quote(svg) +
                           " " + Quote(large.path) + " " + Quote(dir_ + "/p.tif"));
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string text = ReadText(svg);
    // The method's name comes from the loop, so a plot drawn by one method but titled with the
    // other fails.
    EXPECT_NE(text.find(std::string("Tone curves: ") + method + " method"), std::string::npos);
    EXPECT_NE(text.find("negative density"), std::string::npos);
    EXPECT_NE(text.find("output level"), std::string::npos);
    for (const char* legend : {"red curve", "green curve", "blue curve", "red histogram",
                               "green histogram", "blue histogram", "are encoded", ">base<"})
      EXPECT_NE(text.find(legend), std::string::npos) << legend;
    // The points the curves are defined by, and the film class the analysis
    // found (not one reset by the output tables).
    EXPECT_NE(text.find(method == std::string("density") ? ">white<" : ">dark end<"),
              std::string::npos);
    // Wrapped in std::string to compare the text; two const char pointers would be compared by
    // address.
    if (method == std::string("library")) {
      EXPECT_EQ(text.find("not classified"), std::string::npos);
      EXPECT_NE(text.find(" film<"), std::string::npos);
    }
  }
}

}  // namespace
