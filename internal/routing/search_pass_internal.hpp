#pragma once

// What a search pass counts as it runs, for the tests and benchmarks that
// check how much work it did. Not for use elsewhere.

#include <cstdint>

#include "internal/routing/search_scratch.hpp"

namespace orvanta::routing {

// What the last search pass run in one scratch did: states queued, taken
// from the queue and expanded, and whether it took the careful path for
// negative or huge durations.
struct PassStats {
  std::uint64_t queued = 0;
  std::uint64_t popped = 0;
  std::uint64_t expanded = 0;
  bool careful = false;
};

PassStats lastPassStats(const SearchScratch& scratch);

}  // namespace orvanta::routing
