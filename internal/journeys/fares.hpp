#pragma once

// Fares v1 prices of rides: fare_rules.txt matched by route, origin zone,
// destination zone and a zone passed through; the cheapest matching fare
// counts, and a fare with no rule at all applies to every ride of its agency.
// A journey costs the sum of its rides (transfer allowances are not used).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "internal/timetable/timetable.hpp"

namespace orvanta::journeys {

// A price in hundredths of the currency unit, and the currency's index.
struct Price {
  std::int64_t cents = 0;
  std::uint32_t currency = 0;
};

class FareTable {
 public:
  FareTable() = default;
  explicit FareTable(const timetable::Timetable& tt);

  bool Known() const { return !fares_.empty(); }
  const std::string& Currency(std::uint32_t i) const { return currencies_[i]; }

  // The price of riding `route` through `stops` (boarding at the first,
  // leaving at the last); nullopt when no fare applies.
  std::optional<Price> Ride(timetable::RouteIdx route,
                            std::span<const timetable::StopIdx> stops) const;

 private:
  struct Rule {
    std::uint32_t fare;
    timetable::ZoneIdx origin, destination, contains;
  };
  struct FareInfo {
    std::int64_t cents;
    std::uint32_t currency;
  };
  const timetable::Timetable* tt_ = nullptr;
  std::vector<FareInfo> fares_;
  std::vector<std::string> currencies_;
  std::vector<std::vector<Rule>> rules_;  // per route: the rules that can apply to it
};

}  // namespace orvanta::journeys
