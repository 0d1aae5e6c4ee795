#pragma once

// Pieces both searches share: the service days a query looks at, the
// closed-stop marks, the departures within a window, the earliest trip of a
// pattern from a stop, and the final Pareto filter.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "internal/journeys/network.hpp"
#include "internal/journeys/search.hpp"

namespace orvanta::journeys {

// A label no time has reached yet.
inline constexpr std::int32_t kInf = std::numeric_limits<std::int32_t>::max();

// Service days ("slots") in each zone, from the oldest day whose trips may
// still run at the base time to the day of base + limit, with each day's
// origin (noon minus 12 h) in seconds from base.
struct ServiceSlots {
  std::uint32_t count = 0;
  std::vector<std::int32_t> origin;  // zone * count + slot
  std::vector<timetable::Day> day;
  // The origins as Unix times, kept from the last Fill: consecutive queries
  // mostly look at the same days, and zone look-ups are the dear part.
  std::vector<std::int64_t> unixOrigin;

  void Fill(const Network& net, std::int64_t base, std::int64_t limit);
  const std::int32_t* OriginsOf(std::uint32_t zone) const { return origin.data() + zone * count; }
  const timetable::Day* DaysOf(std::uint32_t zone) const { return day.data() + zone * count; }
};

// Sets `mark` (1 to close, 0 to clear) on each station and its stops.
void MarkClosed(const timetable::Timetable& tt, std::span<const StopIdx> stations,
                std::vector<std::uint8_t>& closed, std::uint8_t mark);

// Every time (seconds from the query's departure, within its window) a trip
// can be boarded at an open origin, latest first.
void CollectDepartures(const Network& net, const ServiceSlots& slots, const Query& q,
                       const std::vector<std::uint8_t>& closed, std::vector<std::int32_t>& out);

// Keeps the journeys no other beats (and the first of equals), ordered by
// departure, arrival, transfers and price. Over a window a later departure is
// better; with `byPrice` a lower cost.
void KeepParetoOptimal(std::vector<Journey>& journeys, bool byDeparture, bool byPrice);

struct Boarding {
  std::uint32_t trip = kNone;  // within the pattern; kNone: none
  std::uint32_t slot = 0;
  std::int32_t departure = 0;  // seconds from base
};

// Queues the patterns through stop `p` that use an allowed mode, keeping in
// `queuePos` (kNone when not queued) the earliest position to scan from.
inline void QueuePatternsAt(const Network& net, StopIdx p, std::uint32_t modes,
                            std::vector<std::uint32_t>& queuePos, std::vector<PatternIdx>& queued) {
  const auto patterns = net.tt().PatternsAt(p);
  const auto positions = net.PositionsAt(p);
  for (std::size_t x = 0; x < patterns.size(); ++x) {
    const PatternIdx pi = patterns[x];
    if (!(net.ModeOf(pi) & modes)) continue;
    std::uint32_t& pos = queuePos[pi];
    if (pos == kNone) queued.push_back(pi);
    pos = std::min(pos, positions[x]);
  }
}

// The earliest trip of the pattern leaving position i at or after `ready` and
// before `before`, over the service-day slots (seconds from base).
inline Boarding EarliestTrip(const Network& net, const ServiceSlots& slots, PatternIdx pi,
                             std::uint32_t i, std::int32_t ready, std::int32_t before) {
  const timetable::Timetable& tt = net.tt();
  const timetable::Pattern& pat = tt.patterns[pi];
  const std::uint32_t n = pat.stop_count;
  const Seconds* departures = tt.departures.data() + pat.first_time;
  const std::uint32_t zone = net.ZoneOf(pi);
  const std::int32_t* origins = slots.OriginsOf(zone);
  const timetable::Day* days = slots.DaysOf(zone);
  Boarding best{.departure = before};
  for (std::uint32_t sl = 0; sl < slots.count; ++sl) {
    const std::int32_t o = origins[sl];
    if (o + departures[i] >= best.departure) break;  // the first trip leaves first at every stop
    const std::int32_t want = ready - o;
    if (departures[(pat.trip_count - 1) * n + i] < want) continue;  // the day's last is gone
    std::uint32_t lo = 0, hi = pat.trip_count;
    while (lo < hi) {
      const std::uint32_t mid = (lo + hi) / 2;
      if (departures[mid * n + i] < want) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    for (std::uint32_t t = lo; t < pat.trip_count; ++t) {
      const std::int32_t d = o + departures[t * n + i];
      if (d >= best.departure) break;
      if (tt.Runs(net.TripService(pat, t), days[sl])) {
        best = {t, sl, d};
        break;
      }
    }
  }
  return best;
}

}  // namespace orvanta::journeys
