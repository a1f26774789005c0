// The one page loop of the converting commands: every page of the input
// set up, shaped into its result and converted band by band into one output
// file, all or nothing. What is the same for every page (profiles, tables,
// kernels) is the work's per-run set-up, made before the loop; what depends
// on the page (its form, the engines for it) is SetUpPage.
#pragma once

#include <cstdint>
#include <string>

#include "frontend/BandPipeline.h"
#include "frontend/Settings.h"
#include "frontend/TiffIo.h"

namespace scancolor::frontend {

class PageWork {
 public:
  virtual ~PageWork() = default;
  // Checks the page (refusing it with a status), shapes the result's form
  // (metadata included; no pixels) and readies `workers` workers, which it
  // may lower (a small page does not pay for set-ups it cannot use). A
  // refusal of one page of several is named by the loop.
  virtual Status SetUpPage(const Image& page, uint16_t index, uint16_t pages, Image& result,
                           int& workers) = 0;
  // Rows before each band the work looks back at.
  virtual uint32_t LookBack() const { return 0; }
  // Converts band.in (the page's rows) into band.out (the result's).
  virtual bool Work(int worker, const Image& page, Band& band, std::string& error) = 0;
  // Rows of the page written so far, of `rows` (for progress).
  virtual void Written(uint32_t done, uint32_t rows) {
    (void)done;
    (void)rows;
  }
};

// Every page of `in` through `work` into `out`.
Status ConvertPages(const std::string& in, const std::string& out, const RunSettings& run,
                    PageWork& work);

// The same into a writer that is already open (for results written beside
// another file, both or neither).
Status ConvertPagesWith(TiffReader& reader, TiffWriter& writer, uint16_t page,
                        const RunSettings& run, PageWork& work);

}  // namespace scancolor::frontend
