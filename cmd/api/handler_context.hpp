#pragma once

#include <chrono>
#include <memory>

#include "cmd/api/map_tiles.hpp"
#include "internal/platform/http/handler.hpp"

namespace orvanta::cache {
class Cache;
class Preferences;
class StationStatuses;
struct PreferenceLimits;
}  // namespace orvanta::cache
namespace orvanta::metrics {
class Metrics;
}
namespace orvanta::platform {
class Clock;
}
namespace orvanta::platform::redis {
class Client;
}
namespace orvanta::routing {
class Graph;
class SearchCacheService;
}  // namespace orvanta::routing
namespace orvanta::stations {
class ClosedStationsProvider;
}
namespace orvanta::yandex {
class Client;
}
namespace orvanta::api::v2 {
struct Service;
}

namespace orvanta::api {

using platform::http::Request;
using platform::http::Responder;
using platform::http::ResponseWriter;

class StationStatusCache;

// What every endpoint receives. The service has exactly one (a
// ServiceContext's); it is filled before the first route is registered and
// only read afterwards, so it needs no lock. The objects it points to outlive
// the server and guard themselves. Tests fill one by hand.
struct HandlerContext {
  cache::Cache* Cache = nullptr;
  platform::redis::Client* Redis = nullptr;
  routing::Graph* Router = nullptr;
  yandex::Client* Yandex = nullptr;
  routing::SearchCacheService* SearchCache = nullptr;
  cache::Preferences* Preferences = nullptr;
  metrics::Metrics* Metrics = nullptr;
  // The closed stations, as the route search and the station status read them.
  stations::ClosedStationsProvider* ClosedStations = nullptr;
  // Where the administrators' station statuses are kept.
  StationStatusCache* StationStatuses = nullptr;
  // The base map the front end is told to draw (set from the settings at start-up).
  MapTiles Tiles;
  std::chrono::system_clock::time_point SearchStart;
  // Where endpoints read the time (the far-term flag, elapsed search time).
  platform::Clock* Clock = nullptr;
  // The timetable journeys of /v2/; null when no timetable is loaded.
  v2::Service* Journeys = nullptr;
};

// The endpoint shape: the whole result is what the handler writes to `w`.
using EndpointHandler = void (*)(HandlerContext& hc, ResponseWriter& w, const Request& r);

// An HTTP handler that calls `handler` with `hc` for each request.
platform::http::Handler makeHandler(EndpointHandler handler, HandlerContext* hc);

// The asynchronous endpoint shape: the answer goes through `respond`.
using AsyncEndpointHandler = void (*)(HandlerContext& hc, const Request& r, Responder respond);
platform::http::AsyncHandler makeAsyncHandler(AsyncEndpointHandler handler, HandlerContext* hc);

}  // namespace orvanta::api

namespace orvanta::api {

// The context of a running service together with the objects built for it:
// one cache store over the Redis client, shared by the context, the search
// cache service and the preferences store (bounded by `limits`); the station
// statuses over the same client, read back every kClosedStationsRefresh. The
// Redis client, graph, schedule client and metrics it was built over must
// outlive it. Handlers keep the context's address, so it neither moves nor
// copies.
class ServiceContext {
 public:
  ServiceContext(platform::redis::Client& redisClient, routing::Graph& router,
                 yandex::Client& yandex, metrics::Metrics& m,
                 const cache::PreferenceLimits& limits);
  ~ServiceContext();
  ServiceContext(const ServiceContext&) = delete;
  ServiceContext& operator=(const ServiceContext&) = delete;

  HandlerContext& context() { return context_; }

 private:
  std::unique_ptr<cache::Cache> store_;
  std::unique_ptr<routing::SearchCacheService> searchCache_;
  std::unique_ptr<cache::Preferences> preferences_;
  std::unique_ptr<cache::StationStatuses> statuses_;
  std::unique_ptr<StationStatusCache> statusCache_;  // reads statuses_: declared after it
  HandlerContext context_;
};

// The context `main` holds for the life of the process.
ServiceContext NewHandlerContext(platform::redis::Client& redisClient, routing::Graph& router,
                                 yandex::Client& yandex, metrics::Metrics& m,
                                 const cache::PreferenceLimits& limits);

}  // namespace orvanta::api
