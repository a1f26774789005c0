// The front-end layer: each request refused once with its code and reason,
// profiles the library's own reader takes go to the engine as they are, an
// embedded profile is resolved once however many pages carry it, outputs
// that are inputs are found by file identity (hard links too), and the
// engines' direct inputs (a kernel, a table's bytes) equal the paths they
// replace.
#include "frontend/Frontend.h"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/dat_writer.h"
#include "fixtures/profile_writer.h"
#include "fixtures/tiff_writer.h"
#include "frontend/OutputRules.h"
#include "frontend/Profiles.h"
#include "frontend/TiffIo.h"
#include "sharp/CSharp.h"
#include "tetra/TetraLut.h"

namespace {

namespace fs = std::filesystem;
using namespace scancolor::frontend;

std::string Dir(const std::string& name) {
  std::string dir = fixtures::TempTiffPath(name);
  fs::create_directories(dir);
  return dir;
}

TEST(FrontendRequests, EachRefusalHasItsCodeAndReason) {
  struct Case {
    const char* what;
    std::function<Status(Request&)> make;
    int code;
    const char* says;
  };
  const auto icc = [](const std::function<void(IccSettings&)>& set) {
    return [set](Request& r) {
      IccSettings s;
      s.destination = "NULL";
      set(s);
      return MakeIccRequest(s, RunSettings(), r);
    };
  };
  const auto tetra = [](double gamma, int order) {
    return [gamma, order](Request& r) {
      TetraSettings s;
      s.table = "t.dat";
      s.gamma = gamma;
      s.order = order;
      return MakeTetraRequest(s, RunSettings(), r);
    };
  };
  const auto negative = [](const std::function<void(NegativeSettings&)>& set) {
    return [set](Request& r) {
      NegativeSettings s;
      set(s);
      return MakeNegativeRequest(s, RunSettings(), r);
    };
  };
  const Case cases[] = {
      // An adjustment on a kind that takes none is the same usage error
      // whether the kind is the default or given.
      {"hue on the default kind", icc([](IccSettings& s) { s.hue = 10; }), 2, "mrgb kinds only"},
      {"hue on rgb8", icc([](IccSettings& s) {
         s.kind = "rgb8";
         s.hue = 10;
       }),
       2, "mrgb kinds only, not rgb8"},
      {"hue on mrgb8", icc([](IccSettings& s) {
         s.kind = "mrgb8";
         s.hue = 10;
       }),
       0, ""},
      {"no destination", icc([](IccSettings& s) { s.destination.clear(); }), 2, "--dst"},
      {"unknown kind", icc([](IccSettings& s) { s.kind = "rgb"; }), 2, "unknown kind 'rgb'"},
      {"intent 4", icc([](IccSettings& s) { s.iccIntent = 4; }), 2, "the intent is 0"},
      {"bpc with absolute", icc([](IccSettings& s) {
         s.iccIntent = 3;
         s.bpc = true;
       }),
       2, "--bpc does not apply to absolute colorimetric"},
      // A gamma is a real number; hundredths are refused with the range.
      {"tetra gamma 2.2", tetra(2.2, 1), 0, ""},
      {"tetra gamma in hundredths", tetra(220, 1), 2, "--gamma 220 is out of range"},
      {"tetra gamma 0", tetra(0, 1), 2, "above 0 and at most 10"},
      {"tetra order 2", tetra(2.2, 2), 2, "--order is 0 or 1"},
      {"negative gamma in hundredths", negative([](NegativeSettings& s) { s.gamma = 220; }), 2,
       "at most 10"},
      {"negative gamma 10", negative([](NegativeSettings& s) { s.gamma = 10; }), 0, ""},
      {"negative depth 12", negative([](NegativeSettings& s) { s.depth = 12; }), 2, "8 or 16"},
      {"negative contrast 101", negative([](NegativeSettings& s) { s.contrast = 101; }), 2,
       "--contrast must be from -100 to 100"},
      {"library method roll", negative([](NegativeSettings& s) {
         s.method = NegativeMethod::Library;
         s.roll = true;
       }),
       2, "need --method density"},
      {"roll with a plot", negative([](NegativeSettings& s) {
         s.roll = true;
         s.curvesPlot = "c.svg";
       }),
       2, "take a single frame"},
      {"profile grid 20",
       [](Request& r) {
         ProfileSettings s;
         s.grid = 20;
         return MakeProfileRequest(s, r);
       },
       2, "17 or 33"},
      {"no threads",
       [](Request& r) {
         RunSettings run;
         run.threads = 0;
         return MakeSharpenRequest(SharpenSettings(), run, r);
       },
       2, "threads"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Request request;
    const Status status = c.make(request);
    EXPECT_EQ(status.code, c.code) << status.reason;
    EXPECT_NE(status.reason.find(c.says), std::string::npos) << status.reason;
  }
}

// An engine-form profile whose signature field is not 'acsp': Little CMS
// refuses it, the library's reader (and so KS_Icc_SetProfile) takes it, and
// so does every front end, as it is.
TEST(FrontendProfiles, WhatTheLibraryReaderTakesGoesToTheEngineAsItIs) {
  fixtures::ProfileWriter source =
      fixtures::InputProfile(fixtures::RgbToLabLut(9, fixtures::RandomNodes(3, 7)));
  source.header.magic = 0;
  fixtures::ProfileWriter destination = fixtures::OutputProfile(
      fixtures::Sig("RGB "), fixtures::LabToDeviceLut(3, 9, fixtures::RandomNodes(3, 8)));
  destination.header.magic = fixtures::Sig("xxxx");
  const std::vector<uint8_t> srcBytes = source.Bytes(), dstBytes = destination.Bytes();
  EXPECT_EQ(cmsOpenProfileFromMem(srcBytes.data(), cmsUInt32Number(srcBytes.size())), nullptr);

  EngineProfile resolved;
  ASSERT_TRUE(ResolveProfile(ProfileRole::Source, "src", srcBytes, 0, "in", resolved).ok());
  EXPECT_TRUE(resolved.unchanged);
  EXPECT_EQ(resolved.bytes, srcBytes);
  ASSERT_TRUE(ResolveProfile(ProfileRole::Destination, "dst", dstBytes, 0, "", resolved).ok());
  EXPECT_EQ(resolved.bytes, dstBytes);

  const std::string dir = Dir("frontend reader first");
  const std::string in = dir + "/in.tif", out = dir + "/out.tif";
  ASSERT_TRUE(fixtures::WriteCTiff(in, 8, 4, 3, 8, fixtures::PatternPixels(8, 4, 3, 8)));
  const std::string srcPath = dir + "/src.icc", dstPath = dir + "/dst.icc";
  ASSERT_TRUE(source.Write(srcPath));
  ASSERT_TRUE(destination.Write(dstPath));
  IccSettings settings;
  settings.source = srcPath;
  settings.destination = dstPath;
  Request request;
  ASSERT_TRUE(MakeIccRequest(settings, RunSettings(), request).ok());
  const Status status = ConvertFile(request, in, out);
  EXPECT_TRUE(status.ok()) << status.reason;
  EXPECT_TRUE(fs::exists(out));
}

// Three pages carrying one profile that needs preparation: prepared, and
// said so, once.
TEST(FrontendProfiles, AnEmbeddedProfileIsResolvedOnceForEveryPage) {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsUInt32Number size = 0;
  ASSERT_TRUE(cmsSaveProfileToMem(srgb, nullptr, &size));
  std::vector<uint8_t> icc(size);
  ASSERT_TRUE(cmsSaveProfileToMem(srgb, icc.data(), &size));
  cmsCloseProfile(srgb);

  const std::string dir = Dir("frontend embedded once");
  const std::string in = dir + "/pages.tif", out = dir + "/lab.tif";
  Image page;
  page.width = 16;
  page.height = 8;
  page.samples = 3;
  page.bits = 8;
  page.photometric = kPhotoRgb;
  page.icc = icc;
  ASSERT_TRUE(page.Allocate());
  page.pixels = fixtures::PatternPixels(16, 8, 3, 8);
  std::string error;
  ASSERT_TRUE(WriteTiffPages(
      in, 3,
      [&](TiffWriter& writer, uint16_t index, std::string& err) {
        WriteOptions options;
        options.page = index;
        options.pages = 3;
        return writer.StartPage(page, options, err) &&
               writer.WriteRows(page.pixels.data(), page.height, err);
      },
      error))
      << error;
  IccSettings settings;
  settings.destination = "NULL";
  Request request;
  ASSERT_TRUE(MakeIccRequest(settings, RunSettings(), request).ok());
  std::vector<std::string> notes;
  Messages messages;
  messages.note = [&](const std::string& line) { notes.push_back(line); };
  const Status status = ConvertFile(request, in, out, messages);
  ASSERT_TRUE(status.ok()) << status.reason;
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("pages.tif's embedded profile: matrix/TRC profile"), std::string::npos)
      << notes[0];
  TiffReader reader;
  ASSERT_TRUE(reader.Open(out, error)) << error;
  EXPECT_EQ(reader.Pages(), 3);
}

// Two names for one file are one file, whatever the spelling: a hard link
// to a frame is refused as a roll's output, and as any command's.
TEST(FrontendFiles, AHardLinkToAnInputIsThatInput) {
  const std::string dir = Dir("frontend hard link");
  fs::create_directories(dir + "/frames");
  fs::create_directories(dir + "/out");
  const std::string frame = dir + "/frames/a.tif", link = dir + "/out/a.tif";
  ASSERT_TRUE(fixtures::WriteCTiff(frame, 8, 8, 3, 8, fixtures::PatternPixels(8, 8, 3, 8)));
  const auto before = fs::file_size(frame);
  ASSERT_EQ(::link(frame.c_str(), link.c_str()), 0);
  EXPECT_TRUE(SameFile(frame, link));
  EXPECT_FALSE(SameFile(frame, dir + "/out/b.tif"));

  NegativeSettings settings;
  settings.roll = true;
  settings.quiet = true;
  Request request;
  ASSERT_TRUE(MakeNegativeRequest(settings, RunSettings(), request).ok());
  Converter converter(request);
  const Status roll = converter.ConvertRoll({frame}, dir + "/out", Messages());
  EXPECT_EQ(roll.code, Status::kUsage);
  EXPECT_NE(roll.reason.find("would be overwritten"), std::string::npos) << roll.reason;
  EXPECT_EQ(fs::file_size(frame), before);

  const Status files = CheckFiles(std::vector<std::string>{frame}, std::vector<std::string>{link});
  EXPECT_EQ(files.code, Status::kUsage);
  EXPECT_NE(files.reason.find("is the input"), std::string::npos) << files.reason;
}

// --force travels with the request to the writer, for every file a
// conversion writes: without it a write-protected file is refused and left
// as it was, with it replaced keeping its mode; a conversion also refuses
// its own input as the output, whoever calls it. Under --skip-existing a
// complete protected result is left (nothing written) and an incomplete one
// refused unless --force.
TEST(FrontendFiles, AProtectedOutputIsReplacedOnlyWithTheRequestsForce) {
  const std::string dir = Dir("frontend protected");
  const std::string in = dir + "/in.tif", target = dir + "/target", image = dir + "/image.tif";
  // A negative's form: an orange base darkening across the frame, so that
  // both methods find a film base, a dark end and mid-tones between.
  std::vector<uint8_t> frame;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 48; ++x) {
      const double t = 0.08 + 0.92 * (x + 48 * y) / (48.0 * 32.0);
      for (const double base : {235.0, 165.0, 115.0}) frame.push_back(uint8_t(base * t));
    }
  ASSERT_TRUE(fixtures::WriteCTiff(in, 48, 32, 3, 8, frame));
  enum What { kSharpen, kDensity, kLibrary, kSettingsOut, kCurves };
  struct Case {
    const char* name;
    What what;
  };
  const Case cases[] = {{"sharpen", kSharpen},
                        {"negative", kDensity},
                        {"negative --method library", kLibrary},
                        {"negative --settings-out", kSettingsOut},
                        {"negative --curves", kCurves}};
  const auto requestOf = [&](What what, bool force, bool skip, Request& request) {
    RunSettings run;
    run.force = force;
    run.skipExisting = skip;
    if (what == kSharpen) {
      SharpenSettings settings;
      settings.kernel = SharpKernel();
      return MakeSharpenRequest(settings, run, request);
    }
    NegativeSettings settings;
    settings.quiet = true;
    if (what == kLibrary) settings.method = NegativeMethod::Library;
    if (what == kSettingsOut) settings.settingsOut = target;
    if (what == kCurves) settings.curvesPlot = target;
    return MakeNegativeRequest(settings, run, request);
  };
  const auto leftovers = [&] {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir))
      n += e.path().filename().string().find(".scancolor-tmp-") != std::string::npos;
    return n;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool tiff = c.what == kSharpen || c.what == kDensity || c.what == kLibrary;
    const std::string out = tiff ? target : image;
    for (const bool force : {false, true}) {
      SCOPED_TRACE(force ? "--force" : "no --force");
      fs::remove(target);
      fs::remove(image);
      std::ofstream(target) << "earlier";
      ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
      Request request;
      ASSERT_TRUE(requestOf(c.what, force, false, request).ok());
      const Status s = ConvertFile(request, in, out);
      if (force) {
        EXPECT_TRUE(s.ok()) << s.reason;
        EXPECT_NE(fs::file_size(target), 7u);
        EXPECT_EQ(fs::status(target).permissions(), fs::perms(0444));
      } else {
        EXPECT_EQ(s.code, Status::kFailure);
        EXPECT_NE(s.reason.find("write-protected (mode 0444); give --force"), std::string::npos)
            << s.reason;
        EXPECT_EQ(fs::file_size(target), 7u);
        EXPECT_FALSE(fs::exists(image));
      }
      EXPECT_EQ(leftovers(), 0u);
      // The conversion's own rule, whoever calls it.
      const Status same = ConvertFile(request, in, in);
      EXPECT_EQ(same.code, Status::kUsage);
      EXPECT_NE(same.reason.find("is the input"), std::string::npos) << same.reason;
    }
    if (!tiff) continue;
    // --skip-existing: a complete protected result stays as it is ...
    fs::remove(target);
    Request plain;
    ASSERT_TRUE(requestOf(c.what, false, false, plain).ok());
    ASSERT_TRUE(ConvertFile(plain, in, target).ok());
    ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
    const auto written = fs::last_write_time(target);
    const auto inode = [](const std::string& p) {
      struct stat st {};
      return ::stat(p.c_str(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    const ino_t before = inode(target);
    for (const bool force : {false, true}) {
      Request skip;
      ASSERT_TRUE(requestOf(c.what, force, true, skip).ok());
      EXPECT_TRUE(
          CheckFiles(std::vector<std::string>{in}, std::vector<std::string>{target}, skip.run())
              .ok());
      bool skipped = false;
      Messages m;
      m.skipped = [&skipped] { skipped = true; };
      const Status s = Converter(skip).ConvertFile(in, target, m);
      EXPECT_TRUE(s.ok()) << s.reason;
      EXPECT_TRUE(skipped);
      EXPECT_EQ(inode(target), before);
      EXPECT_EQ(fs::last_write_time(target), written);
    }
    // ... an incomplete one is refused unless --force.
    fs::remove(target);
    std::ofstream(target) << "earlier";
    ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
    for (const bool force : {false, true}) {
      Request skip;
      ASSERT_TRUE(requestOf(c.what, force, true, skip).ok());
      const Status s = ConvertFile(skip, in, target);
      EXPECT_EQ(s.ok(), force) << s.reason;
      EXPECT_EQ(fs::file_size(target) == 7u, !force);
      EXPECT_EQ(leftovers(), 0u);
    }
  }
}

// A settings path read directly (no Windows directory to redirect) and a
// kernel given as it is filter alike.
TEST(FrontendEngines, SharpKernelFromAPathOrGiven) {
  const std::string dir = Dir("frontend sharp");
  const std::string ini = dir + "/k.ini";
  std::ofstream(ini) << "[Sharp]\nS=3\nS01=-1\nS10=-1\nS11=9\nS12=-1\nS21=-2\n";
  const CSharp::Kernel k = CSharp::ReadKernel(ini);
  EXPECT_EQ(k.S, 3);
  EXPECT_EQ(k.S11, 9);
  EXPECT_EQ(k.S21, -2);
  EXPECT_EQ(k.S00, 0);

  const std::string in = dir + "/in.tif";
  ASSERT_TRUE(fixtures::WriteCTiff(in, 12, 9, 3, 8, fixtures::PatternPixels(12, 9, 3, 8)));
  SharpenSettings byPath, byKernel;
  byPath.settingsFile = ini;
  byKernel.kernel = SharpKernel{k.S, k.S00, k.S01, k.S02, k.S10, k.S11, k.S12, k.S20, k.S21, k.S22};
  std::vector<uint8_t> results[2];
  int i = 0;
  for (const SharpenSettings* s : {&byPath, &byKernel}) {
    Request request;
    ASSERT_TRUE(MakeSharpenRequest(*s, RunSettings(), request).ok());
    const std::string out = dir + "/out" + std::to_string(i) + ".tif";
    ASSERT_TRUE(ConvertFile(request, in, out).ok());
    Image image;
    std::string error;
    ASSERT_TRUE(ReadTiff(out, image, error)) << error;
    results[i++] = image.pixels;
  }
  EXPECT_EQ(results[0], results[1]);
  Image original;
  std::string error;
  ASSERT_TRUE(ReadTiff(in, original, error));
  EXPECT_NE(results[0], original.pixels);
}

// A table's bytes load as its file does; bytes too few for the grid are
// refused and leave the table as it was.
TEST(FrontendEngines, TetraTableFromBytesEqualsItsFile) {
  const std::string path = fixtures::TempTiffPath("frontend table.dat");
  ASSERT_TRUE(fixtures::WriteDatFile(path, fixtures::RandomNodes(5)));
  const std::vector<uint8_t> bytes = fixtures::MakeDatFile(fixtures::RandomNodes(5));
  TetraLut fromFile, fromBytes;
  fromFile.fileName = path.c_str();
  fromFile.gamma = fromBytes.gamma = 180;
  fromFile.channelOrder = fromBytes.channelOrder = 1;
  ASSERT_EQ(fromFile.LoadTable(), 1);
  ASSERT_EQ(fromBytes.LoadTableFromBytes(bytes.data(), bytes.size()), 1);
  std::vector<uint8_t> a = fixtures::PatternPixels(64, 64, 3, 8, 9), b = a;
  fromFile.Match(a.data(), uint32_t(a.size()));
  fromBytes.Match(b.data(), uint32_t(b.size()));
  EXPECT_EQ(a, b);
  std::vector<uint8_t> c = fixtures::PatternPixels(64, 64, 3, 8, 9);
  EXPECT_EQ(fromBytes.LoadTableFromBytes(bytes.data(), bytes.size() - 1), 0);
  fromBytes.Match(c.data(), uint32_t(c.size()));
  EXPECT_EQ(c, b);
}

}  // namespace

// A file's streamed need, from its header: bands in flight grow with the
// threads and the row, not with the height; the negative holds its frame
// whole; a file that cannot be read gives the reader's reason.
TEST(FrontendFiles, StreamedNeedFollowsTheRowsInFlight) {
  const std::string dir = Dir("frontend streamed need");
  struct Shape {
    uint32_t w, h;
    uint16_t bits;
  };
  // Single strips past the reader's band of rows (16 MiB), then a deeper row.
  const Shape shapes[] = {{2000, 3000, 8}, {2000, 6000, 8}, {4000, 3000, 16}};
  SharpenSettings sharpenSettings;
  Request sharpen;
  ASSERT_TRUE(MakeSharpenRequest(sharpenSettings, RunSettings(), sharpen).ok());
  NegativeSettings negativeSettings;
  negativeSettings.quiet = true;
  Request negative;
  ASSERT_TRUE(MakeNegativeRequest(negativeSettings, RunSettings(), negative).ok());
  const Converter sharp(sharpen), neg(negative);
  uint64_t need[3][2] = {};
  for (int i = 0; i < 3; ++i) {
    const Shape& s = shapes[i];
    const std::string path = dir + "/f" + std::to_string(i) + ".tif";
    ASSERT_TRUE(fixtures::WriteCTiff(path, s.w, s.h, 3, s.bits,
                                     fixtures::PatternPixels(s.w, s.h, 3, s.bits)));
    for (int threads : {1, 4}) {
      SCOPED_TRACE(path + " threads " + std::to_string(threads));
      uint64_t bytes = 0;
      ASSERT_TRUE(sharp.StreamedNeed(path, threads, bytes).ok());
      EXPECT_GT(bytes, Converter::kConversionBytes);
      need[i][threads == 4] = bytes;
      uint64_t held = 0;
      ASSERT_TRUE(neg.StreamedNeed(path, threads, held).ok());
      EXPECT_GE(held, bytes + 3 * uint64_t(s.w) * s.h * 3 * (s.bits / 8));
    }
    EXPECT_GT(need[i][1], need[i][0]);
  }
  EXPECT_EQ(need[1][0], need[0][0]) << "a taller image streams in the same bands";
  EXPECT_EQ(need[1][1], need[0][1]);
  EXPECT_GT(need[2][0], need[0][0]) << "a wider, deeper row needs more";
  uint64_t bytes = 1;
  const Status missing = sharp.StreamedNeed(dir + "/missing.tif", 1, bytes);
  EXPECT_FALSE(missing.ok());
  EXPECT_NE(missing.reason.find("missing.tif"), std::string::npos) << missing.reason;
}
