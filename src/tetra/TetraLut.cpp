#include "tetra/TetraLut.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "support/CpuFeatures.h"

namespace {

constexpr int kStrideI = TetraLut::kNodes * TetraLut::kNodes * 3;  // 3267 bytes
constexpr int kStrideJ = TetraLut::kNodes * 3;                     // 99 bytes
constexpr int kStrideK = 3;

// The same strides counted in nodes, for the packed table.
constexpr int32_t kNodeI = TetraLut::kNodes * TetraLut::kNodes;  // 1089
constexpr int32_t kNodeJ = TetraLut::kNodes;                     // 33
constexpr int32_t kNodeK = 1;
constexpr int32_t kNodeIJK = kNodeI + kNodeJ + kNodeK;

enum Case { kA, kB, kC, kD, kE, kF };

// The comparisons are strict and run in this order so that ties fall where
// the stored tables were made; both sides of a tie give the same value.
constexpr Case ChooseCase(int dx, int dy, int dz) {
  if (dx > dy) {
    if (dx > dz) return dy > dz ? kA : kB;
    return kC;
  }
  if (dy > dz) return dx > dz ? kD : kE;
  return kF;
}

// One tetrahedron, in integer form: the pixel's value times 8 is
// w0 C000 + w1 P1 + w2 P2 + w3 C111, where P1 and P2 are the two corners on
// the path from C000 to C111 and the weights are differences of the
// fractions in eighths. All weights are >= 0 and sum to 8.
struct Tetra {
  int32_t p1;  // node offset of P1 from C000
  int32_t p2;  // node offset of P2 from C000
  uint32_t w0, w1, w2, w3;
};

struct TetraTable {
  Tetra t[512];  // indexed by (dx << 6) | (dy << 3) | dz
};

constexpr TetraTable MakeTetraTable() {
  TetraTable table{};
  for (int key = 0; key < 512; ++key) {
    const int d[3] = {key >> 6, (key >> 3) & 7, key & 7};
    const int32_t stride[3] = {kNodeI, kNodeJ, kNodeK};
    // Axes in the order the path from C000 to C111 steps along them.
    int a1 = 0, a2 = 0, a3 = 0;
    switch (ChooseCase(d[0], d[1], d[2])) {
      case kA:
        a1 = 0, a2 = 1, a3 = 2;
        break;
      case kB:
        a1 = 0, a2 = 2, a3 = 1;
        break;
      case kC:
        a1 = 2, a2 = 0, a3 = 1;
        break;
      case kD:
        a1 = 1, a2 = 0, a3 = 2;
        break;
      case kE:
        a1 = 1, a2 = 2, a3 = 0;
        break;
      case kF:
        a1 = 2, a2 = 1, a3 = 0;
        break;
    }
    Tetra& e = table.t[key];
    e.p1 = stride[a1];
    e.p2 = stride[a1] + stride[a2];
    e.w0 = static_cast<uint32_t>(8 - d[a1]);
    e.w1 = static_cast<uint32_t>(d[a1] - d[a2]);
    e.w2 = static_cast<uint32_t>(d[a2] - d[a3]);
    e.w3 = static_cast<uint32_t>(d[a3]);
  }
  return table;
}

constexpr TetraTable kTetra = MakeTetraTable();

// Per input level and axis: the cell's node offset in the low 16 bits and
// the fraction in eighths at its place in the tetrahedron key above them, so
// that one sum of three lookups gives both.
struct AxisTables {
  uint32_t axis[3][256];
};

constexpr AxisTables MakeAxisTables() {
  AxisTables t{};
  const uint32_t stride[3] = {kNodeI, kNodeJ, kNodeK};
  for (uint32_t v = 0; v < 256; ++v) {
    for (int a = 0; a < 3; ++a) {
      t.axis[a][v] = (v >> 3) * stride[a] | ((v & 7) << (16 + 3 * (2 - a)));
    }
  }
  return t;
}

constexpr AxisTables kAxis = MakeAxisTables();

template <bool kForward>
void MatchPixels(const uint64_t* packed, const uint8_t* out8, unsigned char* p, uint32_t count) {
  for (uint32_t n = 0; n < count; ++n, p += 3) {
    const uint32_t a = kForward ? p[0] : p[2];  // first grid axis
    const uint32_t b = p[1];
    const uint32_t c = kForward ? p[2] : p[0];
    // Cells 0..31; node 32 is reached only as the upper corner of cell 31.
    const uint32_t where = kAxis.axis[0][a] + kAxis.axis[1][b] + kAxis.axis[2][c];
    const uint64_t* base = packed + (where & 0xffff);
    const Tetra& t = kTetra.t[where >> 16];
    const uint64_t s =
        t.w0 * base[0] + t.w1 * base[t.p1] + t.w2 * base[t.p2] + t.w3 * base[kNodeIJK];
    // Each lane holds 8 x value < 2048; shifting by 3 truncates.
    const uint8_t r0 = out8[(s >> 3) & 0xff];
    const uint8_t r1 = out8[(s >> 19) & 0xff];
    const uint8_t r2 = out8[(s >> 35) & 0xff];
    if (kForward) {
      p[0] = r0, p[1] = r1, p[2] = r2;
    } else {
      p[2] = r0, p[1] = r1, p[0] = r2;
    }
  }
}

int Clamp255(int c) { return c < 0 ? 0 : (c > 255 ? 255 : c); }

}  // namespace

TetraLut::TetraLut() {
  for (int n = 0; n < kNodes - 1; ++n) nodes[n] = static_cast<uint8_t>(8 * n);
  // The last node sits at 255, not 256, so that white is a node.
  nodes[kNodes - 1] = 255;
}

TetraLut::~TetraLut() = default;

void TetraLut::FillIdentityGrid() {
  for (int i = 0; i < kNodes; ++i) {
    for (int j = 0; j < kNodes; ++j) {
      for (int k = 0; k < kNodes; ++k) {
        uint8_t* node = grid + kStrideI * i + kStrideJ * j + kStrideK * k;
        node[0] = static_cast<uint8_t>(i * 8 < 255 ? i * 8 : 255);
        node[1] = static_cast<uint8_t>(j * 8 < 255 ? j * 8 : 255);
        node[2] = static_cast<uint8_t>(k * 8 < 255 ? k * 8 : 255);
      }
    }
  }
}

void TetraLut::BuildOutputTable() {
  // Gamma 0 takes the exponent as infinite (the limit of ever smaller
  // gammas): every entry is 0 except entry 255, where 1^inf = 1 gives 255.
  const double exponent =
      gamma == 0 ? std::numeric_limits<double>::infinity() : 1.0 / (gamma * 0.01);
  for (int i = 0; i < 256; ++i) {
    // Truncated, not rounded: stored tables were made this way, so even
    // gamma 100 sends 33 to 32.
    outputTable[i] = static_cast<int32_t>(255.0 * std::pow(i * 0.00392156862745098, exponent));
  }
}

void TetraLut::Prepare() {
  for (int n = 0; n < kNodes * kNodes * kNodes; ++n) {
    packed_[n] = static_cast<uint64_t>(grid[3 * n]) |
                 (static_cast<uint64_t>(grid[3 * n + 1]) << 16) |
                 (static_cast<uint64_t>(grid[3 * n + 2]) << 32);
    words_[n] = static_cast<uint32_t>(grid[3 * n]) | static_cast<uint32_t>(grid[3 * n + 1]) << 8 |
                static_cast<uint32_t>(grid[3 * n + 2]) << 16;
  }
  for (int i = 0; i < 256; ++i) {
    output8_[i] = static_cast<uint8_t>(outputTable[i] & 0xff);
    for (int ch = 0; ch < 3; ++ch)
      shifted_.at[ch][i] = static_cast<uint32_t>(output8_[i]) << (8 * ch);
  }
}

int TetraLut::LoadTable() {
  using scancolor::FailureCode;
  // A null name holds no ".dat" either. The test is case-sensitive on
  // purpose: ".DAT" names go to the profile path.
  if (fileName == nullptr || std::strstr(fileName, ".dat") == nullptr)
    return Refuse(FailureCode::kTableName,
                  fileName == nullptr ? std::string("no table name")
                                      : "'" + std::string(fileName) + "' is not a .dat name");
  std::ifstream in(fileName, std::ios::binary);
  if (!in.is_open()) {
    FillIdentityGrid();
    BuildOutputTable();
    Prepare();
    return Refuse(FailureCode::kTableOpen,
                  "'" + std::string(fileName) + "' cannot be opened; the identity table is used");
  }
  // A file too short to hold the whole grid is not a table: reading it
  // would mix its bytes with the previous table's, so nothing changes.
  in.seekg(0, std::ios::end);
  const std::streamoff length = in.tellg();
  if (length < static_cast<std::streamoff>(kHeaderBytes) + kGridBytes)
    return Refuse(FailureCode::kTableTruncated, "'" + std::string(fileName) + "' holds " +
                                                    std::to_string(length) +
                                                    " bytes, fewer than the header and the grid");
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[kGridBytes]);
  if (!bytes) return Refuse(FailureCode::kTableOutOfMemory, "no memory for the grid");
  in.seekg(kHeaderBytes, std::ios::beg);
  in.read(reinterpret_cast<char*>(bytes.get()), kGridBytes);
  // The file may have shrunk since its length was taken.
  if (in.gcount() != kGridBytes)
    return Refuse(FailureCode::kTableTruncated,
                  "'" + std::string(fileName) + "' ended before the whole grid was read");
  std::memcpy(grid, bytes.get(), kGridBytes);
  BuildOutputTable();
  Prepare();
  scancolor::Clear(failure_);
  return 1;
}

int TetraLut::LoadTableFromBytes(const uint8_t* data, size_t size) {
  using scancolor::FailureCode;
  if (data == nullptr || size < static_cast<size_t>(kHeaderBytes) + kGridBytes)
    return Refuse(FailureCode::kTableTruncated, "the table holds " + std::to_string(size) +
                                                    " bytes, fewer than the header and the grid");
  std::memcpy(grid, data + kHeaderBytes, kGridBytes);
  BuildOutputTable();
  Prepare();
  scancolor::Clear(failure_);
  return 1;
}

int TetraLut::Refuse(scancolor::FailureCode code, std::string text) {
  scancolor::Refuse(failure_, code, std::move(text));
  return 0;
}

int TetraLut::Match(unsigned char* pixels, uint32_t byteCount) {
  const uint32_t count = byteCount / 3;
  if (pixels == nullptr || count == 0) return 1;
  const bool forward = channelOrder == 1;
  const uint32_t done = MatchWide(forward, pixels, count);
  unsigned char* rest = pixels + 3 * static_cast<size_t>(done);
  if (forward) {
    MatchPixels<true>(packed_, output8_, rest, count - done);
  } else {
    MatchPixels<false>(packed_, output8_, rest, count - done);
  }
  return 1;
}

uint32_t TetraLut::MatchWide(bool forward, unsigned char* pixels, uint32_t count) const {
  switch (CpuFeatures::Active()) {
#if defined(SCANCOLOR_AVX512)
    case SimdForm::kAvx512:
      return tetra_kernels::MatchAvx512(words_, output8_, forward, pixels, count);
#endif
#if defined(SCANCOLOR_AVX2)
    case SimdForm::kAvx2:
      return tetra_kernels::MatchAvx2(words_, shifted_, forward, pixels, count);
#endif
    default:
      // The SSE2 form runs the plain loop: SSE2 has no gather, and the
      // loop's cost is in its table lookups, not its arithmetic.
      (void)forward, (void)pixels, (void)count;
      return 0;
  }
}

int TetraLut::Interpolate(int c0, int c1, int c2, int* out0, int* out1, int* out2) const {
  c0 = Clamp255(c0);
  c1 = Clamp255(c1);
  c2 = Clamp255(c2);
  const int i = c0 >> 3, j = c1 >> 3, k = c2 >> 3;
  const double fx = (c0 - nodes[i]) * 0.125;
  const double fy = (c1 - nodes[j]) * 0.125;
  const double fz = (c2 - nodes[k]) * 0.125;

  Case tetra;
  if (fx > fy) {
    if (fx > fz) {
      tetra = fy > fz ? kA : kB;
    } else {
      tetra = kC;
    }
  } else if (fy > fz) {
    tetra = fx > fz ? kD : kE;
  } else {
    tetra = kF;
  }

  const uint8_t* c000 = grid + kStrideI * i + kStrideJ * j + kStrideK * k;
  const uint8_t* c100 = c000 + kStrideI;
  const uint8_t* c010 = c000 + kStrideJ;
  const uint8_t* c001 = c000 + kStrideK;
  const uint8_t* c110 = c000 + kStrideI + kStrideJ;
  const uint8_t* c101 = c000 + kStrideI + kStrideK;
  const uint8_t* c011 = c000 + kStrideJ + kStrideK;
  const uint8_t* c111 = c000 + kStrideI + kStrideJ + kStrideK;

  int result[3];
  for (int ch = 0; ch < 3; ++ch) {
    const double v000 = c000[ch], v100 = c100[ch], v010 = c010[ch], v001 = c001[ch];
    const double v110 = c110[ch], v101 = c101[ch], v011 = c011[ch], v111 = c111[ch];
    double value = 0.0;
    switch (tetra) {
      case kA:
        value = v000 + fx * (v100 - v000) + fy * (v110 - v100) + fz * (v111 - v110);
        break;
      case kB:
        value = v000 + fx * (v100 - v000) + fz * (v101 - v100) + fy * (v111 - v101);
        break;
      case kC:
        value = v000 + fz * (v001 - v000) + fx * (v101 - v001) + fy * (v111 - v101);
        break;
      case kD:
        value = v000 + fy * (v010 - v000) + fx * (v110 - v010) + fz * (v111 - v110);
        break;
      case kE:
        value = v000 + fy * (v010 - v000) + fz * (v011 - v010) + fx * (v111 - v011);
        break;
      case kF:
        value = v000 + fz * (v001 - v000) + fy * (v011 - v001) + fx * (v111 - v011);
        break;
    }
    result[ch] = static_cast<int>(value);
  }
  *out0 = result[0];
  *out1 = result[1];
  *out2 = result[2];
  return 1;
}
