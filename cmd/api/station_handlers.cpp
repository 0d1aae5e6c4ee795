/*
 * Answers what a station's status is and lets an operator change it. Reading combines the snapshot
 * of closed stations with the routing graph, without a call to the store. Changing goes through
 * the key check, then validation of path and body, and only then to the shared status cache, whose
 * snapshot later reads consult.
 */
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "cmd/api/handlers.hpp"
#include "cmd/api/station_status_cache.hpp"
#include "internal/platform/http/forms.hpp"
#include "internal/routing/graph.hpp"
#include "internal/stations/closed_stations.hpp"

namespace orvanta::api {
namespace {

namespace http = platform::http;
namespace json = platform::json;

// Equal-length values are compared over every byte with the differences
// accumulated, so the time taken does not show where a difference lies.
bool constantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // volatile makes each read and write of the accumulator happen, which keeps the compiler from
  // leaving the loop early once a difference is found.
  volatile unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

// A station counts as active when the graph has its node and at least one real edge starts or ends
// there; edges of another kind do not count. The scan is linear in the edges and stops at the
// first match.
bool isActive(const routing::Graph& g, const std::string& stationID) {
  if (g.NodesByID(stationID) == nullptr) return false;
  for (const routing::Edge* e : g.Edges()) {
    if (e->Kind == routing::EdgeKindReal && (e->From->ID == stationID || e->To->ID == stationID)) {
      return true;
    }
  }
  return false;
}

}  // namespace

void StationStatus(HandlerContext& hc, ResponseWriter& w, const Request& r) {
  auto pieces = r.path_pieces();
  if (pieces.size() < 4) return http::Error(w, 400, "invalid station ID");
  // The leading slash yields an empty first piece, so in /v1/stations/X the ID is piece 3.
  const std::string& id = pieces[3];
  const routing::Node* node = hc.Router->NodesByID(id);
  // A kept "closed" wins; otherwise the graph decides (a kept "active" does
  // not open a station the timetable does not serve).
  const bool active = !hc.ClosedStations->Snapshot()->contains(id) && isActive(*hc.Router, id);
  json::Writer jw;
  jw.begin_object();
  jw.member("id", id);
  // An ID the graph does not know is still answered, with an empty name and the status "closed".
  jw.member("name", node != nullptr ? node->Name : std::string());
  jw.member("status", active ? "active" : "closed");
  jw.member("transport", "unknown");
  jw.end_object();
  http::WriteJSON(w, jw.str());
}

// On false the error answer is already written, so the caller must return without writing more.
bool adminAuth(HandlerContext&, ResponseWriter& w, const Request& r) {
  // Read at every request, so an operator can rotate the key without a restart.
  const char* key = std::getenv("ORVANTA_ADMIN_API_KEY");
  // An empty variable is treated like an unset one, so no request is ever compared with an empty
  // key.
  if (key == nullptr || *key == '\0') {
    http::Error(w, 500, "server configuration error: ORVANTA_ADMIN_API_KEY is not set");
    return false;
  }
  if (!constantTimeEqual(r.headers.get("X-Admin-Api-Key"), key)) {
    http::Error(w, 401, "unauthorized");
    return false;
  }
  return true;
}

void AdminStationStatus(HandlerContext& hc, ResponseWriter& w, const Request& r) {
  // Comes before any parsing, so a caller without the key learns nothing about what the path or
  // body should hold.
  if (!adminAuth(hc, w, r)) return;
  auto pieces = r.path_pieces();
  if (pieces.size() < 5) return http::Error(w, 400, "invalid station ID");
  std::string status;
  std::string source;
  if (!http::ReadJSONBody(r, json::Fields().text("status", status).text("source", source))) {
    return http::Error(w, 400, "invalid request body");
  }
  if (status != "active" && status != "closed") {
    return http::Error(w, 400, "invalid status value, must be 'active' or 'closed'");
  }
  if (source != "manual") return http::Error(w, 400, "invalid source, must be 'manual'");
  if (auto kept = hc.StationStatuses->Keep(r.context, pieces[4], status, source); !kept) {
    return http::Error(w, 500, "failed to update station status: " + kept.error().text());
  }
  std::map<std::string, std::string> ack = {
      {"id", pieces[4]},
      {"message", "station status updated successfully"},
      {"source", source},
      {"status", status},
  };
  http::WriteJSON(w, *json::encode(ack));
}

}  // namespace orvanta::api
