#pragma once

// The outer layers as route planning sees them: the schedule-service client
// as its schedule source, the shared cache store as its search cache.

#include <memory>

#include "internal/cache/store.hpp"
#include "internal/routing/schedule_source.hpp"
#include "internal/routing/search_cache.hpp"
#include "internal/yandex/client.hpp"

namespace orvanta::api {

// Asks the schedule service's search ("/v3.0/search/", no deadline) and
// passes on its segments; the client's errors come unchanged.
class YandexScheduleSource final : public routing::ScheduleSource {
 public:
  explicit YandexScheduleSource(yandex::Client& client) : client_(client) {}
  platform::Result<std::vector<routing::ScheduleSegment>> Segments(
      const std::string& from, const std::string& to, const std::string& date) override;

 private:
  yandex::Client& client_;  // not owned
};

// Search answers under the store's "search" keys, read and written through
// the cache-aside layer (which counts hits and misses).
class StoreSearchCache final : public routing::SearchCache {
 public:
  explicit StoreSearchCache(std::unique_ptr<cache::CacheAside> layer) : layer_(std::move(layer)) {}
  platform::Result<std::optional<std::string>> Get(const routing::SearchKey& key) override;
  platform::Status Set(const routing::SearchKey& key, std::string_view value,
                       std::chrono::nanoseconds ttl) override;

 private:
  std::unique_ptr<cache::CacheAside> layer_;
};

}  // namespace orvanta::api
