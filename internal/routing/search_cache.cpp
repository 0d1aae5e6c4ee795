/*
 * Takes ownership of the search cache and schedule source; on destruction the source goes first,
 * then the cache.
 */
#include "internal/routing/search_cache.hpp"

namespace orvanta::routing {

SearchCacheService::SearchCacheService(std::unique_ptr<SearchCache> cache,
                                       std::unique_ptr<ScheduleSource> schedule)
    : cache_(std::move(cache)), schedule_(std::move(schedule)) {}

SearchCacheService::~SearchCacheService() = default;

}  // namespace orvanta::routing
