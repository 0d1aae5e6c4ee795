#include "internal/routing/schedule_expansion.hpp"

#include <utility>

#include "internal/platform/log.hpp"
#include "internal/routing/graph_impl.hpp"
#include "internal/routing/routing_internal.hpp"

namespace orvanta::routing {
namespace {

Node stationNode(const ScheduleStation& s) {
  return Node{.ID = s.Code, .Type = NodeTypeStation, .Name = s.Title, .CityCode = ""};
}

// Adds one segment's stations and edge as a single step, so that concurrent
// expansions of overlapping segments neither duplicate a station nor race a
// reader.
void addSegment(Graph& graph, const ScheduleSegment& seg) {
  ExclusiveGraph g(graph);
  // Both look-ups come before any addition for this segment.
  const Node* from = g.NodesByID(seg.From.Code);
  const Node* to = g.NodesByID(seg.To.Code);
  if (from == nullptr) from = g.AddNode(stationNode(seg.From));
  if (to == nullptr) to = g.AddNode(stationNode(seg.To));
  Edge e{.From = from,
         .To = to,
         .Kind = EdgeKindReal,
         .Duration = seg.Duration,
         .Transport = "train",
         .TransportType = "train",
         .IsTransfer = seg.HasTransfers,
         .Departure = "",
         .Arrival = "",
         .Cost = 0,
         .Synthetic = false};
  // The service answers the same segments to every search between the same
  // stations on one day; a copy of an edge already there would change no
  // route, only grow the graph with every search.
  if (!g.impl().hasIdenticalEdge(e)) g.AddEdge(std::move(e));
}

}  // namespace

std::optional<Itinerary> expandFromSchedule(Graph& graph, const std::string& originID,
                                            const std::string& destID, std::int64_t maxTransfers,
                                            std::int64_t mct, ScheduleSource& source,
                                            SearchScratch& scratch, const platform::Clock& clock,
                                            const ClosedStations* closed) {
  // May take seconds (retries with pauses): no graph lock is held here.
  auto segments = source.Segments(originID, destID, clock.local_date());
  if (!segments) {
    platform::log_line("WARNING: yandex search failed for route expansion: " +
                       segments.error().text());
    return std::nullopt;
  }
  for (const ScheduleSegment& seg : *segments) addSegment(graph, seg);
  return runSearchPass(graph, originID, destID, maxTransfers, mct, PassRule::Later, scratch,
                       closed);
}

}  // namespace orvanta::routing
