#include "frontend/PageLoop.h"

#include "frontend/OutputRules.h"

namespace scancolor::frontend {

Status ConvertPagesWith(TiffReader& reader, TiffWriter& writer, uint16_t page,
                        const RunSettings& run, PageWork& work) {
  std::string error;
  if (page > 0 && !reader.SelectPage(page, error)) return Status::Failure(error);
  const Image form = reader.Form();
  Image result;
  int workers = run.threads;
  Status status = work.SetUpPage(form, page, reader.Pages(), result, workers);
  if (!status.ok()) {
    // What a page's set-up refuses is the page's form.
    status.refused = status.code == Status::kFailure;
    if (reader.Pages() > 1)
      status.reason = "page " + std::to_string(page + 1) + ": " + status.reason;
    return status;
  }
  WriteOptions options;
  options.compression = CompressionFor(run, form);
  options.page = page;
  options.pages = reader.Pages();
  if (!writer.StartPage(result, options, error)) return Status::Failure(error);
  BandShape shape;
  shape.height = form.height;
  shape.inRowBytes = form.RowBytes();
  shape.outRowBytes = result.RowBytes();
  shape.bandRows = BandRows(writer.RowsPerStrip(), result.RowBytes(), workers);
  shape.lookBack = work.LookBack();
  // Compressed strips are encoded by the workers, beside each other; the
  // writing thread then only writes.
  const bool encode = workers > 1 && writer.EncodesInWorkers(workers);
  const bool ok = RunBands(
      shape, workers,
      [&](uint8_t* rows, uint32_t count, std::string& err) {
        return reader.ReadRows(rows, count, err);
      },
      [&](int worker, Band& band, std::string& err) {
        return work.Work(worker, form, band, err) &&
               (!encode || writer.EncodeRows(worker, band.y, band.out.data(), band.rows, err));
      },
      [&](Band& band, std::string& err) {
        // A stopped run has lost its temporary result: the rest of the page
        // would be written for nothing.
        if (Stopping()) {
          err = "the run is being stopped";
          return false;
        }
        if (!writer.WriteRows(band.out.data(), band.rows, err)) return false;
        work.Written(band.y + band.rows, form.height);
        return true;
      },
      error);
  return ok ? Status::Ok() : Status::Failure(error);
}

Status ConvertPages(const std::string& in, const std::string& out, const RunSettings& run,
                    PageWork& work) {
  std::string error;
  TiffReader reader;
  if (!reader.Open(in, error)) return Status::Failure(error);
  Status status;
  const bool ok = WriteTiffPages(
      out, reader.Pages(),
      [&](TiffWriter& writer, uint16_t page, std::string& err) {
        status = ConvertPagesWith(reader, writer, page, run, work);
        err = status.reason;
        return status.ok();
      },
      error, run.force);
  if (ok) return Status::Ok();
  // A page's own refusal keeps its code; the writer's failures are failures.
  if (!status.ok()) return Status{status.code, error, status.refused};
  return Status::Failure(error);
}

}  // namespace scancolor::frontend
