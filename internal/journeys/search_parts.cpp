/*
 * Prepares what both searches read and filters what they find. Fill lays out the service days per
 * zone, and CollectDepartures then reads those slots together with the marks MarkClosed has set,
 * so both must run before it. The marks stay in the caller's array until a second call with 0
 * clears them. KeepParetoOptimal works last, on finished journeys.
 */
#include "internal/journeys/search_parts.hpp"

#include <algorithm>
#include <limits>

namespace orvanta::journeys {

void ServiceSlots::Fill(const Network& net, std::int64_t base, std::int64_t limit) {
  const auto& zones = net.Zones();
  // A trip of day D - b may still run at the base time only when its times
  // reach b days (an hour more for a clock change in between).
  const std::int32_t back = (net.MaxTime() + 3600) / 86400;
  std::int32_t span = 0;
  for (const auto& z : zones) span = std::max(span, z.LocalDay(base + limit) - z.LocalDay(base));
  // One count serves all zones, so the widest span decides. With times up to 90000 s, back is
  // 93600 / 86400 = 1; a query within one local day then gets two slots, yesterday and today.
  const auto n = static_cast<std::uint32_t>(back + span + 1);
  // Compared before count and the sizes change: entries sit at zone * count + slot, so another
  // count would misplace the kept days.
  const bool sameSize = n == count && day.size() == zones.size() * n;
  count = n;
  origin.resize(zones.size() * count);
  day.resize(zones.size() * count);
  unixOrigin.resize(zones.size() * count);
  for (std::size_t z = 0; z < zones.size(); ++z) {
    const timetable::Day first = zones[z].LocalDay(base) - back;
    // Days within a zone are consecutive, so a matching first day proves the whole row.
    const bool same = sameSize && day[z * count] == first;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::size_t k = z * count + i;
      if (!same) {
        day[k] = first + static_cast<timetable::Day>(i);
        unixOrigin[k] = zones[z].ServiceDayOrigin(day[k]);
      }
      // Redone even for kept days, because base differs between queries.
      origin[k] = static_cast<std::int32_t>(unixOrigin[k] - base);
    }
  }
}

void MarkClosed(const timetable::Timetable& tt, std::span<const StopIdx> stations,
                std::vector<std::uint8_t>& closed, std::uint8_t mark) {
  for (const StopIdx station : stations) {
    if (station >= closed.size()) continue;
    closed[station] = mark;
    for (const StopIdx c : tt.ChildrenOf(station)) {
      closed[c] = mark;
      for (const StopIdx g : tt.ChildrenOf(c)) closed[g] = mark;
    }
  }
}

void CollectDepartures(const Network& net, const ServiceSlots& slots, const Query& q,
                       const std::vector<std::uint8_t>& closed, std::vector<std::int32_t>& out) {
  const timetable::Timetable& tt = net.tt();
  out.clear();
  for (const StopIdx o : q.origins) {
    if (o >= tt.stops.size() || closed[o]) continue;
    for (const PatternIdx pi : tt.PatternsAt(o)) {
      const timetable::Pattern& pat = tt.patterns[pi];
      if (!(net.ModeOf(pi) & q.modes)) continue;
      const std::int32_t* origins = slots.OriginsOf(net.ZoneOf(pi));
      const timetable::Day* days = slots.DaysOf(net.ZoneOf(pi));
      const auto stops = tt.StopsOf(pat);
      for (std::uint32_t i = 0; i < pat.stop_count; ++i) {
        // A pattern may call at the origin more than once, so each position is tried.
        if (stops[i] != o || !timetable::CanBoard(tt.FlagsOf(pat)[i])) continue;
        for (std::uint32_t sl = 0; sl < slots.count; ++sl) {
          for (std::uint32_t t = 0; t < pat.trip_count; ++t) {
            const std::int32_t dep = origins[sl] + tt.Departure(pat, t, i);
            // Older slots can give negative times, already gone at the base time. The window's end
            // is included.
            if (dep >= 0 && dep <= q.window && tt.Runs(net.TripService(pat, t), days[sl])) {
              out.push_back(dep);
            }
          }
        }
      }
    }
  }
  std::sort(out.begin(), out.end(), std::greater<>());
  // Trips leaving at the same second would otherwise repeat a whole iteration; unique needs the
  // sorted order.
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

namespace {

std::int64_t priceKey(const Journey& j) { return j.cost; }

// True when journey a is at least as good as b in every criterion that counts.
bool covers(const Journey& a, const Journey& b, bool byDeparture, bool byPrice) {
  return (!byDeparture || a.departure >= b.departure) && a.arrival <= b.arrival &&
         a.Transfers() <= b.Transfers() && (!byPrice || priceKey(a) <= priceKey(b));
}

}  // namespace

void KeepParetoOptimal(std::vector<Journey>& found, bool byDeparture, bool byPrice) {
  std::vector<char> beaten(found.size(), 0);
  for (std::size_t i = 0; i < found.size(); ++i) {
    for (std::size_t o = 0; o < found.size() && !beaten[i]; ++o) {
      if (o == i || !covers(found[o], found[i], byDeparture, byPrice)) continue;
      // Of two equal journeys at 0 and 1, each covers the other, so only the one at 1 is dropped.
      beaten[i] = !covers(found[i], found[o], byDeparture, byPrice) || o < i;
    }
  }
  std::vector<Journey> kept;
  for (std::size_t i = 0; i < found.size(); ++i) {
    // Moving waits until all comparisons are done, since Transfers() reads the rides.
    if (!beaten[i]) kept.push_back(std::move(found[i]));
  }
  std::sort(kept.begin(), kept.end(), [](const Journey& a, const Journey& b) {
    if (a.departure != b.departure) return a.departure < b.departure;
    if (a.arrival != b.arrival) return a.arrival < b.arrival;
    if (a.Transfers() != b.Transfers()) return a.Transfers() < b.Transfers();
    return priceKey(a) < priceKey(b);
  });
  found = std::move(kept);
}

}  // namespace orvanta::journeys
