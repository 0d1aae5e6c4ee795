#include "cmd/api/routes.hpp"

#include <cstdlib>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/api/handlers.hpp"
#include "cmd/api/v2/handlers.hpp"
#include "internal/platform/http/file_server.hpp"
#include "internal/platform/http/forms.hpp"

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

void add(http::ServeMux& mux, std::string_view pattern, http::Handler h, Run run) {
  // The table below is fixed; a refusal here is a programming error.
  if (!mux.handle(pattern, std::move(h), run)) std::abort();
}

}  // namespace

void RegisterRoutes(http::ServeMux& mux, HandlerContext& hc, const std::string& staticDir) {
  // Handlers that only read memory run on the I/O thread; searches, the map
  // of a large graph and Redis round trips run on the worker pool.
  add(mux, "/v1/cities", makeHandler(CityAutocomplete, &hc), Run::inline_io);
  add(mux, "/v1/cities/", makeHandler(CityStations, &hc), Run::on_worker);
  add(mux, "/v1/routes/search", makeHandler(RouteSearch, &hc), Run::on_worker);
  add(mux, "/v1/routes/", makeHandler(RouteGeoJSON, &hc), Run::on_worker);
  add(mux, "/v1/stations/", makeHandler(StationStatus, &hc), Run::on_worker);
  add(mux, "/internal/admin/stations/", makeHandler(AdminStationStatus, &hc), Run::on_worker);
  add(mux, "/metrics", makeHandler(MetricsHandler, &hc), Run::inline_io);
  add(mux, "/v2/map/tiles", makeHandler(MapTilesHandler, &hc), Run::inline_io);
  add(mux, "/v1/preferences/saved-cities",
      methodDispatcher(&hc, {{"GET", GetSavedCities}, {"POST", AddSavedCity}}), Run::on_worker);
  add(mux, "/v1/preferences/saved-cities/", methodDispatcher(&hc, {{"DELETE", RemoveSavedCity}}),
      Run::on_worker);
  add(mux, "/v1/preferences/search-history",
      methodDispatcher(&hc, {{"GET", GetSearchHistory}, {"POST", AddSearchHistory}}),
      Run::on_worker);
  // The timetable API: searches on the worker pool, look-ups in memory inline.
  add(mux, "/v2/journeys", makeHandler(v2::Journeys, &hc), Run::on_worker);
  add(mux, "/v2/places", makeHandler(v2::PlacesSearch, &hc), Run::inline_io);
  add(mux, "/v2/stations/", makeHandler(v2::Departures, &hc), Run::on_worker);
  add(mux, "/v2/openapi.json", makeHandler(v2::OpenAPI, &hc), Run::inline_io);
  add(mux, "/static/", http::StaticHandler("/static/", staticDir), Run::inline_io);
  add(mux, "/", http::HomeHandler(staticDir + "/index.html"), Run::inline_io);
}

}  // namespace orvanta::api
