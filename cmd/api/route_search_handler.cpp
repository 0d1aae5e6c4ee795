#include <optional>
#include <string>
#include <vector>

#include "cmd/api/far_term.hpp"
#include "cmd/api/handlers.hpp"
#include "cmd/api/route_list_document.hpp"
#include "cmd/api/sample_data.hpp"
#include "internal/metrics/metrics.hpp"
#include "internal/platform/clock.hpp"
#include "internal/platform/http/forms.hpp"
#include "internal/routing/graph.hpp"
#include "internal/stations/closed_stations.hpp"

namespace orvanta::api {
namespace {

namespace http = platform::http;
namespace json = platform::json;

struct routeSearchRequest {
  std::string FromCityID;
  std::string ToCityID;
  std::string Date;
};

// The neighbour rows of the origin, then of the destination, each listed
// under the row's own station ID.
routing::NeighborLists neighborMap(const routeSearchRequest& req) {
  auto table = sampleNeighborTable({req.FromCityID, req.ToCityID});
  routing::NeighborLists map;
  for (const std::string* id : {&req.FromCityID, &req.ToCityID}) {
    for (auto& row : table.GetNonExcluded(*id)) map[row.StationID].push_back(row);
  }
  return map;
}

bool isClosed(const routing::ClosedStations& closed, const std::string& id) {
  auto it = closed.find(id);
  return it != closed.end() && it->second;
}

}  // namespace

void RouteSearch(HandlerContext& hc, ResponseWriter& w, const Request& r) {
  routeSearchRequest req;
  if (!http::ReadJSONBody(r, json::Fields()
                                 .text("from_city_id", req.FromCityID)
                                 .text("to_city_id", req.ToCityID)
                                 .text("date", req.Date))) {
    return http::Error(w, 400, "invalid request body");
  }
  auto start = hc.Clock->mono_now();

  routing::SearchOptions opts;
  opts.MaxTransfers = 5;
  opts.MCT = 0;
  opts.RankingMode = r.query("ranking_mode").value_or("");
  opts.FarTerm = isFarTerm(req.Date, hc.Clock->wall_now());
  // Past the server's budget (or with the client gone) the search stops.
  opts.Cancel = r.context;

  // One set for the whole search, however the statuses change meanwhile.
  auto closed = hc.ClosedStations->Snapshot();
  // Only the bypass of a closed origin or destination reads neighbour lists:
  // with both ends open none are made.
  std::optional<routing::NeighborLists> neighbors;
  if (isClosed(closed->map(), req.FromCityID) || isClosed(closed->map(), req.ToCityID)) {
    neighbors = neighborMap(req);
  }
  // The answer shows each route's totals only.
  std::vector<routing::RouteTotals> routes = hc.Router->FindRouteTotalsPareto(
      req.FromCityID, req.ToCityID, opts, closed->map(), neighbors ? &*neighbors : nullptr);
  hc.Metrics->RecordSearch(
      std::chrono::duration_cast<std::chrono::nanoseconds>(hc.Clock->mono_now() - start).count());

  http::WriteOwnedJSON(w, routeListDocument(routes));
}

}  // namespace orvanta::api
