#include <charconv>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "cmd/api/handlers.hpp"
#include "internal/platform/http/forms.hpp"
#include "internal/routing/graph.hpp"

namespace orvanta::api {
namespace {

namespace http = platform::http;
namespace json = platform::json;

// Edges are drawn once per ordered pair of end-node IDs. The pair itself is
// the key, so IDs containing ":" cannot make two pairs collide.
using NodePair = std::pair<std::string_view, std::string_view>;
struct NodePairHash {
  std::size_t operator()(const NodePair& p) const {
    std::size_t h = std::hash<std::string_view>{}(p.first);
    return h ^ (std::hash<std::string_view>{}(p.second) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};

std::string_view strokeColor(std::string_view transportType) {
  if (transportType == "bus") return "#cddc39";
  if (transportType == "plane") return "#ff9800";
  return "#1976d2";
}

// A point as [lon, lat]; [0, 0] for a node without a position.
void writePoint(json::Writer& jw, const std::optional<routing::GeoPoint>& p) {
  jw.begin_array().number(p ? p->Lon : 0.0).number(p ? p->Lat : 0.0).end_array();
}

void appendInt(std::string& out, std::int64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

// The edge's properties object (keys in byte order), built once per line as
// text: the line feature carries it twice. Only the two transport texts come
// from outside and go through the writer's escaping; the rest is fixed text.
void edgeProperties(std::string& out, const routing::Edge& e, std::string_view color) {
  out.assign(R"({"cost":)");
  appendInt(out, e.Cost);
  out.append(R"(,"duration":)");
  appendInt(out, e.Duration);
  out.append(e.IsTransfer ? R"(,"is_transfer":true,"kind":")" : R"(,"is_transfer":false,"kind":")");
  appendInt(out, static_cast<std::int64_t>(e.Kind));
  out.append(R"(","stroke_color":")").append(color);
  out.append(e.Synthetic ? R"(","stroke_dasharray":"5, 5","stroke_width":2,"synthetic":true)"
                         : R"(","stroke_dasharray":"","stroke_width":2,"synthetic":false)");
  out.append(R"(,"transport":)");
  json::append_string(out, e.Transport);
  out.append(R"(,"transport_type":)");
  json::append_string(out, e.TransportType);
  out.push_back('}');
}

void writeLine(json::Writer& jw, const routing::Edge& e, std::string_view color,
               std::string& props) {
  // Positions are drawn only when both ends have one; otherwise both points stay at 0.
  bool placed = e.From->Position && e.To->Position;
  edgeProperties(props, e, color);
  jw.begin_object();
  jw.key("geometry").begin_object();
  jw.key("coordinates").begin_array();
  writePoint(jw, placed ? e.From->Position : std::nullopt);
  writePoint(jw, placed ? e.To->Position : std::nullopt);
  jw.end_array();
  jw.key("properties").raw_value(props);
  jw.member("type", "LineString");
  jw.end_object();
  jw.key("properties").raw_value(props);
  jw.member("type", "Feature");
  jw.end_object();
}

void writeTransferMarker(json::Writer& jw, const routing::Edge& e, std::string_view color) {
  constexpr std::int64_t connectionTime = 1800;
  bool placed = e.From->Position && e.To->Position;
  jw.begin_object();
  jw.key("geometry").begin_object();
  jw.key("coordinates");
  writePoint(jw, placed ? e.To->Position : std::nullopt);
  jw.member("type", "Point");
  jw.end_object();
  jw.key("properties").begin_object();
  jw.member("connection_time", connectionTime);
  jw.member("connection_time_formatted", std::to_string(connectionTime / 60) + " min");
  jw.member("is_transfer", true);
  jw.member("marker_type", "transfer");
  jw.member("stroke_color", color);
  jw.member("stroke_width", 2);
  jw.member("title", e.To->Name);
  jw.member("transfer_type", e.Transport);
  jw.end_object();
  jw.member("type", "Feature");
  jw.end_object();
}

}  // namespace

void RouteGeoJSON(HandlerContext& hc, ResponseWriter& w, const Request& r) {
  if (r.path_pieces().size() < 4) return http::Error(w, 400, "invalid route ID");
  auto edges = hc.Router->Edges();
  std::unordered_set<NodePair, NodePairHash> drawn;
  drawn.reserve(edges.size());
  std::string props;  // scratch for the properties text each line repeats

  json::Writer jw;
  jw.reserve(edges.size() * 600 + 256);
  jw.begin_object();
  jw.member("type", "FeatureCollection");
  jw.key("features").begin_array();
  for (const routing::Edge* e : edges) {
    if (!drawn.emplace(e->From->ID, e->To->ID).second) continue;
    std::string_view color = strokeColor(e->TransportType);
    writeLine(jw, *e, color, props);
    if (e->IsTransfer) writeTransferMarker(jw, *e, color);
  }
  jw.end_array();
  jw.key("synthetic_edge_style").begin_object();
  jw.member("stroke_color", "#ff9800");
  jw.member("stroke_dasharray", "5, 5");
  jw.end_object();
  jw.end_object();
  if (jw.failed()) return http::Error(w, 500, "failed to encode response");
  http::WriteJSON(w, jw.str());
}

}  // namespace orvanta::api
