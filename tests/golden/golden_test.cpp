// Golden digests: the results of every fixture chain, negative analysis and
// tetrahedral table on a fixed image, as FNV-1a 64 digests, compared with
// the checked-in digests.txt. A change that moves a result moves its line,
// even where the code and a test's own model moved together. With
// SCANCOLOR_UPDATE_GOLDEN=1 the test writes the file afresh instead (review
// the diff before committing it).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../../tools/sample_profiles.h"
#include "../icc_engine/engine_profiles.h"
#include "../negative/negative_images.h"
#include "../negative/negative_test_util.h"
#include "../tetra/tetra_test_util.h"
#include "fixtures/dat_writer.h"
#include "fixtures/profile_writer.h"
#include "icc/engine/CIccEngine.h"
#include "negative/CNegative.h"
#include "scancolor/scancolor.h"
#include "tetra/TetraLut.h"

namespace {

// FNV-1a over all that is added, in order: the same pieces added in another order give another
// digest, so moving an Add call moves the checked-in lines.
class Digest {
 public:
  void Add(const void* data, size_t bytes) {
    const auto* p = static_cast<const uint8_t*>(data);
    // Each byte is mixed in by XOR before the multiplication, which wraps modulo 2^64. Bytes are
    // taken as they lie in memory, so the digest of wider values depends on the machine's byte
    // order.
    for (size_t k = 0; k < bytes; ++k) h_ = (h_ ^ p[k]) * 0x100000001b3ull;
  }
  void Add(int32_t v) { Add(&v, sizeof v); }
  std::string Hex() const {
    // Sixteen hex digits and the closing null. The zero padding keeps leading zeros, so each
    // digest has the same length.
    char s[17];
    std::snprintf(s, sizeof s, "%016llx", static_cast<unsigned long long>(h_));
    return s;
  }

 private:
  // The FNV-1a 64 offset basis, the state before any byte is added.
  uint64_t h_ = 0xcbf29ce484222325ull;
};

using Lines = std::map<std::string, std::string>;  // case -> digest

// A failed write is recorded but the path is returned all the same, so the chains that use it
// still run and their lines may differ as well.
std::string WriteTempBytes(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::string path = fixtures::TempProfilePath(name);
  EXPECT_TRUE(fixtures::WriteFileBytes(path, bytes)) << path;
  return path;
}

// ---- ICC chains ---------------------------------------------------------------

struct Named {
  // The name goes into the digest's key and the path to SetProfile. Renaming an entry makes its
  // old lines count as no longer computed and its new ones as not in the file.
  const char* name;
  std::string path;
};

// Stands for a null source name (Lab, the only source of ICC_SRC_LAB16).
const char kNullName[] = "<null>";

std::vector<Named> Sources() {
  const auto& p = engine_test::GetProfiles();
  // Static, so the profile is written on the first call and later calls reuse its path.
  static const std::string scanner =
      WriteTempBytes("golden_scanner.icc", scancolor_samples::ScannerProfile());
  return {{"rgb_in", p.rgbIn},
          {"rgb_in8", p.rgbIn8},
          {"rgb_in9", p.rgbIn9},
          {"rgb_in11", p.rgbIn11},
          {"rgb_in_b2a0", p.rgbInWithB2A0},
          {"scanner", scanner},
          {"Lab", "Lab"},
          {"null", kNullName}};
}

std::vector<Named> Destinations() {
  const auto& p = engine_test::GetProfiles();
  // IccLines calls this once for each source; the statics keep the two files from being written
  // again each time.
  static const std::string display =
      WriteTempBytes("golden_display.icc", scancolor_samples::DisplayProfile());
  static const std::string press =
      WriteTempBytes("golden_press.icc", scancolor_samples::PressProfile());
  // KindsFor chooses by these names, not by the profiles' contents. The last path is the text
  // NULL, not a null pointer.
  return {{"rgb_out", p.rgbOut},
          {"rgb_out0", p.rgbOutOnly0},
          {"rgb_out8", p.rgbOut8},
          {"cmyk_out", p.cmykOut},
          {"cmyk_out11", p.cmykOut11},
          {"display", display},
          {"press", press},
          {"NULL", "NULL"}};
}

// Every 8-bit colour on a 16-step cube (4096 pixels) and its 16-bit twin.
constexpr int32_t kPixels = 4096;

// Pixels are packed three samples each, but the buffers have room for four, so that a CMYK result
// fits in place. The rest starts as zeros.
void FixedImage(std::vector<uint8_t>& b8, std::vector<uint16_t>& b16) {
  b8.assign(4 * kPixels, 0);
  b16.assign(4 * kPixels, 0);
  for (int32_t p = 0; p < kPixels; ++p) {
    // The three hex digits of p are the channels, and 17 stretches 0..15 to 0..255: p = 0x1a3
    // gives 17, 170 and 51.
    const int v[3] = {(p >> 8) * 17, ((p >> 4) & 15) * 17, (p & 15) * 17};
    for (int c = 0; c < 3; ++c) {
      b8[3 * size_t(p) + size_t(c)] = uint8_t(v[c]);
      // The added 0 to 66 makes the low byte differ from the high one, so that the 16-bit path
      // gets levels with no exact 8-bit equal. For p = 0x1a3 (419, remainder 6) the first channel
      // is 17 * 257 + 66 = 4435.
      b16[3 * size_t(p) + size_t(c)] = uint16_t(v[c] * 257 + (p % 7) * 11);
    }
  }
}

// The status and what the conversion leaves in both buffers.
std::string ChainDigest(CIccEngine& e, int32_t status) {
  Digest d;
  d.Add(status);
  // A refused chain is digested by its status alone. It still has a line, so a chain that starts
  // or stops being accepted shows up.
  if (status == ICC_NONE) return d.Hex();
  std::vector<uint8_t> b8;
  std::vector<uint16_t> b16;
  // Convert overwrites its buffers, so each digest starts from a newly filled image.
  FixedImage(b8, b16);
  d.Add(e.Convert(b8.data(), b16.data(), kPixels));
  // Both buffers go in at full length, whichever the kind writes. A stray write to the other depth
  // or to the spare samples therefore moves the digest too.
  d.Add(b8.data(), b8.size());
  d.Add(b16.data(), b16.size() * 2);
  return d.Hex();
}

// An inverting curve, 0 to 255 and 255 to 0, whose effect cannot be mistaken for an identity. The
// static array keeps the pointer valid after the return.
const uint8_t* FallingCurve() {
  static uint8_t curve[256];
  for (int k = 0; k < 256; ++k) curve[k] = uint8_t(255 - k);
  return curve;
}

// The kinds a destination serves: RGB results for RGB profiles, CMYK for
// CMYK ones, Lab and the matrix RGB kinds for "NULL".
std::vector<int32_t> KindsFor(const std::string& destination) {
  if (destination == "NULL") return {2, 3, 8, 9, 10, 11};
  // The press profile has no cmyk in its name and is listed by itself. A new CMYK destination
  // needs one of these two marks, or it is run with the RGB kinds.
  if (destination.find("cmyk") != std::string::npos || destination == "press") return {4, 5};
  return {0, 1};
}

// Eight sources, 20 pairs of destination and kind (8 RGB, 6 CMYK, 6 for NULL), three intents and
// two source depths make 960 keys, before the adjusted ones.
void IccLines(Lines& out) {
  for (const Named& src : Sources())
    for (const Named& dst : Destinations())
      for (int32_t kind : KindsFor(dst.name))
        for (int32_t intent = 0; intent < 3; ++intent) {
          const bool lab = src.path == "Lab" || src.path == kNullName;
          const char* srcPath = src.path == kNullName ? nullptr : src.path.c_str();
          for (int32_t mode :
               {lab ? ICC_SRC_LAB8 : ICC_SRC_DEVICE8, lab ? ICC_SRC_LAB16 : ICC_SRC_DEVICE16}) {
            std::ostringstream key;
            key << "icc " << src.name << " " << dst.name << " mode=" << mode << " kind=" << kind
                << " intent=" << intent;
            // A new engine for each chain, so that no result depends on the chains run before it.
            CIccEngine e;
            const int32_t s =
                e.SetProfile(srcPath, dst.path.c_str(), intent, mode, kind, 0.0, 0.0, 0.0);
            out[key.str()] = ChainDigest(e, s);
            // The status names the kind that was set up. Only the matrix RGB kinds go on to the
            // adjustment; for the others there is no adjusted line.
            if (s < ICC_KIND_MRGB8_GAMMA || s > ICC_KIND_MRGB16_LINEAR) continue;
            // The adjustment's shifts and caller curves on the same chain.
            int32_t a = e.ResetColorStage(4.0, -6.0, 20.0);
            // The curves are set only once the shifts were accepted. If either call gives
            // ICC_NONE, the adjusted line holds that status alone.
            if (a != ICC_NONE)
              a = e.ReplaceOutputStage(FallingCurve(), FallingCurve(), FallingCurve(), 256);
            out[key.str() + " adjusted"] = ChainDigest(e, a);
          }
        }
}

// ---- Negatives ------------------------------------------------------------------

void NegativeLines(Lines& out) {
  struct Case {
    const char* name;
    int32_t bits;
    int32_t adjust[5];
    bool region;
  };
  // The last column decides the region: chart16_adjusted is measured on a region as well, though
  // its name does not say so.
  const Case cases[] = {
      {"chart8", 8, {0, 0, 0, 0, 0}, false},
      {"chart8_adjusted", 8, {30, -20, 10, -5, 15}, false},
      {"chart8_region", 8, {0, 0, 0, 0, 0}, true},
      {"chart16", 16, {0, 0, 0, 0, 0}, false},
      {"chart16_adjusted", 16, {-40, 25, -10, 20, 0}, true},
  };
  constexpr int32_t w = 120, h = 80;
  for (const Case& c : cases) {
    auto n = negative_test::Fresh();
    const std::vector<uint8_t> frame = negative_images::MaskedChart(w, h, c.bits);
    n->SetAdjust(c.adjust[0], c.adjust[1], c.adjust[2], c.adjust[3], c.adjust[4]);
    // One digest runs through the whole case, so a moved line tells that something in the case
    // changed, but not at which step.
    Digest d;
    // The driver's order: a measurement pass, then the analysis.
    const int32_t rw = c.region ? 70 : w, rh = c.region ? 50 : h;
    d.Add(negative_test::InputFrame(*n, frame, w, h, c.bits, 1, c.region ? 20 : 0,
                                    c.region ? 15 : 0, rw, rh));
    d.Add(negative_test::InputFrame(*n, frame, w, h, c.bits, 0, c.region ? 20 : 0,
                                    c.region ? 15 : 0, rw, rh));
    d.Add(n->exposure.result, sizeof n->exposure.result);
    d.Add(n->stats.filmClass);
    // One table entry for each input level of the frame's depth.
    const size_t entries = c.bits == 16 ? 65536 : 256;
    for (int32_t gamma : {100, 180, 220}) {
      std::vector<uint16_t> t[3] = {std::vector<uint16_t>(entries), std::vector<uint16_t>(entries),
                                    std::vector<uint16_t>(entries)};
      // Both calls fill the same three tables, so the preview's must be digested before GetGamma
      // overwrites them.
      d.Add(n->GetPreviewGamma(t[0].data(), t[1].data(), t[2].data(), gamma, c.bits));
      for (auto& v : t) d.Add(v.data(), v.size() * 2);
      d.Add(n->GetGamma(t[0].data(), t[1].data(), t[2].data(), gamma, c.bits));
      for (auto& v : t) d.Add(v.data(), v.size() * 2);
    }
    // The picture converted is the 8-bit chart in each case, also where the analysed frame had 16
    // bits.
    std::vector<uint8_t> positive = negative_images::MaskedChart(w, h, 8);
    d.Add(n->Convert(positive.data()));
    d.Add(positive.data(), positive.size());
    out[std::string("negative ") + c.name] = d.Hex();
  }
}

// ---- Tetrahedral tables ---------------------------------------------------------

void TetraLines(Lines& out) {
  struct Table {
    const char* name;
    fixtures::DatNodeFn nodes;
  };
  const Table tables[] = {{"identity", fixtures::IdentityNodes()},
                          {"random1", fixtures::RandomNodes(1)},
                          {"random7", fixtures::RandomNodes(7)}};
  // Every fourth level on each axis and the top one: 65^3 pixels.
  std::vector<uint8_t> image;
  // The steps 0, 4, ... 252, 256 are 65 values, and the last is cut to 255 so that the top level
  // is included. That makes 274625 pixels.
  for (int a = 0; a <= 256; a += 4)
    for (int b = 0; b <= 256; b += 4)
      for (int c = 0; c <= 256; c += 4)
        for (int v : {a, b, c}) image.push_back(uint8_t(v > 255 ? 255 : v));
  for (const Table& t : tables)
    for (int order : {0, 1})
      for (uint16_t gamma : {100, 180, 220}) {
        auto lut = tetra_test::MakeLut(t.nodes, order, gamma);
        // Match works in place, so each table gets its own copy of the image. Its length is given
        // in bytes, not in pixels.
        std::vector<uint8_t> px = image;
        Digest d;
        d.Add(lut->Match(px.data(), uint32_t(px.size())));
        d.Add(px.data(), px.size());
        std::ostringstream key;
        key << "tetra " << t.name << " order=" << order << " gamma=" << gamma;
        out[key.str()] = d.Hex();
      }
}

// ---- The file ---------------------------------------------------------------------

const char kHeader[] =
    "# Golden digests: FNV-1a 64 of each result on a fixed image (status, return\n"
    "# values and every buffer the call writes), one line per fixture chain x kind x\n"
    "# intent, per negative case and per tetrahedral table. Made and checked by\n"
    "# tests/golden/golden_test.cpp. After a change that is meant to move results,\n"
    "# regenerate with\n"
    "#   SCANCOLOR_UPDATE_GOLDEN=1 ctest --test-dir build -R Golden\n"
    "# and review the diff: every line that moved is a result that changed.\n";

// The keys start with icc, negative or tetra, so the three groups cannot overwrite each other. The
// map's sorting gives the written file a stable order, which keeps its diffs small.
Lines Compute() {
  Lines lines;
  IccLines(lines);
  NegativeLines(lines);
  TetraLines(lines);
  return lines;
}

// A file that cannot be opened gives an empty map, which the test reports as having no digests.
Lines ReadFile(const std::string& path) {
  Lines lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // Keys contain spaces themselves, so the digest is what follows the last one: in "tetra
    // random1 order=0 gamma=100 <digest>" the first four words are the key.
    const size_t cut = line.rfind(' ');
    if (cut != std::string::npos) lines[line.substr(0, cut)] = line.substr(cut + 1);
  }
  return lines;
}

TEST(GoldenDigests, EveryResultMatchesTheCheckedInDigest) {
  const Lines now = Compute();
  const char* update = std::getenv("SCANCOLOR_UPDATE_GOLDEN");
  if (update != nullptr && std::string(update) == "1") {
    // Opening the file empties it, which is why all digests are computed before this point.
    std::ofstream out(SCANCOLOR_GOLDEN_FILE);
    out << kHeader;
    for (const auto& [key, digest] : now) out << key << " " << digest << "\n";
    ASSERT_TRUE(out.good()) << "cannot write " << SCANCOLOR_GOLDEN_FILE;
    // Marked as skipped, not passed, because nothing was compared in this run.
    GTEST_SKIP() << "wrote " << now.size() << " digests to " << SCANCOLOR_GOLDEN_FILE;
  }
  const Lines want = ReadFile(SCANCOLOR_GOLDEN_FILE);
  ASSERT_FALSE(want.empty()) << "no digests in " << SCANCOLOR_GOLDEN_FILE;
  for (const auto& [key, digest] : want) {
    auto it = now.find(key);
    if (it == now.end()) {
      ADD_FAILURE() << "no longer computed: " << key;
    } else {
      EXPECT_EQ(it->second, digest) << key;
    }
  }
  // The other direction: a new chain or case without a checked-in line fails as well, so additions
  // need a regenerated file.
  for (const auto& [key, digest] : now)
    if (want.count(key) == 0) ADD_FAILURE() << "not in the file: " << key << " " << digest;
}

}  // namespace
