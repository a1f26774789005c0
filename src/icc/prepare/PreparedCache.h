// Prepared profiles kept for the process, keyed by the original's bytes and
// the options: a batch of files, or a session that sets up many transforms,
// samples each profile once (preparing a matrix/TRC pair costs milliseconds,
// a lookup microseconds). Refusals are kept too, with their reason. Safe to
// call from several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "icc/prepare/ProfilePrepare.h"

namespace scancolor {

// PrepareProfile's results and reason, from the cache when the same bytes
// were prepared with the same options before.
bool PrepareProfileCached(const uint8_t* data, size_t size, const PrepareOptions& options,
                          PreparedProfile& out, std::string& reason);

// The cache's use since the start or the last ClearPreparedCache, for tests
// and benchmarks.
struct PreparedCacheCounts {
  size_t hits = 0, misses = 0, entries = 0;
};
PreparedCacheCounts PreparedCacheUse();
void ClearPreparedCache();

}  // namespace scancolor
