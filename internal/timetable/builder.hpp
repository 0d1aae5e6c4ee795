#pragma once

// Builds a Timetable piece by piece: the feed reader uses it, and so can tests
// that need small timetables without writing CSV.
//
//   Builder b(DayFromCivil(2027, 1, 1), 7);
//   auto a = b.AddStop({.id = "A", .name = "A", .lat = 55.7, .lon = 37.6});
//   auto c = b.AddStop({.id = "C", .name = "C", .lat = 59.9, .lon = 30.3});
//   auto r = b.AddRoute({.id = "R", .short_name = "1", .type = 2});
//   auto s = b.AddService("daily", AllDays);
//   b.AddTrip({.id = "T1", .route = r, .service = s},
//             {{a, 8 * 3600, 8 * 3600}, {c, 12 * 3600, 12 * 3600}});
//   Timetable tt = std::move(b).Finish();
//
// Add* return the new index, or kNone when the input breaks a rule given at
// the function (a duplicate id, an index out of range); nothing is added then.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "internal/timetable/timetable.hpp"

namespace orvanta::timetable {

// One call of a trip at a stop, as AddTrip takes it.
struct StopTime {
  StopIdx stop = kNone;
  Seconds arrival = 0;
  Seconds departure = 0;
  StopFlags flags = 0;
};

// Why AddTrip refused a trip.
enum class TripProblem : std::uint8_t {
  None,
  DuplicateId,
  UnknownRoute,
  UnknownService,
  UnknownStop,
  TooFewStops,     // fewer than two stop times
  TimesBackwards,  // a departure before its arrival, or an arrival before the previous departure
  NegativeTime,
};

struct FinishOptions {
  // Walks between the stops of one station: the great-circle distance at
  // this speed, rounded up, and never less than min_walk. A transfers.txt
  // rule with a min_transfer_time between the two stops sets the time instead.
  double walk_speed_mps = 1.25;
  Seconds min_walk = 60;
};

class Builder {
 public:
  // Service days are kept for first_day ... first_day + day_count - 1.
  Builder(Day first_day, std::uint32_t day_count);

  // Duplicate id: kNone.
  AgencyIdx AddAgency(Agency agency);
  // Duplicate id, or a parent index not yet added: kNone.
  StopIdx AddStop(Stop stop);
  // Sets the parent of a stop added earlier (parents may come later in a
  // file). False when either index is out of range or they are equal.
  bool SetParent(StopIdx stop, StopIdx parent);
  bool AddTranslation(StopIdx stop, Translation name);
  // Duplicate id, or an agency index out of range (kNone is allowed): kNone.
  RouteIdx AddRoute(Route route);

  // A service that runs on no day yet; duplicate id: kNone.
  ServiceIdx AddService(std::string id);
  // A service that runs on the given days (days outside the range are dropped).
  ServiceIdx AddService(std::string id, std::span<const Day> days);
  // Every day of the builder's range.
  struct AllDaysTag {};
  ServiceIdx AddService(std::string id, AllDaysTag);
  // Marks whether the service runs on a day; days outside the range are
  // ignored. False for an unknown service.
  bool SetServiceDay(ServiceIdx service, Day day, bool runs);
  ServiceIdx FindService(std::string_view id) const;

  // Fares v1 zones are found or added by id.
  ZoneIdx Zone(std::string_view id);
  ZoneIdx FindZone(std::string_view id) const;
  FareIdx FindFare(std::string_view id) const;
  FareIdx AddFare(Fare fare);
  bool AddFareRule(FareRule rule);
  // Both stops must exist; trips and routes may be kNone.
  bool AddTransfer(Transfer transfer);
  void SetFeedInfo(FeedInfo info);

  // Room for this many more trips and stop times (spares the copies of
  // growing arrays when the caller knows the counts ahead).
  void Reserve(std::size_t trips, std::size_t stop_times);

  // A trip and its stop times in calling order. Times may pass 24:00:00 but
  // not run backwards. Nothing is added when a problem is found.
  TripProblem AddTrip(Trip trip, std::span<const StopTime> times);
  TripProblem AddTrip(Trip trip, std::initializer_list<StopTime> times) {
    return AddTrip(std::move(trip), std::span<const StopTime>(times.begin(), times.size()));
  }

  Day FirstDay() const { return tt_.first_day; }
  std::uint32_t DayCount() const { return tt_.day_count; }
  std::size_t StopCount() const { return tt_.stops.size(); }
  std::size_t TripCount() const { return tt_.trips.size(); }
  const Stop& StopAt(StopIdx s) const { return tt_.stops[s]; }
  StopIdx FindStop(std::string_view id) const { return tt_.FindStop(id); }
  RouteIdx FindRoute(std::string_view id) const { return tt_.FindRoute(id); }
  TripIdx FindTrip(std::string_view id) const { return tt_.FindTrip(id); }
  AgencyIdx FindAgency(std::string_view id) const;

  // Groups the trips into patterns, orders them, and builds the indexes
  // and the walks within stations.
  Timetable Finish(const FinishOptions& options = {}) &&;

 private:
  Timetable tt_;
  IdIndex zone_by_id_;
  IdIndex fare_by_id_;
  // Stop times of the trips added so far, in trip order.
  std::vector<std::uint32_t> trip_first_;  // trips + 1 offsets into the arrays below
  std::vector<StopIdx> st_stop_;
  std::vector<Seconds> st_arrival_;
  std::vector<Seconds> st_departure_;
  std::vector<StopFlags> st_flags_;
};

inline constexpr Builder::AllDaysTag AllDays{};

}  // namespace orvanta::timetable
