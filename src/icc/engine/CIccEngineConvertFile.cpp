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
  const CIccEngineOutputTable33* out = engine.OutputStageToRead();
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

using scancolor::Failure;
using scancolor::FailureCode;

bool Refused(Failure& why, FailureCode code, std::string text) {
  scancolor::Refuse(why, code, std::move(text));
  return false;
}

// The image's size and the row buffers' bytes, all checked to fit.
struct RowSizes {
  int32_t width = 0, height = 0;
  uint64_t bytes8 = 0, bytes16 = 0;
};

std::string Named(const char* what, const char* name) {
  return std::string(what) + " '" + name + "'";
}

// Decision: every source the rows could not be read from as they stand is
// refused before anything is written: three samples per pixel only (fewer
// would be read past each row, more would be scrambled), 8 or 16 bits,
// uncompressed, interleaved, one strip.
bool CheckSourceLayout(const CTiff& src, const char* name, Failure& why) {
  const uint32_t samples = Value(src, KS_Tiff::kTagSamplesPerPixel);
  const uint32_t bits = Value(src, KS_Tiff::kTagBitsPerSample);
  if (samples != 3)
    return Refused(why, FailureCode::kConvertSourceLayout,
                   Named("source", name) + " has " + std::to_string(samples) +
                       " samples per pixel, the conversion takes 3");
  if (bits != 8 && bits != 16)
    return Refused(why, FailureCode::kConvertSourceLayout,
                   Named("source", name) + " has " + std::to_string(bits) +
                       " bits per sample, the conversion takes 8 or 16");
  if (Value(src, KS_Tiff::kTagCompression) != 1)
    return Refused(why, FailureCode::kConvertSourceLayout,
                   Named("source", name) + " is compressed");
  if (Value(src, KS_Tiff::kTagPlanarConfiguration) != 1)
    return Refused(why, FailureCode::kConvertSourceLayout,
                   Named("source", name) + " is not interleaved");
  if (Count(src, KS_Tiff::kTagStripOffsets) != 1 || Count(src, KS_Tiff::kTagStripByteCounts) != 1)
    return Refused(why, FailureCode::kConvertSourceLayout,
                   Named("source", name) + " is not one strip");
  return true;
}

// The depth must match the source mode (and so the pixel format), and the
// chain the buffers.
bool CheckSourceMode(const CIccEngine& engine, const CTiff& src, const RowLayout& layout,
                     const char* name, Failure& why) {
  const uint32_t bits = Value(src, KS_Tiff::kTagBitsPerSample);
  const int32_t mode = engine.srcMode;
  const bool mode16 = mode == ICC_SRC_DEVICE16 || mode == ICC_SRC_LAB16;
  const bool mode8 = mode == ICC_SRC_DEVICE8 || mode == ICC_SRC_LAB8;
  if ((bits == 8 && mode16) || (bits != 8 && mode8) || int32_t(bits) != layout.sourceBits)
    return Refused(why, FailureCode::kConvertSourceMode,
                   Named("source", name) + " has " + std::to_string(bits) +
                       "-bit samples, the set-up reads " + std::to_string(layout.sourceBits) +
                       "-bit ones");
  if (!ChainFits(engine, layout))
    return Refused(why, FailureCode::kConvertNotSetUp,
                   "the engine's stages do not fit its pixel format");
  return true;
}

// Row buffers and the result strip are sized in 64 bits and refused above
// 2^32 - 1 bytes; below that every count fits an int32.
bool SizeRows(const CTiff& src, const RowLayout& layout, const char* name, RowSizes& sizes,
              Failure& why) {
  const uint32_t width = Value(src, KS_Tiff::kTagImageWidth);
  const uint32_t height = Value(src, KS_Tiff::kTagImageLength);
  const uint32_t bits = Value(src, KS_Tiff::kTagBitsPerSample);
  // Decision: a strip shorter than height x row length is refused (the
  // reader refuses it too; checked here so that no row read comes short).
  const uint64_t srcRowBytes = uint64_t(width) * 3 * (bits / 8);
  if (uint64_t(height) * srcRowBytes > src.PixelBytes())
    return Refused(why, FailureCode::kConvertSourceLayout,
                   Named("source", name) + " holds fewer pixel bytes than its size needs");
  sizes.bytes8 = layout.perPixel8 ? layout.perPixel8 * width + layout.extra8 : 0;
  sizes.bytes16 = layout.perPixel16 * width + layout.extra16;
  const uint64_t resultBytes =
      uint64_t(width) * height * uint64_t(layout.resultSamples) * (layout.resultBits / 8);
  if (sizes.bytes8 > kMaxBytes || sizes.bytes16 > kMaxBytes || resultBytes > kMaxBytes ||
      width > uint32_t(std::numeric_limits<int32_t>::max()) ||
      height > uint32_t(std::numeric_limits<int32_t>::max()))
    return Refused(why, FailureCode::kConvertTooLarge,
                   Named("source", name) + " of " + std::to_string(width) + " x " +
                       std::to_string(height) + " pixels makes a result beyond 4 GiB");
  sizes.width = int32_t(width);
  sizes.height = int32_t(height);
  return true;
}

// Every row through the stages into the result. Nothing to convert in an
// image without rows or columns: no row buffers (the other dimension may be
// anything, up to 2^31 - 1 rows of nothing).
bool ConvertRows(CIccEngine& engine, const CTiff& src, CTiff& dst, const RowLayout& layout,
                 const RowSizes& sizes, Failure& why) {
  if (sizes.height == 0 || sizes.width == 0) return true;
  std::unique_ptr<uint8_t[]> buf8;
  if (sizes.bytes8 > 0) {
    buf8.reset(new (std::nothrow) uint8_t[size_t(sizes.bytes8)]);
    if (!buf8) return Refused(why, FailureCode::kConvertOutOfMemory, "no memory for a row buffer");
  }
  // 16-bit samples, rounded up to whole samples.
  std::unique_ptr<uint16_t[]> buf16(new (std::nothrow) uint16_t[size_t((sizes.bytes16 + 1) / 2)]);
  if (!buf16) return Refused(why, FailureCode::kConvertOutOfMemory, "no memory for a row buffer");
  const int32_t w = sizes.width;
  const int32_t srcCount = 3 * w;  // bytes or samples read per row
  const int32_t dstCount = layout.resultSamples * w;
  for (int32_t row = 0; row < sizes.height; ++row) {
    const bool read = layout.sourceBits == 8 ? src.GetRow8(buf8.get(), row, srcCount) == srcCount
                                             : src.GetRow16(buf16.get(), row, srcCount) == srcCount;
    if (!read)
      return Refused(why, FailureCode::kConvertRow,
                     "row " + std::to_string(row) + " cannot be read");
    engine.RunStages(buf8.get(), buf16.get(), w);
    const bool stored = layout.resultBits == 8 ? dst.PutRow8(buf8.get(), row, dstCount) == dstCount
                                               : dst.PutRow16(buf16.get(), row, dstCount) == 1;
    if (!stored)
      return Refused(why, FailureCode::kConvertRow,
                     "row " + std::to_string(row) + " cannot be stored");
  }
  return true;
}

// The result's photometric interpretation for the engine's kind.
bool MarkResultSpace(int32_t kind, CTiff& dst, Failure& why) {
  switch (kind) {
    case ICC_KIND_LAB8:
    case ICC_KIND_LAB16: {
      TiffEntry e;
      dst.GetTag(KS_Tiff::kTagPhotometric, e);
      e.value = kPhotometricCieLab;
      if (dst.SetTag(e) != 1)
        return Refused(why, FailureCode::kConvertDestinationTag,
                       "the result's photometric tag cannot be set");
      return true;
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
      return true;
    default:
      return Refused(why, FailureCode::kConvertNotSetUp,
                     "kind " + std::to_string(kind) + " has no file result");
  }
}

// Decision: the result goes to a new name beside the destination and is
// moved over it only when the whole file was written and closed, so a
// failure leaves an existing destination as it was and no file behind.
bool WriteBesideAndMove(CTiff& dst, const char* destination, Failure& why) {
  TempFile temp;
  temp.name = scancolor::platform::CreateTempFileBeside(destination);
  if (temp.name.empty())
    return Refused(why, FailureCode::kConvertDestinationWrite,
                   "no temporary file can be made beside " + Named("destination", destination));
  if (dst.Write(temp.name.c_str()) != 1)
    return Refused(why, FailureCode::kConvertDestinationWrite,
                   "the result for " + Named("destination", destination) +
                       " cannot be written: " + dst.LastFailure().text);
  if (!scancolor::platform::MoveFileOver(temp.name.c_str(), destination))
    return Refused(why, FailureCode::kConvertDestinationWrite,
                   "the result cannot be moved over " + Named("destination", destination));
  temp.name.clear();
  return true;
}

}  // namespace

int32_t CIccEngine::ConvertFile(const char* source, const char* destination) {
  RowLayout layout;
  if (status == ICC_NONE || source == nullptr || destination == nullptr ||
      !LayoutFor(pixelFormat, layout)) {
    scancolor::Refuse(failure_, FailureCode::kConvertNotSetUp,
                      status == ICC_NONE ? "no conversion is set up"
                                         : "a source and a destination name are needed");
    return -1;
  }
  auto src = std::make_unique<CTiff>();
  if (src->Read(source) != 1) {
    scancolor::Refuse(failure_, FailureCode::kConvertSourceRead,
                      "source " + src->LastFailure().text);
    return -1;
  }
  RowSizes sizes;
  if (!CheckSourceLayout(*src, source, failure_) ||
      !CheckSourceMode(*this, *src, layout, source, failure_) ||
      !SizeRows(*src, layout, source, sizes, failure_))
    return -1;
  auto dst = std::make_unique<CTiff>();
  if (dst->SetFormat(sizes.width, sizes.height, kResolution, layout.resultSamples,
                     layout.resultBits) != 1) {
    scancolor::Refuse(failure_, FailureCode::kConvertOutOfMemory,
                      "no memory for the result image: " + dst->LastFailure().text);
    return -1;
  }
  if (!ConvertRows(*this, *src, *dst, layout, sizes, failure_) ||
      !MarkResultSpace(status, *dst, failure_) || !WriteBesideAndMove(*dst, destination, failure_))
    return -1;
  scancolor::Clear(failure_);
  return 1;
}
