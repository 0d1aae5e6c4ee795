#pragma once

// The literal reference for the timetable search: a time-dependent Dijkstra
// over (stop, rides taken) states, written step by step from the timetable
// model, with the change rules worked out from transfers.txt for every pair of
// stops. Slow on purpose; tests compare the search with it on many small
// timetables, and the benchmark measures the search against it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "internal/journeys/network.hpp"
#include "internal/journeys/search.hpp"
#include "internal/timetable/timetable.hpp"

namespace orvanta::journeys::reference {

// The change from alighting at `from` to boarding at `to`, worked out from
// the rules: nullopt when it is not allowed; else (seconds, whether the
// minimum connection time applies when longer).
std::optional<std::pair<Seconds, bool>> ChangeRule(const timetable::Timetable& tt, StopIdx from,
                                                   StopIdx to);

// The changes out of every stop, and every call of a pattern at each stop
// as (pattern, position).
struct ChangeTable {
  std::vector<std::vector<Change>> from;
  std::vector<std::vector<std::pair<PatternIdx, std::uint32_t>>> calls;
};
// Every pair of stops judged by ChangeRule (for small timetables).
ChangeTable LiteralChanges(const timetable::Timetable& tt);
// The network's changes (for the benchmark, where every pair is too many).
ChangeTable NetworkChanges(const Network& net);

struct Options {
  // Board only the first trip each pattern offers (FIFO makes it enough);
  // otherwise every trip run calling at the stop is tried.
  bool first_trip_per_pattern = false;
  // Service days looked at: all of the timetable's, or this many days
  // around the departure.
  int days_around = -1;
};

// Earliest arrival at a destination with at most r rides, for r = 0 ...
// max_transfers + 1 (index r; INT64_MAX when there is none), leaving at
// `depart_at` and arriving no later than `limit`.
std::vector<std::int64_t> EarliestByRides(const Network& net, const ChangeTable& changes,
                                          const Query& q, std::int64_t depart_at,
                                          std::int64_t limit, const Options& options = {});

// (departure, arrival, transfers) of a journey.
struct Triple {
  std::int64_t departure;
  std::int64_t arrival;
  int transfers;
  friend auto operator<=>(const Triple&, const Triple&) = default;
};

// The Pareto set the search must give, from EarliestByRides at the query's
// departure, or at every departure from an origin within its window.
std::vector<Triple> ParetoSet(const Network& net, const ChangeTable& changes, const Query& q);

// Over a window, or with prices: (departure, arrival, transfers, cost), the
// cost in hundredths with each ride of unknown fare counted as 100,000,000.
struct Quad {
  std::int64_t departure;
  std::int64_t arrival;
  int transfers;
  std::int64_t cost;
  friend auto operator<=>(const Quad&, const Quad&) = default;
};
using journeys::kUnknownFare;

// The fare of riding `route` through `stops`, read from fare_rules.txt step
// by step; nullopt when none applies.
std::optional<std::int64_t> RideFare(const timetable::Timetable& tt, timetable::RouteIdx route,
                                     std::span<const StopIdx> stops);
// The cost of a journey's rides as Quad counts it.
std::int64_t JourneyCost(const Network& net, const Journey& j);

// The set the price search must give: a multi-criteria label-setting search
// over (stop, rides) with (time, cost) labels, at the query's departure or at
// every departure within its window; Pareto-filtered over all four criteria
// (departure only over a window).
std::vector<Quad> ParetoSetWithPrice(const Network& net, const ChangeTable& changes,
                                     const Query& q);

// "" when the journey is one a traveller can make under the query's rules,
// else what is wrong with it.
std::string Check(const Network& net, const Query& q, const Journey& j);

}  // namespace orvanta::journeys::reference
