// orvanta-api: the journey-planning HTTP service.

#include <cstdlib>
#include <memory>
#include <string>

#include "cmd/api/gtfs_wiring.hpp"
#include "cmd/api/handler_context.hpp"
#include "cmd/api/map_tiles.hpp"
#include "cmd/api/operations.hpp"
#include "cmd/api/routes.hpp"
#include "cmd/api/v2/service.hpp"
#include "cmd/api/wiring.hpp"
#include "internal/cache/preferences.hpp"
#include "internal/metrics/metrics.hpp"
#include "internal/platform/http/mux.hpp"
#include "internal/platform/http/server.hpp"
#include "internal/platform/log.hpp"
#include "internal/platform/settings.hpp"
#include "internal/routing/graph.hpp"
#include "internal/routing/graph_file.hpp"
#include "internal/stations/closed_stations.hpp"
#include "internal/yandex/client.hpp"

namespace {

using namespace orvanta;

// std::exit does not unwind the stack, so the objects main holds are not destroyed on this path.
[[noreturn]] void fatal(const std::string& text) {
  platform::log_line(text);
  std::exit(1);
}

// Unwraps a start-up result or ends the process with its error. The value is moved out, which lets
// it carry move-only types such as the unique_ptr of a loaded graph.
template <class T>
T orFatal(platform::Result<T> r) {
  if (!r) fatal(r.error().text());
  return std::move(*r);
}

// The empty route graph, or the graph of ORVANTA_GRAPH_FILE when it is set.
std::unique_ptr<routing::Graph> initGraph() {
  std::string file = platform::env_or("ORVANTA_GRAPH_FILE", "");
  if (file.empty()) return routing::NewGraph();
  return orFatal(routing::LoadGraphFile(file));
}

}  // namespace

int main() {
  // Comes first because threads inherit the signal mask of the thread that creates them. A thread
  // started earlier could still take SIGTERM and end the process without a drain.
  api::BlockShutdownSignals();
  std::string listenAddr = platform::env_or("ORVANTA_LISTEN_ADDR", ":8080");
  std::string staticDir = platform::env_or("ORVANTA_STATIC_DIR", "static");
  // The listener, preference and tile settings are parsed before Redis is set up or the network is
  // loaded, so a bad value ends the start-up early.
  auto serverOptions = orFatal(platform::http::ServerOptions::from_env());
  auto preferenceLimits = orFatal(cache::PreferenceLimits::from_env());
  auto tiles = orFatal(api::mapTilesFromEnv());

  auto opsSettings = orFatal(api::OpsSettings::from_env());
  auto redisClient = orFatal(api::initRedis());
  // The operator listener answers (not ready) while the network loads.
  api::Operations ops(opsSettings, *redisClient);
  if (auto st = ops.Start(); !st) fatal(st.error().text());
  auto graph = initGraph();
  // Adds to the graph just loaded, so both sources end up in one network. The pointer is null when
  // no feeds are configured.
  auto timetable = orFatal(api::initTimetable(*graph));
  auto m = metrics::New();
  auto yclient = yandex::NewClient(api::scheduleKey(), yandex::WithMetrics(m.get()));
  ops.WatchClients(*redisClient, *yclient);
  auto service = api::NewHandlerContext(*redisClient, *graph, *yclient, *m, preferenceLimits);
  api::HandlerContext& hc = service.context();
  // Tiles and Journeys must be set before RegisterRoutes, because handlers read the context
  // without a lock.
  hc.Tiles = std::move(tiles);
  std::unique_ptr<api::v2::Service> journeys;
  // Without a timetable hc.Journeys stays null, and the rest of the service starts as usual.
  if (timetable) {
    journeys = orFatal(api::v2::NewService(timetable, *graph, *hc.Clock));
    // The journey search reads the same closures the route search does.
    journeys->closed_station_ids = [provider = hc.ClosedStations] {
      std::vector<std::string> ids;
      if (provider == nullptr) return ids;
      for (const auto& [id, closed] : provider->Snapshot()->map()) {
        // The map can also hold stations marked as not closed; those are left out.
        if (closed) ids.push_back(id);
      }
      return ids;
    };
    hc.Journeys = journeys.get();
  }

  platform::http::ServeMux mux;
  api::RegisterRoutes(mux, hc, staticDir, platform::http::CorsPolicy::from_env());

  platform::log_line("Orvanta API starting on " + listenAddr);
  platform::http::Server server(mux, serverOptions);
  if (auto st = server.listen(listenAddr); !st) fatal(st.error().text());
  // Called only once the port is bound, so the service does not report itself ready when listening
  // fails.
  ops.MarkLoaded(*graph, timetable.get());
  auto served = ops.Serve(server);
  // Exit code 0 needs both a signal and a status without error. Serving that ends by itself exits
  // with 1, even when it reports no error.
  if (served.by_signal && served.status) {
    platform::log_line("server stopped");
    return 0;
  }
  fatal(served.status ? std::string("server stopped") : served.status.error().text());
}
