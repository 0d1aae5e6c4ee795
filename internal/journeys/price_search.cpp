/*
 * Finds journeys that trade arrival time, price and number of rides against each other, working in
 * rounds where round k adds the k-th ride. Each round scans the patterns at stops with fresh
 * labels, records arrivals, and turns those into ready labels at the stops one can change to.
 * Labels are only appended during a query and refer to their parents by index, so a journey is
 * rebuilt by walking back from a target label. The scratch is shared between queries, so Go must
 * leave it emptied for the next one.
 */
#include "internal/journeys/price_search.hpp"

#include <algorithm>

namespace orvanta::journeys {
namespace {

using timetable::Pattern;
using timetable::Timetable;

class PricePass {
 public:
  PricePass(const Network& net, Searcher::PriceScratch& s, SearchStats& stats, const Query& q)
      : net_(net), tt_(net.tt()), s_(s), stats_(stats), q_(q) {}

  std::vector<Journey> Go();

 private:
  bool dominated(const std::vector<std::uint32_t>& bag, std::int32_t t, std::int32_t c, int rides,
                 std::uint8_t kind) const;
  void touch(StopIdx p);
  // True once the query holds kMaxPriceLabels labels (counted once).
  bool full() {
    if (s_.labels.size() < kMaxPriceLabels) return false;
    if (!cut_) ++stats_.cut_short;
    cut_ = true;
    return true;
  }
  void addReady(StopIdx p, PriceLabel label);
  void addArrival(StopIdx p, PriceLabel label);
  void iterate(std::int32_t departure);
  void scan(PatternIdx pi, std::uint32_t from, int k);
  void changes(int k);
  Journey journeyFrom(std::uint32_t label) const;

  const Network& net_;
  const Timetable& tt_;
  Searcher::PriceScratch& s_;
  SearchStats& stats_;
  const Query& q_;
  int rounds_ = 0;
  // Latest time a label may have, in seconds after the query's depart_at, like the label times
  // themselves.
  std::int32_t limit_ = 0;
  bool cut_ = false;
};

bool PricePass::dominated(const std::vector<std::uint32_t>& bag, std::int32_t t, std::int32_t c,
                          int rides, std::uint8_t kind) const {
  for (const std::uint32_t i : bag) {
    const PriceLabel& l = s_.labels[i];
    // Over a window, standing at an origin before any ride bounds nothing
    // reached by a ride (the first ride must leave within the window).
    if (q_.window > 0 && l.kind == 0 && kind != 0) continue;
    // Ties count as dominated, so of two equal labels the first stays. A label with time 600, cost
    // 250 and 1 ride rules out 660, 250 and 2, but not 660, 200 and 2.
    if (l.time <= t && l.cost <= c && l.rides <= rides) return true;
  }
  return false;
}

void PricePass::touch(StopIdx p) {
  if (s_.touched[p]) return;
  s_.touched[p] = 1;
  s_.touchedList.push_back(p);
}

void PricePass::addReady(StopIdx p, PriceLabel label) {
  // full() comes last so that labels refused for other reasons do not count the query as cut
  // short.
  if (s_.closed[p] || label.time > limit_ || full()) return;
  // Labels already at a destination prune too: going on from a state no better than a finished
  // journey is not pursued.
  if (dominated(s_.ready[p], label.time, label.cost, label.rides, label.kind) ||
      dominated(s_.targets, label.time, label.cost, label.rides, label.kind)) {
    return;
  }
  touch(p);
  label.stop = p;
  const auto idx = static_cast<std::uint32_t>(s_.labels.size());
  s_.labels.push_back(label);
  s_.ready[p].push_back(idx);
  // A stop enters nextFresh only with its first fresh label, so it is listed once per round.
  if (s_.fresh[p].empty()) s_.nextFresh.push_back(p);
  s_.fresh[p].push_back(idx);
}

void PricePass::addArrival(StopIdx p, PriceLabel label) {
  if (full()) return;
  if (dominated(s_.arrivals[p], label.time, label.cost, label.rides, label.kind) ||
      dominated(s_.targets, label.time, label.cost, label.rides, label.kind)) {
    return;
  }
  touch(p);
  label.stop = p;
  const auto idx = static_cast<std::uint32_t>(s_.labels.size());
  s_.labels.push_back(label);
  s_.arrivals[p].push_back(idx);
  // Collected here for changes(), which turns each of them into ready labels at the end of the
  // round.
  s_.newArrivals.push_back(idx);
  if (s_.isTarget[p]) s_.targets.push_back(idx);
}

void PricePass::scan(PatternIdx pi, std::uint32_t from, int k) {
  const Pattern& pat = tt_.patterns[pi];
  const auto stops = tt_.StopsOf(pat);
  const auto flags = tt_.FlagsOf(pat);
  // Start of each service day relative to depart_at. For a departure at 08:00, a day starting at
  // midnight has -28800, and a stop time of 08:30 (30600) becomes 1800.
  const std::int32_t* origins = s_.slots.OriginsOf(net_.ZoneOf(pi));
  auto& bag = s_.routeBag;
  bag.clear();
  for (std::uint32_t i = from; i < pat.stop_count; ++i) {
    const StopIdx p = stops[i];
    // Alighting is handled before boarding at the same position, so a trip boarded at i cannot be
    // left at i.
    if (!bag.empty() && timetable::CanAlight(flags[i]) && !s_.closed[p]) {
      for (const auto& rl : bag) {
        const std::int32_t a = rl.origin + tt_.Arrival(pat, rl.trip, i);
        if (a > limit_) continue;
        // Both ends are included: boarding at position 2 and leaving at 5 passes four stops.
        const auto fare = net_.Fares().Ride(pat.route, stops.subspan(rl.board, i - rl.board + 1));
        const std::int32_t cost =
            rl.cost + (fare ? static_cast<std::int32_t>(fare->cents) : kUnknownFare);
        addArrival(p, {.time = a,
                       .cost = cost,
                       .rides = static_cast<std::uint16_t>(k),
                       .kind = 1,
                       .parent = rl.parent,
                       .pattern = pi,
                       .trip = rl.trip,
                       .slot = rl.slot,
                       .board = rl.board,
                       .alight = i});
      }
    }
    if (s_.fresh[p].empty() || !timetable::CanBoard(flags[i]) || s_.closed[p]) continue;
    // In a window search the first ride is held to the window: 3600 gives a bound of 3601. Later
    // rides, and searches without a window, pass kInf.
    const std::int32_t before = k == 1 && q_.window > 0 ? q_.window + 1 : kInf;
    for (const std::uint32_t li : s_.fresh[p]) {
      const std::int32_t ready = s_.labels[li].time, cost = s_.labels[li].cost;
      const Boarding b = EarliestTrip(net_, s_.slots, pi, i, ready, before);
      if (b.trip == kNone) continue;
      // A trip no later boarded here for no more covers this one.
      const bool covered = std::any_of(bag.begin(), bag.end(), [&](const auto& rl) {
        return rl.board == i && rl.origin + tt_.Departure(pat, rl.trip, i) <= b.departure &&
               rl.cost <= cost;
      });
      // `li` becomes the parent of every arrival made with this boarding, linking the ride to the
      // ready label it started from.
      if (!covered) bag.push_back({b.trip, b.slot, i, li, origins[b.slot], cost});
    }
  }
}

void PricePass::changes(int k) {
  for (const std::uint32_t ai : s_.newArrivals) {
    // A copy, not a reference: addReady appends to s_.labels, which may move the storage.
    const PriceLabel a = s_.labels[ai];
    for (const Change& c : net_.ChangesFrom(a.stop)) {
      // A 90 s walk under a 120 s minimum takes 120; a fixed 60 s change stays 60.
      const Seconds d = c.at_least_minimum ? std::max(c.seconds, q_.min_change) : c.seconds;
      // For kind 2, `board` carries the length of the change, which journeyFrom reads back as the
      // transfer time.
      addReady(c.to, {.time = a.time + d,
                      .cost = a.cost,
                      .rides = static_cast<std::uint16_t>(k),
                      .kind = 2,
                      .parent = ai,
                      .board = static_cast<std::uint32_t>(d)});
    }
  }
  s_.newArrivals.clear();
}

void PricePass::iterate(std::int32_t departure) {
  ++stats_.iterations;
  // Targets found for earlier departures stay in the list for pruning; only those from here on
  // become new journeys.
  const std::size_t firstTarget = s_.targets.size();
  for (const StopIdx o : q_.origins) {
    if (o < tt_.stops.size()) {
      addReady(o, {.time = departure, .cost = 0, .rides = 0, .kind = 0, .parent = kNone});
    }
  }
  for (int k = 1; k <= rounds_; ++k) {
    s_.freshList.swap(s_.nextFresh);
    s_.nextFresh.clear();
    if (s_.freshList.empty()) break;
    ++stats_.rounds;
    for (const StopIdx p : s_.freshList) QueuePatternsAt(net_, p, q_.modes, s_.queuePos, s_.queued);
    for (const PatternIdx pi : s_.queued) {
      ++stats_.patterns_scanned;
      scan(pi, s_.queuePos[pi], k);
      // Reset at once, so the next round starts with no queued position for this pattern.
      s_.queuePos[pi] = kNone;
    }
    s_.queued.clear();
    // Must come before changes(), which fills the same fresh lists for the next round.
    for (const StopIdx p : s_.freshList) s_.fresh[p].clear();
    s_.freshList.clear();
    changes(k);
  }
  // Changes made in the last round have no round left to use them; left in place, they would leak
  // into the next departure.
  for (const StopIdx p : s_.nextFresh) s_.fresh[p].clear();
  s_.nextFresh.clear();
  for (std::size_t t = firstTarget; t < s_.targets.size(); ++t) {
    s_.found.push_back(journeyFrom(s_.targets[t]));
  }
}

// Needs the label of a ride. For origin, ride, change, ride it starts at the last ride, adds the
// change, then the first ride, and stops at the origin label; the lists are reversed afterwards.
Journey PricePass::journeyFrom(std::uint32_t li) const {
  Journey j;
  const std::int64_t base = q_.depart_at;
  while (true) {
    const PriceLabel& a = s_.labels[li];
    const Pattern& pat = tt_.patterns[a.pattern];
    const std::uint32_t zone = net_.ZoneOf(a.pattern);
    const std::int64_t origin = base + s_.slots.OriginsOf(zone)[a.slot];
    j.rides.push_back({.trip = tt_.pattern_trips[pat.first_trip + a.trip],
                       .pattern = a.pattern,
                       .board = a.board,
                       .alight = a.alight,
                       .service_day = s_.slots.DaysOf(zone)[a.slot],
                       .departure = origin + tt_.Departure(pat, a.trip, a.board),
                       .arrival = origin + tt_.Arrival(pat, a.trip, a.alight)});
    const PriceLabel& r = s_.labels[a.parent];
    if (r.kind == 0) break;
    j.transfers.push_back({s_.labels[r.parent].stop, r.stop, static_cast<Seconds>(r.board)});
    li = r.parent;
  }
  std::reverse(j.rides.begin(), j.rides.end());
  std::reverse(j.transfers.begin(), j.transfers.end());
  j.departure = j.rides.front().departure;
  j.arrival = j.rides.back().arrival;
  PriceJourney(net_, j);
  return j;
}

std::vector<Journey> PricePass::Go() {
  const std::size_t n = tt_.stops.size();
  // Allocated when the stop count differs from the last query's. Otherwise the vectors are reused
  // and must have been left empty by the previous run.
  if (s_.arrivals.size() != n) {
    s_.arrivals.assign(n, {});
    s_.ready.assign(n, {});
    s_.fresh.assign(n, {});
    s_.closed.assign(n, 0);
    s_.isTarget.assign(n, 0);
    s_.touched.assign(n, 0);
    s_.queuePos.assign(tt_.patterns.size(), kNone);
  }
  // Rides are one more than transfers: 0 transfers gives 1 round, and anything above 15 gives 16.
  rounds_ = std::clamp(q_.max_transfers, 0, 15) + 1;
  const std::int64_t limit = std::int64_t{q_.window} + q_.horizon;
  // Kept below kInf, so a real time is not confused with "no time".
  limit_ = static_cast<std::int32_t>(std::min<std::int64_t>(limit, kInf - 1));
  MarkClosed(tt_, q_.closed_stations, s_.closed, 1);
  for (const StopIdx t : q_.destinations) {
    if (t < n) s_.isTarget[t] = 1;
  }
  s_.slots.Fill(net_, q_.depart_at, limit);

  if (q_.window > 0) {
    CollectDepartures(net_, s_.slots, q_, s_.closed, s_.departures);
    // Bags carry over between departures, so a label can be dropped because of one found for an
    // earlier entry in this list.
    for (const std::int32_t d : s_.departures) iterate(d);
  } else {
    iterate(0);
  }

  stats_.most_labels = std::max<std::uint64_t>(stats_.most_labels, s_.labels.size());
  // Only stops that received a label are reset, so the cost follows the size of the search, not of
  // the network. clear() keeps the capacity for the next query.
  for (const StopIdx p : s_.touchedList) {
    s_.arrivals[p].clear();
    s_.ready[p].clear();
    s_.touched[p] = 0;
  }
  s_.touchedList.clear();
  s_.labels.clear();
  s_.targets.clear();
  // Undoes the marking made before the search, as does the loop below for the destinations.
  MarkClosed(tt_, q_.closed_stations, s_.closed, 0);
  for (const StopIdx t : q_.destinations) {
    if (t < n) s_.isTarget[t] = 0;
  }
  std::vector<Journey> out = std::move(s_.found);
  s_.found.clear();
  KeepParetoOptimal(out, q_.window > 0, true);
  return out;
}

}  // namespace

std::vector<Journey> SearchByPrice(const Network& net, Searcher::PriceScratch& s,
                                   SearchStats& stats, const Query& q) {
  return PricePass(net, s, stats, q).Go();
}

}  // namespace orvanta::journeys
