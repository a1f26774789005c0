// The scancolor program from the outside: help, errors and exit statuses,
// info on each kind of file, the demo's sample data and sharpen against the
// library.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/profile_writer.h"
#include "fixtures/run_tool.h"
#include "fixtures/tiff_writer.h"
#include "scancolor/scancolor.h"
#include "sharp/settings_file.h"
#include "support/CTiff.h"

namespace {

using fixtures::Quote;
using fixtures::RunTool;
using Result = fixtures::ToolResult;

}  // namespace

TEST(Program, HelpForTheProgramAndEachOwnCommand) {
  const Result top = RunTool("--help");
  EXPECT_EQ(top.status, 0);
  for (const char* name : {"info", "demo"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(top.output.find(name), std::string::npos);
    const Result help = RunTool(std::string(name) + " --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.output.rfind(std::string("usage: scancolor ") + name, 0), 0u) << help.output;
  }
}

TEST(Program, ErrorsAreOneLineWithAStatus) {
  struct Case {
    const char* args;
    int status;
    const char* start;
  };
  const Case cases[] = {
      {"", 2, "usage: scancolor"},
      {"nonsense", 2, "scancolor: unknown command 'nonsense'"},
      {"info", 2, "scancolor info: missing FILE"},
      {"info --frobnicate x", 2, "scancolor info: unknown option --frobnicate"},
      {"info /no/such/file.tif", 1, "scancolor info: cannot open /no/such/file.tif"},
      {"demo a b", 2, "scancolor demo: too many arguments"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = RunTool(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output.rfind(c.start, 0), 0u) << r.output;
    if (c.status == 1) {
      EXPECT_EQ(r.output.find('\n'), r.output.size() - 1) << r.output;
    }
  }
}

TEST(Program, DemoWritesTheSampleDataAndInfoDescribesIt) {
  namespace fs = std::filesystem;
  const std::string dir = fixtures::TempTiffPath("demo dir");
  const Result demo = RunTool("demo " + Quote(dir));
  ASSERT_EQ(demo.status, 0) << demo.output;
  for (const char* name : {"chart.tif", "chart16.tif", "sample.dat"}) {
    SCOPED_TRACE(name);
    const std::string path = dir + "/" + name;
    EXPECT_TRUE(fs::exists(path));
    EXPECT_NE(demo.output.find(path), std::string::npos) << demo.output;
  }
  // The charts are in the library's own narrow form.
  for (const char* name : {"chart.tif", "chart16.tif"}) {
    KS_Tiff::CTiff t;
    ASSERT_EQ(t.Read((dir + "/" + name).c_str()), 1) << name;
    KS_Tiff::TiffEntry e{};
    t.GetTag(256, e);
    EXPECT_EQ(e.value, 768u);
    t.GetTag(257, e);
    EXPECT_EQ(e.value, 512u);
  }
  const Result info =
      RunTool("info " + Quote(dir + "/chart16.tif") + " " + Quote(dir + "/sample.dat"));
  EXPECT_EQ(info.status, 0) << info.output;
  EXPECT_NE(info.output.find("768 x 512, 3 samples (RGB), 16 bits"), std::string::npos)
      << info.output;
  EXPECT_NE(info.output.find("library TIFF reader: yes"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find(".dat table, 107911 bytes, complete"), std::string::npos)
      << info.output;
  EXPECT_NE(info.output.find("(0,0,0) = 0 0 0"), std::string::npos) << info.output;
}

TEST(Program, InfoOnDamagedFiles) {
  auto raw = fixtures::RawTiff();
  raw.width = 10;
  raw.height = 10;
  raw.pixels = fixtures::PatternPixels(10, 10, 3, 8);
  raw.stripByteCount = 1;  // the library's reader refuses the short strip
  const std::string tif = fixtures::TempTiffPath("short strip.tif");
  ASSERT_TRUE(fixtures::WriteTiffBytes(tif, raw.Bytes()));
  const Result r = RunTool("info " + Quote(tif));
  // The library's reader is asked, and its reason shown.
  EXPECT_NE(r.output.find("library TIFF reader: no ('" + tif + "': the strip"), std::string::npos)
      << r.output;

  const std::string dat = fixtures::TempTiffPath("cut.dat");
  ASSERT_TRUE(fixtures::WriteTiffBytes(dat, std::vector<uint8_t>(5000, 1)));
  const Result d = RunTool("info " + Quote(dat));
  EXPECT_EQ(d.status, 0);
  EXPECT_NE(d.output.find("INCOMPLETE"), std::string::npos) << d.output;

  // A profile header whose tag count and tag offsets point past the end.
  std::vector<uint8_t> icc(132 + 12, 0);
  icc[36] = 'a';
  icc[37] = 'c';
  icc[38] = 's';
  icc[39] = 'p';
  icc[128] = 0x7F;  // tag count 0x7F000001
  icc[131] = 1;
  icc[132] = 'A';
  icc[133] = '2';
  icc[134] = 'B';
  icc[135] = '0';
  icc[136] = 0xFF;  // offset 0xFF000000
  icc[143] = 0x40;  // size 64
  const std::string prof = fixtures::TempTiffPath("bad.icc");
  ASSERT_TRUE(fixtures::WriteTiffBytes(prof, icc));
  const Result p = RunTool("info " + Quote(prof));
  EXPECT_EQ(p.status, 0);
  EXPECT_NE(p.output.find("the library's profile reader refuses it: the profile's tag count is "
                          "more than its file can hold"),
            std::string::npos)
      << p.output;
}

namespace {

// A small grey or RGB image written by libtiff (LZW, 2 rows a strip), with
// `icc` embedded when it is not empty.
void WriteImageWithProfile(const std::string& path, uint16_t samples,
                           const std::vector<uint8_t>& icc) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  const uint32_t w = 5, h = 4;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2);
  if (!icc.empty()) TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(icc.size()), icc.data());
  const std::vector<uint8_t> pixels = fixtures::PatternPixels(w, h, samples, 8);
  for (uint32_t y = 0; y < h; ++y) {
    std::vector<uint8_t> line(pixels.begin() + ptrdiff_t(w) * samples * y,
                              pixels.begin() + ptrdiff_t(w) * samples * (y + 1));
    ASSERT_EQ(TIFFWriteScanline(tif, line.data(), y, 0), 1);
  }
  TIFFClose(tif);
}

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
  }
  return bytes;
}

}  // namespace

// info --extract writes the embedded profile byte for byte, to a file or to
// standard output, and like every result of the program writes it whole or
// not at all and never over the image itself.
TEST(Program, InfoExtractsTheEmbeddedProfile) {
  namespace fs = std::filesystem;
  // Odd-sized and not one the library's reader takes: the bytes are copied,
  // not rebuilt.
  std::vector<uint8_t> profile = fixtures::SampleProfiles().front();
  profile.push_back(0x5A);
  const std::string rgb = fixtures::TempTiffPath("with profile.tif");
  const std::string grey = fixtures::TempTiffPath("grey with profile.tif");
  const std::string bare = fixtures::TempTiffPath("no profile.tif");
  WriteImageWithProfile(rgb, 3, profile);
  WriteImageWithProfile(grey, 1, profile);
  WriteImageWithProfile(bare, 3, {});

  for (const std::string& image : {rgb, grey}) {
    SCOPED_TRACE(image);
    const std::string out = fixtures::TempTiffPath("extracted.icc");
    const Result r = RunTool("info --extract " + Quote(out) + " " + Quote(image));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(FileBytes(out), profile);
    EXPECT_NE(r.output.find(std::to_string(profile.size()) + " bytes, written to " + out),
              std::string::npos)
        << r.output;
    // An existing file is replaced; standard output gets the bytes alone.
    const Result again = RunTool("info --extract " + Quote(out) + " " + Quote(image));
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(FileBytes(out), profile);
    const Result piped = RunTool("info --extract - " + Quote(image));
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(std::vector<uint8_t>(piped.output.begin(), piped.output.end()), profile);
    const Result fromStdin = RunTool("info --extract - - < " + Quote(image));
    EXPECT_EQ(fromStdin.status, 0);
    EXPECT_EQ(std::vector<uint8_t>(fromStdin.output.begin(), fromStdin.output.end()), profile);
  }

  // Refusals: one line, a status, and nothing written or changed.
  const std::string kept = fixtures::TempTiffPath("kept.icc");
  ASSERT_TRUE(fixtures::WriteTiffBytes(kept, {1, 2, 3}));
  const std::string folder = fixtures::TempTiffPath("a folder");
  fs::create_directory(folder);
  const std::string icc = fixtures::TempTiffPath("plain.icc");
  ASSERT_TRUE(fixtures::WriteTiffBytes(icc, profile));
  const std::vector<uint8_t> rgbBefore = FileBytes(rgb);
  struct Case {
    std::string args;
    int status;
    std::string says;
  };
  const Case cases[] = {
      {"--extract " + Quote(kept) + " " + Quote(bare), 1, "has no embedded ICC profile"},
      {"--extract " + Quote(rgb) + " " + Quote(rgb), 2, "is the input"},
      {"--extract " + Quote(folder) + " " + Quote(rgb), 1, folder},
      {"--extract " + Quote(kept) + " " + Quote(icc), 1, icc},
      {"--extract " + Quote(kept) + " " + Quote(rgb) + " " + Quote(grey), 2, "too many"},
      {"--extract " + Quote(kept), 2, "missing IMAGE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = RunTool("info " + c.args);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_EQ(r.output.rfind("scancolor info: ", 0), 0u) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find('\n'), r.output.size() - 1) << r.output;
    EXPECT_EQ(FileBytes(kept), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(FileBytes(rgb), rgbBefore);
  }
  // No temporary file stays beside the results.
  for (const auto& entry : fs::directory_iterator(fs::path(kept).parent_path())) {
    EXPECT_EQ(entry.path().filename().string().find("scancolor-tmp"), std::string::npos)
        << entry.path();
  }
}

// sharpen with a Laplacian kernel in a --settings file gives the library's
// KS_Sharp result on the same pixels (read back with libtiff), and refuses
// a 16-bit image with one line and status 1.
TEST(Program, SharpenAppliesTheSettingsKernelAndRefusesSixteenBits) {
  const std::string kLaplacian =
      "[Sharp]\nS=1\nS00=0\nS01=-1\nS02=0\nS10=-1\nS11=5\nS12=-1\nS20=0\nS21=-1\nS22=0\n";
  const std::string ini = fixtures::TempTiffPath("laplacian.ini");
  ASSERT_TRUE(
      fixtures::WriteTiffBytes(ini, std::vector<uint8_t>(kLaplacian.begin(), kLaplacian.end())));
  // Odd sizes, so that the right edge and the row repeat above the image
  // both come into the result.
  const uint32_t w = 13, h = 7;
  const std::vector<uint8_t> pixels = fixtures::PatternPixels(w, h, 3, 8, 7);
  const std::string in = fixtures::TempTiffPath("sharpen in.tif");
  const std::string out = fixtures::TempTiffPath("sharpen out.tif");
  ASSERT_TRUE(fixtures::WriteCTiff(in, w, h, 3, 8, pixels));

  const Result r = RunTool("sharpen --settings " + Quote(ini) + " " + Quote(in) + " " + Quote(out));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "");

  // The peer: the same kernel read by the library from its own settings
  // file, through the export the command calls.
  std::vector<uint8_t> expected = pixels;
  {
    SettingsFile settings;
    ASSERT_TRUE(settings.Write(kLaplacian));
    EXPECT_EQ(KS_Sharp(expected.data(), int(w), int(h)), 0);
  }
  ASSERT_NE(expected, pixels);  // the kernel did more than shift

  TIFF* tif = TIFFOpen(out.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  uint32_t width = 0, height = 0;
  uint16_t spp = 0, bps = 0, config = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &config);
  EXPECT_EQ(width, w);
  EXPECT_EQ(height, h);
  EXPECT_EQ(spp, 3);
  EXPECT_EQ(bps, 8);
  EXPECT_EQ(config, PLANARCONFIG_CONTIG);
  std::vector<uint8_t> got;
  if (width == w && height == h && spp == 3 && bps == 8 && TIFFScanlineSize(tif) == 3 * w) {
    got.resize(size_t(3) * w * h);
    for (uint32_t y = 0; y < h; ++y)
      ASSERT_EQ(TIFFReadScanline(tif, &got[size_t(3) * w * y], y), 1);
  }
  TIFFClose(tif);
  EXPECT_EQ(got, expected);

  const std::string wide = fixtures::TempTiffPath("sharpen 16.tif");
  const std::string wideOut = fixtures::TempTiffPath("sharpen 16 out.tif");
  ASSERT_TRUE(fixtures::WriteCTiff(wide, w, h, 3, 16, fixtures::PatternPixels(w, h, 3, 16)));
  const Result refused =
      RunTool("sharpen --settings " + Quote(ini) + " " + Quote(wide) + " " + Quote(wideOut));
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.output, "scancolor sharpen: '" + wide +
                                "' is RGB, 16-bit, 3 samples per pixel; sharpen takes 8-bit RGB "
                                "without extra samples\n");
  EXPECT_FALSE(std::filesystem::exists(wideOut));
}

// The positive and its curve plot are both written or neither; a gamma out
// of its range is refused with the range named, and a
// region is checked before it is narrowed to the exports' int32; one path for
// the plot and the positive is refused.
TEST(Program, NegativeFailuresLeaveThePositiveAndPlotUntouched) {
  const std::string dir = fixtures::TempTiffPath("negative dir");
  ASSERT_EQ(RunTool("demo " + Quote(dir)).status, 0);
  const std::string in = Quote(dir + "/negative.tif");
  const std::string out = dir + "/kept.tif", svg = dir + "/kept.svg";
  const std::string missing = dir + "/no such folder";
  struct Case {
    std::string args;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"--curves " + Quote(missing + "/c.svg") + " " + in + " " + Quote(out), 1, missing},
      {"--curves " + Quote(svg) + " " + in + " " + Quote(missing + "/p.tif"), 1, missing},
      {"--gamma 1e10 " + in + " " + Quote(out), 2, "--gamma 1e+10 is out of range"},
      {"--region 0,0,4294967297,10 " + in + " " + Quote(out), 2,
       "--region 0,0,4294967297,10 does not lie inside"},
      {"--curves " + Quote(dir + "/./kept.tif") + " " + in + " " + Quote(out), 2,
       "name the same file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    for (const std::string& keep : {out, svg}) {
      std::FILE* f = std::fopen(keep.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fputs("earlier", f);
      std::fclose(f);
    }
    const Result r = RunTool("negative " + c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    for (const std::string& keep : {out, svg}) {
      std::FILE* f = std::fopen(keep.c_str(), "rb");
      ASSERT_NE(f, nullptr);
      char buf[16] = {};
      EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 7u) << keep;
      std::fclose(f);
    }
  }
  EXPECT_EQ(RunTool("negative --curves " + Quote(svg) + " " + in + " " + Quote(out)).status, 0);
  EXPECT_GT(std::filesystem::file_size(out), 1000u);
  EXPECT_GT(std::filesystem::file_size(svg), 1000u);
}

// Bilevel and palette files come back from the reader as RGB; tetra and
// sharpen still refuse them as they refuse 8-bit grey, naming what the file
// held, and write nothing.
TEST(Program, TetraAndSharpenRefuseGreyAndPaletteFilesAtAnyDepth) {
  struct Kind {
    const char* name;
    uint16_t bits, photometric;
    const char* held;
  };
  const Kind kinds[] = {{"bilevel.tif", 1, PHOTOMETRIC_MINISWHITE, "grey (min-is-white), 1-bit"},
                        {"palette.tif", 8, PHOTOMETRIC_PALETTE, "palette, 8-bit"}};
  const std::string dat = fixtures::TempTiffPath("refusals.dat");
  ASSERT_TRUE(fixtures::WriteTiffBytes(dat, std::vector<uint8_t>(107911, 128)));
  const std::string out = fixtures::TempTiffPath("refused out.tif");
  for (const Kind& k : kinds) {
    const std::string in = fixtures::TempTiffPath(k.name);
    TIFF* tif = TIFFOpen(in.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 16);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 4);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, k.bits);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, k.photometric);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 4);
    std::vector<uint16_t> map(256, 0x8000);
    if (k.photometric == PHOTOMETRIC_PALETTE)
      TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
    std::vector<uint8_t> pixels(16 * 4 * k.bits / 8, 0x5a);
    ASSERT_EQ(TIFFWriteEncodedStrip(tif, 0, pixels.data(), tmsize_t(pixels.size())),
              tmsize_t(pixels.size()));
    TIFFClose(tif);
    const std::pair<std::string, std::string> commands[] = {
        {"tetra --table " + Quote(dat), "tetra converts 8-bit RGB only"},
        {"sharpen", "sharpen takes 8-bit RGB without extra samples"}};
    for (const auto& [command, takes] : commands) {
      SCOPED_TRACE(command + " " + k.name);
      const Result r = RunTool(command + " " + Quote(in) + " " + Quote(out));
      EXPECT_EQ(r.status, 1);
      std::ostringstream want;
      want << "scancolor " << command.substr(0, command.find(' ')) << ": '" << in << "' is "
           << k.held << "; " << takes << "\n";
      EXPECT_EQ(r.output, want.str());
      EXPECT_FALSE(std::filesystem::exists(out));
    }
  }
}

// Values the settings reader cannot use as written are named in one warning
// line; the filter still runs as the library reads them.
TEST(Program, SharpenWarnsAboutSettingsItsReaderCannotUse) {
  const uint32_t w = 9, h = 5;
  const std::string in = fixtures::TempTiffPath("warn in.tif");
  const std::string out = fixtures::TempTiffPath("warn out.tif");
  const std::string ini = fixtures::TempTiffPath("warn.ini");
  ASSERT_TRUE(fixtures::WriteCTiff(in, w, h, 3, 8, fixtures::PatternPixels(w, h, 3, 8, 3)));
  struct Case {
    const char* settings;
    const char* warning;  // "" for none
  };
  const Case cases[] = {
      {"[Sharp]\nS=1\nS11=5\nS01=-1\n", ""},
      {"[Sharp]\nS=0x1\nS11=\"2\"\n", ""},
      {"[Sharp]\nS=0\nS11=1\n", "the divisor S is 0, so every sample becomes 0 or 255"},
      {"[Sharp]\nS=abc\nS11=1\n",
       "S=abc is not a number the filter can use (it reads as 0); the divisor S is 0"},
      {"[Sharp]\nS=1\nS11=2.5\nS12=-\n",
       "S11=2.5 is not a number the filter can use (it reads as 2); S12=- is not a number the "
       "filter can use (it reads as 0)"},
      {"[Sharp]\nS=1\nS11=4294967297\n",
       "S11=4294967297 is not a number the filter can use (it reads as 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    const std::string text = c.settings;
    ASSERT_TRUE(fixtures::WriteTiffBytes(ini, std::vector<uint8_t>(text.begin(), text.end())));
    const Result r =
        RunTool("sharpen --settings " + Quote(ini) + " " + Quote(in) + " " + Quote(out));
    EXPECT_EQ(r.status, 0) << r.output;
    if (*c.warning == 0) {
      EXPECT_EQ(r.output, "");
    } else {
      EXPECT_EQ(r.output.rfind("scancolor sharpen: warning: " + ini + ": ", 0), 0u) << r.output;
      EXPECT_NE(r.output.find(c.warning), std::string::npos) << r.output;
      EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    }
    TIFF* tif = TIFFOpen(out.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    TIFFClose(tif);
  }
}
