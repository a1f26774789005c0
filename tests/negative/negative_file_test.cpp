// ConvertFile: a TIFF scan through the tone curves into out.tif in the
// working directory. Every test runs in a temporary directory of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/failure_print.h"
#include "fixtures/test_folder.h"
#include "negative_images.h"
#include "negative_test_util.h"
#include "support/CTiff.h"

namespace fs = std::filesystem;
using negative_test::Fresh;
using negative_test::InputFrame;
using Code = scancolor::FailureCode;

namespace {

// ConvertFile takes and writes names relative to the working directory, so the fixture moves the
// whole process into a folder named after the running test and moves it back afterwards. The
// working directory is process-wide: tests of this fixture must not run at the same time on
// several threads of one process.
class NegativeFile : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::path(fixtures::TestFolder()) / (std::string("negative_") + info->name());
    // Leftovers of an earlier run that ended before TearDown would otherwise stay, and an old
    // out.tif would break the checks that none exists.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
  }
  void TearDown() override {
    // Leave the folder before deleting it: some platforms refuse to remove the current directory,
    // and a relative dir_ resolves only from old_.
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  fs::path old_, dir_;
};

// Writes pixels as a TIFF of the library's own form.
void WriteTiff(const char* name, int32_t w, int32_t h, int32_t samples, int32_t bits,
               const std::vector<uint8_t>& pixels) {
  // A failed ASSERT here ends only this helper; the calling test records the failure and runs on.
  KS_Tiff::CTiff t;
  ASSERT_EQ(t.SetFormat(w, h, 300, samples, bits), 1);
  // The copy below takes its length from pixels, so the image buffer must have exactly that size.
  ASSERT_EQ(t.PixelBytes(), pixels.size());
  std::memcpy(t.Pixels(), pixels.data(), pixels.size());
  ASSERT_EQ(t.Write(name), 1);
}

TEST_F(NegativeFile, ConvertsThroughTheCurves) {
  for (int bits : {8, 16}) {
    SCOPED_TRACE(bits);
    const int32_t w = 64, h = 48;
    auto frame = negative_images::MaskedChart(w, h, bits);
    auto n = Fresh();
    // The analysis of the same frame builds the curves that serve as the expected values below.
    ASSERT_EQ(InputFrame(*n, frame, w, h, bits), 1);
    WriteTiff("scan.tif", w, h, 3, bits, frame);
    // Without this the 16-bit pass could read the 8-bit pass's output and hide a conversion that
    // wrote nothing.
    fs::remove("out.tif");
    EXPECT_EQ(n->ConvertFile("scan.tif"), 1);
    EXPECT_EQ(n->stats.width, w);
    EXPECT_EQ(n->stats.bits, bits);
    KS_Tiff::CTiff out;
    ASSERT_EQ(out.Read("out.tif"), 1);
    ASSERT_EQ(out.PixelBytes(), frame.size());
    const uint8_t* p = out.Pixels();
    // Counts samples, not bytes: 64 x 48 x 3 = 9216 at either depth. Samples are interleaved, so i
    // % 3 is the channel whose curve applies.
    for (size_t i = 0; i < frame.size() / (bits / 8); ++i) {
      if (bits == 8) {
        ASSERT_EQ(p[i], n->curve8[i % 3][frame[i]]) << i;
      } else {
        // Copying through memcpy reads 16-bit samples from byte buffers without alignment or
        // aliasing trouble.
        uint16_t in, got;
        std::memcpy(&in, &frame[2 * i], 2);
        std::memcpy(&got, p + 2 * i, 2);
        ASSERT_EQ(got, n->curve16[i % 3][in]) << i;
      }
    }
  }
}

TEST_F(NegativeFile, RefusesWhatItCannotConvert) {
  auto n = Fresh();
  auto frame8 = negative_images::MaskedChart(40, 30, 8);
  ASSERT_EQ(InputFrame(*n, frame8, 40, 30, 8), 1);  // 8-bit curves only
  WriteTiff("grey.tif", 40, 30, 1, 8, std::vector<uint8_t>(40 * 30, 100));
  WriteTiff("cmyk.tif", 40, 30, 4, 8, std::vector<uint8_t>(40 * 30 * 4, 100));
  WriteTiff("rgb16.tif", 40, 30, 3, 16, std::vector<uint8_t>(40 * 30 * 6, 100));
  WriteTiff("rgb8.tif", 40, 30, 3, 8, frame8);
  {
    // A strip shorter than its rows: the last bytes cut off the file.
    std::FILE* f = std::fopen("rgb8.tif", "rb");
    // The pixels take 40 x 30 x 3 = 3600 bytes, so 3804 are read and short.tif gets the first
    // 3704.
    std::vector<uint8_t> all(204 + frame8.size());
    ASSERT_EQ(std::fread(all.data(), 1, all.size(), f), all.size());
    std::fclose(f);
    f = std::fopen("short.tif", "wb");
    std::fwrite(all.data(), 1, all.size() - 100, f);
    std::fclose(f);
    f = std::fopen("junk.tif", "wb");
    std::fputs("not a tiff at all", f);
    std::fclose(f);
  }
  struct Case {
    const char* what;
    const char* file;
    Code code;
  } cases[] = {{"missing file", "absent.tif", Code::kNegativeFileRead},
               {"not a TIFF", "junk.tif", Code::kNegativeFileRead},
               {"one sample", "grey.tif", Code::kNegativeFileLayout},
               {"four samples", "cmyk.tif", Code::kNegativeFileLayout},
               {"short strip", "short.tif", Code::kNegativeFileRead},
               {"16 bits without 16-bit curves", "rgb16.tif", Code::kNegativeNoCurves}};
  // One object goes through every case, so each refusal must also leave the width from its
  // analysis and its curves as they were for the conversion at the end.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(n->ConvertFile(c.file), -1);
    EXPECT_EQ(n->LastFailure().code, c.code) << n->LastFailure().text;
    EXPECT_FALSE(fs::exists("out.tif"));
    EXPECT_EQ(n->stats.width, 40);
  }
  EXPECT_EQ(n->ConvertFile(nullptr), -1);
  EXPECT_EQ(n->LastFailure().code, Code::kNegativeFileRead);
  // Before any analysis not even an 8-bit file converts.
  auto fresh = Fresh();
  EXPECT_EQ(fresh->ConvertFile("rgb8.tif"), -1);
  EXPECT_EQ(fresh->LastFailure().code, Code::kNegativeNoCurves);
  EXPECT_FALSE(fs::exists("out.tif"));
  // The same file that failed without curves converts here, and success clears the failure left by
  // the null name.
  EXPECT_EQ(n->ConvertFile("rgb8.tif"), 1);
  EXPECT_FALSE(n->LastFailure());
  EXPECT_TRUE(fs::exists("out.tif"));
}

TEST_F(NegativeFile, OtherDepthsAreRefused) {
  auto n = Fresh();
  // A 16-bit analysis, so that missing 16-bit curves cannot be the reason for the refusal.
  ASSERT_EQ(InputFrame(*n, negative_images::MaskedChart(40, 30, 16), 40, 30, 16), 1);
  // A 32-bit depth over a 16-bit image of twice the width: the strip holds
  // every 32-bit row, so it is the depth alone that is refused.
  KS_Tiff::CTiff t;
  ASSERT_EQ(t.SetFormat(40, 30, 300, 3, 16), 1);
  // Only the tags change, not the pixel buffer: a row of 20 x 3 samples of 4 bytes is 240 bytes,
  // the same as 40 x 3 samples of 2.
  ASSERT_EQ(t.SetTag({KS_Tiff::kTagImageWidth, KS_Tiff::kTypeLong, 1, 20}), 1);
  ASSERT_EQ(t.SetTag({KS_Tiff::kTagBitsPerSample, KS_Tiff::kTypeShort, 3, 32}), 1);
  ASSERT_EQ(t.Write("d32.tif"), 1);
  EXPECT_EQ(n->ConvertFile("d32.tif"), -1);
  EXPECT_EQ(n->LastFailure().code, Code::kNegativeFileLayout) << n->LastFailure().text;
  EXPECT_FALSE(fs::exists("out.tif"));
}

}  // namespace
