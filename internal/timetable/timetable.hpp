#pragma once

// The timetable model: a transit network as a GTFS feed describes it, held in
// compact flat arrays for round-based searches.
//
// Everything is addressed by dense 32-bit indices into the vectors of one
// Timetable (StopIdx into `stops`, TripIdx into `trips`, ...); `kNone` marks an
// absent reference. Trips with the same route, the same stop sequence and the
// same pickup/drop-off rules form a pattern; a pattern's stop times are one
// block of the flat `arrivals`/`departures` arrays, trip-major (all stops of
// its first trip, then all stops of the second, ...), and its trips are ordered
// so that no trip overtakes another: at every stop of a pattern, a later trip
// of the pattern neither arrives nor departs before an earlier one.
//
// Times of day are seconds since "noon minus 12 h" of the service day, as GTFS
// defines them (that is midnight except on the days the clocks change); they
// may pass 24:00:00 for trips that run after midnight. Dates are Days: days
// since 1970-01-01.
//
// A Timetable is built once (by the Builder or the feed reader) and then only
// read, so any number of threads may read it at once.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvanta::timetable {

using AgencyIdx = std::uint32_t;
using StopIdx = std::uint32_t;
using RouteIdx = std::uint32_t;
using TripIdx = std::uint32_t;
using PatternIdx = std::uint32_t;
using ServiceIdx = std::uint32_t;
using ZoneIdx = std::uint32_t;
using FareIdx = std::uint32_t;

// An absent index.
inline constexpr std::uint32_t kNone = 0xffffffffu;

// Seconds since noon minus 12 h of a service day.
using Seconds = std::int32_t;
// Days since 1970-01-01 (the civil calendar, no time zone).
using Day = std::int32_t;

// The Day of a civil date; month 1-12, day 1-31. The date must be valid.
Day DayFromCivil(int year, unsigned month, unsigned day);
struct CivilDate {
  int year = 1970;
  unsigned month = 1;
  unsigned day = 1;
  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};
CivilDate CivilFromDay(Day day);

struct Translation {
  std::string language;  // BCP 47, as translations.txt gives it
  std::string text;
  friend bool operator==(const Translation&, const Translation&) = default;
};

struct Agency {
  std::string id;  // may be empty in a feed with one agency
  std::string name;
  std::string url;
  std::string timezone;  // IANA name, e.g. "Europe/Moscow"
  std::string lang;
  std::string phone;
};

// stops.txt location_type.
enum class LocationType : std::uint8_t {
  Stop = 0,  // a stop or platform, where vehicles call
  Station = 1,
  Entrance = 2,
  GenericNode = 3,
  BoardingArea = 4,
};

struct Stop {
  std::string id;
  std::string code;
  std::string name;
  std::vector<Translation> name_translations;
  double lat = 0;
  double lon = 0;
  LocationType location_type = LocationType::Stop;
  // The station this stop belongs to (for a boarding area: its platform), or kNone.
  StopIdx parent = kNone;
  ZoneIdx zone = kNone;  // Fares v1 zone_id, or kNone
  std::string platform_code;
  std::string timezone;  // empty: the agency's
};

// GTFS route_type: the basic values 0-12 and the extended ones (100-1700).
using RouteType = std::int32_t;

// The mode names the route graph uses: "train" for rail (2, 100-199),
// "bus" for buses and coaches (3, 11, 200-299, 700-799, 800-899), "plane" for air
// (1100-1199), and the GTFS name otherwise ("tram", "subway", "ferry",
// "cable_tram", "aerial_lift", "funicular", "monorail", or "other").
std::string_view ModeName(RouteType type);

struct Route {
  std::string id;
  AgencyIdx agency = kNone;
  std::string short_name;
  std::string long_name;
  RouteType type = 3;
  std::string color;       // six hex digits without '#', or empty
  std::string text_color;  // six hex digits without '#', or empty
};

// Pickup and drop-off rules of one stop time, packed in one byte: pickup_type
// in bits 0-1, drop_off_type in bits 2-3 (GTFS values 0 regular, 1 none,
// 2 phone the agency, 3 ask the driver).
using StopFlags = std::uint8_t;
inline constexpr StopFlags MakeStopFlags(std::uint8_t pickup_type, std::uint8_t drop_off_type) {
  return static_cast<StopFlags>((pickup_type & 3u) | ((drop_off_type & 3u) << 2));
}
inline constexpr std::uint8_t PickupType(StopFlags f) { return f & 3u; }
inline constexpr std::uint8_t DropOffType(StopFlags f) { return (f >> 2) & 3u; }
// Whether a traveller may board / leave here (pickup/drop-off type other than 1).
inline constexpr bool CanBoard(StopFlags f) { return PickupType(f) != 1; }
inline constexpr bool CanAlight(StopFlags f) { return DropOffType(f) != 1; }

struct Trip {
  std::string id;
  RouteIdx route = kNone;
  ServiceIdx service = kNone;
  std::string headsign;
  std::string short_name;
  std::int8_t direction = -1;  // direction_id 0/1, or -1
  // Set when the timetable is finished: the trip's pattern and its position
  // among the pattern's trips.
  PatternIdx pattern = kNone;
  std::uint32_t index_in_pattern = 0;
};

// Trips with one route, one stop sequence and the same flags at every stop.
struct Pattern {
  RouteIdx route = kNone;
  std::uint32_t first_stop = 0;  // into Timetable::pattern_stops / pattern_flags
  std::uint32_t stop_count = 0;
  std::uint32_t first_trip = 0;  // into Timetable::pattern_trips
  std::uint32_t trip_count = 0;
  // Into Timetable::arrivals / departures: the time of trip t (0-based within
  // the pattern) at stop s is at first_time + t * stop_count + s.
  std::uint32_t first_time = 0;
};

// The days a service runs, as a bitset over Timetable::first_day ...
// first_day + day_count - 1.
struct Service {
  std::string id;
  std::vector<std::uint64_t> days;  // bit d of the set: day first_day + d
};

// transfers.txt transfer_type.
enum class TransferType : std::uint8_t {
  Recommended = 0,
  Timed = 1,    // the departing vehicle waits; no minimum connection time
  MinTime = 2,  // needs min_transfer_time
  NotPossible = 3,
  InSeat = 4,
  InSeatNotAllowed = 5,
};

// One transfers.txt rule. from/to are the stops as the rule names them (a
// stop or a station; a station's rule applies to its platforms). A rule with
// trips applies only to changes between those trips.
struct Transfer {
  StopIdx from = kNone;
  StopIdx to = kNone;
  TripIdx from_trip = kNone;
  TripIdx to_trip = kNone;
  RouteIdx from_route = kNone;
  RouteIdx to_route = kNone;
  TransferType type = TransferType::Recommended;
  Seconds min_transfer_time = -1;  // -1 when not given
};

// A walk between two stops of one station (both directions are listed).
struct Footpath {
  StopIdx from = kNone;
  StopIdx to = kNone;
  Seconds duration = 0;
};

// Fares v1 fare_attributes.txt.
struct Fare {
  std::string id;
  double price = 0;
  std::string currency;  // ISO 4217
  std::uint8_t payment_method = 0;
  std::int8_t transfers = -1;  // -1: unlimited
  AgencyIdx agency = kNone;
  Seconds transfer_duration = -1;  // -1 when not given
};

// Fares v1 fare_rules.txt: the fare applies to rides matching every field set.
struct FareRule {
  FareIdx fare = kNone;
  RouteIdx route = kNone;
  ZoneIdx origin = kNone;
  ZoneIdx destination = kNone;
  ZoneIdx contains = kNone;
};

struct FeedInfo {
  std::string publisher_name;
  std::string publisher_url;
  std::string lang;
  std::string version;
  std::string start_date;  // YYYYMMDD as written, or empty
  std::string end_date;
};

// Hash for string-keyed maps that accepts string_view look-ups.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using IdIndex = std::unordered_map<std::string, std::uint32_t, StringHash, std::equal_to<>>;

struct Timetable {
  std::vector<Agency> agencies;
  std::vector<Stop> stops;
  std::vector<Route> routes;
  std::vector<Trip> trips;
  std::vector<Service> services;
  std::vector<std::string> zones;  // Fares v1 zone ids
  std::vector<Fare> fares;
  std::vector<FareRule> fare_rules;
  std::vector<Transfer> transfers;
  FeedInfo feed_info;

  // Service days are counted from first_day; services run on no day outside
  // first_day ... first_day + day_count - 1.
  Day first_day = 0;
  std::uint32_t day_count = 0;

  std::vector<Pattern> patterns;
  std::vector<StopIdx> pattern_stops;    // the stop sequence of each pattern
  std::vector<StopFlags> pattern_flags;  // parallel to pattern_stops
  std::vector<TripIdx> pattern_trips;    // each pattern's trips, no trip overtaking another
  std::vector<Seconds> arrivals;         // trip-major per pattern, see Pattern::first_time
  std::vector<Seconds> departures;

  // The patterns calling at each stop: stop_patterns[stop_pattern_index[s]
  // ... stop_pattern_index[s + 1]) for stop s, ascending, each listed once.
  std::vector<std::uint32_t> stop_pattern_index;  // stops.size() + 1 entries
  std::vector<PatternIdx> stop_patterns;
  // Footpaths out of each stop: footpaths[footpath_index[s] ... footpath_index[s + 1]).
  std::vector<std::uint32_t> footpath_index;  // stops.size() + 1 entries
  std::vector<Footpath> footpaths;
  // The stops of each station (its children), same layout as above.
  std::vector<std::uint32_t> child_index;  // stops.size() + 1 entries
  std::vector<StopIdx> children;

  // Look-ups by GTFS id.
  IdIndex stop_by_id;
  IdIndex route_by_id;
  IdIndex trip_by_id;
  IdIndex agency_by_id;
  IdIndex service_by_id;

  // kNone when there is no such id.
  StopIdx FindStop(std::string_view id) const { return find(stop_by_id, id); }
  RouteIdx FindRoute(std::string_view id) const { return find(route_by_id, id); }
  TripIdx FindTrip(std::string_view id) const { return find(trip_by_id, id); }

  // Whether the service runs on the given day.
  bool Runs(ServiceIdx service, Day day) const {
    const auto d = static_cast<std::int64_t>(day) - first_day;
    if (service >= services.size() || d < 0 || d >= static_cast<std::int64_t>(day_count)) {
      return false;
    }
    const auto& bits = services[service].days;
    return (bits[static_cast<std::size_t>(d) >> 6] >> (d & 63)) & 1u;
  }

  std::span<const StopIdx> StopsOf(const Pattern& p) const {
    return {pattern_stops.data() + p.first_stop, p.stop_count};
  }
  std::span<const StopFlags> FlagsOf(const Pattern& p) const {
    return {pattern_flags.data() + p.first_stop, p.stop_count};
  }
  std::span<const TripIdx> TripsOf(const Pattern& p) const {
    return {pattern_trips.data() + p.first_trip, p.trip_count};
  }
  // The arrival / departure of the pattern's t-th trip at its s-th stop.
  Seconds Arrival(const Pattern& p, std::uint32_t t, std::uint32_t s) const {
    return arrivals[p.first_time + t * p.stop_count + s];
  }
  Seconds Departure(const Pattern& p, std::uint32_t t, std::uint32_t s) const {
    return departures[p.first_time + t * p.stop_count + s];
  }
  std::span<const PatternIdx> PatternsAt(StopIdx s) const {
    return {stop_patterns.data() + stop_pattern_index[s],
            stop_pattern_index[s + 1] - stop_pattern_index[s]};
  }
  std::span<const Footpath> FootpathsFrom(StopIdx s) const {
    return {footpaths.data() + footpath_index[s], footpath_index[s + 1] - footpath_index[s]};
  }
  std::span<const StopIdx> ChildrenOf(StopIdx s) const {
    return {children.data() + child_index[s], child_index[s + 1] - child_index[s]};
  }
  // The station of a stop: its parent station when it has one, else itself
  // (a boarding area's station is its platform's parent).
  StopIdx StationOf(StopIdx s) const;
  // The agency time zone of a route (the first agency's when the route names none).
  const std::string& TimezoneOf(RouteIdx r) const;
  // Number of stop times held.
  std::size_t StopTimeCount() const { return arrivals.size(); }

 private:
  static std::uint32_t find(const IdIndex& index, std::string_view id) {
    const auto it = index.find(id);
    return it == index.end() ? kNone : it->second;
  }
};

}  // namespace orvanta::timetable
