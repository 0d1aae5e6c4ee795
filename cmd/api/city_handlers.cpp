/*
 * Answers two city requests with JSON from sample data: suggestions built from the query text, and
 * a city's stations, checked against the router's edges to decide whether to look up neighbors.
 * Bad input ends either request with a 400.
 */
#include <string>
#include <vector>

#include "cmd/api/handlers.hpp"
#include "cmd/api/sample_data.hpp"
#include "internal/platform/http/forms.hpp"
#include "internal/routing/graph.hpp"

namespace orvanta::api {
namespace {

namespace http = platform::http;
namespace json = platform::json;

// The fixed station lists of the sample cities.
std::vector<std::string> getStationsForCity(const std::string& cityID) {
  if (cityID == "1") return {"station1", "station2"};
  if (cityID == "2") return {"station3", "station4"};
  // Any other ID gets this list, so the result is never empty.
  return {"station1"};
}

// The station may be at either end of the edge.
bool hasRealEdge(const std::vector<const routing::Edge*>& edges, const std::string& stationID) {
  for (const routing::Edge* e : edges) {
    if (e->Kind == routing::EdgeKindReal && (e->From->ID == stationID || e->To->ID == stationID)) {
      return true;
    }
  }
  return false;
}

}  // namespace

void CityAutocomplete(HandlerContext&, ResponseWriter& w, const Request& r) {
  auto query = r.query("query");
  if (!query || query->empty()) return http::Error(w, 400, "missing query parameter");
  json::Writer jw;
  jw.begin_array().string(*query + "-result1").string(*query + "-result2").end_array();
  http::WriteJSON(w, jw.str());
}

void CityStations(HandlerContext& hc, ResponseWriter& w, const Request& r) {
  auto pieces = r.path_pieces();
  // The ID is the fourth piece, so shorter paths must stop before the index.
  if (pieces.size() < 4) return http::Error(w, 400, "invalid city ID");
  const std::string& cityID = pieces[3];
  std::vector<std::string> stations = getStationsForCity(cityID);

  std::vector<storage::StationNeighbor> neighbors;
  auto edges = hc.Router->Edges();
  bool anyClosed = false;
  // One station without a real edge is enough: if station1 has one and station2 none, city 1's
  // neighbors are looked up.
  for (const auto& s : stations) anyClosed = anyClosed || !hasRealEdge(edges, s);
  if (anyClosed) neighbors = sampleNeighborTable({cityID}).GetNonExcluded(cityID);

  json::Writer jw;
  jw.begin_object().key("stations").begin_array();
  // Each station is its own array: city 1 gives [["station1"],["station2"]].
  for (const auto& s : stations) jw.begin_array().string(s).end_array();
  jw.end_array();
  if (!neighbors.empty()) jw.member("neighbors", neighbors);
  jw.end_object();
  http::WriteJSON(w, jw.str());
}

}  // namespace orvanta::api
