#include "icc/prepare/PreparedCache.h"

#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace scancolor {
namespace {

// Enough for a batch's source and destinations and a session's handful of
// profiles; the least recently used goes first beyond it, so that a long
// session over many profiles holds a bounded amount.
constexpr size_t kEntries = 16;

struct Entry {
  uint64_t hash;
  std::vector<uint8_t> original;
  PrepareOptions options;
  bool ok;
  PreparedProfile prepared;
  std::string reason;
};

// The key's quick part: the size, the header and every 64th word after it,
// so that a megabyte of LUT profile is keyed in microseconds; the bytes
// themselves (memcmp) decide.
uint64_t HashOf(const uint8_t* data, size_t size) {
  uint64_t h = 1469598103934665603ull ^ size;
  auto mix = [&h](const uint8_t* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * 1099511628211ull;
    h ^= h >> 29;
  };
  for (size_t i = 0; i + 8 <= size && i < 128; i += 8) mix(data + i);
  for (size_t i = 128; i + 8 <= size; i += 512) mix(data + i);
  if (size >= 8) mix(data + size - 8);
  return h;
}

struct Cache {
  std::mutex mutex;
  std::list<Entry> entries;  // most recently used first
  PreparedCacheCounts counts;
};

Cache& TheCache() {
  static Cache* cache = new Cache;  // never destroyed: usable to the process's end
  return *cache;
}

// Every field of PrepareOptions: each one changes the prepared bytes.
bool SameOptions(const PrepareOptions& a, const PrepareOptions& b) {
  return a.grid == b.grid && a.use == b.use && a.intent == b.intent &&
         a.connection == b.connection && a.bpc == b.bpc && a.resample == b.resample &&
         a.v4Black == b.v4Black && a.eightBitResult == b.eightBitResult &&
         a.eightBitInput == b.eightBitInput;
}

bool Matches(const Entry& e, uint64_t hash, const uint8_t* data, size_t size,
             const PrepareOptions& o) {
  return e.hash == hash && SameOptions(e.options, o) && e.original.size() == size &&
         (size == 0 || std::memcmp(e.original.data(), data, size) == 0);
}

}  // namespace

bool PrepareProfileCached(const uint8_t* data, size_t size, const PrepareOptions& options,
                          PreparedProfile& out, std::string& reason) {
  const uint64_t hash = HashOf(data, size);
  Cache& cache = TheCache();
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it) {
      if (!Matches(*it, hash, data, size, options)) continue;
      cache.entries.splice(cache.entries.begin(), cache.entries, it);
      ++cache.counts.hits;
      const Entry& e = cache.entries.front();
      if (e.ok) {
        out = e.prepared;
      } else {
        reason = e.reason;
      }
      return e.ok;
    }
    ++cache.counts.misses;
  }
  // Prepared outside the lock: another thread's preparation of another
  // profile does not wait for this one. Two threads preparing the same bytes
  // at once both prepare; the results are equal.
  Entry e{hash, std::vector<uint8_t>(data, data + size), options, false, {}, {}};
  e.ok = PrepareProfile(data, size, options, e.prepared, e.reason);
  if (e.ok) {
    out = e.prepared;
  } else {
    reason = e.reason;
  }
  std::lock_guard<std::mutex> lock(cache.mutex);
  for (const Entry& other : cache.entries) {
    if (Matches(other, hash, data, size, options)) return e.ok;
  }
  cache.entries.push_front(std::move(e));
  if (cache.entries.size() > kEntries) cache.entries.pop_back();
  cache.counts.entries = cache.entries.size();
  return cache.entries.front().ok;
}

PreparedCacheCounts PreparedCacheUse() {
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  PreparedCacheCounts c = cache.counts;
  c.entries = cache.entries.size();
  return c;
}

void ClearPreparedCache() {
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  cache.entries.clear();
  cache.counts = PreparedCacheCounts{};
}

}  // namespace scancolor
