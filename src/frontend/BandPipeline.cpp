#include "frontend/BandPipeline.h"

#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

#include "frontend/ThreadGroup.h"

namespace scancolor::frontend {

int DefaultThreads() {
  // The process's CPU set, not the machine's cores: under taskset, a
  // container's cpuset or a scheduler's pinning, more threads than CPUs
  // only add memory (each holds its bands) and switching.
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return std::min(n, 256);
  }
#endif
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : int(std::min(n, 256u));
}

uint32_t BandRows(uint32_t stripRows, uint64_t rowBytes, int threads) {
  if (threads <= 1 || stripRows == 0) return stripRows;
  const uint64_t stripBytes = std::max<uint64_t>(1, uint64_t(stripRows) * rowBytes);
  const uint64_t strips = std::max<uint64_t>(1, (uint64_t(1) << 20) / stripBytes);
  return uint32_t(std::min<uint64_t>(strips * stripRows, UINT32_MAX));
}

namespace {

// A step's exception turned into its failure.
template <typename F>
bool Guarded(std::string& error, const F& step) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    error = "out of memory";
  } catch (const std::exception& e) {
    error = e.what();
  }
  return false;
}

// Fills `band` with band number k: its look-back rows from `tail` (the
// last rows read before it), then its own rows.
class BandReader {
 public:
  BandReader(const BandShape& shape, const ReadRowsFn& read) : shape_(shape), read_(read) {}

  uint32_t Count() const { return (shape_.height + shape_.bandRows - 1) / shape_.bandRows; }

  bool Fill(uint32_t k, Band& band, std::string& error) {
    const uint64_t rowBytes = shape_.inRowBytes;
    band.y = k * shape_.bandRows;
    band.rows = std::min(shape_.bandRows, shape_.height - band.y);
    band.before = std::min(shape_.lookBack, band.y);
    band.inRowBytes = rowBytes;
    band.in.resize(size_t((band.before + band.rows) * rowBytes));
    band.out.resize(size_t(band.rows * shape_.outRowBytes));
    if (band.before > 0) {
      std::memcpy(band.in.data(), tail_.data() + tail_.size() - band.before * rowBytes,
                  size_t(band.before * rowBytes));
    }
    if (!read_(band.InRows(), band.rows, error)) return false;
    const uint32_t keep = std::min(shape_.lookBack, band.before + band.rows);
    tail_.assign(band.in.end() - ptrdiff_t(keep * rowBytes), band.in.end());
    return true;
  }

 private:
  const BandShape& shape_;
  const ReadRowsFn& read_;
  std::vector<uint8_t> tail_;
};

bool RunInTurn(const BandShape& shape, const ReadRowsFn& read, const WorkFn& work,
               const WriteBandFn& write, std::string& error) {
  BandReader reader(shape, read);
  Band band;
  for (uint32_t k = 0; k < reader.Count(); ++k) {
    const bool ok = Guarded(error, [&] {
      return reader.Fill(k, band, error) && work(0, band, error) && write(band, error);
    });
    if (!ok) return false;
  }
  return true;
}

// The threaded form: slot k % slots holds band k from its reading to its
// writing; a slot is read again only after its band was written.
class Pipeline {
 public:
  Pipeline(const BandShape& shape, int workers, const ReadRowsFn& read, const WorkFn& work,
           const WriteBandFn& write)
      : reader_(shape, read),
        work_(work),
        write_(write),
        workers_(workers),
        // A band for each worker and four more in reading and writing: each
        // slot's buffers are new memory the first time (twice as many
        // slots made the larger share of a 16 MP page's bands start in
        // fresh pages, and were no faster).
        slots_(size_t(workers + 4)),
        state_(slots_.size(), kFree) {}

  bool Run(std::string& error) {
    ThreadGroup threads;
    // Fewer workers than asked still finish the page; without a reader or
    // any worker the run stops with a reason.
    int started = 0;
    if (threads.Start([this] { ReadAll(); })) {
      for (int w = 0; w < workers_ && threads.Start([this, w] { WorkAll(w); }); ++w) ++started;
    }
    if (started == 0) Failed("no thread could be started for the conversion");
    WriteAll();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
      WakeAll();
    }
    threads.JoinAll();
    if (failed_) error = error_;
    return !failed_;
  }

 private:
  enum State { kFree, kRead, kDone };

  void Failed(const std::string& why) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!failed_) error_ = why;
    failed_ = true;
    WakeAll();
  }

  void WakeAll() {
    freed_.notify_all();
    queued_.notify_all();
    done_.notify_all();
  }

  // Waits on `cv` until `ready` holds or the run is over; false when it is
  // over.
  template <typename P>
  bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, P ready) {
    cv.wait(lock, [&] { return failed_ || stop_ || ready(); });
    return !failed_ && !stop_;
  }

  // Each change wakes only the one thread it may let on: a freed slot the
  // reader, a band read one worker, a band done the writer. Waking every
  // thread at every change (one condition for all) cost the writing thread
  // most of its time in wake-ups on 8 threads.
  void Mark(size_t slot, State s) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_[slot] = s;
    if (s == kRead) {
      queue_.push_back(slot);
      queued_.notify_one();
    } else if (s == kDone) {
      done_.notify_one();
    } else {
      freed_.notify_one();
    }
  }

  void ReadAll() {
    for (uint32_t k = 0; k < reader_.Count(); ++k) {
      const size_t slot = k % slots_.size();
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!WaitFor(lock, freed_, [&] { return state_[slot] == kFree; })) return;
      }
      std::string why;
      if (!Guarded(why, [&] { return reader_.Fill(k, slots_[slot], why); })) return Failed(why);
      Mark(slot, kRead);
    }
  }

  void WorkAll(int worker) {
    for (;;) {
      size_t slot;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!WaitFor(lock, queued_, [&] { return !queue_.empty(); })) return;
        slot = queue_.front();
        queue_.pop_front();
      }
      std::string why;
      if (!Guarded(why, [&] { return work_(worker, slots_[slot], why); })) return Failed(why);
      Mark(slot, kDone);
    }
  }

  void WriteAll() {
    for (uint32_t k = 0; k < reader_.Count(); ++k) {
      const size_t slot = k % slots_.size();
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!WaitFor(lock, done_, [&] { return state_[slot] == kDone; })) return;
      }
      std::string why;
      if (!Guarded(why, [&] { return write_(slots_[slot], why); })) return Failed(why);
      Mark(slot, kFree);
    }
  }

  BandReader reader_;
  const WorkFn& work_;
  const WriteBandFn& write_;
  const int workers_;
  std::vector<Band> slots_;
  std::mutex mutex_;
  // The reader waits for a free slot, the workers for a band read, the
  // writer for its next band done.
  std::condition_variable freed_, queued_, done_;
  std::vector<State> state_;
  std::deque<size_t> queue_;
  bool failed_ = false, stop_ = false;
  std::string error_;
};

}  // namespace

bool RunBands(const BandShape& shape, int threads, const ReadRowsFn& read, const WorkFn& work,
              const WriteBandFn& write, std::string& error) {
  if (shape.height == 0 || shape.bandRows == 0) return true;
  if (threads <= 1) return RunInTurn(shape, read, work, write, error);
  Pipeline pipeline(shape, threads, read, work, write);
  return Guarded(error, [&] { return pipeline.Run(error); });
}

}  // namespace scancolor::frontend
