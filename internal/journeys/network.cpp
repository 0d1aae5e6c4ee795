/*
 * Derives the search's lookup tables from a timetable in a single call of Network::Build, which
 * fails at the first unknown time zone. Patterns get a zone and a mode bit, trips their service,
 * and stops their position in each pattern; walks and transfer rules are then merged into one flat
 * list of changes, cut up per stop by change_index_. Entries must be appended in timetable order,
 * because the accessors reuse the timetable's own indices. The network points to the timetable,
 * which must outlive it.
 */
#include "internal/journeys/network.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>

namespace orvanta::journeys {
namespace {

using timetable::Timetable;
using timetable::TransferType;

// `a` fills the upper 32 bits and `b` the lower, so (2, 5) and (5, 2) give different keys.
std::uint64_t pairKey(StopIdx a, StopIdx b) { return (std::uint64_t{a} << 32) | b; }

// The transfers.txt rules that name only stops or stations, by (from, to);
// the first of duplicates counts.
std::unordered_map<std::uint64_t, const timetable::Transfer*> stopRules(const Timetable& tt) {
  std::unordered_map<std::uint64_t, const timetable::Transfer*> rules;
  for (const timetable::Transfer& t : tt.transfers) {
    if (t.from_trip != kNone || t.to_trip != kNone || t.from_route != kNone ||
        t.to_route != kNone) {
      continue;
    }
    // try_emplace leaves an existing entry alone, which is what makes the first duplicate win.
    rules.try_emplace(pairKey(t.from, t.to), &t);
  }
  return rules;
}

const timetable::Transfer* ruleFor(
    const std::unordered_map<std::uint64_t, const timetable::Transfer*>& rules, const Timetable& tt,
    StopIdx from, StopIdx to) {
  const StopIdx sf = tt.StationOf(from), st = tt.StationOf(to);
  // Tried from most to least specific, first hit wins. If a stop is its own station some keys
  // coincide, which merely repeats a lookup.
  for (const auto key : {pairKey(from, to), pairKey(from, st), pairKey(sf, to), pairKey(sf, st)}) {
    if (const auto it = rules.find(key); it != rules.end()) return it->second;
  }
  return nullptr;
}

constexpr std::string_view kModes[] = {"train",     "bus",      "plane",      "tram",
                                       "subway",    "ferry",    "cable_tram", "aerial_lift",
                                       "funicular", "monorail", "other"};

}  // namespace

std::uint32_t ModeBitOf(std::string_view mode) {
  for (std::size_t i = 0; i < std::size(kModes); ++i) {
    // The position in kModes fixes the bit: "train" is 1, "bus" 2, "tram" 8. Reordering the table
    // changes every mask.
    if (kModes[i] == mode) return 1u << i;
  }
  return 0;
}

std::uint32_t ModeBit(timetable::RouteType type) { return ModeBitOf(timetable::ModeName(type)); }

platform::Result<Network> Network::Build(const Timetable& tt) {
  Network n;
  n.tt_ = &tt;
  n.fares_ = FareTable(tt);
  const auto stopCount = static_cast<StopIdx>(tt.stops.size());

  // Time zones: one per distinct agency zone, the first agency's first.
  std::unordered_map<std::string, std::uint16_t> zoneIndex;
  const auto zoneFor = [&](const std::string& name) -> platform::Result<std::uint16_t> {
    // A missing zone name counts as UTC, so unnamed zones and an explicit "UTC" share one index.
    const std::string key = name.empty() ? std::string("UTC") : name;
    if (const auto it = zoneIndex.find(key); it != zoneIndex.end()) return it->second;
    auto zone = platform::TimeZone::Find(key);
    if (!zone) return platform::fail(zone.error());
    n.zones_.push_back(std::move(*zone));
    const auto idx = static_cast<std::uint16_t>(n.zones_.size() - 1);
    zoneIndex.emplace(key, idx);
    return idx;
  };
  // Asked for before any pattern so that the first agency's zone gets index 0, even if no pattern
  // uses it.
  if (auto z = zoneFor(tt.agencies.empty() ? std::string() : tt.agencies.front().timezone); !z) {
    return platform::fail(z.error());
  }
  n.pattern_zone_.reserve(tt.patterns.size());
  for (const auto& p : tt.patterns) {
    auto z = zoneFor(tt.TimezoneOf(p.route));
    if (!z) return platform::fail(z.error());
    n.pattern_zone_.push_back(*z);
    n.pattern_mode_.push_back(ModeBit(tt.routes[p.route].type));
  }

  n.trip_service_.reserve(tt.pattern_trips.size());
  for (const auto t : tt.pattern_trips) n.trip_service_.push_back(tt.trips[t].service);
  for (const auto s : tt.arrivals) n.max_time_ = std::max(n.max_time_, s);
  for (const auto s : tt.departures) n.max_time_ = std::max(n.max_time_, s);

  n.stop_pattern_pos_.reserve(tt.stop_patterns.size());
  for (StopIdx s = 0; s < stopCount; ++s) {
    for (const PatternIdx p : tt.PatternsAt(s)) {
      const auto stops = tt.StopsOf(tt.patterns[p]);
      // Only the first call is recorded when a pattern visits the stop twice. The push order
      // follows PatternsAt, letting PositionsAt slice this array with the timetable's own stop
      // index.
      n.stop_pattern_pos_.push_back(
          static_cast<std::uint32_t>(std::find(stops.begin(), stops.end(), s) - stops.begin()));
    }
  }

  // Changes: the stop itself, the walks within its station, and every stop a
  // rule names from it or from its station (a station stands for its stops).
  const auto rules = stopRules(tt);
  std::unordered_map<StopIdx, std::vector<StopIdx>> ruleTargets;
  for (const auto& [key, rule] : rules) {
    auto& to = ruleTargets[rule->from];
    to.push_back(rule->to);
    // A rule to a station also has to offer the stops inside it, since vehicles call there.
    for (const StopIdx c : tt.ChildrenOf(rule->to)) to.push_back(c);
  }
  std::vector<std::pair<StopIdx, Seconds>> candidates;  // (to, walk or -1)
  n.change_index_.reserve(stopCount + 1);
  for (StopIdx p = 0; p < stopCount; ++p) {
    // Written before the skip below, so a stop without patterns still gets an entry, with an empty
    // range.
    n.change_index_.push_back(static_cast<std::uint32_t>(n.changes_.size()));
    if (tt.PatternsAt(p).empty()) continue;
    candidates.clear();
    candidates.emplace_back(p, 0);
    for (const auto& f : tt.FootpathsFrom(p)) candidates.emplace_back(f.to, f.duration);
    for (const StopIdx from : {p, tt.StationOf(p)}) {
      if (const auto it = ruleTargets.find(from); it != ruleTargets.end()) {
        for (const StopIdx q : it->second) candidates.emplace_back(q, -1);
      }
      // When p is its own station the second pass would add the same targets again.
      if (from == tt.StationOf(p)) break;
    }
    // Keep one entry per stop: the walk when there is one.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < candidates.size();) {
      const StopIdx q = candidates[i].first;
      Seconds walk = -1;
      for (; i < candidates.size() && candidates[i].first == q; ++i) {
        // -1 marks a candidate known only from a rule, so any real walk beats it: {-1, 90} gives
        // 90, and {-1} alone stays -1.
        walk = std::max(walk, candidates[i].second);
      }
      if (tt.PatternsAt(q).empty()) continue;
      const timetable::Transfer* rule = ruleFor(rules, tt, p, q);
      const bool sameStation = tt.StationOf(p) == tt.StationOf(q);
      Change c{.to = q};
      if (rule && rule->type == TransferType::NotPossible) continue;
      // Timed and fixed-time rules switch the minimum off. With a 90 s walk, a rule of 60 s gives
      // exactly 60, even if the search's minimum is 120.
      if (rule && rule->type == TransferType::Timed) {
        c.seconds = 0;
        c.at_least_minimum = false;
      } else if (rule && rule->type == TransferType::MinTime && rule->min_transfer_time >= 0) {
        c.seconds = rule->min_transfer_time;
        c.at_least_minimum = false;
      } else if (q == p || rule) {
        // Here at_least_minimum stays true, so 0 means the search's minimum alone decides. A rule
        // without a walk turns -1 into 0.
        c.seconds = q == p ? 0 : std::max<Seconds>(walk, 0);
      } else if (sameStation && walk >= 0) {
        c.seconds = walk;
      } else {
        continue;
      }
      n.changes_.push_back(c);
    }
  }
  // Closing entry: ChangesFrom reads index s + 1, also for the last stop.
  n.change_index_.push_back(static_cast<std::uint32_t>(n.changes_.size()));
  return n;
}

}  // namespace orvanta::journeys
