#include "frontend/TiffIo.h"

#include <fcntl.h>
#if defined(__linux__)
#include <linux/falloc.h>
#endif
#include <sys/stat.h>
#include <sys/types.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "frontend/OutputRules.h"

namespace scancolor::frontend {

namespace {

// Anything larger is certainly a damaged header, not a scan: refusing it
// early gives a clear message instead of an allocation failure.
constexpr uint64_t kMaxImageBytes = uint64_t(1) << 36;

// libtiff reports through callbacks; the first error of an operation is the
// one worth showing, warnings (unknown tags and the like) are not shown.
struct ErrorSink {
  std::string first;
};

int CaptureError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* sink = static_cast<ErrorSink*>(user);
  if (sink && sink->first.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    sink->first = text;
    (void)module;
  }
  return 1;  // handled: keep libtiff's default handler quiet
}

int IgnoreWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct OpenOptions {
  TIFFOpenOptions* opts = nullptr;
  explicit OpenOptions(ErrorSink* sink) {
    opts = TIFFOpenOptionsAlloc();
    if (opts) {
      TIFFOpenOptionsSetErrorHandlerExtR(opts, CaptureError, sink);
      TIFFOpenOptionsSetWarningHandlerExtR(opts, IgnoreWarning, nullptr);
    }
  }
  ~OpenOptions() {
    if (opts) TIFFOpenOptionsFree(opts);
  }
  OpenOptions(const OpenOptions&) = delete;
  OpenOptions& operator=(const OpenOptions&) = delete;
};

struct TiffCloser {
  TIFF* tif;
  ~TiffCloser() {
    if (tif) TIFFClose(tif);
  }
};

std::string WithReason(const std::string& what, const ErrorSink& sink) {
  return sink.first.empty() ? what : what + " (" + sink.first + ")";
}

std::string Errno(int e) { return std::strerror(e); }

// Opens a TIFF for reading with its errors going to sink (which must outlive
// the handle); null with a one-line reason otherwise. A plain open comes
// first, so that a missing or unreadable file gets the system's reason rather
// than libtiff's wording.
TIFF* OpenForReading(const std::string& path, const char* mode, ErrorSink& sink,
                     std::string& error) {
  std::string real = path;
  if (!CheckInput(path, error) || (IsStdStream(path) && !StdinAsFile(real, error))) {
    return nullptr;
  }
  const std::string shown = IsStdStream(path) ? "standard input" : path;
  FILE* f = std::fopen(real.c_str(), "rb");
  if (!f) {
    error = "cannot open " + shown + ": " + Errno(errno);
    return nullptr;
  }
  std::fclose(f);
  OpenOptions opts(&sink);  // the handle keeps the handlers; the options may go
  TIFF* tif = TIFFOpenExt(real.c_str(), mode, opts.opts);
  if (!tif) error = WithReason(shown + " is not a readable TIFF file", sink);
  return tif;
}

bool DirectlyReadable(uint16_t bits, uint16_t format, uint16_t photometric) {
  if (bits != 8 && bits != 16) return false;
  if (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_VOID) return false;
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_SEPARATED:
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB:
      return true;
    default:
      return false;
  }
}

// Copies one decoded block (a strip or tile of one plane) into interleaved
// rows that start at `rows` (row `y0` of the block row there). `planeSamples`
// is the samples per pixel of the block (all for contiguous data, 1 for one
// plane of separate data).
struct RowsView {
  uint8_t* data;
  uint64_t rowBytes;
  uint16_t samples;
  uint16_t bytesPerSample;
};

void CopyBlock(const RowsView& to, const uint8_t* block, uint64_t blockRowBytes, uint32_t x0,
               uint32_t y0, uint32_t cols, uint32_t rows, uint16_t planeSamples, uint16_t plane) {
  const uint64_t bps = to.bytesPerSample;
  const uint64_t pixelBytes = bps * to.samples;
  for (uint32_t r = 0; r < rows; ++r) {
    const uint8_t* src = block + uint64_t(r) * blockRowBytes;
    uint8_t* dst = to.data + uint64_t(y0 + r) * to.rowBytes + uint64_t(x0) * pixelBytes;
    if (planeSamples == to.samples) {
      std::memcpy(dst, src, size_t(uint64_t(cols) * pixelBytes));
    } else {
      dst += uint64_t(plane) * bps;
      for (uint32_t c = 0; c < cols; ++c) {
        std::memcpy(dst, src, size_t(bps));
        dst += pixelBytes;
        src += bps;
      }
    }
  }
}

bool ReadRgba(TIFF* tif, Image& image, bool keepAlpha, const ErrorSink& sink, std::string& error) {
  char message[1024] = {0};
  if (!TIFFRGBAImageOK(tif, message)) {
    error = std::string("unsupported TIFF form: ") + message;
    return false;
  }
  std::vector<uint32_t> raster(size_t(uint64_t(image.width) * image.height));
  if (!TIFFReadRGBAImageOriented(tif, image.width, image.height, raster.data(), ORIENTATION_TOPLEFT,
                                 0)) {
    error = WithReason("cannot decode the image", sink);
    return false;
  }
  uint8_t* out = image.pixels.data();
  for (uint32_t v : raster) {
    *out++ = uint8_t(TIFFGetR(v));
    *out++ = uint8_t(TIFFGetG(v));
    *out++ = uint8_t(TIFFGetB(v));
    if (keepAlpha) *out++ = uint8_t(TIFFGetA(v));
  }
  return true;
}

// The text tags carried from a scan to its result.
const uint32_t kTextTags[] = {
    TIFFTAG_DOCUMENTNAME, TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_MAKE,     TIFFTAG_MODEL,
    TIFFTAG_PAGENAME,     TIFFTAG_SOFTWARE,         TIFFTAG_DATETIME, TIFFTAG_ARTIST,
    TIFFTAG_HOSTCOMPUTER, TIFFTAG_COPYRIGHT,
};

void ReadMetadata(TIFF* tif, uint16_t spp, Image& image) {
  uint16_t extraCount = 0;
  uint16_t* extraKinds = nullptr;
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds) && extraKinds) {
    image.extraSamples.assign(extraKinds, extraKinds + std::min<uint16_t>(extraCount, spp));
  }
  uint32_t iccSize = 0;
  void* iccData = nullptr;
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccSize, &iccData) && iccData && iccSize) {
    auto* p = static_cast<const uint8_t*>(iccData);
    image.icc.assign(p, p + iccSize);
  }
  float xres = 0, yres = 0;
  uint16_t unit = RESUNIT_INCH, orientation = ORIENTATION_TOPLEFT;
  if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres)) image.xResolution = xres;
  if (TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres)) image.yResolution = yres;
  TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
  image.resolutionUnit = unit;
  if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation)) image.orientation = orientation;
  for (uint32_t tag : kTextTags) {
    const char* text = nullptr;
    if (TIFFGetField(tif, tag, &text) && text) image.texts.push_back({tag, text});
  }
}

// The form the RGBA fallback hands back: 8-bit RGB, with alpha when the
// file has any; false when the caller turned the fallback off.
bool FallbackForm(const std::string& path, const ReadOptions& options, uint16_t bits,
                  uint16_t photometric, Image& image, std::string& error) {
  if (!options.rgbaFallback) {
    error = path + ": " + std::to_string(bits) + "-bit " + PhotometricName(photometric) +
            " samples are not supported here";
    return false;
  }
  bool alpha = false;
  for (uint16_t k : image.extraSamples) {
    if (k == kExtraAssociatedAlpha || k == kExtraUnassociatedAlpha) alpha = true;
  }
  image.samples = alpha ? 4 : 3;
  image.bits = 8;
  image.photometric = PHOTOMETRIC_RGB;
  image.viaRgbaFallback = true;
  // The fallback turns the pixels to top-left itself.
  image.orientation = ORIENTATION_TOPLEFT;
  // RGBA output is unassociated alpha whatever the file held.
  image.extraSamples.assign(alpha ? 1 : 0, kExtraUnassociatedAlpha);
  return true;
}

// The most a compressed block can expand: Deflate stays below 1032 to 1 and
// LZW's longest code below 4096 bytes for 12 bits; nothing a reader of scans
// meets goes further.
constexpr uint64_t kMaxExpansion = 4096;

// A strip decoding to more than this is read by rows, this much at a time:
// what a strip's header claims is never allocated before the file gives it.
constexpr uint64_t kRowsBandBytes = uint64_t(16) << 20;

}  // namespace

bool Image::Allocate() {
  pixels.clear();
  const uint64_t n = ByteCount();
  // SIZE_MAX bounds a 32-bit build; on 64 bits the first test decides.
  // NOLINTNEXTLINE(misc-redundant-expression)
  if (n > kMaxImageBytes || n > uint64_t(SIZE_MAX)) return false;
  try {
    pixels.assign(size_t(n), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

const std::string* Image::Text(uint32_t tag) const {
  for (const auto& t : texts) {
    if (t.tag == tag) return &t.value;
  }
  return nullptr;
}

struct TiffReader::State {
  ErrorSink sink;
  TIFF* tif = nullptr;
  std::string path;
  ReadOptions options;
  uint16_t pages = 0;
  Image form;
  bool direct = false;
  uint16_t planar = PLANARCONFIG_CONTIG;
  uint16_t sourceSamples = 0;  // samples per pixel as stored
  uint32_t blockRows = 0;      // rows per strip or tile row
  uint32_t blockY = 0;         // first row held in `block`
  uint32_t blockHeld = 0;      // rows held in `block`
  uint32_t next = 0;           // next row ReadRows hands out
  bool byRows = false;         // a large strip decoded a row at a time
  std::vector<uint8_t> block, scratch;
  Image whole;  // the RGBA fallback decodes the page at once
  ~State() {
    if (tif) TIFFClose(tif);
  }
};

TiffReader::TiffReader() : s_(new State) {}
TiffReader::~TiffReader() = default;

uint16_t TiffReader::Pages() const { return s_->pages; }

uint64_t TiffReader::HeldBytes() const {
  const State& s = *s_;
  if (!s.direct) return uint64_t(s.form.width) * s.form.height * 4 + s.form.ByteCount();
  return 2 * uint64_t(s.block.size()) + uint64_t(s.scratch.size());
}
const Image& TiffReader::Form() const { return s_->form; }

bool TiffReader::Open(const std::string& path, std::string& error, const ReadOptions& options) {
  s_.reset(new State);
  s_->path = path;
  s_->options = options;
  // "m": read, not mapped, so that only the block being decoded is held
  // (a mapping keeps every page of the file it touched).
  s_->tif = OpenForReading(path, "rm", s_->sink, error);
  if (!s_->tif) return false;
  s_->pages = uint16_t(std::min<tdir_t>(TIFFNumberOfDirectories(s_->tif), UINT16_MAX));
  return SelectPage(options.directory, error);
}

// The page's directory into `form`: its size and samples, how the rows will
// come (directly or through the RGBA fallback) and its metadata.
bool TiffReader::ReadForm(std::string& error) {
  State& s = *s_;
  TIFF* tif = s.tif;
  Image image;
  uint16_t spp = 1, bits = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
  uint16_t photometric = PHOTOMETRIC_MINISBLACK, compression = COMPRESSION_NONE;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &image.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &image.height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) {
    photometric = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  }
  const std::string& path = s.path;
  if (image.width == 0 || image.height == 0) {
    error = path + ": the image is empty (" + std::to_string(image.width) + " x " +
            std::to_string(image.height) + ")";
    return false;
  }
  if (spp == 0) {
    error = path + ": no samples per pixel";
    return false;
  }
  image.sourcePhotometric = photometric;
  image.sourceCompression = compression;
  image.sourceBits = bits;
  ReadMetadata(tif, spp, image);

  // JPEG-compressed YCbCr is decoded to RGB by the codec itself, which
  // keeps it on the direct path (and at full resolution).
  if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG &&
      planar == PLANARCONFIG_CONTIG && bits == 8) {
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    photometric = PHOTOMETRIC_RGB;
  }
  s.direct = DirectlyReadable(bits, format, photometric);
  s.planar = planar;
  s.sourceSamples = spp;
  if (s.direct) {
    image.samples = spp;
    image.bits = bits;
    image.photometric = photometric;
  } else if (!FallbackForm(path, s.options, bits, photometric, image, error)) {
    return false;
  }
  s.form = std::move(image);
  return true;
}

// Whether the page's blocks can hold what its header claims, from their
// stored sizes alone: a lying header is refused before anything is sized
// from it.
bool TiffReader::CheckBlocks(std::string& error) {
  State& s = *s_;
  const Image& f = s.form;
  uint64_t claimed = uint64_t(f.width) * f.height * f.samples * f.BytesPerSample();
  if (!s.direct) {
    if (uint64_t(f.width) * f.height * 4 > kMaxImageBytes) {
      error = s.path + ": the image is too large to hold in memory";
      return false;
    }
    // What the file stores for the fallback's forms: a quarter of its samples
    // at their own depth, so that chroma subsampling never counts as a lie.
    claimed = (uint64_t(f.width) * s.sourceSamples * f.sourceBits + 7) / 8 * f.height / 4;
  }
  const uint64_t ratio = f.sourceCompression == COMPRESSION_NONE ? 1 : kMaxExpansion;
  const uint32_t count = TIFFIsTiled(s.tif) ? TIFFNumberOfTiles(s.tif) : TIFFNumberOfStrips(s.tif);
  // libtiff replaces byte counts it finds bogus by estimates from the
  // header, so each block is also held to what the file has after its start.
  struct stat st;
  const uint64_t fileSize =
      ::fstat(TIFFFileno(s.tif), &st) == 0 ? uint64_t(st.st_size) : UINT64_MAX;
  uint64_t room = 0;
  for (uint32_t b = 0; b < count && room < claimed; ++b) {
    const uint64_t offset = TIFFGetStrileOffset(s.tif, b);
    const uint64_t stored = offset < fileSize ? fileSize - offset : 0;
    room += std::min<uint64_t>(TIFFGetStrileByteCount(s.tif, b), stored) * ratio;
  }
  if (room < claimed) {
    error = s.path + ": its " + std::string(TIFFIsTiled(s.tif) ? "tiles" : "strips") +
            " cannot hold the " + std::to_string(f.width) + " x " + std::to_string(f.height) +
            " image its header claims (the file is damaged or truncated)";
    return false;
  }
  return true;
}

// The size of one block row (a strip's rows, or a row of tiles), checked
// against what libtiff says a block holds.
bool TiffReader::SizeBlocks(std::string& error) {
  State& s = *s_;
  const Image& f = s.form;
  const uint16_t planeSamples = s.planar == PLANARCONFIG_SEPARATE ? 1 : f.samples;
  const uint64_t bps = f.BytesPerSample();
  uint64_t blockBytes = 0;
  if (TIFFIsTiled(s.tif)) {
    uint32_t tw = 0, th = 0;
    TIFFGetField(s.tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(s.tif, TIFFTAG_TILELENGTH, &th);
    blockBytes = uint64_t(tw) * planeSamples * bps * th;
    if (tw == 0 || th == 0 || blockBytes > kMaxImageBytes ||
        uint64_t(TIFFTileSize64(s.tif)) < blockBytes) {
      error = s.path + ": bad tile size";
      return false;
    }
    s.blockRows = th;
  } else {
    uint32_t rps = 0;
    TIFFGetFieldDefaulted(s.tif, TIFFTAG_ROWSPERSTRIP, &rps);
    if (rps == 0 || rps > f.height) rps = f.height;
    blockBytes = uint64_t(f.width) * planeSamples * bps * rps;
    if (blockBytes > kMaxImageBytes) {
      error = s.path + ": bad strip size";
      return false;
    }
    s.blockRows = rps;
    // A large interleaved strip is decoded by rows, in bands of a bounded
    // size, rather than sized whole from its header.
    s.byRows = s.planar != PLANARCONFIG_SEPARATE && blockBytes > kRowsBandBytes &&
               uint64_t(TIFFScanlineSize64(s.tif)) == f.RowBytes();
    if (s.byRows) {
      s.blockRows = uint32_t(std::max<uint64_t>(1, kRowsBandBytes / f.RowBytes()));
      blockBytes = f.RowBytes() * s.blockRows;
    }
  }
  if (f.RowBytes() * s.blockRows > kMaxImageBytes) {
    error = s.path + ": bad strip size";
    return false;
  }
  try {
    // Interleaved strips decode in place; tiles and planes go through here.
    const bool inPlace = !TIFFIsTiled(s.tif) && s.planar != PLANARCONFIG_SEPARATE;
    s.scratch.resize(inPlace ? 0 : size_t(blockBytes));
    s.block.resize(size_t(f.RowBytes() * s.blockRows));
  } catch (const std::bad_alloc&) {
    error = s.path + ": the image is too large to hold in memory";
    return false;
  }
  return true;
}

bool TiffReader::SelectPage(uint16_t page, std::string& error) {
  State& s = *s_;
  if (!s.tif) {
    error = "no file is open";
    return false;
  }
  if (!TIFFSetDirectory(s.tif, page)) {
    error = s.path + " has no image directory " + std::to_string(page);
    return false;
  }
  s.next = s.blockY = s.blockHeld = 0;
  s.byRows = false;
  s.whole = Image();
  return ReadForm(error) && CheckBlocks(error) && (!s.direct || SizeBlocks(error));
}

// Decodes the block row that starts at row `y` into rows at `to`.
bool TiffReader::DecodeBlockRow(uint32_t y, uint8_t* to, std::string& error) {
  State& s = *s_;
  const Image& f = s.form;
  const bool separate = s.planar == PLANARCONFIG_SEPARATE;
  const uint16_t planes = separate ? f.samples : 1;
  const uint16_t planeSamples = separate ? 1 : f.samples;
  const uint64_t bps = f.BytesPerSample();
  const uint32_t rows = std::min(s.blockRows, f.height - y);
  const RowsView view{to, f.RowBytes(), f.samples, uint16_t(bps)};
  const tmsize_t size = tmsize_t(s.scratch.size());
  if (s.byRows) {
    for (uint32_t r = 0; r < rows; ++r) {
      if (TIFFReadScanline(s.tif, to + r * f.RowBytes(), y + r, 0) != 1) {
        error =
            s.path + ": " +
            WithReason("cannot decode strip " + std::to_string(TIFFComputeStrip(s.tif, y + r, 0)) +
                           " (the file is damaged or truncated)",
                       s.sink);
        return false;
      }
    }
    return true;
  }
  for (uint16_t p = 0; p < planes; ++p) {
    if (TIFFIsTiled(s.tif)) {
      uint32_t tw = 0;
      TIFFGetField(s.tif, TIFFTAG_TILEWIDTH, &tw);
      const uint64_t tileRow = uint64_t(tw) * planeSamples * bps;
      for (uint32_t x = 0; x < f.width; x += tw) {
        const uint32_t tile = TIFFComputeTile(s.tif, x, y, 0, p);
        if (TIFFReadEncodedTile(s.tif, tile, s.scratch.data(), size) != size) {
          error = s.path + ": " + WithReason("cannot decode tile " + std::to_string(tile), s.sink);
          return false;
        }
        CopyBlock(view, s.scratch.data(), tileRow, x, 0, std::min(tw, f.width - x), rows,
                  planeSamples, p);
        if (f.width - x <= tw) break;  // x += tw would wrap near 2^32
      }
    } else {
      const uint64_t stripRow = uint64_t(f.width) * planeSamples * bps;
      const tmsize_t want = tmsize_t(stripRow * rows);
      const uint32_t strip = TIFFComputeStrip(s.tif, y, p);
      // Interleaved strips are the rows themselves: decoded in place.
      uint8_t* into = separate ? s.scratch.data() : to;
      if (TIFFReadEncodedStrip(s.tif, strip, into, want) != want) {
        error = s.path + ": " +
                WithReason("cannot decode strip " + std::to_string(strip) +
                               " (the file is damaged or truncated)",
                           s.sink);
        return false;
      }
      if (separate) CopyBlock(view, into, stripRow, 0, 0, f.width, rows, planeSamples, p);
    }
  }
  return true;
}

// The RGBA fallback has no rows of its own: the page is decoded once.
bool TiffReader::DecodeWhole(std::string& error) {
  State& s = *s_;
  s.whole = s.form;
  if (!s.whole.Allocate()) {
    error = s.path + ": the image is too large to hold in memory";
    return false;
  }
  bool ok;
  try {
    ok = ReadRgba(s.tif, s.whole, s.form.samples == 4, s.sink, error);
  } catch (const std::bad_alloc&) {
    error = "out of memory";
    ok = false;
  }
  if (!ok) error = s.path + ": " + error;
  return ok;
}

bool TiffReader::ReadRows(uint8_t* rows, uint32_t count, std::string& error) {
  State& s = *s_;
  const Image& f = s.form;
  if (!s.tif || count > f.height - s.next) {
    error = s.path + ": no more rows to read";
    return false;
  }
  const uint64_t rowBytes = f.RowBytes();
  if (!s.direct) {
    if (s.whole.pixels.empty() && !DecodeWhole(error)) return false;
    std::memcpy(rows, s.whole.pixels.data() + s.next * rowBytes, size_t(count * rowBytes));
    s.next += count;
    return true;
  }
  while (count > 0) {
    const uint32_t whole = std::min(s.blockRows, f.height - s.next);
    if (s.next % s.blockRows == 0 && count >= whole) {
      // A whole block asked for: straight into the caller's rows.
      if (!DecodeBlockRow(s.next, rows, error)) return false;
      rows += whole * rowBytes;
      s.next += whole;
      count -= whole;
      continue;
    }
    if (s.next >= s.blockY + s.blockHeld || s.next < s.blockY) {
      const uint32_t y = s.next - s.next % s.blockRows;
      if (!DecodeBlockRow(y, s.block.data(), error)) return false;
      s.blockY = y;
      s.blockHeld = std::min(s.blockRows, f.height - y);
    }
    const uint32_t from = s.next - s.blockY;
    const uint32_t n = std::min(count, s.blockHeld - from);
    std::memcpy(rows, s.block.data() + from * rowBytes, size_t(n * rowBytes));
    rows += n * rowBytes;
    s.next += n;
    count -= n;
  }
  return true;
}

bool ReadTiff(const std::string& path, Image& result, std::string& error,
              const ReadOptions& options) {
  TiffReader reader;
  if (!reader.Open(path, error, options)) return false;
  Image image;
  if (!reader.ReadPage(image, error)) return false;
  result = std::move(image);
  return true;
}

bool TiffReader::ReadPage(Image& image, std::string& error) {
  State& s = *s_;
  image = s.form;
  image.pixels.clear();
  const uint64_t n = image.ByteCount();
  const uint64_t rowBytes = image.RowBytes();
  // Reserved, not touched: the pages come as the rows are decoded.
  // NOLINTNEXTLINE(misc-redundant-expression)
  bool ok = n <= kMaxImageBytes && n <= uint64_t(SIZE_MAX);
  try {
    if (ok) image.pixels.reserve(size_t(n));
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  if (!ok) {
    error = s.path + ": the image is too large to hold in memory";
    return false;
  }
  const uint32_t band =
      uint32_t(std::max<uint64_t>(1, kRowsBandBytes / std::max<uint64_t>(1, rowBytes)));
  for (uint32_t y = 0; y < image.height;) {
    const uint32_t rows = std::min(band, image.height - y);
    const size_t at = image.pixels.size();
    image.pixels.resize(at + size_t(rows * rowBytes));
    if (!ReadRows(image.pixels.data() + at, rows, error)) {
      image.pixels = std::vector<uint8_t>();
      return false;
    }
    y += rows;
  }
  return true;
}

bool AtomicWrite(const std::string& path,
                 const std::function<bool(int, const std::string&, std::string&)>& write,
                 std::string& error, bool force) {
  TempFile temp;
  if (!temp.Create(path, error, force)) return false;
  return write(temp.Fd(), temp.Path(), error) && temp.Commit(error);
}

bool WriteFileAtomic(const std::string& path, const void* bytes, size_t size, std::string& error,
                     bool force) {
  return AtomicWrite(
      path,
      [&](int fd, const std::string&, std::string& err) {
        const auto* p = static_cast<const uint8_t*>(bytes);
        size_t left = size;
        while (left > 0) {
          const ssize_t n = ::write(fd, p, left);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) {
            err = "cannot write " + path + ": " + Errno(n < 0 ? errno : ENOSPC);
            return false;
          }
          p += n;
          left -= size_t(n);
        }
        return true;
      },
      error, force);
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error,
                   uint64_t maxBytes) {
  if (!CheckInput(path, error)) return false;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = "cannot open " + path + ": " + Errno(errno);
    return false;
  }
  std::vector<uint8_t> data;
  uint8_t chunk[65536];
  bool ok = true;
  try {
    for (;;) {
      const size_t n = std::fread(chunk, 1, sizeof chunk, f);
      if (n == 0) break;
      if (data.size() + n > maxBytes) {
        error = path + " is too large";
        ok = false;
        break;
      }
      data.insert(data.end(), chunk, chunk + n);
    }
  } catch (const std::bad_alloc&) {
    error = path + " is too large";
    ok = false;
  }
  if (ok && std::ferror(f)) {
    error = "cannot read " + path;
    ok = false;
  }
  std::fclose(f);
  if (ok) bytes = std::move(data);
  return ok;
}

namespace {

// A libtiff handle that encodes strips into memory: a page's fields and
// strips on a file of its own that is never kept. The encoded bytes of the
// strip being written go to `into`; everything else libtiff writes (the
// header, the directory at closing) only moves the end.
class StripEncoder {
 public:
  ~StripEncoder() {
    if (tif_) {
      into_ = nullptr;
      TIFFClose(tif_);
    }
  }

  bool Open(const std::function<void(TIFF*)>& setFields) {
    OpenOptions opts(&sink_);
    tif_ = TIFFClientOpenExt("encoder", "wl", this, Read, Write, Seek, Close, Size, Map, Unmap,
                             opts.opts);
    if (!tif_) return false;
    setFields(tif_);
    return true;
  }

  // The stored form of strip `strip` of `bytes` bytes of rows.
  bool Encode(uint32_t strip, uint8_t* rows, tmsize_t bytes, std::vector<uint8_t>& out,
              std::string& why) {
    out.clear();
    into_ = &out;
    const bool ok = TIFFWriteEncodedStrip(tif_, strip, rows, bytes) == bytes;
    into_ = nullptr;
    if (!ok) why = sink_.first.empty() ? "the strip cannot be encoded" : sink_.first;
    return ok;
  }

 private:
  static tmsize_t Read(thandle_t, void*, tmsize_t) { return 0; }
  static tmsize_t Write(thandle_t h, void* data, tmsize_t n) {
    auto* e = static_cast<StripEncoder*>(h);
    if (n < 0) return 0;
    if (e->into_) {
      const auto* p = static_cast<const uint8_t*>(data);
      e->into_->insert(e->into_->end(), p, p + n);
    }
    e->at_ += uint64_t(n);
    e->end_ = std::max(e->end_, e->at_);
    return n;
  }
  static toff_t Seek(thandle_t h, toff_t off, int whence) {
    auto* e = static_cast<StripEncoder*>(h);
    if (whence == SEEK_SET) {
      e->at_ = off;
    } else if (whence == SEEK_CUR) {
      e->at_ += off;
    } else {
      e->at_ = e->end_ + off;
    }
    return e->at_;
  }
  static int Close(thandle_t) { return 0; }
  static toff_t Size(thandle_t h) { return static_cast<StripEncoder*>(h)->end_; }
  static int Map(thandle_t, void**, toff_t*) { return 0; }
  static void Unmap(thandle_t, void*, toff_t) {}

  ErrorSink sink_;
  TIFF* tif_ = nullptr;
  std::vector<uint8_t>* into_ = nullptr;
  uint64_t at_ = 0, end_ = 0;
};

}  // namespace

struct TiffWriter::State {
  ErrorSink sink;
  TIFF* tif = nullptr;
  std::string path;  // as the user named it
  Image form;
  WriteOptions options;
  uint32_t rowsPerStrip = 0;
  bool raw = false;  // uncompressed: strips go out as they are
  uint32_t nextRow = 0, nextStrip = 0;
  // The page's strips that EncodeRows encoded (encoded[k] set), and the
  // encoders, one for each worker.
  std::vector<std::vector<uint8_t>> strips;
  std::vector<char> encoded;
  std::vector<std::unique_ptr<StripEncoder>> encoders;
  ~State() {
    encoders.clear();
    if (tif) TIFFClose(tif);
  }
};

TiffWriter::TiffWriter() : s_(new State) {}
TiffWriter::~TiffWriter() = default;

uint32_t TiffWriter::RowsPerStrip() const { return s_->rowsPerStrip; }

bool TiffWriter::Open(int fd, const std::string& tempPath, const std::string& shownPath,
                      std::string& error) {
  s_.reset(new State);
  s_->path = shownPath;
  const int own = ::dup(fd);  // TIFFClose closes its descriptor
  if (own < 0) {
    error = "cannot write " + shownPath + ": " + Errno(errno);
    return false;
  }
  OpenOptions opts(&s_->sink);
  s_->tif = TIFFFdOpenExt(own, tempPath.c_str(), "wl", opts.opts);
  if (!s_->tif) {
    ::close(own);
    error = WithReason("cannot write " + shownPath, s_->sink);
    return false;
  }
  return true;
}

namespace {

bool CheckForm(const std::string& path, const Image& image, std::string& error) {
  if (image.width == 0 || image.height == 0 || image.samples == 0) {
    error = "cannot write " + path + ": the image is empty";
  } else if (image.bits != 8 && image.bits != 16) {
    error = "cannot write " + path + ": " + std::to_string(image.bits) +
            "-bit samples (8 or 16 expected)";
  } else if (image.extraSamples.size() >= image.samples) {
    error = "cannot write " + path + ": no colour samples besides the extra samples";
  }
  return error.empty();
}

void SetCompression(TIFF* tif, TiffCompression compression) {
  switch (compression) {
    case TiffCompression::None:
      TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
      break;
    case TiffCompression::Lzw:
      TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
      TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
      break;
    case TiffCompression::Deflate:
      TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
      TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
      break;
  }
}

// Form, metadata and profile of one page. The orientation is the input's
// tag, kept as it was: the pixels are stored as the file had them.
void SetFields(TIFF* tif, const Image& image, const WriteOptions& options) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, image.samples);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, image.bits);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, image.photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, image.orientation);
  if (image.photometric == PHOTOMETRIC_SEPARATED && image.ColorSamples() == 4) {
    TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
  }
  if (!image.extraSamples.empty()) {
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(image.extraSamples.size()),
                 image.extraSamples.data());
  }
  SetCompression(tif, options.compression);
  if (image.xResolution > 0 && image.yResolution > 0) {
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(image.xResolution));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(image.yResolution));
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, image.resolutionUnit);
  }
  if (!image.icc.empty()) {
    TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(image.icc.size()), image.icc.data());
  }
  for (const auto& t : image.texts) TIFFSetField(tif, t.tag, t.value.c_str());
  if (!image.Text(TIFFTAG_SOFTWARE)) TIFFSetField(tif, TIFFTAG_SOFTWARE, "scancolor");
  if (options.pages > 1) {
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(tif, TIFFTAG_PAGENUMBER, options.page, options.pages);
  }
}

}  // namespace

bool TiffWriter::StartPage(const Image& form, const WriteOptions& options, std::string& error) {
  State& s = *s_;
  if (!CheckForm(s.path, form, error)) return false;
  s.form = form;
  // The file is little-endian like every host of the program, so an
  // uncompressed strip is its rows byte for byte, with no copy into libtiff.
  s.raw = options.compression == TiffCompression::None;
  s.form.pixels.clear();
  SetFields(s.tif, form, options);
  // Strips of about 256 KiB: small enough for any reader, few enough that
  // the strip tables stay short.
  const uint64_t rowBytes = form.RowBytes();
  uint64_t rps = std::max<uint64_t>(1, (uint64_t(1) << 18) / std::max<uint64_t>(1, rowBytes));
  if (options.singleStrip) {
    if (form.ByteCount() > UINT32_MAX) {
      error = "cannot write " + s.path + " as one strip: more than 4 GiB of pixels";
      return false;
    }
    rps = form.height;
  }
  s.rowsPerStrip = uint32_t(std::min<uint64_t>(rps, form.height));
  TIFFSetField(s.tif, TIFFTAG_ROWSPERSTRIP, s.rowsPerStrip);
  s.nextRow = s.nextStrip = 0;
#if defined(__linux__)
  // An uncompressed page's strips are exactly its pixels: their blocks are
  // reserved at once (the file's size unchanged), which took a third off
  // the time the kernel spends writing a large page block by block. Only a
  // help: a file system that cannot does without.
  if (s.raw) {
    struct stat st;
    const int fd = TIFFFileno(s.tif);
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
      (void)fallocate(fd, FALLOC_FL_KEEP_SIZE, st.st_size, off_t(form.ByteCount()));
  }
#endif
  s.options = options;
  s.encoders.clear();
  s.strips.clear();
  s.encoded.clear();
  return true;
}

bool TiffWriter::EncodesInWorkers(int workers) {
  State& s = *s_;
  if (s.raw || workers < 1 || s.rowsPerStrip == 0) return false;
  const uint32_t count = (s.form.height + s.rowsPerStrip - 1) / s.rowsPerStrip;
  s.strips.assign(count, {});
  s.encoded.assign(count, 0);
  s.encoders.clear();
  for (int w = 0; w < workers; ++w) {
    auto e = std::make_unique<StripEncoder>();
    const bool opened = e->Open([&](TIFF* tif) {
      SetFields(tif, s.form, s.options);
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, s.rowsPerStrip);
    });
    if (!opened) {
      s.encoders.clear();
      s.strips.clear();
      s.encoded.clear();
      return false;
    }
    s.encoders.push_back(std::move(e));
  }
  return true;
}

bool TiffWriter::EncodeRows(int worker, uint32_t y, uint8_t* rows, uint32_t count,
                            std::string& error) {
  State& s = *s_;
  if (worker < 0 || size_t(worker) >= s.encoders.size() || y % s.rowsPerStrip != 0 ||
      uint64_t(y) + count > s.form.height) {
    error = "cannot write " + s.path + ": rows encoded out of strip order";
    return false;
  }
  const uint64_t rowBytes = s.form.RowBytes();
  for (uint32_t done = 0; done < count;) {
    const uint32_t n = std::min(s.rowsPerStrip, count - done);
    const uint32_t strip = (y + done) / s.rowsPerStrip;
    if (n < s.rowsPerStrip && y + done + n != s.form.height) {
      error = "cannot write " + s.path + ": rows encoded out of strip order";
      return false;
    }
    std::string why;
    if (!s.encoders[size_t(worker)]->Encode(strip, rows, tmsize_t(rowBytes * n), s.strips[strip],
                                            why)) {
      error = "cannot write " + s.path + " (" + why + ")";
      return false;
    }
    s.encoded[strip] = 1;
    rows += rowBytes * n;
    done += n;
  }
  return true;
}

bool TiffWriter::WriteRows(uint8_t* rows, uint32_t count, std::string& error) {
  State& s = *s_;
  const uint64_t rowBytes = s.form.RowBytes();
  while (count > 0) {
    const uint32_t n = std::min({count, s.rowsPerStrip, s.form.height - s.nextRow});
    if (n == 0 || (n < s.rowsPerStrip && n != s.form.height - s.nextRow)) {
      error = "cannot write " + s.path + ": rows out of strip order";
      return false;
    }
    const tmsize_t bytes = tmsize_t(rowBytes * n);
    tmsize_t done;
    if (s.nextStrip < s.encoded.size() && s.encoded[s.nextStrip]) {
      std::vector<uint8_t>& strip = s.strips[s.nextStrip];
      const tmsize_t size = tmsize_t(strip.size());
      done = TIFFWriteRawStrip(s.tif, s.nextStrip, strip.data(), size) == size ? bytes : -1;
      std::vector<uint8_t>().swap(strip);
    } else {
      done = s.raw ? TIFFWriteRawStrip(s.tif, s.nextStrip, rows, bytes)
                   : TIFFWriteEncodedStrip(s.tif, s.nextStrip, rows, bytes);
    }
    if (done != bytes) {
      error = WithReason("cannot write " + s.path, s.sink);
      return false;
    }
    rows += bytes;
    count -= n;
    s.nextRow += n;
    if (++s.nextStrip == 1) HoldForTest();
  }
  return true;
}

bool TiffWriter::FinishPage(std::string& error) {
  State& s = *s_;
  if (s.nextRow != s.form.height || !TIFFWriteDirectory(s.tif) || !s.sink.first.empty()) {
    error = WithReason("cannot write " + s.path, s.sink);
    return false;
  }
  return true;
}

bool TiffWriter::Close(std::string& error) {
  State& s = *s_;
  TIFF* tif = s.tif;
  s.tif = nullptr;
  if (tif) TIFFClose(tif);
  if (!s.sink.first.empty()) {
    error = WithReason("cannot write " + s.path, s.sink);
    return false;
  }
  return true;
}

bool WriteTiffPages(const std::string& path, uint16_t pages,
                    const std::function<bool(TiffWriter&, uint16_t page, std::string&)>& write,
                    std::string& error, bool force) {
  return AtomicWrite(
      path,
      [&](int fd, const std::string& temp, std::string& err) {
        TiffWriter writer;
        if (!writer.Open(fd, temp, path, err)) return false;
        for (uint16_t p = 0; p < pages; ++p) {
          if (!write(writer, p, err) || !writer.FinishPage(err)) return false;
        }
        return writer.Close(err);
      },
      error, force);
}

bool WriteTiff(const std::string& path, const Image& image, std::string& error,
               const WriteOptions& options, bool force) {
  if (!CheckForm(path, image, error)) return false;
  if (image.pixels.size() != image.ByteCount()) {
    error = "cannot write " + path + ": the pixel buffer does not match the image size";
    return false;
  }
  return WriteTiffPages(
      path, 1,
      [&](TiffWriter& writer, uint16_t, std::string& err) {
        if (!writer.StartPage(image, options, err)) return false;
        const uint64_t rowBytes = image.RowBytes();
        std::vector<uint8_t> strip;
        for (uint32_t y = 0; y < image.height; y += writer.RowsPerStrip()) {
          const uint32_t rows = std::min(writer.RowsPerStrip(), image.height - y);
          // libtiff may swap or predict in place, so it gets a copy.
          const auto first = image.pixels.begin() + ptrdiff_t(rowBytes * y);
          strip.assign(first, first + ptrdiff_t(rowBytes * rows));
          if (!writer.WriteRows(strip.data(), rows, err)) return false;
          if (image.height - y <= writer.RowsPerStrip()) break;
        }
        return true;
      },
      error, force);
}

bool ReadTiffInfo(const std::string& path, TiffInfo& info, std::string& error) {
  ErrorSink sink;
  TIFF* tif = OpenForReading(path, "rc", sink, error);
  if (!tif) return false;
  TiffCloser closer{tif};
  // "c": no strip chopping, so that the strip count is the file's own.
  TiffInfo t;
  t.littleEndian = !TIFFIsBigEndian(tif);
  t.bigTiff = TIFFIsBigTIFF(tif) != 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &t.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &t.height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &t.samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &t.bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &t.sampleFormat);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &t.compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &t.planar);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &t.photometric)) {
    t.photometric = t.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  }
  t.tiled = TIFFIsTiled(tif) != 0;
  if (t.tiled) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &t.tileWidth);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &t.tileHeight);
    t.blocks = TIFFNumberOfTiles(tif);
  } else {
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &t.rowsPerStrip);
    t.blocks = TIFFNumberOfStrips(tif);
  }
  uint16_t extraCount = 0;
  uint16_t* extraKinds = nullptr;
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds) && extraKinds) {
    t.extraSamples.assign(extraKinds, extraKinds + extraCount);
  }
  uint32_t iccSize = 0;
  void* iccData = nullptr;
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccSize, &iccData) && iccData) t.iccBytes = iccSize;
  float xres = 0, yres = 0;
  if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres)) t.xResolution = xres;
  if (TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres)) t.yResolution = yres;
  TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &t.resolutionUnit);
  t.directories = TIFFNumberOfDirectories(tif);
  info = t;
  return true;
}

std::string PhotometricName(uint16_t photometric) {
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
      return "grey (min-is-white)";
    case PHOTOMETRIC_MINISBLACK:
      return "grey";
    case PHOTOMETRIC_RGB:
      return "RGB";
    case PHOTOMETRIC_PALETTE:
      return "palette";
    case PHOTOMETRIC_MASK:
      return "mask";
    case PHOTOMETRIC_SEPARATED:
      return "CMYK (separated)";
    case PHOTOMETRIC_YCBCR:
      return "YCbCr";
    case PHOTOMETRIC_CIELAB:
      return "CIELab";
    case PHOTOMETRIC_ICCLAB:
      return "ICCLab";
    case PHOTOMETRIC_ITULAB:
      return "ITULab";
    default:
      return "photometric " + std::to_string(photometric);
  }
}

std::string CompressionName(uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE:
      return "none";
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
      return "CCITT";
    case COMPRESSION_LZW:
      return "LZW";
    case COMPRESSION_OJPEG:
    case COMPRESSION_JPEG:
      return "JPEG";
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      return "Deflate";
    case COMPRESSION_PACKBITS:
      return "PackBits";
    default:
      return "compression " + std::to_string(compression);
  }
}

bool HeldGreyOrPalette(const Image& image) {
  return image.sourcePhotometric == kPhotoMinIsWhite ||
         image.sourcePhotometric == kPhotoMinIsBlack || image.sourcePhotometric == kPhotoPalette;
}

bool KeepSamples(Image& image, uint16_t keep) {
  if (keep == 0 || keep > image.samples) return false;
  if (keep == image.samples) return true;
  const uint64_t bps = image.BytesPerSample();
  const uint64_t pixels = uint64_t(image.width) * image.height;
  const uint64_t inPixel = bps * image.samples, outPixel = bps * keep;
  uint8_t* p = image.pixels.data();
  for (uint64_t i = 0; i < pixels; ++i) {
    std::memmove(p + i * outPixel, p + i * inPixel, size_t(outPixel));
  }
  image.pixels.resize(size_t(pixels * outPixel));
  const uint16_t colour = image.ColorSamples();
  image.extraSamples.resize(keep > colour ? keep - colour : 0);
  image.samples = keep;
  return true;
}

Compression CompressionFor(const RunSettings& run, const Image& input) {
  if (run.compression) return *run.compression;
  switch (input.sourceCompression) {
    case 1:  // none
      return Compression::None;
    case 8:      // Adobe Deflate
    case 32946:  // Deflate
      return Compression::Deflate;
    default:  // LZW itself, JPEG, PackBits, CCITT and the rest
      return Compression::Lzw;
  }
}

}  // namespace scancolor::frontend
