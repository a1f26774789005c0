// The program at scale, from the outside: any thread count gives the same
// file as one thread (and the library's own whole-image result), every page
// of a multi-page TIFF is converted, metadata and compression are carried
// over, and a header that claims more than its file holds is refused before
// anything is sized from it. libtiff writes the inputs and reads the results.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fixtures/run_tool.h"
#include "fixtures/tiff_writer.h"
#include "scancolor/scancolor.h"

namespace {

using fixtures::Quote;
using fixtures::RunTool;

// Installed by the fixture as libtiff's warning handler. The empty body drops warnings while
// libtiff's errors still go to their own handler. The signature has to stay that of a
// TIFFErrorHandler.
void Quiet(const char*, const char*, va_list) {}

// One TIFF directory, used in both directions: WritePages writes it out and ReadPages fills it in.
// Rows are packed without padding, so a row is width * samples * bits / 8 bytes. The defaults
// describe an uncompressed, upright 8-bit RGB page.
struct Page {
  uint32_t width = 0, height = 0;
  uint16_t samples = 3, bits = 8, photometric = PHOTOMETRIC_RGB;
  uint16_t compression = COMPRESSION_NONE, orientation = ORIENTATION_TOPLEFT;
  std::vector<uint8_t> pixels;            // interleaved, host order
  std::map<uint32_t, std::string> texts;  // text tags
  // Zero means no resolution is written. A positive value goes to both axes, but only the x value
  // is read back.
  float xres = 0;
  // WritePages ignores these two, so numbers found in a result were put there by the program.
  uint16_t pageNumber = 0, pages = 0;  // as read back
};

// The photometric stays RGB whatever `samples` is, so a caller that asks for one sample has to set
// a grey photometric itself before writing the page.
Page Pattern(uint32_t w, uint32_t h, uint16_t bits, uint32_t seed, uint16_t samples = 3) {
  Page p;
  p.width = w;
  p.height = h;
  p.bits = bits;
  p.samples = samples;
  p.pixels = fixtures::PatternPixels(w, h, samples, bits, seed);
  return p;
}

// The pages, one directory each, in strips of 8 rows (JPEG needs a multiple
// of 8).
void WritePages(const std::string& path, const std::vector<Page>& pages) {
  // A failed ASSERT in this helper returns from the helper alone. The calling test goes on,
  // already marked as failed.
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  // TIFFWriteDirectory starts a fresh directory with no tags, so the full set is written again for
  // each page, not just for the first.
  for (const Page& p : pages) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bits);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, p.orientation);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8u);
    // RGB accounts for three samples, so the fourth has to be declared as an extra one.
    // Unassociated alpha means the colours are not multiplied by it, which leaves them comparable
    // with those of a plain RGB page.
    if (p.photometric == PHOTOMETRIC_RGB && p.samples == 4) {
      const uint16_t alpha = EXTRASAMPLE_UNASSALPHA;
      TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &alpha);
    }
    if (p.xres > 0) {
      TIFFSetField(tif, TIFFTAG_XRESOLUTION, p.xres);
      TIFFSetField(tif, TIFFTAG_YRESOLUTION, p.xres);
    }
    for (const auto& t : p.texts) TIFFSetField(tif, t.first, t.second.c_str());
    // Bytes in a packed row: 99 pixels of 16-bit RGB take 99 * 3 * 16 / 8 = 594.
    const size_t row = size_t(p.width) * p.samples * p.bits / 8;
    for (uint32_t y = 0; y < p.height; ++y) {
      // Each row is copied because TIFFWriteScanline takes a non-const buffer, and the page's
      // pixels are still needed for comparison afterwards.
      std::vector<uint8_t> line(p.pixels.begin() + ptrdiff_t(y * row),
                                p.pixels.begin() + ptrdiff_t((y + 1) * row));
      ASSERT_EQ(TIFFWriteScanline(tif, line.data(), y, 0), 1);
    }
    ASSERT_TRUE(TIFFWriteDirectory(tif));
  }
  TIFFClose(tif);
}

// The text tags that ReadPages looks for. A text tag outside this list is invisible to the
// comparisons, so a new one has to be added here to be tested.
const uint32_t kTexts[] = {TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_ARTIST,    TIFFTAG_DATETIME,
                           TIFFTAG_SOFTWARE,         TIFFTAG_COPYRIGHT, TIFFTAG_DOCUMENTNAME,
                           TIFFTAG_PAGENAME,         TIFFTAG_MAKE,      TIFFTAG_MODEL,
                           TIFFTAG_HOSTCOMPUTER};

// Reads the directories in file order. A file that cannot be opened gives an empty vector, not a
// test failure, so callers assert the number of pages before they index it.
std::vector<Page> ReadPages(const std::string& path) {
  std::vector<Page> pages;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return pages;
  // TIFFOpen has already read the first directory, so the body runs once before TIFFReadDirectory
  // is asked for the next one.
  do {
    Page p;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.height);
    // The defaulted getter supplies TIFF's own default for an absent tag. The plain one would
    // leave the member initialisers, and a result lacking the tag would then look like 3 samples
    // of 8 bits.
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &p.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &p.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &p.compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &p.orientation);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &p.photometric);
    // Absent resolution and page number tags leave the zeros of a new Page.
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &p.xres);
    TIFFGetField(tif, TIFFTAG_PAGENUMBER, &p.pageNumber, &p.pages);
    for (uint32_t tag : kTexts) {
      // The string belongs to libtiff and goes with the current directory, so it is copied into
      // the map before the next directory is read.
      const char* text = nullptr;
      if (TIFFGetField(tif, tag, &text) && text) p.texts[tag] = text;
    }
    const tmsize_t row = TIFFScanlineSize(tif);
    p.pixels.resize(size_t(row) * p.height);
    for (uint32_t y = 0; y < p.height; ++y) {
      if (TIFFReadScanline(tif, p.pixels.data() + size_t(row) * y, y, 0) != 1) p.pixels.clear();
    }
    pages.push_back(p);
  } while (TIFFReadDirectory(tif));
  TIFFClose(tif);
  return pages;
}

// A missing file and an empty one both give an empty vector. Two missing files would therefore
// compare equal, which is why a reference has to be checked for content first.
std::vector<uint8_t> FileBytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  return bytes;
}

// The demo's sample profiles, table and sharpening settings, made once.
class ProgramScale : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The profiles, table and settings that Options
  // names come from this demo run, so without it those commands have no inputs. dir_ is set before
  // the assertion, so the teardown finds a path even when the demo fails.
  static void SetUpTestSuite() {
    TIFFSetWarningHandler(Quiet);
    dir_ = new std::string(fixtures::TempTiffPath("scale demo"));
    ASSERT_EQ(RunTool("demo " + Quote(*dir_)).status, 0);
  }
  // The error_code overload keeps a failed removal from throwing out of the teardown.
  static void TearDownTestSuite() {
    std::error_code ec;
    std::filesystem::remove_all(*dir_, ec);
    delete dir_;
  }
  // Valid only between the suite's setup and teardown, since it dereferences dir_.
  static std::string In(const std::string& name) { return *dir_ + "/" + name; }

  // The command's options for a converted page of `bits`.
  static std::string Options(const std::string& command, uint16_t bits = 8) {
    // Only icc depends on the depth: an 8-bit page goes to the display profile, other depths to
    // the press profile. A caller with 16-bit pages has to pass `bits`, or it gets the 8-bit
    // destination.
    if (command == "icc") {
      return "icc --quiet --src " + Quote(In("sample_scanner.icc")) + " --dst " +
             Quote(In(bits == 8 ? "sample_display.icc" : "sample_press.icc"));
    }
    if (command == "tetra") return "tetra --table " + Quote(In("sample.dat"));
    if (command == "sharpen") return "sharpen --settings " + Quote(In("sharpen_laplacian.ini"));
    // "density" is a label of these tests, not a command of the program. It and "negative" both
    // run the negative command and differ in --method; a name not matched above also ends up with
    // the library method.
    if (command == "density") return "negative --method density";
    return "negative --method library";
  }

  // `extra` is pasted in unquoted, so it can hold several options or none. The two paths are
  // quoted because the temporary names contain spaces.
  static fixtures::ToolResult Run(const std::string& options, const std::string& in,
                                  const std::string& out, const std::string& extra = "") {
    return RunTool(options + " " + extra + " " + Quote(in) + " " + Quote(out));
  }

  static std::string* dir_;
};

std::string* ProgramScale::dir_ = nullptr;

// A negative scan: an orange base thinning from one corner to the other,
// with a little of the pattern as grain, so that the analysis finds a film
// base, a dark end and mid-tones.
Page NegativeScan(uint32_t w, uint32_t h, uint16_t bits, uint32_t seed) {
  // The pattern gives the size and the grain; the loop below replaces each of its samples.
  Page p = Pattern(w, h, bits, seed);
  const double base[3] = {0.95, 0.62, 0.38};
  const double top = bits == 8 ? 255.0 : 65535.0;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) {
        const size_t i = (size_t(y) * w + x) * 3 + c;
        // A grain value is one byte at either depth: the sample itself at 8 bits, the first of its
        // two bytes at 16. It is read before the same position is overwritten, and later samples
        // lie further on, so the grain always comes from the untouched pattern.
        uint16_t grain = p.pixels[bits == 8 ? i : 2 * i];
        // The exponent runs from 0 at the top left to nearly -3 at the opposite corner, and the
        // grain factor from 0.97 to 0.97 + 255 / 4250 = 1.03. Red at 8 bits thus starts near 255 *
        // 0.95 = 242 and falls to about 242 * 0.05 = 12. The peak, 0.95 * 1.03 = 0.98 of full
        // scale, stays below the clamp.
        const double v =
            top * base[c] * std::exp(-3.0 * (x + y) / double(w + h)) * (0.97 + grain / 4250.0);
        if (bits == 8) {
          p.pixels[i] = uint8_t(std::min(255.0, v));
        } else {
          // The variable is reused for the finished 16-bit sample, and memcpy stores it in host
          // order, as Page keeps its pixels.
          grain = uint16_t(std::min(65535.0, v));
          std::memcpy(&p.pixels[2 * i], &grain, 2);
        }
      }
    }
  }
  return p;
}

// The one-thread result is the reference, and whole files are compared, not decoded pixels. The
// order of the strips, their offsets and the tags must therefore not depend on which worker
// finishes first.
TEST_F(ProgramScale, AnyThreadCountWritesTheFileOfOneThread) {
  struct Case {
    const char* command;
    uint16_t bits;
    const char* compress;  // compressed results are encoded by the workers
  };
  // Compressed and uncompressed results are both covered for icc, sharpen and negative. Tetra and
  // sharpen appear at 8 bits only, since they take no other depth.
  const Case cases[] = {{"icc", 8, "none"},     {"icc", 8, "lzw"},       {"icc", 16, "zip"},
                        {"icc", 16, "none"},    {"tetra", 8, "lzw"},     {"sharpen", 8, "zip"},
                        {"sharpen", 8, "none"}, {"negative", 16, "lzw"}, {"negative", 16, "none"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.bits) + " " + c.compress);
    const std::string compress = std::string("--compress ") + c.compress + " ";
    // Several bands of about 1 MiB for the threads to share, each of several
    // strips (sharpen's look-back crosses both).
    const Page page = std::string(c.command) == "negative" ? NegativeScan(1200, 1000, c.bits, 3)
                                                           : Pattern(1200, 1000, c.bits, 3);
    const std::string in = fixtures::TempTiffPath("threads in.tif");
    WritePages(in, {page});
    const std::string one = fixtures::TempTiffPath("threads 1.tif");
    ASSERT_EQ(Run(Options(c.command, c.bits), in, one, compress + "--threads 1").status, 0);
    const auto reference = FileBytes(one);
    // Without this check, runs that left no file would pass, as FileBytes returns the same empty
    // vector for each.
    ASSERT_FALSE(reference.empty());
    // At 8 bits the page is 1200 * 1000 * 3 = 3,600,000 bytes, about four bands of 1 MiB, so eight
    // threads also try the case of more workers than bands.
    for (int threads : {2, 3, 8}) {
      SCOPED_TRACE(threads);
      const std::string many = fixtures::TempTiffPath("threads n.tif");
      ASSERT_EQ(Run(Options(c.command, c.bits), in, many,
                    compress + "--threads " + std::to_string(threads))
                    .status,
                0);
      // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of bytes.
      EXPECT_TRUE(FileBytes(many) == reference);
    }
  }
}

// The program runs as a separate process in bands with four threads, while the library converts
// the whole page with one call in this process. Equal pixels mean that the band edges leave no
// trace.
TEST_F(ProgramScale, StreamedResultsEqualTheLibraryOnTheWholeImage) {
  Page page = Pattern(900, 300, 8, 5);
  const std::string in = fixtures::TempTiffPath("whole in.tif");
  WritePages(in, {page});
  const std::string out = fixtures::TempTiffPath("whole out.tif");

  ASSERT_EQ(Run(Options("icc"), in, out, "--threads 4").status, 0);
  const std::string src = In("sample_scanner.icc"), dst = In("sample_display.icc");
  // KS_Icc_Convert takes no profile argument, so the conversion has to be set up here first. The
  // value returned on success is the destination's kind, not 1.
  ASSERT_EQ(KS_Icc_SetProfile(src.c_str(), dst.c_str(), 0, ICC_SRC_DEVICE8, ICC_KIND_RGB8),
            ICC_KIND_RGB8);
  std::vector<uint8_t> b8 = page.pixels;
  // The buffer gets four bytes a pixel although the input fills three: 810,000 bytes grow to
  // 1,080,000. The 16-bit buffer gets as many elements.
  b8.resize(4 * page.pixels.size() / 3);
  std::vector<uint16_t> b16(b8.size());
  // The count is in pixels, 270,000 here, whereas ColorMatch_Tetra below takes the length in
  // bytes, 810,000.
  ASSERT_EQ(KS_Icc_Convert(b8.data(), b16.data(), int(900 * 300)), 1);
  // The RGB result fills the first three bytes a pixel, so the spare 270,000 bytes are cut off
  // before the comparison.
  b8.resize(page.pixels.size());
  auto got = ReadPages(out);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].pixels == b8);

  ASSERT_EQ(Run(Options("tetra"), in, out, "--threads 4").status, 0);
  const std::string table = In("sample.dat");
  // The table goes into the library's own state, which ColorMatch_Tetra then uses, so the load has
  // to come first.
  ASSERT_EQ(Load_3DLut_Tetra(table.c_str(), 1, 220), 1);
  // The conversion works in place, hence the copy.
  std::vector<uint8_t> tetra = page.pixels;
  ASSERT_EQ(ColorMatch_Tetra(tetra.data(), uint32_t(tetra.size())), 1);
  got = ReadPages(out);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].pixels == tetra);
}

TEST_F(ProgramScale, EveryPageIsConverted) {
  // Pages of different sizes and depths; each must come out as it would
  // alone.
  for (const char* command : {"icc", "tetra", "sharpen", "negative", "density"}) {
    SCOPED_TRACE(command);
    // Both methods analyse the frame, so both get a synthetic negative instead of the plain
    // pattern.
    const bool negative = std::string(command) == "negative" || std::string(command) == "density";
    const bool deep = std::string(command) == "icc" || negative;
    std::vector<Page> pages = {
        negative ? NegativeScan(120, 90, 8, 1) : Pattern(120, 90, 8, 1),
        negative ? NegativeScan(64, 150, 8, 2) : Pattern(64, 150, 8, 2),
        negative ? NegativeScan(99, 40, deep ? 16 : 8, 3) : Pattern(99, 40, deep ? 16 : 8, 3),
    };
    // One run has one destination profile, and Options picks it by depth. The icc file therefore
    // keeps its third page at 8 bits, while the negative methods get a 16-bit page after two 8-bit
    // ones.
    if (std::string(command) == "icc") pages[2] = Pattern(99, 40, 8, 3);
    const std::string in = fixtures::TempTiffPath("pages in.tif");
    WritePages(in, pages);
    const std::string out = fixtures::TempTiffPath("pages out.tif");
    const auto r = Run(Options(command), in, out, "--threads 3");
    ASSERT_EQ(r.status, 0) << r.output;
    const auto got = ReadPages(out);
    ASSERT_EQ(got.size(), pages.size());
    for (size_t k = 0; k < pages.size(); ++k) {
      SCOPED_TRACE(k);
      const std::string alone = fixtures::TempTiffPath("page alone.tif");
      const std::string aloneOut = fixtures::TempTiffPath("page alone out.tif");
      // The same page in a file of its own gives the expected pixels. State left over from an
      // earlier page, such as its size or its analysis, would show as a difference.
      WritePages(alone, {pages[k]});
      ASSERT_EQ(Run(Options(command), alone, aloneOut).status, 0);
      const auto expected = ReadPages(aloneOut);
      ASSERT_EQ(expected.size(), 1u);
      EXPECT_EQ(got[k].width, pages[k].width);
      EXPECT_EQ(got[k].height, pages[k].height);
      // Page numbers count from zero and the total from one, so the third page reads back as 2 of
      // 3.
      EXPECT_EQ(got[k].pageNumber, k);
      EXPECT_EQ(got[k].pages, pages.size());
      EXPECT_TRUE(got[k].pixels == expected[0].pixels);
    }
  }
}

// The same colours are written with and without a fourth sample. Both results must have three
// samples and equal pixels, so the alpha may influence neither the analysis nor the conversion.
TEST_F(ProgramScale, BothNegativeMethodsDropAnAlphaChannel) {
  for (const uint16_t bits : {8, 16}) {
    SCOPED_TRACE(bits);
    const Page rgb = NegativeScan(90, 70, bits, 5);
    Page rgba = rgb;
    rgba.samples = 4;
    rgba.pixels.clear();
    // Slicing by bytes serves both depths: at 16 bits pixel p occupies bytes 6p to 6p + 5, and two
    // alpha bytes follow it.
    const size_t bytes = bits / 8;
    for (size_t p = 0; p < size_t(rgb.width) * rgb.height; ++p) {
      rgba.pixels.insert(rgba.pixels.end(), rgb.pixels.begin() + ptrdiff_t(p * 3 * bytes),
                         rgb.pixels.begin() + ptrdiff_t((p + 1) * 3 * bytes));
      // The alpha changes from pixel to pixel and wraps at 256, so pixel 20 gets 260 - 256 = 4. A
      // constant alpha could leak into the result less visibly.
      rgba.pixels.insert(rgba.pixels.end(), bytes, uint8_t(p * 13));
    }
    const std::string plain = fixtures::TempTiffPath("rgb.tif"),
                      alpha = fixtures::TempTiffPath("rgba.tif");
    WritePages(plain, {rgb});
    WritePages(alpha, {rgba});
    for (const char* command : {"negative", "density"}) {
      SCOPED_TRACE(command);
      const std::string a = fixtures::TempTiffPath("rgb out.tif"),
                        b = fixtures::TempTiffPath("rgba out.tif");
      ASSERT_EQ(Run(Options(command), plain, a).status, 0);
      const auto r = Run(Options(command), alpha, b);
      ASSERT_EQ(r.status, 0) << r.output;
      const auto got = ReadPages(b), want = ReadPages(a);
      ASSERT_EQ(got.size(), 1u);
      ASSERT_EQ(want.size(), 1u);
      EXPECT_EQ(got[0].samples, 3);
      EXPECT_TRUE(got[0].pixels == want[0].pixels);
    }
  }
}

// The first page is convertible and the second is not, so a command that wrote pages as it went
// would leave a result behind. The message counts pages from 1.
TEST_F(ProgramScale, APageThatCannotBeConvertedRefusesTheWholeFile) {
  Page grey = Pattern(50, 40, 8, 4, 1);
  // Pattern leaves the photometric at RGB, which would not fit a single sample.
  grey.photometric = PHOTOMETRIC_MINISBLACK;
  const std::string in = fixtures::TempTiffPath("grey page.tif");
  WritePages(in, {NegativeScan(50, 40, 8, 1), grey});
  for (const char* command : {"icc", "tetra", "sharpen", "negative", "density"}) {
    SCOPED_TRACE(command);
    const std::string out = fixtures::TempTiffPath("grey page out.tif");
    // The commands share one output name, so a file left under it is removed before the check that
    // this run wrote none.
    std::filesystem::remove(out);
    const auto r = Run(Options(command), in, out);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("page 2: "), std::string::npos) << r.output;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  // One plot cannot show several pages: refused, not shortened to one.
  const std::string svg = fixtures::TempTiffPath("pages.svg");
  for (const char* method : {"library", "density"}) {
    SCOPED_TRACE(method);
    const auto r = Run(std::string("negative --method ") + method + " --curves " + Quote(svg), in,
                       fixtures::TempTiffPath("p.tif"));
    // Status 2 marks a wrong use of the options, against 1 for the page that cannot be converted.
    // The input still holds the grey page, so the status also shows which refusal comes first.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("--curves plots one page"), std::string::npos) << r.output;
  }
  // Nor does one settings file hold several pages' settings.
  const auto s = Run("negative --settings-out " + Quote(fixtures::TempTiffPath("p.txt")), in,
                     fixtures::TempTiffPath("p.tif"));
  EXPECT_EQ(s.status, 2);
  EXPECT_NE(s.output.find("--settings-out keeps one frame's settings"), std::string::npos)
      << s.output;
  EXPECT_FALSE(std::filesystem::exists(fixtures::TempTiffPath("p.txt")));
}

TEST_F(ProgramScale, MetadataAndOrientationAreCarriedOver) {
  for (const char* command : {"icc", "tetra", "sharpen", "negative", "density"}) {
    SCOPED_TRACE(command);
    Page page =
        std::string(command) == "negative" ? NegativeScan(80, 60, 8, 6) : Pattern(80, 60, 8, 6);
    page.xres = 1200;
    // This orientation calls for a quarter turn on display. The program must pass the tag on
    // without turning the pixels; doing both would turn the image twice in a viewer.
    page.orientation = ORIENTATION_RIGHTTOP;
    int k = 0;
    // Each tag gets a different text, so two swapped tags would be noticed.
    for (uint32_t tag : kTexts) page.texts[tag] = "text " + std::to_string(k++);
    // Set after the loop because TIFF gives this tag a fixed date and time layout, which the
    // numbered text does not have.
    page.texts[TIFFTAG_DATETIME] = "2026:12:24 18:00:00";
    // The twin has the same stored pixels and an upright tag, so its result shows what the
    // conversion gives when no turning is in question.
    Page upright = page;
    upright.orientation = ORIENTATION_TOPLEFT;
    const std::string in = fixtures::TempTiffPath("meta in.tif");
    const std::string plain = fixtures::TempTiffPath("meta plain.tif");
    WritePages(in, {page});
    WritePages(plain, {upright});
    const std::string out = fixtures::TempTiffPath("meta out.tif");
    const std::string plainOut = fixtures::TempTiffPath("meta plain out.tif");
    ASSERT_EQ(Run(Options(command), in, out).status, 0);
    ASSERT_EQ(Run(Options(command), plain, plainOut).status, 0);
    const auto got = ReadPages(out);
    const auto unturned = ReadPages(plainOut);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(unturned.size(), 1u);
    EXPECT_EQ(got[0].orientation, ORIENTATION_RIGHTTOP);
    EXPECT_TRUE(got[0].pixels == unturned[0].pixels) << "the pixels stay as stored";
    EXPECT_FLOAT_EQ(got[0].xres, 1200.0f);
    // The maps are compared whole, so a lost text, a changed one and an added one from the list
    // all fail.
    EXPECT_EQ(got[0].texts, page.texts);
  }
}

TEST_F(ProgramScale, CompressionFollowsTheInputUnlessGiven) {
  struct Case {
    uint16_t input;
    const char* option;
    uint16_t expected;
  };
  // An empty option means that the input decides. JPEG input is the exception to plain copying:
  // its result is written as LZW, which loses nothing further.
  const Case cases[] = {
      {COMPRESSION_NONE, "", COMPRESSION_NONE},
      {COMPRESSION_LZW, "", COMPRESSION_LZW},
      {COMPRESSION_ADOBE_DEFLATE, "", COMPRESSION_ADOBE_DEFLATE},
      {COMPRESSION_JPEG, "", COMPRESSION_LZW},
      {COMPRESSION_LZW, "--compress none", COMPRESSION_NONE},
      {COMPRESSION_NONE, "--compress lzw", COMPRESSION_LZW},
      {COMPRESSION_NONE, "--compress zip", COMPRESSION_ADOBE_DEFLATE},
  };
  const std::string reference = fixtures::TempTiffPath("compress reference.tif");
  // The density method writes its positives by a path of its own: a frame
  // and a roll's frame.
  const std::string commands[] = {Options("tetra"), "negative --method density",
                                  "negative --method density --roll --out-dir"};
  for (const std::string& command : commands) {
    const bool roll = command.find("--roll") != std::string::npos;
    for (const auto& c : cases) {
      SCOPED_TRACE(command + " " + std::to_string(c.input) + " " + c.option);
      Page page = command == commands[0] ? Pattern(64, 48, 8, 7) : NegativeScan(64, 48, 8, 7);
      page.compression = c.input;
      const std::string in = fixtures::TempTiffPath("compress in.tif");
      WritePages(in, {page});
      const std::string out = fixtures::TempTiffPath("compress out.tif");
      // Gives both ways of writing one shape, ending with the result at `to`. The roll command
      // ends in --out-dir, so the folder has to follow it directly, before the option.
      const auto run = [&](const std::string& option, const std::string& to) {
        if (!roll) return Run(command, in, to, option);
        const std::string folder = fixtures::TempTiffPath("compress roll");
        std::filesystem::create_directories(folder);
        std::string line = command;
        line.append(" ")
            .append(Quote(folder))
            .append(" ")
            .append(option)
            .append(" ")
            .append(Quote(in));
        auto r = RunTool(line);
        // A roll names its result after the input, so it is moved to the name the caller expects.
        // This overload of rename throws when there is no such file, which fails the test.
        std::filesystem::rename(folder + "/compress in.tif", to);
        return r;
      };
      // What the input decodes to (JPEG is lossy), uncompressed.
      ASSERT_EQ(run("--compress none", reference).status, 0);
      const auto r = run(c.option, out);
      ASSERT_EQ(r.status, 0) << r.output;
      const auto got = ReadPages(out);
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].compression, c.expected);
      // Each offered compression is lossless, so the pixels must match those of the uncompressed
      // run whatever the input used.
      EXPECT_TRUE(got[0].pixels == ReadPages(reference)[0].pixels);
    }
  }
  // The test makes none of these files, so status 2 with this message shows that the option's
  // value is refused before they matter.
  const auto bad = RunTool("tetra --compress jpeg --table x.dat a.tif b.tif");
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.output.find("none, lzw or zip"), std::string::npos) << bad.output;
}

TEST_F(ProgramScale, ADamagedStripFailsMidStreamAndLeavesNothing) {
  // LZW strips whose data is wrecked two thirds of the way down: the header
  // and the directory (at the end) stay whole, decoding fails mid-stream.
  Page page = Pattern(1200, 1000, 8, 8);
  page.compression = COMPRESSION_LZW;
  const std::string whole = fixtures::TempTiffPath("cut whole.tif");
  WritePages(whole, {page});
  auto bytes = FileBytes(whole);
  // The position is taken from the compressed size, and the 4000 bytes fit only if the file has at
  // least 12,000, which this page far exceeds. A much smaller page would need a shorter run.
  std::fill(bytes.begin() + ptrdiff_t(bytes.size() * 2 / 3),
            bytes.begin() + ptrdiff_t(bytes.size() * 2 / 3 + 4000), uint8_t(0xff));
  const std::string cut = fixtures::TempTiffPath("cut in.tif");
  ASSERT_TRUE(fixtures::WriteTiffBytes(cut, bytes));
  // The folder holds nothing but what the program puts there, so one emptiness check covers the
  // result and temporary files under any name.
  const std::string folder = fixtures::TempTiffPath("cut out");
  std::filesystem::create_directories(folder);
  for (const char* command : {"icc", "tetra", "sharpen"}) {
    for (const char* threads : {"--threads 1", "--threads 4"}) {
      SCOPED_TRACE(std::string(command) + " " + threads);
      const auto r = Run(Options(command), cut, folder + "/out.tif", threads);
      EXPECT_EQ(r.status, 1);
      // The first newline has to be the last character, which means exactly one line. Empty output
      // would pass this check too, as npos equals 0 - 1, so the next one asks for the text.
      EXPECT_EQ(r.output.find('\n'), r.output.size() - 1) << r.output;
      EXPECT_NE(r.output.find("cannot decode strip"), std::string::npos) << r.output;
      EXPECT_TRUE(std::filesystem::is_empty(folder)) << "no result, no temporary file";
    }
  }
}

// Sanitizers reserve far more address space than any limit below allows.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const char* const kMemoryLimit = "";
#else
// A shell prefix, in KiB: about 586 MiB of address space. The closing semicolon belongs to it, so
// that the empty variant can be joined to the command in the same way.
const char* const kMemoryLimit = "ulimit -v 600000; ";
#endif

// A file of under 200 bytes whose header claims 2147483647 x 1 pixels:
// every command refuses it, under a memory limit far below what the header
// claims.
TEST_F(ProgramScale, AHeaderItsStripsCannotFillIsRefusedUpFront) {
  // 8-bit RGB (read directly) and 4-bit grey (through the RGBA fallback,
  // which decodes whole pages).
  struct Case {
    const char* what;
    uint16_t samples, bits, photometric;
  };
  // Both claims exceed the limit once sized: the RGB row would take about 6.4 GB, and the grey one
  // about 8.6 GB at four bytes a pixel.
  const Case cases[] = {{"rgb", 3, 8, PHOTOMETRIC_RGB}, {"grey4", 1, 4, PHOTOMETRIC_MINISBLACK}};
  for (const auto& c : cases) {
    fixtures::RawTiff raw;
    raw.width = 2147483647u;
    raw.height = 1;
    raw.samples = c.samples;
    raw.bits = c.bits;
    raw.photometric = c.photometric;
    // Eight bytes are the only pixel data behind the claimed width.
    raw.pixels.assign(8, 0x55);
    const std::string in = fixtures::TempTiffPath("liar.tif");
    const auto bytes = raw.Bytes();
    ASSERT_TRUE(fixtures::WriteTiffBytes(in, bytes));
    EXPECT_LE(bytes.size(), 200u);
    for (const char* command : {"icc", "tetra", "sharpen", "negative"}) {
      SCOPED_TRACE(std::string(c.what) + " " + command);
      const std::string out = fixtures::TempTiffPath("liar out.tif");
      // The command is built by hand because the limit has to be set in the shell that starts the
      // tool. Error output is joined to standard output so that the pipe carries the message.
      const std::string line = kMemoryLimit + Quote(SCANCOLOR_TOOL) + " " + Options(command) + " " +
                               Quote(in) + " " + Quote(out) + " 2>&1";
      FILE* p = popen(line.c_str(), "r");
      ASSERT_NE(p, nullptr);
      std::string output;
      char buf[512];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
      const int status = pclose(p);
      // The exit status means something only after a normal exit. If the shell instead reports a
      // crash of the tool as 128 plus the signal number, the next check for 1 catches it.
      ASSERT_TRUE(WIFEXITED(status)) << output;
      EXPECT_EQ(WEXITSTATUS(status), 1) << output;
      // The message names the claimed size, which tells this refusal from an allocation that
      // failed under the limit; that could also end with status 1.
      EXPECT_NE(output.find("cannot hold the 2147483647 x 1 image"), std::string::npos) << output;
      EXPECT_EQ(output.find('\n'), output.size() - 1) << output;
      EXPECT_FALSE(std::filesystem::exists(out));
    }
  }
}

}  // namespace
