/*
 * Reads TIFF files into interleaved 8- or 16-bit images, writes such images back through a
 * temporary file, and reports the tags of a file without decoding it. ReadTiff opens the file,
 * gathers its tags and then takes one of two ways: ReadDirect copies the samples as they are
 * stored, while ReadRgba lets libtiff convert other forms to 8-bit colour. WriteTiff and
 * WriteFileAtomic both go through AtomicWrite, which commits the temporary file only when their
 * callback succeeds. Each operation on a TIFF handle collects libtiff's messages in its own
 * ErrorSink, and WithReason joins the first one to the error text.
 */
#include "tiff_io.h"

#include <fcntl.h>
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

#include "output_guard.h"

namespace scancolor_tool {

namespace {

// Anything larger is certainly a damaged header, not a scan: refusing it
// early gives a clear message instead of an allocation failure.
constexpr uint64_t kMaxImageBytes = uint64_t(1) << 36;

// libtiff reports through callbacks; the first error of an operation is the
// one worth showing, warnings (unknown tags and the like) are not shown.
struct ErrorSink {
  // Empty means that no error has been reported so far; CaptureError and the final check of
  // WriteTiff both depend on that.
  std::string first;
};

// Runs inside libtiff calls, with user being the sink registered in OpenOptions. Later errors are
// dropped because they tend to follow from the first, and a message longer than the buffer is cut
// to 511 characters.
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

// The nonzero result marks the warning as handled, as in CaptureError, so nothing reaches
// libtiff's default handler.
int IgnoreWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Owns the options for the length of one open call. If their allocation fails, opts stays null and
// the file is opened without these handlers, so the sink stays empty and errors lose their
// bracketed reason.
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
  // A copy would free the same options twice.
  OpenOptions(const OpenOptions&) = delete;
  OpenOptions& operator=(const OpenOptions&) = delete;
};

// Closes the handle on every way out of the function. Declare it after the ErrorSink: locals are
// destroyed in reverse order, and TIFFClose can still report an error into the sink.
struct TiffCloser {
  TIFF* tif;
  ~TiffCloser() {
    if (tif) TIFFClose(tif);
  }
};

// Without a captured message the text stays as it is, so no empty brackets appear.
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
  // The name that is opened. It differs from path only for standard input, where StdinAsFile
  // supplies it; the messages use the name in shown instead.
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

// Decides between the two readers. A form refused here, such as 1-bit grey, palette colour or
// floating point, can only be read through libtiff's RGBA conversion. Samples of undefined format
// (VOID) are taken as unsigned integers.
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

// Copies one decoded block (a strip or tile of one plane) into the
// interleaved image. `planeSamples` is the samples per pixel of the block
// (all for contiguous data, 1 for one plane of separate data).
void CopyBlock(Image& image, const uint8_t* block, uint64_t blockRowBytes, uint32_t x0, uint32_t y0,
               uint32_t cols, uint32_t rows, uint16_t planeSamples, uint16_t plane) {
  // The source and the target have different row lengths: blockRowBytes spans the full width of
  // the block, even when cols is smaller at the right edge, and rowBytes spans the whole image.
  // The caller has to clip cols and rows to the image, as nothing is checked here.
  const uint64_t bps = image.BytesPerSample();
  const uint64_t rowBytes = image.RowBytes();
  const uint64_t pixelBytes = bps * image.samples;
  for (uint32_t r = 0; r < rows; ++r) {
    const uint8_t* src = block + uint64_t(r) * blockRowBytes;
    uint8_t* dst = image.pixels.data() + uint64_t(y0 + r) * rowBytes + uint64_t(x0) * pixelBytes;
    // Whole pixels lie side by side in the block, so a row is one copy. A separate-plane image
    // with a single sample also comes this way, its plane being the whole pixel.
    if (planeSamples == image.samples) {
      std::memcpy(dst, src, size_t(uint64_t(cols) * pixelBytes));
    } else {
      // One plane is spread over the pixels. For plane 2 of 16-bit RGB the target starts 4 bytes
      // into the pixel and moves on by 6 bytes per column, while the source moves by 2.
      dst += uint64_t(plane) * bps;
      for (uint32_t c = 0; c < cols; ++c) {
        std::memcpy(dst, src, size_t(bps));
        dst += pixelBytes;
        src += bps;
      }
    }
  }
}

// Decodes the image block by block into image.pixels, which must already be allocated for the
// size, samples and bits set in image. On failure the pixels may be partly filled, and the error
// has no path in it; ReadTiff adds that.
bool ReadDirect(TIFF* tif, Image& image, uint16_t planar, const ErrorSink& sink,
                std::string& error) {
  // RGB stored contiguously is 1 plane of 3 samples, and stored separately it is 3 planes of 1
  // sample. The loops below cover both cases with these two numbers.
  const uint16_t planes = planar == PLANARCONFIG_SEPARATE ? image.samples : 1;
  const uint16_t planeSamples = planar == PLANARCONFIG_SEPARATE ? 1 : image.samples;
  const uint64_t bps = image.BytesPerSample();
  std::vector<uint8_t> block;
  if (TIFFIsTiled(tif)) {
    uint32_t tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    if (tw == 0 || th == 0) {
      error = "bad tile size";
      return false;
    }
    // A contiguous 256-pixel-wide tile of 16-bit RGB has rows of 256 x 3 x 2 = 1536 bytes; a tile
    // of one separate plane has 512.
    const uint64_t tileRow = uint64_t(tw) * planeSamples * bps;
    const uint64_t tileBytes = tileRow * th;
    // The second test compares this size with libtiff's own. If libtiff held the tile to be
    // smaller, a read could not fill the block.
    if (tileBytes > kMaxImageBytes || uint64_t(TIFFTileSize64(tif)) < tileBytes) {
      error = "bad tile size";
      return false;
    }
    block.resize(size_t(tileBytes));
    for (uint16_t p = 0; p < planes; ++p) {
      for (uint32_t y = 0; y < image.height; y += th) {
        for (uint32_t x = 0; x < image.width; x += tw) {
          const uint32_t tile = TIFFComputeTile(tif, x, y, 0, p);
          // Anything but a full tile counts as a failure. Tiles at the edges are stored padded to
          // full size too, so the same count is expected of them.
          if (TIFFReadEncodedTile(tif, tile, block.data(), tmsize_t(tileBytes)) !=
              tmsize_t(tileBytes)) {
            error = WithReason("cannot decode tile " + std::to_string(tile), sink);
            return false;
          }
          // The padding is cut off here. With a width of 1000 and tiles of 256, the last tile of a
          // row starts at 768 and gives 232 columns.
          CopyBlock(image, block.data(), tileRow, x, y, std::min(tw, image.width - x),
                    std::min(th, image.height - y), planeSamples, p);
        }
        if (image.height - y <= th) break;  // y += th would wrap near 2^32
      }
    }
    return true;
  }
  uint32_t rps = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
  // A missing tag yields libtiff's default, a huge number that means one strip for the whole
  // image. Limiting it to the height keeps the block buffer no larger than one plane's data.
  if (rps == 0 || rps > image.height) rps = image.height;
  const uint64_t stripRow = uint64_t(image.width) * planeSamples * bps;
  if (stripRow * rps > kMaxImageBytes) {
    error = "bad strip size";
    return false;
  }
  block.resize(size_t(stripRow * rps));
  for (uint16_t p = 0; p < planes; ++p) {
    for (uint32_t y = 0; y < image.height; y += rps) {
      // The last strip may be short: 1000 rows in strips of 300 give 300, 300, 300 and 100. The
      // expected byte count has to shrink with it, or a sound file would be reported as truncated.
      const uint32_t rows = std::min(rps, image.height - y);
      const tmsize_t want = tmsize_t(stripRow * rows);
      const uint32_t strip = TIFFComputeStrip(tif, y, p);
      if (TIFFReadEncodedStrip(tif, strip, block.data(), want) != want) {
        error = WithReason(
            "cannot decode strip " + std::to_string(strip) + " (the file is damaged or truncated)",
            sink);
        return false;
      }
      CopyBlock(image, block.data(), stripRow, 0, y, image.width, rows, planeSamples, p);
      if (image.height - y <= rps) break;
    }
  }
  return true;
}

// Lets libtiff convert the image to 8-bit RGBA, then unpacks that into image.pixels. The caller
// must have allocated 4 bytes per pixel when keepAlpha is set and 3 otherwise, because the output
// pointer advances by exactly that much.
bool ReadRgba(TIFF* tif, Image& image, bool keepAlpha, const ErrorSink& sink, std::string& error) {
  char message[1024] = {0};
  // Asks libtiff first whether it can convert this form, since it then explains a refusal in
  // message.
  if (!TIFFRGBAImageOK(tif, message)) {
    error = std::string("unsupported TIFF form: ") + message;
    return false;
  }
  std::vector<uint32_t> raster(size_t(uint64_t(image.width) * image.height));
  // With the top-left orientation the first raster row is the top one, which is the row order of
  // image.pixels.
  if (!TIFFReadRGBAImageOriented(tif, image.width, image.height, raster.data(), ORIENTATION_TOPLEFT,
                                 0)) {
    error = WithReason("cannot decode the image", sink);
    return false;
  }
  uint8_t* out = image.pixels.data();
  // Each raster value packs the four channels of a pixel into 32 bits, and libtiff's macros take
  // them out whatever the byte order of the machine.
  for (uint32_t v : raster) {
    *out++ = uint8_t(TIFFGetR(v));
    *out++ = uint8_t(TIFFGetG(v));
    *out++ = uint8_t(TIFFGetB(v));
    if (keepAlpha) *out++ = uint8_t(TIFFGetA(v));
  }
  return true;
}

}  // namespace

// Sizes the buffer from the dimensions, samples and bits, so those must be set first. The old
// pixels are dropped even when this fails, and the new ones start as zero.
bool Image::Allocate() {
  pixels.clear();
  const uint64_t n = ByteCount();
  // Checked before the allocation, so that a size from a damaged header is refused without trying
  // to reserve the memory.
  if (n > kMaxImageBytes || n > uint64_t(SIZE_MAX)) return false;
  try {
    pixels.assign(size_t(n), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool ReadTiff(const std::string& path, Image& result, std::string& error,
              const ReadOptions& options) {
  ErrorSink sink;
  TIFF* tif = OpenForReading(path, "r", sink, error);
  if (!tif) return false;
  TiffCloser closer{tif};
  // A freshly opened file already stands at directory 0, so only other numbers need a move.
  if (options.directory != 0 && !TIFFSetDirectory(tif, options.directory)) {
    error = path + " has no image directory " + std::to_string(options.directory);
    return false;
  }

  // Everything is built in a local image, and result is assigned only at the end, so a failed read
  // leaves the caller's image untouched.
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
  // The tag has no default in libtiff, so the sample count decides: three or more are taken as
  // colour, fewer as grey.
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) {
    photometric = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  }
  if (image.width == 0 || image.height == 0) {
    error = path + ": the image is empty (" + std::to_string(image.width) + " x " +
            std::to_string(image.height) + ")";
    return false;
  }
  if (spp == 0) {
    error = path + ": no samples per pixel";
    return false;
  }
  // Stored before the YCbCr case and the RGBA conversion change the working values, so these
  // fields keep what the file itself declares. HeldGreyOrPalette depends on that.
  image.sourcePhotometric = photometric;
  image.sourceCompression = compression;
  image.sourceBits = bits;

  uint16_t extraCount = 0;
  uint16_t* extraKinds = nullptr;
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds) && extraKinds) {
    // The list is cut to the number of samples, so a pixel never has more extra kinds than
    // samples.
    image.extraSamples.assign(extraKinds, extraKinds + std::min<uint16_t>(extraCount, spp));
  }
  uint32_t iccSize = 0;
  void* iccData = nullptr;
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccSize, &iccData) && iccData && iccSize) {
    auto* p = static_cast<const uint8_t*>(iccData);
    // The data belongs to the handle and goes away when it closes, hence the copy.
    image.icc.assign(p, p + iccSize);
  }
  float xres = 0, yres = 0;
  uint16_t unit = RESUNIT_INCH;
  if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres)) image.xResolution = xres;
  if (TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres)) image.yResolution = yres;
  TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
  image.resolutionUnit = unit;

  // JPEG-compressed YCbCr is decoded to RGB by the codec itself, which
  // keeps it on the direct path (and at full resolution).
  if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG &&
      planar == PLANARCONFIG_CONTIG && bits == 8) {
    // Has to be set before the first strip or tile is decoded, as it changes what the codec
    // delivers.
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    photometric = PHOTOMETRIC_RGB;
  }

  bool ok;
  if (DirectlyReadable(bits, format, photometric)) {
    image.samples = spp;
    image.bits = bits;
    image.photometric = photometric;
    if (!image.Allocate()) {
      error = path + ": the image is too large to hold in memory";
      return false;
    }
    ok = ReadDirect(tif, image, planar, sink, error);
  } else {
    // A caller that needs the stored samples turns the fallback off and gets an error rather than
    // converted 8-bit data.
    if (!options.rgbaFallback) {
      error = path + ": " + std::to_string(bits) + "-bit " + PhotometricName(photometric) +
              " samples are not supported here";
      return false;
    }
    bool alpha = false;
    for (uint16_t k : image.extraSamples) {
      if (k == kExtraAssociatedAlpha || k == kExtraUnassociatedAlpha) alpha = true;
    }
    // Only a sample marked as alpha makes a fourth channel; extra samples of other kinds are lost
    // in the conversion.
    image.samples = alpha ? 4 : 3;
    image.bits = 8;
    image.photometric = PHOTOMETRIC_RGB;
    image.viaRgbaFallback = true;
    // RGBA output is unassociated alpha whatever the file held.
    image.extraSamples.assign(alpha ? 1 : 0, kExtraUnassociatedAlpha);
    // ReadRgba holds a raster of 4 bytes per pixel besides the image, so that size must keep to
    // the limit as well, even when the image has only 3.
    if (!image.Allocate() || uint64_t(image.width) * image.height * 4 > kMaxImageBytes) {
      error = path + ": the image is too large to hold in memory";
      return false;
    }
    // The raster is allocated inside ReadRgba and may not fit although the image did.
    try {
      ok = ReadRgba(tif, image, alpha, sink, error);
    } catch (const std::bad_alloc&) {
      error = "out of memory";
      ok = false;
    }
  }
  if (!ok) {
    error = path + ": " + error;
    return false;
  }
  result = std::move(image);
  return true;
}

// Creates a temporary file for path and hands its descriptor and name to write. Commit runs only
// if write returns true, so a callback has to report every failure by returning false with the
// error set.
bool AtomicWrite(const std::string& path,
                 const std::function<bool(int, const std::string&, std::string&)>& write,
                 std::string& error) {
  TempFile temp;
  if (!temp.Create(path, error)) return false;
  return write(temp.Fd(), temp.Path(), error) && temp.Commit(error);
}

bool WriteFileAtomic(const std::string& path, const void* bytes, size_t size, std::string& error) {
  return AtomicWrite(
      path,
      [&](int fd, const std::string&, std::string& err) {
        const auto* p = static_cast<const uint8_t*>(bytes);
        size_t left = size;
        // write may take only part of the data, so the loop goes on from where it stopped. An
        // interrupted call is repeated, and a size of 0 skips the loop and commits an empty file.
        while (left > 0) {
          const ssize_t n = ::write(fd, p, left);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) {
            // A result of 0 sets no errno, so it is reported as a full disk.
            err = "cannot write " + path + ": " + Errno(n < 0 ? errno : ENOSPC);
            return false;
          }
          p += n;
          left -= size_t(n);
        }
        return true;
      },
      error);
}

// Reads in chunks until the end rather than asking for the size first. Exactly maxBytes is
// accepted and one byte more is refused; bytes is replaced only on success.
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
      // Tested before the chunk is added, so the buffer never grows beyond the limit.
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
  // fread returns 0 both at the end and on a failure, and only ferror tells them apart.
  if (ok && std::ferror(f)) {
    error = "cannot read " + path;
    ok = false;
  }
  std::fclose(f);
  if (ok) bytes = std::move(data);
  return ok;
}

bool WriteTiff(const std::string& path, const Image& image, std::string& error,
               const WriteOptions& options) {
  if (image.width == 0 || image.height == 0 || image.samples == 0) {
    error = "cannot write " + path + ": the image is empty";
    return false;
  }
  if (image.bits != 8 && image.bits != 16) {
    error = "cannot write " + path + ": " + std::to_string(image.bits) +
            "-bit samples (8 or 16 expected)";
    return false;
  }
  // The strips are cut from the buffer by offsets worked out from the dimensions, so a shorter
  // buffer would be read past its end.
  if (image.pixels.size() != image.ByteCount()) {
    error = "cannot write " + path + ": the pixel buffer does not match the image size";
    return false;
  }
  // At least one sample must remain for colour: RGBA with one extra sample passes, a single sample
  // marked as extra does not.
  if (image.extraSamples.size() >= image.samples) {
    error = "cannot write " + path + ": no colour samples besides the extra samples";
    return false;
  }
  return AtomicWrite(
      path,
      [&](int fd, const std::string& temp, std::string& err) {
        // With the duplicate closed by libtiff, the descriptor of the temporary file stays open
        // for AtomicWrite.
        const int own = ::dup(fd);  // TIFFClose closes its descriptor
        if (own < 0) {
          err = "cannot write " + path + ": " + Errno(errno);
          return false;
        }
        ErrorSink sink;
        OpenOptions opts(&sink);
        // The l in the mode makes the file little-endian on any machine.
        TIFF* tif = TIFFFdOpenExt(own, temp.c_str(), "wl", opts.opts);
        if (!tif) {
          ::close(own);
          err = WithReason("cannot write " + path, sink);
          return false;
        }
        TiffCloser closer{tif};
        const uint16_t colour = image.ColorSamples();
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.height);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, image.samples);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, image.bits);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, image.photometric);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        // The ink set tag names exactly the four CMYK inks, so separations with another number of
        // colours go without it.
        if (image.photometric == PHOTOMETRIC_SEPARATED && colour == 4) {
          TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
        }
        if (!image.extraSamples.empty()) {
          TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(image.extraSamples.size()),
                       image.extraSamples.data());
        }
        switch (options.compression) {
          case TiffCompression::None:
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
            break;
          case TiffCompression::Lzw:
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
            // The predictor is a tag of the codec, so it can be set only after the compression. It
            // stores differences between neighbouring pixels, which usually compress better in
            // smooth images.
            TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
            break;
          case TiffCompression::Deflate:
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
            TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
            break;
        }
        if (image.xResolution > 0 && image.yResolution > 0) {
          TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(image.xResolution));
          TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(image.yResolution));
          TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, image.resolutionUnit);
        }
        if (!image.icc.empty()) {
          TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(image.icc.size()), image.icc.data());
        }
        TIFFSetField(tif, TIFFTAG_SOFTWARE, "scancolor");
        // For 4000 pixels of 16-bit RGB a row is 24000 bytes, and 262144 / 24000 gives strips of
        // 10 rows. A row longer than the target still gets a strip of its own, as the count is at
        // least 1.
        const uint64_t rowBytes = image.RowBytes();
        // Strips of about 256 KiB: small enough for any reader, few enough
        // that the strip tables stay short.
        uint64_t rps64 =
            std::max<uint64_t>(1, (uint64_t(1) << 18) / std::max<uint64_t>(1, rowBytes));
        if (options.singleStrip) {
          // The byte count of a strip has to fit into 32 bits in a classic TIFF.
          if (image.ByteCount() > UINT32_MAX) {
            err = "cannot write " + path + " as one strip: more than 4 GiB of pixels";
            return false;
          }
          rps64 = image.height;
        }
        // A small image would otherwise get more rows per strip than it has; the limit also makes
        // the value fit into 32 bits.
        const uint32_t rps = uint32_t(std::min<uint64_t>(rps64, image.height));
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rps);
        uint32_t strip = 0;
        for (uint32_t y = 0; y < image.height; y += rps, ++strip) {
          const uint32_t rows = std::min(rps, image.height - y);
          const tmsize_t n = tmsize_t(rowBytes * rows);
          // libtiff may swap or predict in place, so it gets a copy.
          std::vector<uint8_t> block(image.pixels.begin() + ptrdiff_t(rowBytes * y),
                                     image.pixels.begin() + ptrdiff_t(rowBytes * y) + n);
          if (TIFFWriteEncodedStrip(tif, strip, block.data(), n) != n) {
            err = WithReason("cannot write " + path, sink);
            return false;
          }
          // Leaves before y += rps could wrap, as in ReadDirect.
          if (image.height - y <= rps) break;
        }
        // Flushing here brings out late write errors while they can still be returned; the closer
        // has no way to report them. The results of TIFFSetField are not checked one by one, so
        // the sink is tested too and any error it caught fails the write.
        if (!TIFFFlush(tif) || !sink.first.empty()) {
          err = WithReason("cannot write " + path, sink);
          return false;
        }
        return true;
      },
      error);
}

// Collects tags only and decodes no pixels, so files whose samples ReadTiff refuses can still be
// described. info is assigned only on success.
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
  // Tiled files leave the strip field alone, and striped files leave the tile fields alone. For
  // separate planes libtiff's count covers the blocks of all planes.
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

// Gives the wording for messages. A value without a case keeps its number, so 32803 becomes
// "photometric 32803".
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

// Related codes share a name: the three CCITT schemes, the old and new JPEG, and the two Deflate
// numbers.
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

// Goes by what the file held, not by the samples in memory: a palette image read through the
// fallback is RGB by now and still gives true.
bool HeldGreyOrPalette(const Image& image) {
  return image.sourcePhotometric == kPhotoMinIsWhite ||
         image.sourcePhotometric == kPhotoMinIsBlack || image.sourcePhotometric == kPhotoPalette;
}

// Keeps the first samples of each pixel and drops the rest in place. Asking for none or for more
// than there are returns false and changes nothing.
bool KeepSamples(Image& image, uint16_t keep) {
  if (keep == 0 || keep > image.samples) return false;
  if (keep == image.samples) return true;
  const uint64_t bps = image.BytesPerSample();
  const uint64_t pixels = uint64_t(image.width) * image.height;
  const uint64_t inPixel = bps * image.samples, outPixel = bps * keep;
  uint8_t* p = image.pixels.data();
  for (uint64_t i = 0; i < pixels; ++i) {
    // Pixels move towards the front in ascending order, so none is overwritten before it is read.
    // Cutting 8-bit RGBA to RGB moves bytes 4 to 6 to 3 to 5; such ranges overlap, which memcpy
    // does not allow.
    std::memmove(p + i * outPixel, p + i * inPixel, size_t(outPixel));
  }
  image.pixels.resize(size_t(pixels * outPixel));
  // Taken while samples and extraSamples still describe the old layout. With 3 colours and 2
  // extras, keeping 4 leaves the first extra, and keeping 3 leaves none.
  const uint16_t colour = image.ColorSamples();
  image.extraSamples.resize(keep > colour ? keep - colour : 0);
  image.samples = keep;
  return true;
}

}  // namespace scancolor_tool
