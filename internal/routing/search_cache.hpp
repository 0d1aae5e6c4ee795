#pragma once

// What route planning may keep searches in, and the service that bundles it
// with the schedule source. The service wiring adapts the shared cache store
// and the schedule-service client to these interfaces.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/error.hpp"
#include "internal/routing/schedule_source.hpp"

namespace orvanta::routing {

// A search between two places on one day, as a cache key.
struct SearchKey {
  std::string From;
  std::string To;
  std::string Date;
};

// Cached search answers: bytes under a search key, each with a lifetime.
class SearchCache {
 public:
  virtual ~SearchCache() = default;
  // The stored bytes, or nullopt when nothing is stored under the key.
  virtual platform::Result<std::optional<std::string>> Get(const SearchKey& key) = 0;
  virtual platform::Status Set(const SearchKey& key, std::string_view value,
                               std::chrono::nanoseconds ttl) = 0;
};

// Bundles the search cache and the schedule source for route planning. It
// has no operations yet: no search goes through a cache today.
class SearchCacheService {
 public:
  SearchCacheService(std::unique_ptr<SearchCache> cache, std::unique_ptr<ScheduleSource> schedule);
  ~SearchCacheService();

 private:
  std::unique_ptr<SearchCache> cache_;
  std::unique_ptr<ScheduleSource> schedule_;
};

}  // namespace orvanta::routing
