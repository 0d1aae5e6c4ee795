#pragma once

// The in-memory route graph: stations and cities joined by directed travel
// links, and the searches over it.
//
// One Graph is shared by every request. It only grows: nodes and edges are
// never changed or removed once added, so the `const Node*` and `const Edge*`
// it hands out stay valid for the life of the graph. Every operation is safe
// to call from many threads at once; the graph guards itself with one
// reader-writer lock (snapshots, look-ups and each search pass read, every
// addition writes).
//
// Durations are whole seconds; identifiers are compared byte for byte.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/platform/context.hpp"
#include "internal/routing/schedule_source.hpp"
#include "internal/routing/search_scratch.hpp"
#include "internal/routing/text.hpp"
#include "internal/storage/neighbors.hpp"

namespace orvanta::routing {

enum NodeType : std::int64_t {
  NodeTypeStation = 0,
  NodeTypeCity = 1,
};

enum EdgeKind : std::int64_t {
  EdgeKindReal = 0,       // taken from a timetable
  EdgeKindSynthetic = 1,  // made up by the route finder (neighbour bypass, station-city link)
};

// Declared for routes; nothing reads or writes it yet.
enum RouteStatus : std::int64_t {
  RouteStatusActive = 0,
  RouteStatusCancelled = 1,
  RouteStatusDelayed = 2,
};

// Mode of transport as a typed value: "plane", "bus" or "train".
using TransportType = std::string;

// Seconds between an airport station and its city node.
inline constexpr std::int64_t AirportToCity = 5400;
// Seconds between any other station and its city node.
inline constexpr std::int64_t CityToStation = 300;
// Seconds between two neighbouring stations.
inline constexpr std::int64_t StationToStation = 300;

// A point on the map, in degrees.
struct GeoPoint {
  double Lat = 0;  // -90 ... 90
  double Lon = 0;  // -180 ... 180

  friend bool operator==(const GeoPoint&, const GeoPoint&) = default;
};

struct Node {
  std::string ID;  // the key nodes are looked up by
  NodeType Type = NodeTypeStation;
  std::string Name;
  std::string CityCode;  // shared by a station and its city node; may be empty
  // Where the node lies, when known (graph files may give it); the route
  // search does not read it.
  std::optional<GeoPoint> Position;

  friend bool operator==(const Node&, const Node&) = default;
};

// Its texts are interned (text.hpp): an edge takes 72 bytes whatever its
// texts, and they are written and compared as plain strings.
struct Edge {
  const Node* From = nullptr;
  const Node* To = nullptr;
  EdgeKind Kind = EdgeKindReal;
  std::int64_t Duration = 0;  // travel time in seconds
  Text Transport;             // "train", "bus", "plane" as plain text
  Text TransportType;         // the same as a TransportType; empty on neighbour-bypass edges
  bool IsTransfer = false;    // taking this edge counts as one transfer
  Text Departure;             // as a timetable gives it; empty on edges the program makes
  // When non-empty, the next edge taken after this one also costs the minimum
  // connection time.
  Text Arrival;
  std::int64_t Cost = 0;
  bool Synthetic = false;  // agrees with Kind

  // Same end nodes (by identity) and the same values in every field.
  friend bool operator==(const Edge&, const Edge&) = default;
};

// One step of an itinerary.
struct RouteLeg {
  const Node* From = nullptr;
  const Node* To = nullptr;
  std::string Departure;      // left empty by the route finder
  std::string Arrival;        // left empty by the route finder
  std::int64_t Duration = 0;  // the edge's travel time, without connection time
  std::string Transport;
  bool IsTransfer = false;
  std::int64_t Cost = 0;  // left 0 by the route finder

  friend bool operator==(const RouteLeg&, const RouteLeg&) = default;
};

// A route found by a search. It owns its legs; the legs point at graph nodes.
struct Itinerary {
  std::vector<RouteLeg> Legs;  // empty for a route from a node to itself
  // Seconds: the legs' durations plus every connection time charged.
  std::int64_t TotalDuration = 0;
  std::int64_t TotalTransfers = 0;  // legs taken over transfer edges
  std::int64_t Cost = 0;            // sum of the edges' Cost
  std::string ID;                   // not set by the route finder
  std::int64_t LastChecked = 0;
  bool NeedsReSearch = false;
  std::string ReSearchReason;

  friend bool operator==(const Itinerary&, const Itinerary&) = default;
};

// A route's totals alone, as an itinerary has them: for callers that show
// no legs.
struct RouteTotals {
  std::int64_t TotalDuration = 0;
  std::int64_t TotalTransfers = 0;
  std::int64_t Cost = 0;

  friend bool operator==(const RouteTotals&, const RouteTotals&) = default;
};

struct SearchOptions {
  // Largest number of transfers a route may have. Negative: no limit in
  // FindRoute; FindRoutesPareto then searches once with a limit of 5.
  std::int64_t MaxTransfers = 0;
  // Minimum connection time in seconds; below 1 means storage::DefaultMCT.
  std::int64_t MCT = 0;
  // Whether the travel date lies far ahead; no search reads it.
  bool FarTerm = false;
  // "cheapest", "fewest_transfers", or anything else for fastest first;
  // read only by FindRoutesPareto.
  std::string RankingMode;
  // Once cancelled, a search stops at its next check (every few thousand
  // states), finds nothing, and adds nothing more to the graph.
  platform::Context Cancel;
};

// Station ID -> true when the station is closed (a missing key means open).
using ClosedStations = std::unordered_map<std::string, bool>;
// Station ID -> that station's neighbours, in preference order.
using NeighborLists = std::unordered_map<std::string, std::vector<storage::StationNeighbor>>;

namespace detail {
struct GraphAccess;
struct GraphImpl;
}  // namespace detail

class Graph {
 public:
  Graph();
  ~Graph();
  Graph(const Graph&) = delete;
  Graph& operator=(const Graph&) = delete;

  // Appends a node and returns the graph's copy of it. Nothing checks for an
  // existing ID; look-ups by ID find the first node added with it.
  const Node* AddNode(Node node);

  // Appends an edge and returns the graph's copy of it. Both From and To must
  // be nodes of this graph (pointers it returned); otherwise, or once the
  // graph holds 2^30 edges, nothing is added and the result is null.
  // Duplicate edges are kept as separate edges.
  const Edge* AddEdge(Edge edge);

  // New lists of the current nodes / edges in insertion order; later
  // additions do not appear in them, and the caller may walk them freely.
  std::vector<const Node*> Nodes() const;
  std::vector<const Edge*> Edges() const;

  // The first node added with this ID, or null.
  const Node* NodesByID(std::string_view id) const;

  // Names the graph's current state: it changes with every addition (and
  // every change of the station neighbours), and no two states of any graphs
  // in the process share one. Read it before a snapshot to label what the
  // snapshot shows.
  std::uint64_t Generation() const;

  std::size_t NodeCount() const;
  std::size_t EdgeCount() const;

  // Preferred neighbour lists per station, consulted first by the
  // closed-station bypass of FindRoute. A station with an entry (even an
  // empty one) uses only that entry.
  void SetStationNeighbors(const std::string& stationID,
                           std::vector<storage::StationNeighbor> neighbors);
  std::optional<std::vector<storage::StationNeighbor>> StationNeighbors(
      std::string_view stationID) const;

  // One best route from originID to destID, or nullopt when there is none.
  //
  // Stages, each of which may add edges to the graph for good:
  //  1. when the origin or destination is marked closed, links it both ways to
  //     each neighbouring station it has no edge with yet (neighbours from
  //     StationNeighbors, else from `neighbors`, else the other stations of
  //     its city; stations without a city code have no city);
  //  2. a search pass;
  //  3. links between the origin station and its city node(s) (when not
  //     there yet), then a second pass;
  //  4. when `schedule` is non-empty and its first element non-null, that
  //     source is asked for today's segments, which are added to the graph,
  //     and a third pass runs.
  // The first stage that finds a route ends the search. Every pass avoids the
  // closed stations: no edge enters one, and a closed origin or destination is
  // left or reached only over synthetic edges (the bypass and station-city
  // links), never over a timetabled one. Only MaxTransfers and MCT of `opts`
  // are read. `neighbors` may be null. The passes work in `scratch`, or, when
  // it is null, in one lent by the graph's pool.
  std::optional<Itinerary> FindRoute(const std::string& originID, const std::string& destID,
                                     const SearchOptions& opts,
                                     const ClosedStations& closedStations,
                                     const NeighborLists* neighbors,
                                     std::span<ScheduleSource* const> schedule = {},
                                     SearchScratch* scratch = nullptr);

  // The non-dominated routes over the transfer limits 0 ... opts.MaxTransfers
  // (a negative MaxTransfers: one search with limit 5), ordered by
  // opts.RankingMode:
  //   "fewest_transfers": transfers, then duration, then cost;
  //   "cheapest":         cost, then duration, then transfers;
  //   anything else:      duration, then transfers, then cost.
  // A route is dropped when another kept route is no worse in all three and
  // better in one; routes of zero duration (origin == destination) are left
  // out. Empty when nothing was found. Never consults a schedule source.
  // Works in `scratch` as FindRoute does.
  std::vector<Itinerary> FindRoutesPareto(const std::string& originID, const std::string& destID,
                                          const SearchOptions& opts,
                                          const ClosedStations& closedStations,
                                          const NeighborLists* neighbors,
                                          SearchScratch* scratch = nullptr);

  // The totals of FindRoutesPareto's routes, in the same order, with the
  // same additions to the graph; no legs are made.
  std::vector<RouteTotals> FindRouteTotalsPareto(const std::string& originID,
                                                 const std::string& destID,
                                                 const SearchOptions& opts,
                                                 const ClosedStations& closedStations,
                                                 const NeighborLists* neighbors,
                                                 SearchScratch* scratch = nullptr);

 private:
  friend struct detail::GraphAccess;
  std::unique_ptr<detail::GraphImpl> impl_;
};

// A new empty graph.
std::unique_ptr<Graph> NewGraph();

}  // namespace orvanta::routing
