// The route finder: closed-station bypass, station-city links and the search
// passes between them; and the ranked search over several transfer limits.

#include <algorithm>
#include <array>
#include <mutex>
#include <shared_mutex>
#include <span>

#include "internal/routing/graph_impl.hpp"
#include "internal/routing/routing_internal.hpp"
#include "internal/routing/schedule_expansion.hpp"

namespace orvanta::routing {
namespace {

bool isClosed(const ClosedStations& closed, const std::string& id) {
  auto it = closed.find(id);
  return it != closed.end() && it->second;
}

// The neighbour list of a closed station: the graph's own entry when it has
// one (even an empty one), else the caller's, else the other stations of its
// city.
std::vector<storage::StationNeighbor> neighboursOf(const Graph& graph, const std::string& stationID,
                                                   const NeighborLists* neighbors) {
  if (auto own = graph.StationNeighbors(stationID)) return std::move(*own);
  if (neighbors != nullptr) {
    if (auto it = neighbors->find(stationID); it != neighbors->end()) return it->second;
  }
  return getStationNeighbors(stationID, graph);
}

// Links each closed end of the search with its neighbours, both ways, unless
// some edge already joins the two. The test and the two additions are one
// exclusive step, so concurrent searches cannot add the same pair twice; a
// look under the shared lock first spares the exclusive one when the pair is
// there already, as it is after the first search. A pair whose end is not a
// node is skipped: an edge must never point at nothing.
void bypassClosedStations(Graph& graph, const std::string& originID, const std::string& destID,
                          const ClosedStations& closed, const NeighborLists* neighbors) {
  std::vector<const std::string*> closedList;
  if (isClosed(closed, originID)) closedList.push_back(&originID);
  if (isClosed(closed, destID)) closedList.push_back(&destID);
  const GraphImpl& impl = detail::GraphAccess::impl(graph);
  auto linked = [&](const std::string& a, const std::string& b) {
    return impl.hasEdgeByID(a, b) || impl.hasEdgeByID(b, a);
  };
  for (const std::string* closedID : closedList) {
    for (const storage::StationNeighbor& neighbor : neighboursOf(graph, *closedID, neighbors)) {
      if (neighbor.StationID == *closedID) continue;  // a station is not its own neighbour
      {
        std::shared_lock lock(impl.mu);
        if (linked(*closedID, neighbor.StationID)) continue;
      }
      ExclusiveGraph g(graph);
      if (linked(*closedID, neighbor.StationID)) continue;
      const Node* closedNode = g.NodesByID(*closedID);
      const Node* neighborNode = g.NodesByID(neighbor.StationID);
      if (closedNode == nullptr || neighborNode == nullptr) continue;
      for (auto [from, to] :
           {std::pair{closedNode, neighborNode}, std::pair{neighborNode, closedNode}}) {
        g.AddEdge(Edge{.From = from,
                       .To = to,
                       .Kind = EdgeKindSynthetic,
                       .Duration = StationToStation,
                       .Transport = "train",
                       .TransportType = "",
                       .IsTransfer = true,
                       .Departure = "",
                       .Arrival = "",
                       .Cost = 0,
                       .Synthetic = true});
      }
    }
  }
}

}  // namespace

std::vector<storage::StationNeighbor> getStationNeighbors(const std::string& stationID,
                                                          const Graph& graph) {
  const GraphImpl& g = detail::GraphAccess::impl(graph);
  std::shared_lock lock(g.mu);
  std::vector<storage::StationNeighbor> out;
  const Node* station = g.findNode(stationID);
  // Stations without a city code share no city: none is a neighbour of another.
  if (station == nullptr || station->CityCode.empty()) return out;
  // The nodes of the station's city, in node order.
  for (const Node* n : g.nodesByCityCode.find(station->CityCode)->second) {
    if (n->ID == stationID || n->Type != NodeTypeStation) continue;
    out.push_back(storage::StationNeighbor{.StationID = n->ID,
                                           .Name = n->Name,
                                           .CityCode = n->CityCode,
                                           .Source = "geo",
                                           .IsExcluded = false});
  }
  return out;
}

namespace {

// The station-city pair for each city node of the station's city code.
std::vector<Edge> stationCityEdges(const GraphImpl& g, const Node* node) {
  const bool airport = node->CityCode == "c_airport";
  const std::string tp = airport ? "plane" : node->CityCode == "c_bus" ? "bus" : "train";
  const std::int64_t duration = airport ? AirportToCity : CityToStation;
  std::vector<Edge> out;
  auto code = g.nodesByCityCode.find(node->CityCode);
  if (code == g.nodesByCityCode.end()) return out;
  for (const Node* city : code->second) {
    if (city->Type != NodeTypeCity) continue;
    for (auto [from, to] : {std::pair{node, city}, std::pair{city, node}}) {
      out.push_back(Edge{.From = from,
                         .To = to,
                         .Kind = EdgeKindSynthetic,
                         .Duration = duration,
                         .Transport = tp,
                         .TransportType = tp,
                         .IsTransfer = true,
                         .Departure = "",
                         .Arrival = "",
                         .Cost = 0,
                         .Synthetic = true});
    }
  }
  return out;
}

}  // namespace

// Each edge is added only when an identical one is not in the graph yet:
// repeated searches from one station would otherwise pile up copies of the
// same pair. The look is made under the shared lock first, so that the usual
// case (nothing missing) takes no exclusive lock.
void addSyntheticEdgesForNode(Graph& graph, const Node* node) {
  if (node == nullptr || node->Type != NodeTypeStation) return;
  const GraphImpl& impl = detail::GraphAccess::impl(graph);
  {
    std::shared_lock lock(impl.mu);
    const auto wanted = stationCityEdges(impl, node);
    if (std::all_of(wanted.begin(), wanted.end(),
                    [&](const Edge& e) { return impl.hasIdenticalEdge(e); })) {
      return;
    }
  }
  ExclusiveGraph g(graph);
  for (Edge& e : stationCityEdges(g.impl(), node)) {
    if (!g.impl().hasIdenticalEdge(e)) g.AddEdge(std::move(e));
  }
}

std::optional<Itinerary> Graph::FindRoute(const std::string& originID, const std::string& destID,
                                          const SearchOptions& opts,
                                          const ClosedStations& closedStations,
                                          const NeighborLists* neighbors,
                                          std::span<ScheduleSource* const> schedule,
                                          SearchScratch* scratch) {
  if (scratch == nullptr) {
    auto lease = impl_->scratchPool.lease();
    return FindRoute(originID, destID, opts, closedStations, neighbors, schedule, &*lease);
  }
  CancelScope cancel(*scratch, opts.Cancel);
  SearchThreads::Searching searching(impl_->searchThreads);
  const std::int64_t mct = getMCTForTransfer(opts.MCT, *this);
  if (isClosed(closedStations, originID) || isClosed(closedStations, destID)) {
    bypassClosedStations(*this, originID, destID, closedStations, neighbors);
  }
  const Node* startNode = NodesByID(originID);
  if (startNode == nullptr || NodesByID(destID) == nullptr) return std::nullopt;

  if (auto route = runSearchPass(*this, originID, destID, opts.MaxTransfers, mct, PassRule::First,
                                 *scratch, &closedStations)) {
    return route;
  }
  if (opts.Cancel.cancelled()) return std::nullopt;
  addSyntheticEdgesForNode(*this, startNode);
  if (auto route = runSearchPass(*this, originID, destID, opts.MaxTransfers, mct, PassRule::Later,
                                 *scratch, &closedStations)) {
    return route;
  }
  if (opts.Cancel.cancelled()) return std::nullopt;
  if (!schedule.empty() && schedule.front() != nullptr) {
    return expandFromSchedule(*this, originID, destID, opts.MaxTransfers, mct, *schedule.front(),
                              *scratch, platform::system_clock(), &closedStations);
  }
  return std::nullopt;
}

namespace {

struct RankKey {
  std::int64_t a, b, c;
  auto operator<=>(const RankKey&) const = default;
};

enum class RankMode { kFastest, kFewestTransfers, kCheapest };

RankMode rankMode(const std::string& mode) {
  if (mode == "fewest_transfers") return RankMode::kFewestTransfers;
  if (mode == "cheapest") return RankMode::kCheapest;
  return RankMode::kFastest;
}

template <class Route>
RankKey rankKey(const Route& it, RankMode mode) {
  switch (mode) {
    case RankMode::kFewestTransfers:
      return {it.TotalTransfers, it.TotalDuration, it.Cost};
    case RankMode::kCheapest:
      return {it.Cost, it.TotalDuration, it.TotalTransfers};
    case RankMode::kFastest:
      break;
  }
  return {it.TotalDuration, it.TotalTransfers, it.Cost};
}

template <class Route>
bool noWorseAndBetter(const Route& a, const Route& b) {
  const bool noWorse = a.TotalDuration <= b.TotalDuration && a.TotalTransfers <= b.TotalTransfers &&
                       a.Cost <= b.Cost;
  const bool better =
      a.TotalDuration < b.TotalDuration || a.TotalTransfers < b.TotalTransfers || a.Cost < b.Cost;
  return noWorse && better;
}

// The ranking of rankRoutes over the routes at(0) ... at(n - 1), skipping
// the null ones; each kept route is moved once, into the answer. The keys
// are sorted with the routes' places (on the stack for the usual few), so
// ties keep the order the routes were found in.
template <class Route, class At>
std::vector<Route> rankAt(std::size_t n, At at, const std::string& mode) {
  struct Ranked {
    RankKey key;
    std::size_t index;
    auto operator<=>(const Ranked&) const = default;
  };
  constexpr std::size_t kOnStack = 16;
  std::array<Ranked, kOnStack> local;
  std::vector<Ranked> spilled;
  std::span<Ranked> order(local);
  if (n > kOnStack) {
    spilled.resize(n);
    order = spilled;
  }
  const RankMode m = rankMode(mode);
  std::size_t count = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (const Route* route = at(i)) order[count++] = {rankKey(*route, m), i};
  }
  order = order.first(count);
  std::sort(order.begin(), order.end());
  // In this order a route never dominates one before it (it would be less in
  // some value and no greater in the others, so its key would be smaller): a
  // route is kept when no route kept before it dominates it, and the kept
  // routes are those no route dominates. The kept ones move to the front.
  std::size_t kept = 0;
  for (const Ranked& r : order) {
    const Route& route = *at(r.index);
    if (std::none_of(order.begin(), order.begin() + kept,
                     [&](const Ranked& k) { return noWorseAndBetter(*at(k.index), route); })) {
      order[kept++] = r;
    }
  }
  std::vector<Route> out;
  out.reserve(kept);
  for (const Ranked& r : order.first(kept)) out.push_back(std::move(*at(r.index)));
  return out;
}

// The route finder once per limit, in one go. Run one by one, the calls
// differ only in their limit and in what earlier calls added to the graph:
// the bypass pairs (the first call adds them all, later calls find them
// there) and the station-city pairs (added after the first failed first
// pass, found there by every later call). So, on the graph as it is, one
// first pass answers every limit up to the first one it fails (k); the
// station-city pairs are added; one first pass on the grown graph answers the
// limits above k (the earlier one still does when nothing was added); and
// one later-rule pass answers k and every limit above it that the first pass
// failed. A pass answers several limits exactly as separate passes would
// (see the search pass).
template <class Route>
std::vector<Route> rankedSearch(Graph& graph, const std::string& originID,
                                const std::string& destID, const SearchOptions& opts,
                                const ClosedStations& closedStations,
                                const NeighborLists* neighbors, SearchScratch& scratch) {
  CancelScope cancel(scratch, opts.Cancel);
  SearchThreads::Searching searching(detail::GraphAccess::impl(graph).searchThreads);
  // The usual few limits, and the routes found for them, sit on the stack.
  constexpr std::size_t kFew = 16;
  std::array<std::int64_t, kFew> fewLimits;
  std::vector<std::int64_t> manyLimits;
  std::span<const std::int64_t> limits;
  if (opts.MaxTransfers < 0) {
    fewLimits[0] = 5;
    limits = std::span(fewLimits).first(1);
  } else if (opts.MaxTransfers < std::int64_t{kFew}) {
    const auto count = static_cast<std::size_t>(opts.MaxTransfers) + 1;
    for (std::size_t i = 0; i < count; ++i) fewLimits[i] = static_cast<std::int64_t>(i);
    limits = std::span(fewLimits).first(count);
  } else {
    for (std::int64_t limit = 0;; ++limit) {
      manyLimits.push_back(limit);
      if (limit == opts.MaxTransfers) break;
    }
    limits = manyLimits;
  }
  const std::int64_t mct = getMCTForTransfer(opts.MCT, graph);
  if (isClosed(closedStations, originID) || isClosed(closedStations, destID)) {
    bypassClosedStations(graph, originID, destID, closedStations, neighbors);
  }
  const std::optional<PassEnds> ends = passEnds(graph, originID, destID);
  if (!ends) return {};

  std::array<std::optional<Route>, kFew> fewRoutes;
  std::vector<std::optional<Route>> manyRoutes;
  std::span<std::optional<Route>> routes;
  if (limits.size() <= kFew) {
    routes = std::span(fewRoutes).first(limits.size());
  } else {
    manyRoutes.resize(limits.size());
    routes = manyRoutes;
  }
  runFirstPassLimits<Route>(graph, *ends, limits, mct, scratch, &closedStations, opts.Cancel,
                            routes);
  if (opts.Cancel.cancelled()) return {};
  const auto failed = static_cast<std::size_t>(
      std::find(routes.begin(), routes.end(), std::nullopt) - routes.begin());
  if (failed < limits.size()) {
    addSyntheticEdgesForNode(graph, graph.NodesByID(originID));
    const std::span<const std::int64_t> above = limits.subspan(failed + 1);
    if (graph.Generation() != ends->graphGeneration && !above.empty()) {
      runSearchPassLimits<Route>(graph, *ends, above, mct, PassRule::First, scratch,
                                 &closedStations, routes.subspan(failed + 1));
    }
    std::vector<std::size_t> retry;  // indexes of limits for the later-rule pass
    std::vector<std::int64_t> retryLimits;
    for (std::size_t i = failed; i < limits.size(); ++i) {
      if (routes[i]) continue;
      retry.push_back(i);
      retryLimits.push_back(limits[i]);
    }
    std::vector<std::optional<Route>> later(retry.size());
    runSearchPassLimits<Route>(graph, *ends, retryLimits, mct, PassRule::Later, scratch,
                               &closedStations, std::span(later));
    for (std::size_t j = 0; j < retry.size(); ++j) routes[retry[j]] = std::move(later[j]);
  }
  if (opts.Cancel.cancelled()) return {};

  // Routes of zero duration (origin == destination) are left out.
  return rankAt<Route>(
      routes.size(),
      [&](std::size_t i) -> Route* {
        auto& route = routes[i];
        return route && route->TotalDuration > 0 ? &*route : nullptr;
      },
      opts.RankingMode);
}

}  // namespace

bool dominates(const Itinerary& a, const Itinerary& b) { return noWorseAndBetter(a, b); }

std::vector<Itinerary> Graph::FindRoutesPareto(const std::string& originID,
                                               const std::string& destID, const SearchOptions& opts,
                                               const ClosedStations& closedStations,
                                               const NeighborLists* neighbors,
                                               SearchScratch* scratch) {
  if (scratch == nullptr) {
    auto lease = impl_->scratchPool.lease();
    return FindRoutesPareto(originID, destID, opts, closedStations, neighbors, &*lease);
  }
  return rankedSearch<Itinerary>(*this, originID, destID, opts, closedStations, neighbors,
                                 *scratch);
}

std::vector<RouteTotals> Graph::FindRouteTotalsPareto(
    const std::string& originID, const std::string& destID, const SearchOptions& opts,
    const ClosedStations& closedStations, const NeighborLists* neighbors, SearchScratch* scratch) {
  if (scratch == nullptr) {
    auto lease = impl_->scratchPool.lease();
    return FindRouteTotalsPareto(originID, destID, opts, closedStations, neighbors, &*lease);
  }
  return rankedSearch<RouteTotals>(*this, originID, destID, opts, closedStations, neighbors,
                                   *scratch);
}

std::vector<Itinerary> rankRoutes(std::vector<Itinerary> collected, const std::string& mode) {
  return rankAt<Itinerary>(
      collected.size(), [&](std::size_t i) { return &collected[i]; }, mode);
}

}  // namespace orvanta::routing
