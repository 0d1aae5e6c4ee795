#include <string>
#include <vector>

#include "cmd/api/far_term.hpp"
#include "cmd/api/handlers.hpp"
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

constexpr std::string_view priceNote = "цена не указана";

struct routeSearchRequest {
  std::string FromCityID;
  std::string ToCityID;
  std::string Date;
};

void writeRoute(json::Writer& jw, const routing::Itinerary& it) {
  jw.begin_object();
  jw.member("duration", it.TotalDuration);
  jw.member("transfers", it.TotalTransfers);
  jw.member("cost", it.Cost);
  jw.member("id", it.ID);
  jw.member("price_note", priceNote);
  jw.end_object();
}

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
  routing::NeighborLists neighbors = neighborMap(req);
  std::vector<routing::Itinerary> routes =
      hc.Router->FindRoutesPareto(req.FromCityID, req.ToCityID, opts, closed->map(), &neighbors);
  hc.Metrics->RecordSearch(
      std::chrono::duration_cast<std::chrono::nanoseconds>(hc.Clock->mono_now() - start).count());

  json::Writer jw;
  jw.begin_object().key("routes").begin_array();
  for (const auto& it : routes) writeRoute(jw, it);
  jw.end_array();
  jw.member("count", routes.size());
  jw.end_object();
  http::WriteJSON(w, jw.str());
}

}  // namespace orvanta::api
