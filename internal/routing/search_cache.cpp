#include "internal/routing/search_cache.hpp"

#include "internal/cache/store.hpp"

namespace orvanta::routing {

SearchCacheService::SearchCacheService(std::unique_ptr<cache::CacheAside> cache,
                                       yandex::Client* yclient, metrics::Metrics* metrics)
    : cache(std::move(cache)), yclient(yclient), metrics(metrics) {}

SearchCacheService::~SearchCacheService() = default;

std::unique_ptr<SearchCacheService> NewSearchCacheService(cache::Cache& cacheStore,
                                                          yandex::Client* yclient,
                                                          metrics::Metrics& m) {
  return std::make_unique<SearchCacheService>(cache::NewCacheAside(cacheStore, m), yclient, &m);
}

}  // namespace orvanta::routing
