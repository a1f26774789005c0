// Streaming for the program's commands: an image goes through in bands of
// rows, read, converted and written in a pipeline. With one thread
// everything runs in turn on the caller's thread; with more, one thread
// reads ahead, `threads` workers convert bands side by side (each with its
// own engine, indexed by worker) and the caller writes them in order. Only a
// few bands are in flight at once, so memory follows the band size, not the
// image.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace scancolor::frontend {

// The CPUs the process may run on (its CPU set, at least 1): the default
// of --threads.
int DefaultThreads();

struct BandShape {
  uint32_t height = 0;       // rows of the image
  uint64_t inRowBytes = 0;   // one row as read
  uint64_t outRowBytes = 0;  // one row as written
  uint32_t bandRows = 1;     // rows per band (the last may have fewer)
  // Rows before each band that a filter looks back at; they are read again
  // at the start of `in` (fewer at the top of the image).
  uint32_t lookBack = 0;
};

struct Band {
  uint32_t y = 0;       // the band's first row
  uint32_t rows = 0;    // its rows
  uint32_t before = 0;  // rows ahead of row y at the start of `in`
  std::vector<uint8_t> in, out;
  uint8_t* InRows() { return in.data() + before * inRowBytes; }
  uint64_t inRowBytes = 0;
};

// Rows per band for results written in strips of `stripRows` rows of
// `rowBytes`: whole strips, about 1 MiB of result a band when several
// threads share the work (fewer hand-overs), one strip for one thread.
uint32_t BandRows(uint32_t stripRows, uint64_t rowBytes, int threads);

using ReadRowsFn = std::function<bool(uint8_t* rows, uint32_t count, std::string& error)>;
using WorkFn = std::function<bool(int worker, Band& band, std::string& error)>;
using WriteBandFn = std::function<bool(Band& band, std::string& error)>;

// Runs every band of `shape` through read, work and write; false with the
// first failure's reason (everything stops at it). An exception in a step
// (memory running out) is a failure like any other.
bool RunBands(const BandShape& shape, int threads, const ReadRowsFn& read, const WorkFn& work,
              const WriteBandFn& write, std::string& error);

}  // namespace scancolor::frontend
