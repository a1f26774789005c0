// File conversion: every row of a TIFF image through the engine's stages into
// a new TIFF image, written under a temporary name beside the destination
// and moved over it only when the whole file was written.
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "icc/engine/CIccEngine.h"
#include "icc/engine/CIccEngineBase.h"
#include "icc/engine/CIccEngineInputTable.h"
#include "icc/engine/CIccEngineOutputTable.h"
#include "platform/platform.h"
#include "scancolor/scancolor.h"
#include "support/CTiff.h"

namespace {

using KS_Tiff::CTiff;
using KS_Tiff::TiffEntry;

constexpr uint64_t kMaxBytes = std::numeric_limits<uint32_t>::max();
constexpr int32_t kResolution = 300;
constexpr uint32_t kPhotometricCieLab = 8;

// What each pixel format reads, holds and stores: the source's bits, the
// result's samples and bits, and the two row buffers as (bytes per pixel,
// extra bytes); an 8-bit buffer of 0 bytes per pixel is none (null).
struct RowLayout {
  int32_t sourceBits;
  int32_t resultSamples;
  int32_t resultBits;
  uint64_t perPixel8, extra8;
  uint64_t perPixel16, extra16;
  int32_t outputMode;  // the output stage's form that fills the result
};

bool LayoutFor(int32_t pixelFormat, RowLayout& layout) {
  switch (pixelFormat) {
    case ICC_PIX_8_TO_8_3:
      layout = {8, 3, 8, 3, 100, 6, 20, ICC_OUT_8_3};
      return true;
    case ICC_PIX_8_TO_16_3:
      layout = {8, 3, 16, 3, 10, 6, 20, ICC_OUT_16_3};
      return true;
    case ICC_PIX_8_TO_8_4:
      layout = {8, 4, 8, 4, 100, 8, 20, ICC_OUT_8_4};
      return true;
    case ICC_PIX_8_TO_16_4:
      layout = {8, 4, 16, 3, 100, 8, 20, ICC_OUT_16_4};
      return true;
    case ICC_PIX_16_TO_8_3:
      layout = {16, 3, 8, 3, 100, 6, 20, ICC_OUT_8_3};
      return true;
    case ICC_PIX_16_TO_16_3:
      layout = {16, 3, 16, 0, 0, 6, 20, ICC_OUT_16_3};
      return true;
    case ICC_PIX_16_TO_8_4:
      layout = {16, 4, 8, 4, 10, 8, 20, ICC_OUT_8_4};
      return true;
    case ICC_PIX_16_TO_16_4:
      layout = {16, 4, 16, 0, 0, 8, 20, ICC_OUT_16_4};
      return true;
    default:
      return false;
  }
}

// The stages must read and write what the buffers of the format hold; a
// chain that does not (which a finished build never leaves) would run past
// them, so it is refused rather than run.
bool ChainFits(const CIccEngine& engine, const RowLayout& layout) {
  if (engine.stages.size() != 3) return false;
  auto* in = dynamic_cast<const CIccEngineInputTable33*>(engine.stages[0].get());
  const CIccEngineOutputTable33* out = engine.OutputStage();
  if (in == nullptr || out == nullptr) return false;
  if (in->sampleDepth != layout.sourceBits) return false;
  const bool in4 = dynamic_cast<const CIccEngineInputTable34*>(in) != nullptr;
  if (in4 != (layout.resultSamples == 4)) return false;
  return out->outputMode == layout.outputMode;
}

uint32_t Value(const CTiff& tiff, uint32_t tag) {
  TiffEntry e;
  tiff.GetTag(tag, e);
  return e.value;
}

uint32_t Count(const CTiff& tiff, uint32_t tag) {
  TiffEntry e;
  tiff.GetTag(tag, e);
  return e.count;
}

// Removes the temporary file unless the conversion handed it over.
struct TempFile {
  std::string name;
  ~TempFile() {
    if (!name.empty()) std::remove(name.c_str());
  }
};

}  // namespace

int32_t CIccEngine::ConvertFile(const char* source, const char* destination) {
  try {
    if (status == ICC_NONE) return -1;
    if (source == nullptr || destination == nullptr) return -1;
    RowLayout layout;
    if (!LayoutFor(pixelFormat, layout)) return -1;

    auto src = std::make_unique<CTiff>();
    if (src->Read(source) != 1) return -1;
    const uint32_t width = Value(*src, KS_Tiff::kTagImageWidth);
    const uint32_t height = Value(*src, KS_Tiff::kTagImageLength);
    const uint32_t bits = Value(*src, KS_Tiff::kTagBitsPerSample);

    // Decision: every source the rows could not be read from as they stand
    // is refused before anything is written: three samples per pixel only
    // (fewer would be read past each row, more would be scrambled), 8 or 16
    // bits, uncompressed, interleaved, one strip.
    if (Value(*src, KS_Tiff::kTagSamplesPerPixel) != 3) return -1;
    if (bits != 8 && bits != 16) return -1;
    if (Value(*src, KS_Tiff::kTagCompression) != 1) return -1;
    if (Value(*src, KS_Tiff::kTagPlanarConfiguration) != 1) return -1;
    if (Count(*src, KS_Tiff::kTagStripOffsets) != 1) return -1;
    if (Count(*src, KS_Tiff::kTagStripByteCounts) != 1) return -1;

    // The depth must match the source mode (and so the pixel format).
    if (bits == 8 && (srcMode == ICC_SRC_DEVICE16 || srcMode == ICC_SRC_LAB16)) return -1;
    if (bits != 8 && (srcMode == ICC_SRC_DEVICE8 || srcMode == ICC_SRC_LAB8)) return -1;
    if (int32_t(bits) != layout.sourceBits) return -1;
    if (!ChainFits(*this, layout)) return -1;

    // Decision: a strip shorter than height x row length is refused (the
    // reader refuses it too; checked here so that no row read comes short).
    const uint64_t srcRowBytes = uint64_t(width) * 3 * (bits / 8);
    if (uint64_t(height) * srcRowBytes > src->PixelBytes()) return -1;

    // Row buffers and the result strip are sized in 64 bits and refused
    // above 2^32 - 1 bytes; below that every count fits an int32.
    const uint64_t bytes8 = layout.perPixel8 ? layout.perPixel8 * width + layout.extra8 : 0;
    const uint64_t bytes16 = layout.perPixel16 * width + layout.extra16;
    const uint64_t resultBytes =
        uint64_t(width) * height * uint64_t(layout.resultSamples) * (layout.resultBits / 8);
    if (bytes8 > kMaxBytes || bytes16 > kMaxBytes || resultBytes > kMaxBytes) return -1;
    if (width > uint32_t(std::numeric_limits<int32_t>::max()) ||
        height > uint32_t(std::numeric_limits<int32_t>::max())) {
      return -1;
    }
    const int32_t w = int32_t(width);
    const int32_t srcCount = 3 * w;  // bytes or samples read per row
    const int32_t dstCount = layout.resultSamples * w;

    auto dst = std::make_unique<CTiff>();
    if (dst->SetFormat(w, int32_t(height), kResolution, layout.resultSamples, layout.resultBits) !=
        1) {
      return -1;
    }

    // Nothing to convert in an image without rows or columns: no row
    // buffers (the other dimension may be anything, up to 2^31 - 1 rows of
    // nothing).
    if (height > 0 && width > 0) {
      std::unique_ptr<uint8_t[]> buf8;
      if (bytes8 > 0) {
        buf8.reset(new (std::nothrow) uint8_t[size_t(bytes8)]);
        if (!buf8) return -1;
      }
      // 16-bit samples, rounded up to whole samples.
      std::unique_ptr<uint16_t[]> buf16(new (std::nothrow) uint16_t[size_t((bytes16 + 1) / 2)]);
      if (!buf16) return -1;
      for (int32_t row = 0; row < int32_t(height); ++row) {
        if (layout.sourceBits == 8) {
          if (src->GetRow8(buf8.get(), row, srcCount) != srcCount) return -1;
        } else {
          if (src->GetRow16(buf16.get(), row, srcCount) != srcCount) return -1;
        }
        RunStages(buf8.get(), buf16.get(), w);
        if (layout.resultBits == 8) {
          if (dst->PutRow8(buf8.get(), row, dstCount) != dstCount) return -1;
        } else {
          if (dst->PutRow16(buf16.get(), row, dstCount) != 1) return -1;
        }
      }
    }

    switch (status) {
      case ICC_KIND_LAB8:
      case ICC_KIND_LAB16: {
        TiffEntry e;
        dst->GetTag(KS_Tiff::kTagPhotometric, e);
        e.value = kPhotometricCieLab;
        if (dst->SetTag(e) != 1) return -1;
        break;
      }
      case ICC_KIND_RGB8:
      case ICC_KIND_RGB16:
      case ICC_KIND_CMYK8:
      case ICC_KIND_CMYK16:
      case ICC_KIND_MRGB8_GAMMA:
      case ICC_KIND_MRGB16_GAMMA:
      case ICC_KIND_MRGB8_LINEAR:
      case ICC_KIND_MRGB16_LINEAR:
      // Decision: the caller's curves (12, 13) give an ordinary RGB result,
      // written like 10 and 11.
      case ICC_KIND_MRGB8_CURVES:
      case ICC_KIND_MRGB16_CURVES:
        break;
      default:
        return -1;
    }

    // Decision: the result goes to a new name beside the destination and is
    // moved over it only when the whole file was written and closed, so a
    // failure leaves an existing destination as it was and no file behind.
    TempFile temp;
    temp.name = scancolor::platform::CreateTempFileBeside(destination);
    if (temp.name.empty()) return -1;
    if (dst->Write(temp.name.c_str()) != 1) return -1;
    if (!scancolor::platform::MoveFileOver(temp.name.c_str(), destination)) return -1;
    temp.name.clear();
    return 1;
  } catch (const std::bad_alloc&) {
    // Only names and the image objects allocate here; out of memory is a
    // failed conversion like any other.
    return -1;
  }
}
