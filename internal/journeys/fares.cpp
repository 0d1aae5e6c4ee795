/*
 * Turns a timetable's fares and fare rules into one rule list per route, then prices a ride by
 * scanning the list of its route. The constructor does the indexing and Ride only reads, looking
 * up zones through the kept Timetable pointer, so the timetable must outlive the table.
 */
#include "internal/journeys/fares.hpp"

#include <algorithm>
#include <cmath>

namespace orvanta::journeys {

using timetable::kNone;

FareTable::FareTable(const timetable::Timetable& tt) : tt_(&tt) {
  for (const auto& f : tt.fares) {
    auto it = std::find(currencies_.begin(), currencies_.end(), f.currency);
    if (it == currencies_.end()) it = currencies_.insert(currencies_.end(), f.currency);
    // Rounded, not truncated, since the binary product can land just under a whole cent; 2.75
    // becomes 275.
    fares_.push_back({static_cast<std::int64_t>(std::llround(f.price * 100)),
                      static_cast<std::uint32_t>(it - currencies_.begin())});
  }
  rules_.resize(tt.routes.size());
  std::vector<char> hasRule(tt.fares.size(), 0);
  for (const auto& r : tt.fare_rules) {
    if (r.fare >= tt.fares.size()) continue;
    hasRule[r.fare] = 1;
    const Rule rule{r.fare, r.origin, r.destination, r.contains};
    if (r.route != kNone) {
      if (r.route < rules_.size()) rules_[r.route].push_back(rule);
      continue;
    }
    // A rule naming no route is copied to every list, so Ride has one list to look at.
    for (auto& list : rules_) list.push_back(rule);
  }
  for (std::uint32_t f = 0; f < tt.fares.size(); ++f) {
    if (hasRule[f]) continue;
    for (timetable::RouteIdx r = 0; r < tt.routes.size(); ++r) {
      const auto agency = tt.fares[f].agency;
      if (agency == kNone || agency == tt.routes[r].agency) {
        // With all zones kNone, the rule matches any ride on the route.
        rules_[r].push_back({f, kNone, kNone, kNone});
      }
    }
  }
}

std::optional<Price> FareTable::Ride(timetable::RouteIdx route,
                                     std::span<const timetable::StopIdx> stops) const {
  // Also covers a default-constructed table, whose timetable pointer is null.
  if (route >= rules_.size() || stops.empty()) return std::nullopt;
  const auto zone = [&](timetable::StopIdx s) { return tt_->stops[s].zone; };
  std::optional<Price> best;
  for (const Rule& r : rules_[route]) {
    if (r.origin != kNone && r.origin != zone(stops.front())) continue;
    if (r.destination != kNone && r.destination != zone(stops.back())) continue;
    if (r.contains != kNone &&
        std::none_of(stops.begin(), stops.end(), [&](auto s) { return zone(s) == r.contains; })) {
      continue;
    }
    const FareInfo& f = fares_[r.fare];
    if (!best || f.cents < best->cents) best = Price{f.cents, f.currency};
  }
  return best;
}

}  // namespace orvanta::journeys
