#pragma once

// What a timetable search needs beyond the timetable itself, derived once per
// timetable: the changes allowed out of each stop with their rule, the time
// zone of each pattern, and a few flat arrays that keep the scan's reads close.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "internal/journeys/fares.hpp"
#include "internal/platform/error.hpp"
#include "internal/platform/time_zone.hpp"
#include "internal/timetable/timetable.hpp"

namespace orvanta::journeys {

using timetable::kNone;
using timetable::PatternIdx;
using timetable::Seconds;
using timetable::StopIdx;

// The bit of a route type's mode (timetable::ModeName) in a set of modes.
std::uint32_t ModeBit(timetable::RouteType type);
// The bit of a mode name ("train", "bus", ...); 0 for a name no route type has.
std::uint32_t ModeBitOf(std::string_view mode);

// One change a traveller may make after leaving a vehicle at a stop: board
// at `to` (possibly the same stop) after `seconds`. When `at_least_minimum`
// is set, the search's minimum connection time applies if it is longer.
struct Change {
  StopIdx to = kNone;
  Seconds seconds = 0;
  bool at_least_minimum = true;
};

// How a change from stop `from` to stop `to` is ruled, the most specific
// transfers.txt rule first: (stop, stop), (stop, station of to),
// (station of from, stop), (station, station). Rules naming trips or routes
// are not used (see the README).
//   - type 3 (not possible): no change;
//   - type 1 (timed): 0 seconds, no minimum;
//   - type 2 with min_transfer_time: exactly that time;
//   - type 0, type 2 without a time, types 4/5, or no rule: the same stop
//     takes the minimum connection time; another stop of the same station the
//     walk, but no less than the minimum; a stop of another station can be
//     reached only when a rule names the pair (then the minimum).
class Network {
 public:
  // Fails when a route's agency names a time zone the system does not know.
  static platform::Result<Network> Build(const timetable::Timetable& tt);

  const timetable::Timetable& tt() const { return *tt_; }

  std::span<const Change> ChangesFrom(StopIdx s) const {
    return {changes_.data() + change_index_[s], change_index_[s + 1] - change_index_[s]};
  }
  // The pattern's position of the first call at stop s of each pattern listed
  // by Timetable::PatternsAt(s), in the same order.
  std::span<const std::uint32_t> PositionsAt(StopIdx s) const {
    const auto b = tt_->stop_pattern_index[s];
    return {stop_pattern_pos_.data() + b, tt_->stop_pattern_index[s + 1] - b};
  }
  // The service of the t-th trip of pattern p (parallel to pattern_trips).
  timetable::ServiceIdx TripService(const timetable::Pattern& p, std::uint32_t t) const {
    return trip_service_[p.first_trip + t];
  }
  std::uint16_t ZoneOf(PatternIdx p) const { return pattern_zone_[p]; }
  std::uint32_t ModeOf(PatternIdx p) const { return pattern_mode_[p]; }
  // The time zones in use; zone 0 is the first agency's (the feed's zone).
  const std::vector<platform::TimeZone>& Zones() const { return zones_; }
  // The latest stop time of any trip: how many service days back a search
  // must look for trips still running.
  Seconds MaxTime() const { return max_time_; }
  const FareTable& Fares() const { return fares_; }

 private:
  const timetable::Timetable* tt_ = nullptr;
  std::vector<std::uint32_t> change_index_;
  std::vector<Change> changes_;
  std::vector<std::uint32_t> stop_pattern_pos_;
  std::vector<timetable::ServiceIdx> trip_service_;
  std::vector<std::uint16_t> pattern_zone_;
  std::vector<std::uint32_t> pattern_mode_;
  std::vector<platform::TimeZone> zones_;
  Seconds max_time_ = 0;
  FareTable fares_;
};

}  // namespace orvanta::journeys
