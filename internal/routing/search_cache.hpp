#pragma once

#include <memory>

namespace orvanta::cache {
class Cache;
struct CacheAside;
}  // namespace orvanta::cache
namespace orvanta::metrics {
class Metrics;
}
namespace orvanta::yandex {
class Client;
}

namespace orvanta::routing {

// Bundles, for route planning, the cache-aside layer over the shared cache
// store, the schedule client and the metrics registry. It has no operations
// yet: no search goes through a cache today.
class SearchCacheService {
 public:
  SearchCacheService(std::unique_ptr<cache::CacheAside> cache, yandex::Client* yclient,
                     metrics::Metrics* metrics);
  ~SearchCacheService();

 private:
  std::unique_ptr<cache::CacheAside> cache;  // wraps the shared store, which it does not own
  yandex::Client* yclient;                   // not owned
  metrics::Metrics* metrics;                 // not owned
};

// Wraps `cacheStore` (shared, not copied) in a cache-aside layer with `m`.
std::unique_ptr<SearchCacheService> NewSearchCacheService(cache::Cache& cacheStore,
                                                          yandex::Client* yclient,
                                                          metrics::Metrics& m);

}  // namespace orvanta::routing
