#include "cmd/api/handler_context.hpp"

#include "cmd/api/routing_adapters.hpp"
#include "cmd/api/station_status_cache.hpp"
#include "internal/cache/preferences.hpp"
#include "internal/cache/station_status.hpp"
#include "internal/cache/store.hpp"
#include "internal/platform/clock.hpp"
#include "internal/routing/search_cache.hpp"

namespace orvanta::api {

platform::http::Handler makeHandler(EndpointHandler handler, HandlerContext* hc) {
  return [handler, hc](ResponseWriter& w, const Request& r) { handler(*hc, w, r); };
}

HandlerContext* NewHandlerContext(platform::redis::Client& redisClient, routing::Graph& router,
                                  yandex::Client& yandex, metrics::Metrics& m,
                                  const cache::PreferenceLimits& limits) {
  // Everything built here lives for the life of the process.
  cache::Cache* store = cache::NewCacheStore(redisClient, m).release();
  auto* hc = new HandlerContext();
  hc->Cache = store;
  hc->Redis = &redisClient;
  hc->Router = &router;
  hc->Yandex = &yandex;
  hc->SearchCache = std::make_unique<routing::SearchCacheService>(
                        std::make_unique<StoreSearchCache>(cache::NewCacheAside(*store, m)),
                        std::make_unique<YandexScheduleSource>(yandex))
                        .release();
  hc->Preferences = cache::NewPreferences(*store, platform::system_clock(), limits).release();
  hc->Metrics = &m;
  auto* statuses = new cache::StationStatuses(redisClient);
  hc->StationStatuses = new StationStatusCache(*statuses, kClosedStationsRefresh);
  hc->ClosedStations = hc->StationStatuses;
  hc->Clock = &platform::system_clock();
  hc->SearchStart = hc->Clock->wall_now();
  return hc;
}

}  // namespace orvanta::api
