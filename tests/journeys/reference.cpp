/*
 * Works out by plain scans which journeys a timetable allows, as the expected answers for checking
 * a search. A ChangeTable is built first, and its indices are only valid for the timetable it was
 * built from, so it must belong to the same Network as the query. The two label searches, one by
 * time and one by time and cost, take that table and run once per candidate departure; their
 * results are pooled, deduplicated and filtered pair by pair. Check goes the other way: it takes
 * one finished journey and recomputes its times and changes from the timetable, without a table.
 * Nothing is kept between calls.
 */
#include "tests/journeys/reference.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>
#include <tuple>

namespace orvanta::journeys::reference {
namespace {

using timetable::Pattern;
using timetable::Timetable;
using timetable::TransferType;

// Marks "not reached". It is only compared and never added to, so it cannot overflow.
constexpr std::int64_t kInf = std::numeric_limits<std::int64_t>::max();

bool contains(std::span<const StopIdx> set, StopIdx s) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

// A stop is closed when it, its parent or its parent's parent is a closed station.
bool isClosed(const Timetable& tt, const Query& q, StopIdx s) {
  // The stop itself is tested before stepping up, so closing one platform leaves its sister
  // platforms open. The bound also ends the walk should parent links form a loop.
  for (int step = 0; step < 3 && s != kNone; ++step) {
    if (contains(q.closed_stations, s)) return true;
    s = tt.stops[s].parent;
  }
  return false;
}

// The query's minimum is a floor for flagged changes only: with min_change 180, a flagged change
// of 120 s takes 180 s, an unflagged one stays at 120 s.
Seconds needed(const Change& c, const Query& q) {
  return c.at_least_minimum ? std::max(c.seconds, q.min_change) : c.seconds;
}

// Every call of a trip at a stop, as (pattern, position).
std::vector<std::vector<std::pair<PatternIdx, std::uint32_t>>> callsByStop(const Timetable& tt) {
  std::vector<std::vector<std::pair<PatternIdx, std::uint32_t>>> calls(tt.stops.size());
  for (PatternIdx p = 0; p < tt.patterns.size(); ++p) {
    const auto stops = tt.StopsOf(tt.patterns[p]);
    // A pattern that calls twice at one stop gets two entries there, since boarding at either
    // position leads to different rides.
    for (std::uint32_t i = 0; i < stops.size(); ++i) calls[stops[i]].emplace_back(p, i);
  }
  return calls;
}

}  // namespace

// First picks one transfer rule, then lets its type decide; only when the type settles nothing do
// the same-stop case and the footpaths count.
std::optional<std::pair<Seconds, bool>> ChangeRule(const Timetable& tt, StopIdx from, StopIdx to) {
  const StopIdx sf = tt.StationOf(from), st = tt.StationOf(to);
  // The most specific rule: stop to stop, stop to station, station to stop,
  // station to station; the first in the file among equals.
  const timetable::Transfer* rule = nullptr;
  // 4 means no rule matches; lower is more specific.
  int rank = 4;
  for (const auto& t : tt.transfers) {
    // Rules tied to a trip or route do not hold for the stop pair in general, so they take no part
    // here.
    if (t.from_trip != kNone || t.to_trip != kNone || t.from_route != kNone ||
        t.to_route != kNone) {
      continue;
    }
    int r = 4;
    if (t.from == from && t.to == to) {
      r = 0;
    } else if (t.from == from && t.to == st) {
      r = 1;
    } else if (t.from == sf && t.to == to) {
      r = 2;
    } else if (t.from == sf && t.to == st) {
      r = 3;
    }
    // Strictly less, so a later rule of equal rank never replaces an earlier one. A
    // station-to-station rule (3) gives way to a later stop-to-stop rule (0), but a second
    // stop-to-stop rule changes nothing.
    if (r < rank) {
      rank = r;
      rule = &t;
    }
  }
  if (rule) {
    if (rule->type == TransferType::NotPossible) return std::nullopt;
    if (rule->type == TransferType::Timed) return std::pair{0, false};
    // A minimum-time rule with a negative time carries no usable number and falls through to the
    // walking time below, like the types not named here.
    if (rule->type == TransferType::MinTime && rule->min_transfer_time >= 0) {
      return std::pair{rule->min_transfer_time, false};
    }
  }
  // Staying at the same stop needs no footpath, but the query's minimum change still applies.
  if (from == to) return std::pair{0, true};
  std::optional<Seconds> walk;
  for (const auto& f : tt.footpaths) {
    // Of several footpaths for the same pair the longest counts: 60 s and 90 s give 90 s.
    if (f.from == from && f.to == to) walk = std::max(walk.value_or(0), f.duration);
  }
  // A rule that allows the change without giving a time is enough even with no footpath, which
  // then counts as 0 s. Without a rule, both stops must share a station and have a footpath; a
  // footpath between two stations alone does not allow a change.
  if (rule) return std::pair{walk.value_or(0), true};
  if (sf == st && walk) return std::pair{*walk, true};
  return std::nullopt;
}

ChangeTable LiteralChanges(const Timetable& tt) {
  ChangeTable t;
  t.from.resize(tt.stops.size());
  for (StopIdx a = 0; a < tt.stops.size(); ++a) {
    // The pair (a, a) is included: changing trips at one stop is an entry like any other, and the
    // searches could not reboard there without it.
    for (StopIdx b = 0; b < tt.stops.size(); ++b) {
      if (const auto c = ChangeRule(tt, a, b)) {
        t.from[a].push_back({.to = b, .seconds = c->first, .at_least_minimum = c->second});
      }
    }
  }
  t.calls = callsByStop(tt);
  return t;
}

// Takes the network's word for the changes instead of asking ChangeRule, so a comparison using
// this table does not test the change rules themselves. The calls still come straight from the
// timetable.
ChangeTable NetworkChanges(const Network& net) {
  ChangeTable t;
  t.from.resize(net.tt().stops.size());
  for (StopIdx a = 0; a < t.from.size(); ++a) {
    const auto c = net.ChangesFrom(a);
    t.from[a].assign(c.begin(), c.end());
  }
  t.calls = callsByStop(net.tt());
  return t;
}

std::vector<std::int64_t> EarliestByRides(const Network& net, const ChangeTable& changes,
                                          const Query& q, std::int64_t departAt, std::int64_t limit,
                                          const Options& options) {
  const Timetable& tt = net.tt();
  // Transfers are held to 0..15, so rides run from 1 to 16: max_transfers 3 gives 4 rides and a
  // result of 5 entries.
  const int rides = std::clamp(q.max_transfers, 0, 15) + 1;
  const std::size_t n = tt.stops.size();
  const auto& calls = changes.calls;

  timetable::Day firstDay = tt.first_day;
  timetable::Day lastDay = tt.first_day + static_cast<timetable::Day>(tt.day_count) - 1;
  // The day is taken in the first zone and the range is clipped to the calendar; a departure too
  // far outside leaves it empty and no trip is found. With days_around 1 the previous service day
  // is still seen, which catches its trips running past midnight.
  if (options.days_around >= 0) {
    const timetable::Day d = net.Zones().front().LocalDay(departAt);
    firstDay = std::max(firstDay, d - options.days_around);
    lastDay = std::min(lastDay, d + options.days_around);
  }

  // Entry 0 is never filled, so it stays at kInf even when an origin is also a destination: a
  // journey needs at least one ride.
  std::vector<std::int64_t> best(static_cast<std::size_t>(rides) + 1, kInf);
  // One flat row of rides + 1 slots per stop, at s * (rides + 1) + r.
  std::vector<std::int64_t> dist(n * (rides + 1), kInf);
  using State = std::tuple<std::int64_t, StopIdx, int>;  // ready time, stop, rides taken
  std::priority_queue<State, std::vector<State>, std::greater<>> queue;
  // Only a strictly earlier time is queued. The older entry stays in the queue and is recognised
  // as stale when popped, because its time is then later than dist.
  const auto reach = [&](StopIdx s, int r, std::int64_t t) {
    if (t < dist[s * (rides + 1) + r]) {
      dist[s * (rides + 1) + r] = t;
      queue.emplace(t, s, r);
    }
  };
  // Origins are ready at departAt itself, with no change time before the first ride.
  for (const StopIdx o : q.origins) {
    if (!isClosed(tt, q, o)) reach(o, 0, departAt);
  }

  // Rides the trip from position i, arriving with r + 1 rides.
  const auto ride = [&](PatternIdx pi, std::uint32_t trip, std::uint32_t i, std::int64_t origin,
                        int r) {
    const Pattern& pat = tt.patterns[pi];
    const auto stops = tt.StopsOf(pat);
    const auto flags = tt.FlagsOf(pat);
    for (std::uint32_t m = i + 1; m < pat.stop_count; ++m) {
      const std::int64_t a = origin + tt.Arrival(pat, trip, m);
      // Stopping here relies on arrivals not decreasing along a trip.
      if (a > limit) break;
      const StopIdx s = stops[m];
      // A closed stop, or one without drop-off, is only passed through; the trip may still be left
      // further on.
      if (!timetable::CanAlight(flags[m]) || isClosed(tt, q, s)) continue;
      // The arrival counts from the moment of alighting, before any change time is added.
      if (contains(q.destinations, s)) best[r + 1] = std::min(best[r + 1], a);
      for (const Change& c : changes.from[s]) {
        if (!isClosed(tt, q, c.to)) reach(c.to, r + 1, a + needed(c, q));
      }
    }
  };

  while (!queue.empty()) {
    const auto [t, s, r] = queue.top();
    queue.pop();
    // Stops reached with the last allowed ride have a slot in dist but are not expanded, which
    // also keeps best[r + 1] in range.
    if (t > dist[s * (rides + 1) + r] || r >= rides) continue;
    for (const auto& [pi, i] : calls[s]) {
      const Pattern& pat = tt.patterns[pi];
      if (!(net.ModeOf(pi) & q.modes) || !timetable::CanBoard(tt.FlagsOf(pat)[i])) continue;
      const auto& zone = net.Zones()[net.ZoneOf(pi)];
      std::int64_t firstDep = kInf, firstOrigin = 0;
      std::uint32_t firstTrip = kNone;
      // Each day must be tried because day order is not departure order: a trip at 25:10 of one
      // service day leaves after one at 00:30 of the next.
      for (timetable::Day day = firstDay; day <= lastDay; ++day) {
        const std::int64_t origin = zone.ServiceDayOrigin(day);
        for (std::uint32_t trip = 0; trip < pat.trip_count; ++trip) {
          const auto service = tt.trips[tt.pattern_trips[pat.first_trip + trip]].service;
          const std::int64_t dep = origin + tt.Departure(pat, trip, i);
          // t already includes the change time, so a trip leaving exactly at t can be caught.
          if (dep < t || !tt.Runs(service, day)) continue;
          // Over a window, the first ride leaves within it.
          if (r == 0 && q.window > 0 && dep > q.depart_at + q.window) continue;
          if (!options.first_trip_per_pattern) {
            ride(pi, trip, i, origin, r);
          } else if (dep < firstDep) {
            firstDep = dep;
            firstOrigin = origin;
            firstTrip = trip;
          }
        }
      }
      if (firstTrip != kNone) ride(pi, firstTrip, i, firstOrigin, r);
    }
  }
  // Turns "exactly r rides" into "at most r rides": kInf, 900, 1000, 800 becomes kInf, 900, 900,
  // 800. ParetoSet depends on this to see where another ride helps.
  for (std::size_t r = 1; r < best.size(); ++r) best[r] = std::min(best[r], best[r - 1]);
  return best;
}

std::vector<Triple> ParetoSet(const Network& net, const ChangeTable& changes, const Query& q) {
  const Timetable& tt = net.tt();
  // One limit for all departures, counted from the end of the window, so later departures are not
  // given more time.
  const std::int64_t limit = q.depart_at + q.window + q.horizon;
  std::vector<std::int64_t> departures;
  if (q.window == 0) {
    // Without a window the asked time itself is the departure in the result, not the moment the
    // first trip leaves.
    departures.push_back(q.depart_at);
  } else {
    for (const StopIdx o : q.origins) {
      if (isClosed(tt, q, o)) continue;
      for (PatternIdx pi = 0; pi < tt.patterns.size(); ++pi) {
        const Pattern& pat = tt.patterns[pi];
        if (!(net.ModeOf(pi) & q.modes)) continue;
        const auto& zone = net.Zones()[net.ZoneOf(pi)];
        for (std::uint32_t i = 0; i < pat.stop_count; ++i) {
          if (tt.StopsOf(pat)[i] != o || !timetable::CanBoard(tt.FlagsOf(pat)[i])) continue;
          for (std::uint32_t k = 0; k < tt.day_count; ++k) {
            const timetable::Day day = tt.first_day + static_cast<timetable::Day>(k);
            for (std::uint32_t trip = 0; trip < pat.trip_count; ++trip) {
              const auto service = tt.trips[tt.pattern_trips[pat.first_trip + trip]].service;
              const std::int64_t dep = zone.ServiceDayOrigin(day) + tt.Departure(pat, trip, i);
              // Both ends of the window are included, matching the cut-off for first rides in
              // EarliestByRides.
              if (dep >= q.depart_at && dep <= q.depart_at + q.window && tt.Runs(service, day)) {
                departures.push_back(dep);
              }
            }
          }
        }
      }
    }
  }
  std::vector<Triple> all;
  for (const std::int64_t d : departures) {
    const auto best = EarliestByRides(net, changes, q, d, limit);
    for (std::size_t r = 1; r < best.size(); ++r) {
      // Only a strict gain is kept, and r rides are r - 1 transfers: kInf, 900, 900, 800 gives 900
      // with 0 transfers and 800 with 2.
      if (best[r] < best[r - 1]) all.push_back({d, best[r], static_cast<int>(r) - 1});
    }
  }
  std::sort(all.begin(), all.end());
  // Duplicates must go before the filter: two equal triples would each beat the other and both
  // would vanish.
  all.erase(std::unique(all.begin(), all.end()), all.end());
  std::vector<Triple> kept;
  for (const Triple& a : all) {
    bool beaten = false;
    for (const Triple& b : all) {
      // A run from an early departure may wait for a later trip. The later departure then finds
      // the same arrival, and its triple beats the early one here.
      if (&a != &b && b.departure >= a.departure && b.arrival <= a.arrival &&
          b.transfers <= a.transfers) {
        beaten = true;
      }
    }
    if (!beaten) kept.push_back(a);
  }
  return kept;
}

// Gives the cheapest fare that applies. The span must run from the boarding to the alighting stop
// and not be empty, as its ends give the origin and destination zones.
std::optional<std::int64_t> RideFare(const Timetable& tt, timetable::RouteIdx route,
                                     std::span<const StopIdx> stops) {
  const auto zone = [&](StopIdx s) { return tt.stops[s].zone; };
  std::optional<std::int64_t> best;
  const auto consider = [&](const timetable::Fare& f) {
    // Rounded, not cut off: 1.15 * 100 can land just below 115 in floating point.
    const auto cents = static_cast<std::int64_t>(std::llround(f.price * 100));
    if (!best || cents < *best) best = cents;
  };
  for (std::uint32_t f = 0; f < tt.fares.size(); ++f) {
    bool anyRule = false;
    for (const auto& r : tt.fare_rules) {
      if (r.fare != f) continue;
      // Set before the conditions are tested, so a fare whose rules all fail does not apply at
      // all, rather than passing for a fare without rules.
      anyRule = true;
      // Within a rule each field that is set must match and kNone matches anything; one matching
      // rule is enough for the fare.
      if (r.route != kNone && r.route != route) continue;
      if (r.origin != kNone && r.origin != zone(stops.front())) continue;
      if (r.destination != kNone && r.destination != zone(stops.back())) continue;
      if (r.contains != kNone && std::find_if(stops.begin(), stops.end(), [&](StopIdx s) {
                                   return zone(s) == r.contains;
                                 }) == stops.end()) {
        continue;
      }
      consider(tt.fares[f]);
    }
    if (!anyRule &&
        (tt.fares[f].agency == kNone || tt.fares[f].agency == tt.routes[route].agency)) {
      consider(tt.fares[f]);
    }
  }
  return best;
}

std::int64_t JourneyCost(const Network& net, const Journey& j) {
  const Timetable& tt = net.tt();
  std::int64_t cost = 0;
  for (const Ride& r : j.rides) {
    const Pattern& pat = tt.patterns[r.pattern];
    // Both end stops belong to the span: board 2 and alight 5 give four stops. Rides are priced
    // separately, so two unknown fares add kUnknownFare twice.
    cost += RideFare(tt, pat.route, tt.StopsOf(pat).subspan(r.board, r.alight - r.board + 1))
                .value_or(kUnknownFare);
  }
  return cost;
}

namespace {

// All (arrival, rides, cost) reached at a destination leaving at departAt.
std::vector<std::tuple<std::int64_t, int, std::int64_t>> priceLabels(const Network& net,
                                                                     const ChangeTable& changes,
                                                                     const Query& q,
                                                                     std::int64_t departAt,
                                                                     std::int64_t limit) {
  const Timetable& tt = net.tt();
  const int rides = std::clamp(q.max_transfers, 0, 15) + 1;
  struct Label {
    std::int64_t time, cost;
    int rides;
    bool origin;
  };
  // Labels accepted at each stop. None is removed when a better one comes later; that costs extra
  // work, and the surplus results fall out in the final filter.
  std::vector<std::vector<Label>> kept(tt.stops.size());
  using Item = std::tuple<std::int64_t, std::int64_t, int, StopIdx, bool>;
  std::priority_queue<Item, std::vector<Item>, std::greater<>> queue;
  std::vector<std::tuple<std::int64_t, int, std::int64_t>> out;
  const auto push = [&](StopIdx s, std::int64_t t, std::int64_t c, int r, bool origin) {
    for (const Label& l : kept[s]) {
      // Under a window, a label at an origin may only board trips leaving within it, while one
      // that arrived by a ride may also board later trips. The origin label is therefore no
      // substitute, even when it is earlier and cheaper.
      if (q.window > 0 && l.origin && !origin) continue;
      if (l.time <= t && l.cost <= c && l.rides <= r) return;
    }
    kept[s].push_back({t, c, r, origin});
    queue.emplace(t, c, r, s, origin);
  };
  for (const StopIdx o : q.origins) {
    if (!isClosed(tt, q, o)) push(o, departAt, 0, 0, true);
  }
  while (!queue.empty()) {
    const auto [t, c, r, s, origin] = queue.top();
    queue.pop();
    // Each ride raises r, so this bound also ends the search.
    if (r >= rides) continue;
    for (const auto& [pi, i] : changes.calls[s]) {
      const Pattern& pat = tt.patterns[pi];
      if (!(net.ModeOf(pi) & q.modes) || !timetable::CanBoard(tt.FlagsOf(pat)[i])) continue;
      const auto stops = tt.StopsOf(pat);
      const auto flags = tt.FlagsOf(pat);
      const auto& zone = net.Zones()[net.ZoneOf(pi)];
      for (std::uint32_t k = 0; k < tt.day_count; ++k) {
        const timetable::Day day = tt.first_day + static_cast<timetable::Day>(k);
        const std::int64_t dayOrigin = zone.ServiceDayOrigin(day);
        for (std::uint32_t trip = 0; trip < pat.trip_count; ++trip) {
          const auto service = tt.trips[tt.pattern_trips[pat.first_trip + trip]].service;
          const std::int64_t dep = dayOrigin + tt.Departure(pat, trip, i);
          if (dep < t || !tt.Runs(service, day)) continue;
          if (r == 0 && q.window > 0 && dep > q.depart_at + q.window) continue;
          for (std::uint32_t m = i + 1; m < pat.stop_count; ++m) {
            const std::int64_t a = dayOrigin + tt.Arrival(pat, trip, m);
            if (a > limit) break;
            if (!timetable::CanAlight(flags[m]) || isClosed(tt, q, stops[m])) continue;
            // The fare is worked out anew for each alighting stop, as it can depend on the zones
            // passed and the zone where the ride ends.
            const std::int64_t cost =
                c + RideFare(tt, pat.route, stops.subspan(i, m - i + 1)).value_or(kUnknownFare);
            if (contains(q.destinations, stops[m])) out.emplace_back(a, r + 1, cost);
            for (const Change& ch : changes.from[stops[m]]) {
              // A label past the limit is dropped at once, since no ride from it could arrive in
              // time.
              if (!isClosed(tt, q, ch.to) && a + needed(ch, q) <= limit) {
                push(ch.to, a + needed(ch, q), cost, r + 1, false);
              }
            }
          }
        }
      }
    }
  }
  return out;
}

}  // namespace

std::vector<Quad> ParetoSetWithPrice(const Network& net, const ChangeTable& changes,
                                     const Query& q) {
  const std::int64_t limit = q.depart_at + q.window + q.horizon;
  std::vector<std::int64_t> departures{q.depart_at};
  if (q.window > 0) {
    // The asked time is only a candidate without a window; within one, real departures alone
    // count.
    departures.clear();
    // Every departure from an origin within the window.
    const Timetable& tt = net.tt();
    for (const StopIdx o : q.origins) {
      if (isClosed(tt, q, o)) continue;
      for (const auto& [pi, i] : changes.calls[o]) {
        const Pattern& pat = tt.patterns[pi];
        if (!(net.ModeOf(pi) & q.modes) || !timetable::CanBoard(tt.FlagsOf(pat)[i])) continue;
        const auto& zone = net.Zones()[net.ZoneOf(pi)];
        for (std::uint32_t k = 0; k < tt.day_count; ++k) {
          const timetable::Day day = tt.first_day + static_cast<timetable::Day>(k);
          for (std::uint32_t trip = 0; trip < pat.trip_count; ++trip) {
            const auto service = tt.trips[tt.pattern_trips[pat.first_trip + trip]].service;
            const std::int64_t dep = zone.ServiceDayOrigin(day) + tt.Departure(pat, trip, i);
            if (dep >= q.depart_at && dep <= q.depart_at + q.window && tt.Runs(service, day)) {
              departures.push_back(dep);
            }
          }
        }
      }
    }
  }
  std::vector<Quad> all;
  for (const std::int64_t d : departures) {
    for (const auto& [a, r, c] : priceLabels(net, changes, q, d, limit)) {
      // Labels count rides, the result counts transfers.
      all.push_back({d, a, r - 1, c});
    }
  }
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  std::vector<Quad> kept;
  for (const Quad& a : all) {
    bool beaten = false;
    for (const Quad& b : all) {
      // With cost as a further criterion, an arrival at 1000 for 300 stays beside one at 900 for
      // 500, while 1000 for 500 is beaten. Without a window all departures are equal and do not
      // decide.
      if (&a != &b && b.departure >= a.departure && b.arrival <= a.arrival &&
          b.transfers <= a.transfers && b.cost <= a.cost) {
        beaten = true;
      }
    }
    if (!beaten) kept.push_back(a);
  }
  return kept;
}

// Returns the first fault found. The order matters: trip, pattern and positions are checked before
// they are used as indices further down.
std::string Check(const Network& net, const Query& q, const Journey& j) {
  const Timetable& tt = net.tt();
  if (j.rides.empty()) return "no rides";
  // Makes j.transfers[x - 1] valid for each ride after the first.
  if (j.transfers.size() + 1 != j.rides.size()) return "transfers do not match rides";
  for (std::size_t x = 0; x < j.rides.size(); ++x) {
    const Ride& r = j.rides[x];
    if (r.trip >= tt.trips.size()) return "unknown trip";
    const auto& trip = tt.trips[r.trip];
    if (trip.pattern != r.pattern) return "ride names the wrong pattern";
    const Pattern& pat = tt.patterns[r.pattern];
    if (!(r.board < r.alight && r.alight < pat.stop_count)) return "ride positions out of order";
    if (!tt.Runs(trip.service, r.service_day)) return fmt::format("ride {} on a day off", x);
    const auto& zone = net.Zones()[net.ZoneOf(r.pattern)];
    const std::int64_t origin = zone.ServiceDayOrigin(r.service_day);
    if (r.departure != origin + tt.Departure(pat, trip.index_in_pattern, r.board) ||
        r.arrival != origin + tt.Arrival(pat, trip.index_in_pattern, r.alight)) {
      return fmt::format("ride {} times are not the trip's", x);
    }
    if (!timetable::CanBoard(tt.FlagsOf(pat)[r.board]) ||
        !timetable::CanAlight(tt.FlagsOf(pat)[r.alight])) {
      return fmt::format("ride {} boards or leaves where it may not", x);
    }
    const StopIdx board = tt.StopsOf(pat)[r.board], alight = tt.StopsOf(pat)[r.alight];
    if (isClosed(tt, q, board) || isClosed(tt, q, alight)) return "uses a closed station";
    if (!(net.ModeOf(r.pattern) & q.modes)) return "uses a mode not asked for";
    if (x == 0 && !contains(q.origins, board)) return "does not start at an origin";
    if (x + 1 == j.rides.size() && !contains(q.destinations, alight)) {
      return "does not end at a destination";
    }
    if (x > 0) {
      const Transfer& t = j.transfers[x - 1];
      const Ride& prev = j.rides[x - 1];
      // The previous ride passed its checks in the last round, so its pattern and position can be
      // used as indices.
      const StopIdx prevStop = tt.StopsOf(tt.patterns[prev.pattern])[prev.alight];
      if (t.from != prevStop || t.to != board) return fmt::format("transfer {} stops wrong", x);
      const auto rule = ChangeRule(tt, t.from, t.to);
      if (!rule) return fmt::format("transfer {} not allowed", x);
      const Seconds need = rule->second ? std::max(rule->first, q.min_change) : rule->first;
      // The transfer must state the time the rule needs, not the wait until the next departure: a
      // 120 s change before a 600 s gap still reads 120.
      if (t.seconds != need)
        return fmt::format("transfer {} takes {}, rule says {}", x, t.seconds, need);
      if (r.departure < prev.arrival + need) return fmt::format("transfer {} too short", x);
    }
  }
  if (j.departure != j.rides.front().departure || j.arrival != j.rides.back().arrival) {
    return "journey times do not match its rides";
  }
  // Without a window there is no latest departure, only the earliest.
  if (j.departure < q.depart_at || (q.window > 0 && j.departure > q.depart_at + q.window)) {
    return "leaves outside the asked time";
  }
  return "";
}

}  // namespace orvanta::journeys::reference
