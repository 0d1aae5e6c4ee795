/*
 * Builds the objects the endpoints share and collects plain pointers to them in one context, which
 * the handler adapters then pass to each endpoint call. ServiceContext owns what it builds and
 * only borrows the Redis client, graph, schedule client and metrics.
 */
#include "cmd/api/handler_context.hpp"

#include "cmd/api/routing_adapters.hpp"
#include "cmd/api/station_status_cache.hpp"
#include "internal/cache/preferences.hpp"
#include "internal/cache/station_status.hpp"
#include "internal/cache/store.hpp"
#include "internal/platform/clock.hpp"
#include "internal/routing/search_cache.hpp"

namespace orvanta::api {

// The closure keeps the bare hc pointer, so the context must stay at its address for as long as
// the handler can be called.
platform::http::Handler makeHandler(EndpointHandler handler, HandlerContext* hc) {
  return [handler, hc](ResponseWriter& w, const Request& r) { handler(*hc, w, r); };
}

platform::http::AsyncHandler makeAsyncHandler(AsyncEndpointHandler handler, HandlerContext* hc) {
  return
      [handler, hc](const Request& r, Responder respond) { handler(*hc, r, std::move(respond)); };
}

// Members are built in the order the class declares them: store_ comes first because the search
// cache and the preferences are built on it. Tiles and Journeys are not filled here and keep their
// defaults until the caller sets them.
ServiceContext::ServiceContext(platform::redis::Client& redisClient, routing::Graph& router,
                               yandex::Client& yandex, metrics::Metrics& m,
                               const cache::PreferenceLimits& limits)
    : store_(cache::NewCacheStore(redisClient, m)),
      searchCache_(std::make_unique<routing::SearchCacheService>(
          std::make_unique<StoreSearchCache>(cache::NewCacheAside(*store_, m)),
          std::make_unique<YandexScheduleSource>(yandex))),
      preferences_(cache::NewPreferences(*store_, platform::system_clock(), limits)),
      statuses_(std::make_unique<cache::StationStatuses>(redisClient)),
      statusCache_(std::make_unique<StationStatusCache>(*statuses_, kClosedStationsRefresh)) {
  context_.Cache = store_.get();
  context_.Redis = &redisClient;
  context_.Router = &router;
  context_.Yandex = &yandex;
  context_.SearchCache = searchCache_.get();
  context_.Preferences = preferences_.get();
  context_.Metrics = &m;
  // One object fills both roles, so the administrators' statuses and the closures that searches
  // read come from the same cache.
  context_.StationStatuses = statusCache_.get();
  context_.ClosedStations = statusCache_.get();
  context_.Clock = &platform::system_clock();
  context_.SearchStart = context_.Clock->wall_now();
}

// Defined here because the header only forward-declares the types its unique_ptr members delete,
// and deleting needs them complete.
ServiceContext::~ServiceContext() = default;

ServiceContext NewHandlerContext(platform::redis::Client& redisClient, routing::Graph& router,
                                 yandex::Client& yandex, metrics::Metrics& m,
                                 const cache::PreferenceLimits& limits) {
  // The object is built directly in the caller's variable. A named local could not be returned,
  // since the class has no usable copy or move.
  return ServiceContext(redisClient, router, yandex, m, limits);
}

}  // namespace orvanta::api
