#include "frontend/PageLoop.h"

namespace scancolor::frontend {

namespace {

bool ConvertPage(TiffReader& reader, TiffWriter& writer, uint16_t page, const RunSettings& run,
                 const PageJob& job, std::string& error) {
  if (page > 0 && !reader.SelectPage(page, error)) return false;
  const Image form = reader.Form();
  if (!job.check(form, page, error)) {
    if (reader.Pages() > 1) error = "page " + std::to_string(page + 1) + ": " + error;
    return false;
  }
  Image result;
  job.shape(form, result);
  WriteOptions options;
  options.compression = CompressionFor(run, form);
  options.page = page;
  options.pages = reader.Pages();
  if (!writer.StartPage(result, options, error)) return false;
  BandShape shape;
  shape.height = form.height;
  shape.inRowBytes = form.RowBytes();
  shape.outRowBytes = result.RowBytes();
  shape.bandRows = BandRows(writer.RowsPerStrip(), result.RowBytes(), run.threads);
  shape.lookBack = job.lookBack;
  return RunBands(
      shape, run.threads,
      [&](uint8_t* rows, uint32_t count, std::string& err) {
        return reader.ReadRows(rows, count, err);
      },
      [&](int worker, Band& band, std::string& err) { return job.work(worker, form, band, err); },
      [&](Band& band, std::string& err) {
        return writer.WriteRows(band.out.data(), band.rows, err);
      },
      error);
}

}  // namespace

bool ConvertPages(const std::string& in, const std::string& out, const RunSettings& run,
                  const PageJob& job, std::string& error) {
  TiffReader reader;
  if (!reader.Open(in, error)) return false;
  return WriteTiffPages(
      out, reader.Pages(),
      [&](TiffWriter& writer, uint16_t page, std::string& err) {
        return ConvertPage(reader, writer, page, run, job, err);
      },
      error);
}

}  // namespace scancolor::frontend
