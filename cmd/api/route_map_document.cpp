// The route map document: every drawn edge of a snapshot as GeoJSON
// features, written from fixed fragments.

#include "cmd/api/route_map_document.hpp"

#include <charconv>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/json/writer.hpp"
#include "internal/platform/open_index.hpp"
#include "internal/storage/neighbors.hpp"

namespace orvanta::api {
namespace {

namespace json = platform::json;

// The ordered pairs of end-node IDs already drawn, keyed by an edge that
// has them. The pair itself is the key, so IDs containing ":" cannot make two
// pairs collide.
struct EdgeEndKeys {
  using Probe = const routing::Edge*;
  struct Entry {
    std::uint64_t hash = 0;
    const routing::Edge* edge = nullptr;
    std::uint32_t value = platform::kOpenIndexAbsent;
  };
  static std::uint64_t hash(const routing::Edge* e) {
    const std::size_t h = std::hash<std::string_view>{}(e->From->ID);
    return h ^
           (std::hash<std::string_view>{}(e->To->ID) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
  static bool equal(const Entry& s, const routing::Edge* e) {
    return s.edge->From->ID == e->From->ID && s.edge->To->ID == e->To->ID;
  }
  static void store(Entry& s, const routing::Edge* e) { s.edge = e; }
};

// Sized once for the whole snapshot: no allocation per edge.
class DrawnPairs {
 public:
  explicit DrawnPairs(std::size_t edges) { pairs_.reserve(edges); }

  // True when the edge's pair was not drawn yet; it is drawn from now on.
  bool insert(const routing::Edge* e) {
    const auto next = static_cast<std::uint32_t>(pairs_.size());
    return pairs_.insert(e, next) == next;
  }

 private:
  platform::OpenIndex<EdgeEndKeys> pairs_;
};

std::string_view strokeColor(std::string_view transportType) {
  if (transportType == "bus") return "#cddc39";
  if (transportType == "plane") return "#ff9800";
  return "#1976d2";
}

// A point as [lon, lat]; [0, 0] for a node without a position. False when a
// coordinate cannot be written as JSON (not a finite number).
bool appendPoint(std::string& out, const std::optional<routing::GeoPoint>& p) {
  if (!p) {
    out.append("[0,0]");
    return true;
  }
  out.push_back('[');
  bool ok = json::append_number(out, p->Lon);
  out.push_back(',');
  ok = json::append_number(out, p->Lat) && ok;
  out.push_back(']');
  return ok;
}

void appendInt(std::string& out, std::int64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

// Features are written as text from fixed fragments, keys in byte order as the
// tables they stand for require. Only the texts that come from the graph go
// through the writer's escaping. A feature whose text cannot be written makes
// its append function return false.

// The edge's properties object; a line feature carries it twice.
void appendEdgeProperties(std::string& out, const routing::Edge& e, std::string_view color) {
  out.append(R"({"cost":)");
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

bool appendLine(std::string& out, const routing::Edge& e, std::string_view color,
                std::string& props) {
  props.clear();
  appendEdgeProperties(props, e, color);
  // Positions are drawn only when both ends have one; otherwise both points stay at 0.
  bool placed = e.From->Position && e.To->Position;
  out.append(R"({"geometry":{"coordinates":[)");
  bool ok = appendPoint(out, placed ? e.From->Position : std::nullopt);
  out.push_back(',');
  ok = appendPoint(out, placed ? e.To->Position : std::nullopt) && ok;
  out.append(R"(],"properties":)").append(props);
  out.append(R"(,"type":"LineString"},"properties":)").append(props);
  out.append(R"(,"type":"Feature"})");
  return ok;
}

bool appendTransferMarker(std::string& out, const routing::Edge& e, std::string_view color) {
  constexpr std::int64_t connectionTime = storage::DefaultMCT;
  bool placed = e.From->Position && e.To->Position;
  out.append(R"({"geometry":{"coordinates":)");
  bool ok = appendPoint(out, placed ? e.To->Position : std::nullopt);
  out.append(R"(,"type":"Point"},"properties":{"connection_time":)");
  appendInt(out, connectionTime);
  out.append(R"(,"connection_time_formatted":")");
  appendInt(out, connectionTime / 60);
  out.append(R"( min","is_transfer":true,"marker_type":"transfer","stroke_color":")").append(color);
  out.append(R"(","stroke_width":2,"title":)");
  json::append_string(out, e.To->Name);
  out.append(R"(,"transfer_type":)");
  json::append_string(out, e.Transport);
  out.append(R"(},"type":"Feature"})");
  return ok;
}

}  // namespace

bool WriteRouteMap(std::span<const routing::Edge* const> edges, std::size_t flushAt,
                   const std::function<bool(std::string_view)>& flush) {
  DrawnPairs drawn(edges.size());
  std::string out;
  out.reserve(flushAt + 4096);
  out.append(R"({"type":"FeatureCollection","features":[)");
  std::string props;  // scratch: one line's properties
  bool encoded = true;
  bool first = true;
  for (const routing::Edge* e : edges) {
    if (!drawn.insert(e)) continue;
    std::string_view color = strokeColor(e->TransportType);
    if (!first) out.push_back(',');
    first = false;
    encoded = appendLine(out, *e, color, props) && encoded;
    if (e->IsTransfer) {
      out.push_back(',');
      encoded = appendTransferMarker(out, *e, color) && encoded;
    }
    if (!encoded) return false;
    if (out.size() >= flushAt) {
      if (!flush(out)) return false;
      out.clear();
    }
  }
  out.append(R"(],"synthetic_edge_style":{"stroke_color":"#ff9800","stroke_dasharray":"5, 5"}})");
  out.push_back('\n');
  return flush(out);
}

}  // namespace orvanta::api
