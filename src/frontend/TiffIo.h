// Image files for the scancolor program: what users have (any TIFF libtiff
// reads: compressed, striped, tiled, planar) in, ordinary TIFF files out.
// The library itself only knows its own narrow TIFF form; the program reads
// and writes through libtiff so that every subcommand accepts real scans.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frontend/Settings.h"

namespace scancolor::frontend {

// Photometric interpretations (the TIFF tag values), so that callers need
// not include tiffio.h.
enum : uint16_t {
  kPhotoMinIsWhite = 0,
  kPhotoMinIsBlack = 1,
  kPhotoRgb = 2,
  kPhotoPalette = 3,
  kPhotoSeparated = 5,
  kPhotoYCbCr = 6,
  kPhotoCieLab = 8,
  kPhotoIccLab = 9,
  kPhotoItuLab = 10,
};

// Extra-sample kinds (TIFF ExtraSamples values).
enum : uint16_t {
  kExtraUnspecified = 0,
  kExtraAssociatedAlpha = 1,
  kExtraUnassociatedAlpha = 2,
};

// An image in memory: interleaved samples, no padding between pixels or rows.
// 16-bit samples are held in host order (little-endian on every target of the
// program, which is also the library's buffer order).
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t samples = 0;      // samples per pixel, extra samples included
  uint16_t bits = 0;         // 8 or 16
  uint16_t photometric = 0;  // of the samples in `pixels` (kPhoto*)
  // As the file said (reading only): the file's photometric interpretation,
  // compression, bits per sample and whether the 8-bit RGBA fallback was
  // used (palette, bilevel, YCbCr and other forms come back as 8-bit RGB or
  // RGBA; `photometric` is then kPhotoRgb and `sourcePhotometric` tells what
  // the file held, so that a command can still refuse it).
  uint16_t sourcePhotometric = 0;
  uint16_t sourceCompression = 1;
  uint16_t sourceBits = 0;
  bool viaRgbaFallback = false;
  std::vector<uint16_t> extraSamples;  // kExtra* per extra sample (the last ones)
  std::vector<uint8_t> icc;            // embedded ICC profile, empty if none
  double xResolution = 0;              // 0: none written / none in the file
  double yResolution = 0;
  uint16_t resolutionUnit = 2;  // 1 none, 2 inch, 3 centimetre
  // As the file said; written back as it was, the pixels stay as stored.
  uint16_t orientation = 1;
  // Text tags (ImageDescription, Artist, DateTime, Software, ...) carried
  // from the input to the result.
  struct TextTag {
    uint32_t tag;
    std::string value;
  };
  std::vector<TextTag> texts;
  std::vector<uint8_t> pixels;

  // The value of a text tag, null when the image has none.
  const std::string* Text(uint32_t tag) const;

  uint16_t BytesPerSample() const { return bits > 8 ? 2 : 1; }
  uint64_t RowBytes() const { return uint64_t(width) * samples * BytesPerSample(); }
  uint64_t ByteCount() const { return RowBytes() * height; }
  uint8_t* Data8() { return pixels.data(); }
  const uint8_t* Data8() const { return pixels.data(); }
  uint16_t* Data16() { return reinterpret_cast<uint16_t*>(pixels.data()); }
  const uint16_t* Data16() const { return reinterpret_cast<const uint16_t*>(pixels.data()); }
  // Samples that are colour (samples minus extra samples).
  uint16_t ColorSamples() const {
    return samples > extraSamples.size() ? uint16_t(samples - extraSamples.size()) : 0;
  }
  // Sizes the buffer for the current width, height, samples and bits (zero
  // filled). False (buffer empty) when the size cannot be held.
  bool Allocate();
};

struct ReadOptions {
  // Images that are not 8/16-bit unsigned samples in a directly usable form
  // (palette, bilevel, 4-bit, YCbCr, float, ...) are read as 8-bit RGB(A)
  // through libtiff's RGBA interface. Off: such files are refused.
  bool rgbaFallback = true;
  // Directory to read (0: the first).
  uint16_t directory = 0;
};

// Reads a TIFF's rows from the top in bands of any size, holding only the
// block (strip or row of tiles) being handed out: memory follows the rows
// read, never the header's claims, and a page whose stored blocks cannot hold
// the size its header states is refused when it is selected. Forms that need
// the RGBA fallback are decoded a page at a time.
class TiffReader {
 public:
  TiffReader();
  ~TiffReader();
  TiffReader(const TiffReader&) = delete;
  TiffReader& operator=(const TiffReader&) = delete;

  // Opens `path` at page options.directory; false with a one-line reason.
  bool Open(const std::string& path, std::string& error,
            const ReadOptions& options = ReadOptions());
  uint16_t Pages() const;
  // Goes to another page (rows start again from the top).
  bool SelectPage(uint16_t page, std::string& error);
  // The page's form and metadata, with no pixels.
  const Image& Form() const;
  // The next `count` rows (Form().RowBytes() each) into `rows`.
  bool ReadRows(uint8_t* rows, uint32_t count, std::string& error);
  // Every row of the page into `image` (its form), the memory growing with
  // the rows the file really holds, so that a header claiming more than the
  // file stores fails before that much is touched.
  bool ReadPage(Image& image, std::string& error);
  // What reading the current page holds at most: its block of decoded rows
  // and the scratch for tiles and planes, libtiff's raw block as large
  // again, or for a form read through the RGBA fallback the page whole
  // (its raster and its samples).
  uint64_t HeldBytes() const;

 private:
  struct State;
  bool ReadForm(std::string& error);
  bool CheckBlocks(std::string& error);
  bool SizeBlocks(std::string& error);
  bool DecodeBlockRow(uint32_t y, uint8_t* to, std::string& error);
  bool DecodeWhole(std::string& error);
  std::unique_ptr<State> s_;
};

// Reads a TIFF into `image`. On failure returns false, leaves `image` as it
// was and puts one line saying why into `error` (no trailing newline).
bool ReadTiff(const std::string& path, Image& image, std::string& error,
              const ReadOptions& options = ReadOptions());

using TiffCompression = Compression;

// The compression a result of `input` is written with: the one asked for,
// or the input's own when it is lossless (LZW for JPEG and for lossless
// forms that are not written).
Compression CompressionFor(const RunSettings& run, const Image& input);

struct WriteOptions {
  TiffCompression compression = TiffCompression::None;
  // One strip for the whole image. With no compression this is the form the
  // library's own TIFF reader takes (little-endian, uncompressed, contiguous,
  // one strip), for files handed to KS_Icc_ConvertFile and the like.
  bool singleStrip = false;
  // Page `page` of `pages` (PageNumber and SubfileType are written for more
  // than one page).
  uint16_t page = 0, pages = 1;
};

// Writes pages strip by strip into an open temporary file (see
// WriteTiffPages): StartPage, then the page's rows in order in whole strips
// (RowsPerStrip() rows, fewer only at the end), then FinishPage.
class TiffWriter {
 public:
  TiffWriter();
  ~TiffWriter();
  TiffWriter(const TiffWriter&) = delete;
  TiffWriter& operator=(const TiffWriter&) = delete;

  bool Open(int fd, const std::string& tempPath, const std::string& shownPath, std::string& error);
  // `form`'s size, samples and metadata (its pixels are not used).
  bool StartPage(const Image& form, const WriteOptions& options, std::string& error);
  uint32_t RowsPerStrip() const;
  // libtiff may swap or predict in place: `rows` may come back changed.
  // Strips that EncodeRows encoded are written as it left them.
  bool WriteRows(uint8_t* rows, uint32_t count, std::string& error);
  // Compressed pages only (false otherwise): readies `workers` encoders for
  // EncodeRows, after StartPage.
  bool EncodesInWorkers(int workers);
  // Encodes whole strips of the page, the first at row y, as WriteRows
  // would, for WriteRows of the same rows to write them as they are: the
  // compression runs on the workers, beside each other, and the writing
  // thread only writes. Any thread, one call at a time per worker (0 to the
  // count given to EncodesInWorkers), each strip once; `rows` may come back
  // changed. The file is byte for byte the one WriteRows alone writes.
  bool EncodeRows(int worker, uint32_t y, uint8_t* rows, uint32_t count, std::string& error);
  bool FinishPage(std::string& error);
  bool Close(std::string& error);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// All or nothing, like WriteTiff: `write` is called for each page with the
// writer, starts the page and writes its rows.
bool WriteTiffPages(const std::string& path, uint16_t pages,
                    const std::function<bool(TiffWriter&, uint16_t page, std::string&)>& write,
                    std::string& error, bool force = false);

// Writes `image` as an ordinary TIFF: its photometric interpretation (RGB,
// separated with InkSet CMYK for 4 colour samples, CIELab, grey), 8 or 16
// bits, its extra samples, its ICC profile and resolution when set. The file
// goes to a new temporary name in the destination's folder and is renamed
// over `path` only when everything was written: on failure `path` is left as
// it was and no temporary file stays behind.
bool WriteTiff(const std::string& path, const Image& image, std::string& error,
               const WriteOptions& options = WriteOptions(), bool force = false);

// The same all-or-nothing replacement for any file: `write` gets an open
// descriptor of a temporary file beside `path` (and that file's name) and
// returns false with `error` set on failure. The descriptor is closed by
// AtomicWrite (its close is checked); the file is renamed over `path` only on
// success and removed otherwise. Each writer refuses a write-protected
// `path` as TempFile does, unless `force` (the request's --force).
bool AtomicWrite(
    const std::string& path,
    const std::function<bool(int fd, const std::string& tempPath, std::string& error)>& write,
    std::string& error, bool force = false);

// Convenience: the whole of `bytes` to `path`, all or nothing.
bool WriteFileAtomic(const std::string& path, const void* bytes, size_t size, std::string& error,
                     bool force = false);

// Reads a whole (small) file; false with `error` set when it cannot.
// `maxBytes` guards against reading something huge by mistake.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error,
                   uint64_t maxBytes = uint64_t(1) << 30);

// What a TIFF's first directory says, without decoding pixels.
struct TiffInfo {
  bool littleEndian = true;
  bool bigTiff = false;
  uint32_t width = 0, height = 0;
  uint16_t samples = 0, bits = 0, sampleFormat = 1;
  uint16_t photometric = 0, compression = 1, planar = 1;
  bool tiled = false;
  uint32_t tileWidth = 0, tileHeight = 0, rowsPerStrip = 0;
  uint32_t blocks = 0;  // strips or tiles
  std::vector<uint16_t> extraSamples;
  uint32_t iccBytes = 0;
  double xResolution = 0, yResolution = 0;
  uint16_t resolutionUnit = 2;
  uint32_t directories = 0;  // images in the file
};
bool ReadTiffInfo(const std::string& path, TiffInfo& info, std::string& error);

// "RGB", "CMYK", "CIELab", "palette", ...; "photometric N" for others.
std::string PhotometricName(uint16_t photometric);
// "none", "LZW", "Deflate", "JPEG", ...; "compression N" for others.
std::string CompressionName(uint16_t compression);

// Keeps the first `keep` samples of every pixel (for example to drop an alpha
// channel); extra-sample entries beyond `keep` go with them. False when
// `keep` is 0 or more than the image has.
bool KeepSamples(Image& image, uint16_t keep);

// True when the file held grey (any depth, bilevel included) or palette
// indices. The RGBA fallback hands such images back as RGB, but commands made
// for RGB scans refuse them just as they refuse 8-bit grey.
bool HeldGreyOrPalette(const Image& image);

}  // namespace scancolor::frontend
