#include "cmd/api/routes.hpp"

#include <cstddef>
#include <cstdlib>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/api/handlers.hpp"
#include "cmd/api/v2/handlers.hpp"
#include "internal/cache/preferences.hpp"
#include "internal/platform/http/cors.hpp"
#include "internal/platform/http/file_server.hpp"
#include "internal/platform/http/forms.hpp"
#include "internal/routing/graph.hpp"

namespace orvanta::api {
namespace {

namespace http = platform::http;
using http::Run;

// Sends each method named (compared exactly) to its operation and answers
// every other method 405 "method not allowed".
http::Handler methodDispatcher(
    HandlerContext* hc, std::initializer_list<std::pair<std::string_view, EndpointHandler>> ops) {
  std::vector<std::pair<std::string, EndpointHandler>> table(ops.begin(), ops.end());
  return [hc, table = std::move(table)](ResponseWriter& w, const Request& r) {
    for (const auto& [method, op] : table) {
      if (r.method == method) return op(*hc, w, r);
    }
    http::Error(w, 405, "method not allowed");
  };
}

// The router and the cross-origin policy every route is registered under.
struct Table {
  http::ServeMux& mux;
  const http::CorsPolicy& cors;
};

void add(Table t, std::string_view pattern, http::Handler h, Run run) {
  // The table below is fixed; a refusal here is a programming error.
  if (!t.mux.handle(pattern, http::with_cors(t.cors, std::move(h)), run)) std::abort();
}

// Searches and walks over the graph: on a small graph the walk costs less than
// handing it to another thread and back (measured with bench/http/search.sh
// on the example graph: about 50 us of server CPU per search inline against
// 55-69 us through the compute pool), so they run on the I/O thread; on a
// larger one, where they could hold the I/O thread for milliseconds, on the
// compute pool.
constexpr std::size_t kInlineGraphEdges = 1000;

void addGraphWalk(Table t, std::string_view pattern, http::Handler h, const HandlerContext& hc) {
  auto choose = [&hc] {
    return hc.Router->EdgeCount() < kInlineGraphEdges ? Run::inline_io : Run::compute;
  };
  if (!t.mux.handle(pattern, http::with_cors(t.cors, std::move(h)),
                    http::ServeMux::RunChooser(choose))) {
    std::abort();
  }
}

// A preference list: its GET answered from the I/O thread over that thread's
// Redis connection (no hand-off to a worker and back, and the reads of
// concurrent requests share one pipelined connection); changes, which hold a
// connection through WATCH/MULTI/EXEC, and every other method on the worker
// pool. With Sentinel every request goes to the pool.
void addPreferenceList(Table t, std::string_view pattern, http::Handler blocking,
                       AsyncEndpointHandler read, HandlerContext& hc) {
  auto choose = [reads = hc.Preferences->ReadsWithoutWaiting()](const Request& r) {
    return reads && r.method == "GET" ? Run::async_io : Run::on_worker;
  };
  if (!t.mux.handle(pattern, http::with_cors(t.cors, std::move(blocking)),
                    http::with_cors(t.cors, makeAsyncHandler(read, &hc)),
                    http::ServeMux::RequestChooser(choose))) {
    std::abort();
  }
}

}  // namespace

void RegisterRoutes(http::ServeMux& router, HandlerContext& hc, const std::string& staticDir,
                    const http::CorsPolicy& cors) {
  Table mux{router, cors};
  // Handlers that only read a little memory run on the I/O thread; searches
  // and walks over a large graph on the compute pool (one thread per usable
  // CPU); Redis round trips, which wait, on the worker pool, except the
  // preference reads, which answer from the I/O thread's own Redis connection.
  add(mux, "/v1/cities", makeHandler(CityAutocomplete, &hc), Run::inline_io);
  addGraphWalk(mux, "/v1/cities/", makeHandler(CityStations, &hc), hc);
  addGraphWalk(mux, "/v1/routes/search", makeHandler(RouteSearch, &hc), hc);
  addGraphWalk(mux, "/v1/routes/", makeHandler(RouteGeoJSON, &hc), hc);
  addGraphWalk(mux, "/v1/stations/", makeHandler(StationStatus, &hc), hc);
  add(mux, "/internal/admin/stations/", makeHandler(AdminStationStatus, &hc), Run::on_worker);
  add(mux, "/metrics", makeHandler(MetricsHandler, &hc), Run::inline_io);
  add(mux, "/v2/map/tiles", makeHandler(MapTilesHandler, &hc), Run::inline_io);
  addPreferenceList(mux, "/v1/preferences/saved-cities",
                    methodDispatcher(&hc, {{"GET", GetSavedCities}, {"POST", AddSavedCity}}),
                    GetSavedCitiesAsync, hc);
  add(mux, "/v1/preferences/saved-cities/", methodDispatcher(&hc, {{"DELETE", RemoveSavedCity}}),
      Run::on_worker);
  addPreferenceList(mux, "/v1/preferences/search-history",
                    methodDispatcher(&hc, {{"GET", GetSearchHistory}, {"POST", AddSearchHistory}}),
                    GetSearchHistoryAsync, hc);
  // The timetable API: searches on the worker pool, look-ups in memory inline.
  add(mux, "/v2/journeys", makeHandler(v2::Journeys, &hc), Run::on_worker);
  add(mux, "/v2/places", makeHandler(v2::PlacesSearch, &hc), Run::inline_io);
  add(mux, "/v2/stations", makeHandler(v2::AllStations, &hc), Run::on_worker);
  add(mux, "/v2/stations/", makeHandler(v2::Departures, &hc), Run::on_worker);
  add(mux, "/v2/clock", makeHandler(v2::Clock, &hc), Run::inline_io);
  add(mux, "/v2/openapi.json", makeHandler(v2::OpenAPI, &hc), Run::inline_io);
  add(mux, "/static/", http::StaticHandler("/static/", staticDir), Run::inline_io);
  add(mux, "/", http::HomeHandler(staticDir + "/index.html"), Run::inline_io);
}

}  // namespace orvanta::api
