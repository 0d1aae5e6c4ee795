/*
 * Turns the text tables of one feed into calls on a timetable::Builder. ReadCalendar only collects
 * service dates, so that a caller can fix the builder's day range before ReadFeed adds anything.
 * ReadFeed runs a FeedReader, whose steps go in order of dependency: a table resolves the ids it
 * names through index maps filled by earlier tables, and trips and stop times are parked in trips_
 * and calls_ until addTrips can check whole trips. Unusable rows are skipped and reported, while a
 * required table that cannot be read ends the read with an error.
 */
#include "internal/gtfs/reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <unordered_map>
#include <utility>

#include "internal/gtfs/fields.hpp"

namespace orvanta::gtfs {
namespace {

using timetable::Builder;
using timetable::Day;
using timetable::IdIndex;
using timetable::kNone;
using timetable::Seconds;

// Monday comes first because the position here is the bit number in Weekly::weekdays. addServices
// computes its weekday index by the same order, so the two must change together.
constexpr std::string_view kWeekdays[] = {"monday", "tuesday",  "wednesday", "thursday",
                                          "friday", "saturday", "sunday"};

// kNone stands for an unknown id, so callers test one value. An empty id is looked up like any
// other, which is how a route without agency_id finds an agency that has none either.
std::uint32_t lookup(const IdIndex& index, std::string_view id) {
  const auto it = index.find(id);
  return it == index.end() ? kNone : it->second;
}

// Hours are not wrapped at 24: 90600 seconds gives 25:10:00. The text also becomes part of the ids
// of trips made from frequencies.txt, so a change of format changes those ids.
std::string clockText(Seconds s) {
  return fmt::format("{:02}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
}

// Treats the ground between the stops as flat, with longitude shrunk by the cosine of the mean
// latitude. A hundredth of a degree north is about 1112 m; the same step east at latitude 60 is
// about 556 m. This is close enough for stops that follow each other in a trip, where only the
// shares of a distance matter.
double metres(const timetable::Stop& a, const timetable::Stop& b) {
  constexpr double kRad = 3.14159265358979323846 / 180.0;
  const double x = (b.lon - a.lon) * kRad * std::cos((a.lat + b.lat) / 2 * kRad);
  const double y = (b.lat - a.lat) * kRad;
  return std::sqrt(x * x + y * y) * 6371000.0;
}

// One file's columns by name, bound when its header is read.
class Columns {
 public:
  // Keeps a bare pointer to a header it does not own, so it may be used only in the row callbacks
  // of the read that bound it. While unbound it answers kAbsent for each name, which CsvRow turns
  // into an empty field.
  explicit Columns(const CsvHeader* header = nullptr) : header_(header) {}
  int operator()(std::string_view name) const {
    return header_ == nullptr ? CsvHeader::kAbsent : header_->Find(name);
  }

 private:
  const CsvHeader* header_;
};

// Reads one table: a required file that is missing or broken stops the
// read; an optional one is ignored and counted.
class Tables {
 public:
  Tables(FeedSource& feed, const ReadOptions& options, Report& report)
      : feed_(feed), options_(options), report_(report) {}

  // Runs bind once and then row for each data row. A missing optional file is a success in which
  // neither callback is called, so callers must leave their state valid for that case. With
  // required false the result is a success whatever happens to the file.
  platform::Status Read(std::string_view file, bool required,
                        std::initializer_list<std::string_view> requiredColumns,
                        const std::function<void(const CsvHeader&)>& bind,
                        const std::function<void(const CsvRow&)>& row) {
    if (!feed_.Has(file)) {
      if (required) return platform::fail(fmt::format("{}: a required file is missing", file));
      return {};
    }
    auto in = feed_.Open(file);
    if (!in) return ignoreOrFail(file, required, in.error().text());
    std::string missing;
    auto status = ReadCsv(
        **in, file, options_.limits, report_,
        [&](const CsvHeader& h) -> platform::Status {
          // The required columns are checked before bind runs, so row callbacks may count on them.
          // Other columns may be absent and then read as empty fields in each row.
          for (const std::string_view c : requiredColumns) {
            if (h.Find(c) == CsvHeader::kAbsent) {
              missing = fmt::format("{}: the required column {} is missing", file, c);
              return platform::fail(missing);
            }
          }
          bind(h);
          return {};
        },
        row);
    // Rows handed over before the failure have already taken effect. An optional file that breaks
    // halfway is reported as ignored, yet its earlier rows stay in the timetable.
    if (!status) return ignoreOrFail(file, required, status.error().text());
    return {};
  }

 private:
  platform::Status ignoreOrFail(std::string_view file, bool required, const std::string& text) {
    if (required) return platform::fail(text);
    report_.Add(fmt::format("{}: optional file not usable (ignored)", file), {file}, text);
    return {};
  }

  FeedSource& feed_;
  const ReadOptions& options_;
  Report& report_;
};

// Holds the state of reading one feed. The index maps are keyed by the ids as the feed writes
// them, even where the builder was given a prefixed id, so references between the feed's tables
// resolve without knowing about prefixes. Nothing is reset after Run, so an object serves for one
// feed and one Run.
class FeedReader {
 public:
  FeedReader(FeedSource& feed, const FeedCalendar& calendar, Builder& b, const ReadOptions& options,
             Report& report, std::string_view prefix)
      : feed_(feed),
        calendar_(calendar),
        b_(b),
        options_(options),
        report_(report),
        prefix_(prefix),
        tables_(feed, options, report) {}

  // The order matters. Stops come before stop times, agencies before routes, and routes and
  // services before trips, because each step drops rows whose ids it cannot find in the maps
  // filled so far. frequencies.txt must be read before addTrips, which decides there whether a
  // trip is added once or repeated.
  platform::Result<FeedCounts> Run() {
    if (auto s = readAgencies(); !s) return platform::fail(s.error());
    if (auto s = readStops(); !s) return platform::fail(s.error());
    if (auto s = readRoutes(); !s) return platform::fail(s.error());
    if (auto s = addServices(); !s) return platform::fail(s.error());
    if (auto s = readTrips(); !s) return platform::fail(s.error());
    if (auto s = readStopTimes(); !s) return platform::fail(s.error());
    if (auto s = readFrequencies(); !s) return platform::fail(s.error());
    addTrips();
    // Repeated trips from frequencies.txt count here as well. A feed whose trips were each refused
    // or skipped is an error rather than an empty success.
    if (counts_.trips == 0) {
      return platform::fail("stop_times.txt: no trip with usable stop times is left");
    }
    // These tables are optional and come after addTrips because transfers need the builder's trip
    // indices. Fare rules in turn need the fares read just before them and the zones met in
    // stops.txt.
    for (auto step :
         {&FeedReader::readTransfers, &FeedReader::readFares, &FeedReader::readFareRules,
          &FeedReader::readTranslations, &FeedReader::readFeedInfo}) {
      if (auto s = (this->*step)(); !s) return platform::fail(s.error());
    }
    return counts_;
  }

 private:
  // Only records the problem; leaving the row out is up to the caller's return. The kind of
  // problem is a fixed text, while the line and the offending value are passed apart from it, so
  // rows with the same fault share one heading. The void result lets a row callback write "return
  // skip(...)".
  void skip(std::string_view file, std::string_view what, std::uint64_t line,
            std::string_view column, std::string_view detail) {
    report_.Add(fmt::format("{}: {}", file, what), {file, line, column}, detail);
  }

  // Whether feeds were read before this one (the first has no prefix).
  bool earlier() const { return !prefix_.empty(); }

  // The id to give the builder: the feed's own, or, when an earlier feed
  // took it, the prefixed one.
  std::string globalId(std::string_view id, bool taken) {
    // Callers compute taken by asking the builder, and only for a later feed. If an earlier feed
    // has stop 12, then 12 from "regional.zip" becomes "regional:12"; an id nobody used stays as
    // it is.
    if (!taken) return std::string(id);
    ++counts_.renamed_ids;
    return prefix_ + std::string(id);
  }

  // agency.txt
  platform::Status readAgencies() {
    Columns c;
    auto s = tables_.Read(
        "agency.txt", true, {"agency_name", "agency_url", "agency_timezone"},
        [&](const CsvHeader& h) { c = Columns(&h); },
        [&](const CsvRow& r) {
          const std::string_view id = r[c("agency_id")];
          // An empty agency_id is accepted as an id of its own, so one agency without an id can be
          // kept and a second such row is a duplicate.
          if (agencies_.contains(id)) {
            return skip("agency.txt", "duplicate agency_id (row skipped)", r.line(), "agency_id",
                        Quoted(id));
          }
          if (r[c("agency_timezone")].empty()) {
            return skip("agency.txt", "agency without agency_timezone (row skipped)", r.line(),
                        "agency_timezone", "");
          }
          const timetable::AgencyIdx idx =
              b_.AddAgency({.id = globalId(id, earlier() && b_.FindAgency(id) != kNone),
                            .name = std::string(r[c("agency_name")]),
                            .url = std::string(r[c("agency_url")]),
                            .timezone = std::string(r[c("agency_timezone")]),
                            .lang = std::string(r[c("agency_lang")]),
                            .phone = std::string(r[c("agency_phone")])});
          // The builder can refuse an id that is new to this feed. Say an earlier feed has A, and
          // this one lists "regional:A" before A: the second row is renamed to "regional:A", which
          // is already in use.
          if (idx == kNone) {
            return skip("agency.txt", "duplicate agency_id (row skipped)", r.line(), "agency_id",
                        Quoted(id));
          }
          agencies_.emplace(std::string(id), idx);
          ++counts_.agencies;
        });
    if (!s) return s;
    if (agencies_.empty()) return platform::fail("agency.txt: the feed names no usable agency");
    return {};
  }

  // stops.txt; parents are joined once every stop is known.
  platform::Status readStops() {
    struct Parent {
      timetable::StopIdx stop;
      std::string parent;
      std::uint64_t line;
    };
    // A parent may stand further down the file than its child, so the links wait here until the
    // last row is read. The line number is kept for messages given at that later point.
    std::vector<Parent> parents;
    Columns c;
    auto s = tables_.Read(
        "stops.txt", true, {"stop_id"}, [&](const CsvHeader& h) { c = Columns(&h); },
        [&](const CsvRow& r) {
          const std::string_view id = r[c("stop_id")];
          if (id.empty())
            return skip("stops.txt", "empty stop_id (row skipped)", r.line(), "stop_id", "");
          if (stops_.contains(id)) {
            return skip("stops.txt", "duplicate stop_id (row skipped)", r.line(), "stop_id",
                        Quoted(id));
          }
          const std::string_view typeText = r[c("location_type")];
          // An empty location_type means 0, an ordinary stop, as opposed to a malformed one, which
          // costs the row.
          const auto type =
              typeText.empty() ? std::optional<std::int64_t>(0) : ParseInt(typeText, 0, 4);
          if (!type) {
            return skip("stops.txt", "location_type not 0-4 (row skipped)", r.line(),
                        "location_type", Quoted(typeText));
          }
          // Types 0 to 2 (stop, station, entrance) must have a position. Types 3 and 4 are kept
          // without one and get 0 for a coordinate that cannot be read.
          const bool located = *type <= 2;
          const auto lat = ParseDouble(r[c("stop_lat")], -90, 90);
          const auto lon = ParseDouble(r[c("stop_lon")], -180, 180);
          if (located && !lat) {
            return skip("stops.txt", "stop_lat missing or not a latitude (row skipped)", r.line(),
                        "stop_lat", Quoted(r[c("stop_lat")]));
          }
          if (located && !lon) {
            return skip("stops.txt", "stop_lon missing or not a longitude (row skipped)", r.line(),
                        "stop_lon", Quoted(r[c("stop_lon")]));
          }
          timetable::Stop stop{.id = globalId(id, earlier() && b_.FindStop(id) != kNone),
                               .code = std::string(r[c("stop_code")]),
                               .name = std::string(r[c("stop_name")]),
                               .lat = lat.value_or(0),
                               .lon = lon.value_or(0),
                               .location_type = static_cast<timetable::LocationType>(*type),
                               .zone = zone(r[c("zone_id")]),
                               .platform_code = std::string(r[c("platform_code")]),
                               .timezone = std::string(r[c("stop_timezone")])};
          const timetable::StopIdx idx = b_.AddStop(std::move(stop));
          if (idx == kNone) {
            return skip("stops.txt", "duplicate stop_id (row skipped)", r.line(), "stop_id",
                        Quoted(id));
          }
          // The key is the feed's own id, not the one the builder got, because parent_station,
          // stop_times.txt and the other tables use the feed's own.
          stops_.emplace(std::string(id), idx);
          ++counts_.stops;
          if (const std::string_view p = r[c("parent_station")]; !p.empty()) {
            parents.push_back({idx, std::string(p), r.line()});
          }
        });
    if (!s) return s;
    if (counts_.stops == 0) return platform::fail("stops.txt: the feed has no usable stops");
    // A parent that is unknown or of the wrong kind costs only the link: the stop itself is
    // already in the builder and stays usable.
    for (const Parent& p : parents) {
      const timetable::StopIdx parent = lookup(stops_, p.parent);
      const auto childType = b_.StopAt(p.stop).location_type;
      if (parent == kNone) {
        skip("stops.txt", "parent_station names an unknown stop (parent left out)", p.line,
             "parent_station", Quoted(p.parent));
        continue;
      }
      const auto parentType = b_.StopAt(parent).location_type;
      // A boarding area belongs to a stop; a stop, entrance or node belongs to a station; a
      // station has no parent. Because of this a chain is at most two links long, from boarding
      // area to stop to station, and cannot form a ring.
      const bool fits = childType == timetable::LocationType::BoardingArea
                            ? parentType == timetable::LocationType::Stop
                            : childType != timetable::LocationType::Station &&
                                  parentType == timetable::LocationType::Station;
      if (!fits) {
        skip("stops.txt", "parent_station of a kind this stop cannot have (parent left out)",
             p.line, "parent_station", Quoted(p.parent));
        continue;
      }
      b_.SetParent(p.stop, parent);
    }
    return {};
  }

  // Zones have no table of their own and come into being with the first stop that names them. The
  // look-up in zones_ must come before the builder is asked: in a later feed, the second stop of a
  // new zone 1 would otherwise find the zone its first stop made, take it for another feed's and
  // get a prefixed zone of its own.
  timetable::ZoneIdx zone(std::string_view id) {
    if (id.empty()) return kNone;
    if (const auto z = lookup(zones_, id); z != kNone) return z;
    const timetable::ZoneIdx z = b_.Zone(globalId(id, earlier() && b_.FindZone(id) != kNone));
    zones_.emplace(std::string(id), z);
    return z;
  }

  // routes.txt
  platform::Status readRoutes() {
    Columns c;
    auto s = tables_.Read(
        "routes.txt", true, {"route_id", "route_type"},
        [&](const CsvHeader& h) { c = Columns(&h); },
        [&](const CsvRow& r) {
          const std::string_view id = r[c("route_id")];
          if (routes_.contains(id)) {
            return skip("routes.txt", "duplicate route_id (row skipped)", r.line(), "route_id",
                        Quoted(id));
          }
          // The wide range lets extended route types such as 700 through, besides the basic ones.
          // The number is cast to the enum unchanged, so code that reads it must expect values
          // without a named constant.
          const auto type = ParseInt(r[c("route_type")], 0, 9999);
          if (!type) {
            return skip("routes.txt", "route_type not a GTFS route type (row skipped)", r.line(),
                        "route_type", Quoted(r[c("route_type")]));
          }
          const std::string_view agencyId = r[c("agency_id")];
          timetable::AgencyIdx agency = lookup(agencies_, agencyId);
          // With a single agency in the feed, a route may leave agency_id out and still belong to
          // it. A non-empty id that names nobody does not fall back, since that would hide a wrong
          // reference.
          if (agency == kNone && agencyId.empty() && agencies_.size() == 1) {
            agency = agencies_.begin()->second;
          }
          if (agency == kNone) {
            skip("routes.txt", "agency_id names no agency (route kept without one)", r.line(),
                 "agency_id", Quoted(agencyId));
          }
          std::string color(r[c("route_color")]), textColor(r[c("route_text_color")]);
          // Both colours go through one check by pointer. An empty colour passes without a note;
          // "#FF0000" has seven characters, so it is reported and cleared while the route is kept.
          for (auto [value, column] :
               {std::pair{&color, "route_color"}, std::pair{&textColor, "route_text_color"}}) {
            if (!value->empty() && !IsColor(*value)) {
              skip("routes.txt", "colour not six hex digits (colour left out)", r.line(), column,
                   Quoted(*value));
              value->clear();
            }
          }
          const timetable::RouteIdx idx =
              b_.AddRoute({.id = globalId(id, earlier() && b_.FindRoute(id) != kNone),
                           .agency = agency,
                           .short_name = std::string(r[c("route_short_name")]),
                           .long_name = std::string(r[c("route_long_name")]),
                           .type = static_cast<timetable::RouteType>(*type),
                           .color = std::move(color),
                           .text_color = std::move(textColor)});
          if (idx == kNone) {
            return skip("routes.txt", "duplicate route_id (row skipped)", r.line(), "route_id",
                        Quoted(id));
          }
          routes_.emplace(std::string(id), idx);
          ++counts_.routes;
        });
    return s;
  }

  // The calendar read ahead, applied: weekly patterns first, then the
  // exceptions of calendar_dates.txt.
  platform::Status addServices() {
    // Finds or creates a service by the feed's id. Creating it from either calendar table matters,
    // since a service may appear only in calendar_dates.txt. Remembering it in services_ also
    // keeps its rename decision to one time, as with zones.
    const auto service = [&](const std::string& id) {
      if (const auto s = lookup(services_, id); s != kNone) return s;
      const bool taken = earlier() && b_.FindService(id) != kNone;
      const timetable::ServiceIdx s = b_.AddService(globalId(id, taken));
      services_.emplace(id, s);
      return s;
    };
    for (const auto& w : calendar_.weekly) {
      const timetable::ServiceIdx s = service(w.service);
      const Day from = std::max(w.start, b_.FirstDay());
      // Worked in 64 bits, so a builder with no days gives the day before FirstDay and the loop
      // does not run. The pattern is clipped at both ends to the builder's range, which may have
      // been cut to max_days.
      const Day to = std::min<std::int64_t>(w.end, std::int64_t{b_.FirstDay()} + b_.DayCount() - 1);
      for (Day d = from; d <= to; ++d) {
        // 1970-01-01 was a Thursday: weekday index 3 with Monday as 0.
        const int weekday = ((d % 7) + 7 + 3) % 7;
        if ((w.weekdays >> weekday) & 1) b_.SetServiceDay(s, d, true);
      }
    }
    // Exceptions are set last so that they have the final word over the weekly pattern: a service
    // that runs on Mondays can be taken off one holiday Monday. Their dates are passed on without
    // clipping.
    for (const auto& e : calendar_.exceptions) b_.SetServiceDay(service(e.service), e.day, e.added);
    return {};
  }

  // A trip waits here because the builder takes it together with its stop times, which come from a
  // later file. added stays kNone for a trip that was skipped or that is a template for repeated
  // trips.
  struct PendingTrip {
    timetable::Trip trip;
    std::uint64_t line = 0;
    timetable::TripIdx added = kNone;  // in the builder, once added
  };

  // trips.txt
  platform::Status readTrips() {
    // Column positions are found once per file instead of by name in each row, since this table
    // and stop_times.txt can be long. The -1 equals CsvHeader::kAbsent, so an absent optional
    // column reads as empty.
    int tripId = -1, routeId = -1, serviceId = -1, directionId = -1, headsign = -1, shortName = -1;
    // Trips of one route and service usually come together: the last ids
    // looked up are kept.
    std::string lastRoute, lastService;
    timetable::RouteIdx route = kNone;
    timetable::ServiceIdx service = kNone;
    return tables_.Read(
        "trips.txt", true, {"route_id", "service_id", "trip_id"},
        [&](const CsvHeader& h) {
          tripId = h.Find("trip_id");
          routeId = h.Find("route_id");
          serviceId = h.Find("service_id");
          directionId = h.Find("direction_id");
          headsign = h.Find("trip_headsign");
          shortName = h.Find("trip_short_name");
        },
        [&](const CsvRow& r) {
          const std::string_view id = r[tripId];
          // The kNone test makes the first row do its look-up even when its id is empty and so
          // equals the empty lastRoute. The service below follows the same pattern.
          if (const std::string_view rid = r[routeId]; rid != lastRoute || route == kNone) {
            lastRoute.assign(rid);
            route = lookup(routes_, rid);
          }
          if (route == kNone) {
            return skip("trips.txt", "route_id names no route (row skipped)", r.line(), "route_id",
                        Quoted(r[routeId]));
          }
          if (const std::string_view sid = r[serviceId]; sid != lastService || service == kNone) {
            lastService.assign(sid);
            service = lookup(services_, sid);
          }
          if (service == kNone) {
            return skip(
                "trips.txt",
                "service_id is in neither calendar.txt nor calendar_dates.txt (row skipped)",
                r.line(), "service_id", Quoted(r[serviceId]));
          }
          const std::string_view dir = r[directionId];
          const auto direction =
              dir.empty() ? std::optional<std::int64_t>(-1) : ParseInt(dir, 0, 1);
          // The value stored is the position the trip is about to take in trips_, so nothing may
          // leave this callback between here and the push_back. Doing this after the route and
          // service checks means that a skipped row does not claim its trip_id, and a later good
          // row can still use it.
          if (!tripIds_.try_emplace(std::string(id), static_cast<std::uint32_t>(trips_.size()))
                   .second) {
            return skip("trips.txt", "duplicate trip_id (row skipped)", r.line(), "trip_id",
                        Quoted(id));
          }
          if (!direction) {
            skip("trips.txt", "direction_id not 0 or 1 (left out)", r.line(), "direction_id",
                 Quoted(dir));
          }
          // Trips reach the builder only in addTrips, so a trip found in it at this point comes
          // from an earlier feed. A direction that was empty or malformed is stored as -1.
          trips_.push_back({.trip = {.id = globalId(id, earlier() && b_.FindTrip(id) != kNone),
                                     .route = route,
                                     .service = service,
                                     .headsign = std::string(r[headsign]),
                                     .short_name = std::string(r[shortName]),
                                     .direction = static_cast<std::int8_t>(direction.value_or(-1))},
                            .line = r.line()});
        });
  }

  // One stop_times.txt row, kept compact until the trips are assembled.
  struct Call {
    // A position in trips_, not a builder index: at this stage the builder does not have the trip
    // yet.
    std::uint32_t trip;
    std::uint32_t sequence;
    timetable::StopIdx stop;
    Seconds arrival;
    Seconds departure;
    std::uint32_t line;  // lines past 2^32 are reported as 2^32 - 1
    timetable::StopFlags flags;
    std::uint8_t has;  // bit 0: arrival given, bit 1: departure given
  };

  // nullopt has two meanings: an empty field leaves bad alone, a malformed one sets it. bad is
  // never cleared here, so the caller can pass one flag for both time columns and test it once.
  std::optional<Seconds> timeField(const CsvRow& r, int col, std::string_view name, bool& bad) {
    const std::string_view t = r[col];
    if (t.empty()) return std::nullopt;
    auto v = ParseTime(t);
    if (!v) {
      skip("stop_times.txt", "time not H:MM:SS or HH:MM:SS (row skipped)", r.line(), name,
           Quoted(t));
      bad = true;
    }
    return v;
  }

  std::uint8_t flagField(const CsvRow& r, int col, std::string_view name) {
    const std::string_view t = r[col];
    if (t.empty()) return 0;
    // Nearly every value is one digit, so this shortcut spares the general parser. Longer
    // spellings such as 03 still go through ParseInt. An unusable value costs only the flag, not
    // the row.
    if (t.size() == 1 && t[0] >= '0' && t[0] <= '3') return static_cast<std::uint8_t>(t[0] - '0');
    const auto v = ParseInt(t, 0, 3);
    if (!v) {
      skip("stop_times.txt", "pickup/drop-off type not 0-3 (read as 0)", r.line(), name, Quoted(t));
      return 0;
    }
    return static_cast<std::uint8_t>(*v);
  }

  // The stop of the position-th row of a trip. Trips of one pattern follow
  // each other and call at the same stops, so the previous trip's stop at
  // the same position is tried before the look-up.
  timetable::StopIdx stopAt(std::string_view id, std::size_t position,
                            const std::vector<std::pair<std::string, timetable::StopIdx>>& previous,
                            std::vector<std::pair<std::string, timetable::StopIdx>>& current) {
    // The remembered id is compared before its index is used, so a wrong guess about the pattern
    // costs a look-up and never gives a wrong stop. An unknown stop is remembered as kNone and is
    // reported again for the next trip.
    const timetable::StopIdx st = position < previous.size() && previous[position].first == id
                                      ? previous[position].second
                                      : lookup(stops_, id);
    // After the swap in readStopTimes, current still holds an older trip. Entries are overwritten
    // in place, so their strings can reuse memory, and the resize below cuts off what is left of
    // that older trip.
    if (position < current.size()) {
      current[position].first.assign(id);
      current[position].second = st;
    } else {
      current.emplace_back(std::string(id), st);
    }
    if (current.size() > position + 1) current.resize(position + 1);
    return st;
  }

  // stop_times.txt
  platform::Status readStopTimes() {
    // About 40 bytes a row in real feeds: reserving for 1 in 32 bytes spares
    // the copies of a growing array, within the bound on rows.
    calls_.reserve(static_cast<std::size_t>(
        std::min<std::uint64_t>(feed_.SizeHint("stop_times.txt") / 32,
                                std::min<std::uint64_t>(options_.max_stop_times, 1u << 23))));
    int trip = -1, stop = -1, seq = -1, arr = -1, dep = -1, pick = -1, drop = -1;
    std::string lastTripId;
    std::uint32_t lastTrip = kNone;
    std::vector<std::pair<std::string, timetable::StopIdx>> previousStops, currentStops;
    std::size_t position = 0;
    // Row callbacks return nothing and cannot stop the read, so the first row past the bound
    // leaves its message here and the error is returned once the file has run through.
    std::string tooMany;
    auto s = tables_.Read(
        "stop_times.txt", true, {"trip_id", "stop_id", "stop_sequence"},
        [&](const CsvHeader& h) {
          trip = h.Find("trip_id");
          stop = h.Find("stop_id");
          seq = h.Find("stop_sequence");
          arr = h.Find("arrival_time");
          dep = h.Find("departure_time");
          pick = h.Find("pickup_type");
          drop = h.Find("drop_off_type");
        },
        [&](const CsvRow& r) {
          // Rows of one trip usually come together: the last trip's index
          // is reused without a look-up.
          if (r[trip] != lastTripId) {
            // A trip's rows may still be scattered: coming back to a trip only costs a new
            // look-up, because addTrips sorts the rows later. The swap makes the stops just read
            // the guess for the next trip.
            lastTripId.assign(r[trip]);
            lastTrip = lookup(tripIds_, lastTripId);
            std::swap(previousStops, currentStops);
            position = 0;
          }
          const std::uint32_t t = lastTrip;
          if (t == kNone) {
            return skip("stop_times.txt", "trip_id names no trip (row skipped)", r.line(),
                        "trip_id", Quoted(r[trip]));
          }
          // position moves on even when the row is dropped further down, so it counts the rows of
          // this run of the trip and stays in step with the stops remembered from the previous
          // one.
          const timetable::StopIdx st = stopAt(r[stop], position++, previousStops, currentStops);
          if (st == kNone) {
            return skip("stop_times.txt", "stop_id names no stop (row skipped)", r.line(),
                        "stop_id", Quoted(r[stop]));
          }
          // A station named where a platform belongs is common enough to
          // keep: the station then stands for its own platform.
          const auto type = b_.StopAt(st).location_type;
          if (type == timetable::LocationType::Station) {
            skip("stop_times.txt", "stop_id names a station, not a stop (kept as a stop)", r.line(),
                 "stop_id", Quoted(r[stop]));
          } else if (type != timetable::LocationType::Stop) {
            return skip("stop_times.txt",
                        "stop_id names an entrance, node or boarding area (row skipped)", r.line(),
                        "stop_id", Quoted(r[stop]));
          }
          // Only the order of the numbers counts, so gaps as in 5, 10, 20 are fine. The upper
          // limit keeps the value within the 32 bits that Call has for it.
          const auto sequence = ParseInt(r[seq], 0, 0xfffffffe);
          if (!sequence) {
            return skip("stop_times.txt", "stop_sequence not a whole number (row skipped)",
                        r.line(), "stop_sequence", Quoted(r[seq]));
          }
          // Checked before the row is stored, so calls_ never holds more than max_stop_times
          // entries however long the file is.
          if (calls_.size() >= options_.max_stop_times) {
            if (tooMany.empty()) {
              tooMany =
                  fmt::format("{}: more than {} stop times; the feed is refused",
                              Describe({"stop_times.txt", r.line()}), options_.max_stop_times);
            }
            return;
          }
          // Both fields are read before the flag is tested, so a row with two malformed times gets
          // a note for each.
          bool bad = false;
          const auto a = timeField(r, arr, "arrival_time", bad);
          const auto d = timeField(r, dep, "departure_time", bad);
          if (bad) return;
          // A single time serves as both arrival and departure, and has is then 3 as if both were
          // given. With neither, the times are 0 as placeholders and has is 0, which tells
          // interpolate to fill them in.
          calls_.push_back(
              {.trip = t,
               .sequence = static_cast<std::uint32_t>(*sequence),
               .stop = st,
               .arrival = a.value_or(d.value_or(0)),
               .departure = d.value_or(a.value_or(0)),
               .line = static_cast<std::uint32_t>(std::min<std::uint64_t>(r.line(), 0xffffffffu)),
               .flags = timetable::MakeStopFlags(flagField(r, pick, "pickup_type"),
                                                 flagField(r, drop, "drop_off_type")),
               .has = static_cast<std::uint8_t>((a || d) ? 3 : 0)});
        });
    if (!s) return s;
    if (!tooMany.empty()) return platform::fail(tooMany);
    return {};
  }

  // The start counts and the end does not: 06:00 to 07:00 every 1200 seconds means departures at
  // 06:00, 06:20 and 06:40.
  struct Window {
    Seconds start, end, headway;
  };

  // frequencies.txt: the trip's stop times are a template repeated every
  // headway_secs from start_time to before end_time.
  platform::Status readFrequencies() {
    Columns c;
    return tables_.Read(
        "frequencies.txt", false, {"trip_id", "start_time", "end_time", "headway_secs"},
        [&](const CsvHeader& h) { c = Columns(&h); },
        [&](const CsvRow& r) {
          const std::uint32_t t = lookup(tripIds_, r[c("trip_id")]);
          if (t == kNone) {
            return skip("frequencies.txt", "trip_id names no trip (row skipped)", r.line(),
                        "trip_id", Quoted(r[c("trip_id")]));
          }
          const auto start = ParseTime(r[c("start_time")]);
          const auto end = ParseTime(r[c("end_time")]);
          const auto headway = ParseInt(r[c("headway_secs")], 1, 86400);
          // An end equal to the start passes and gives a window without departures. The headway of
          // at least 1 is what makes the loop in addTrip come to an end.
          if (!start || !end || !headway || *end < *start) {
            return skip("frequencies.txt",
                        "start_time, end_time or headway_secs malformed (row skipped)", r.line(),
                        !start                    ? "start_time"
                        : (!end || *end < *start) ? "end_time"
                                                  : "headway_secs",
                        "");
          }
          // A trip may have several rows, for example a short headway at peak hours and a longer
          // one after, and each adds a window. The key is the position in trips_.
          windows_[t].push_back({*start, *end, static_cast<Seconds>(*headway)});
        });
  }

  // Sorts the calls by trip and sequence, checks each trip, fills in times
  // between timepoints and hands the trips to the builder.
  void addTrips() {
    const auto before = [](const Call& x, const Call& y) {
      return x.trip != y.trip ? x.trip < y.trip : x.sequence < y.sequence;
    };
    // Many feeds are already in order, and checking that is cheaper than sorting. The sort must be
    // stable: of two rows with the same trip and sequence, assemble keeps the first, which is then
    // the one that came first in the file.
    if (!std::is_sorted(calls_.begin(), calls_.end(), before)) {
      std::stable_sort(calls_.begin(), calls_.end(), before);
    }
    // Trips made from frequencies.txt come on top; the builder grows for them.
    b_.Reserve(trips_.size(), calls_.size());
    std::vector<timetable::StopTime> times;
    std::vector<bool> seen(trips_.size(), false);
    // Each turn takes one trip, the run from i up to but not including j. The run has at least the
    // call at i, so the loop moves on and assemble never gets an empty range.
    for (std::size_t i = 0; i < calls_.size();) {
      std::size_t j = i;
      while (j < calls_.size() && calls_[j].trip == calls_[i].trip) ++j;
      // Set before the checks, so a trip that assemble refuses is reported for that reason only
      // and not a second time as one without stop times.
      seen[calls_[i].trip] = true;
      if (assemble(i, j, times)) addTrip(calls_[i].trip, times);
      i = j;
    }
    calls_ = {};
    for (std::uint32_t t = 0; t < trips_.size(); ++t) {
      if (!seen[t]) {
        skip("trips.txt", "trip without stop times (trip skipped)", trips_[t].line, "trip_id",
             Quoted(trips_[t].trip.id));
      }
    }
  }

  // Builds the stop times of the sorted run [b, e), or reports why the trip is unusable and
  // returns false; times must then not be used. The entries of kept and times match by position:
  // times[k] comes from calls_[kept[k]], which interpolate also relies on.
  bool assemble(std::size_t b, std::size_t e, std::vector<timetable::StopTime>& times) {
    times.clear();
    std::vector<std::size_t> kept;
    for (std::size_t k = b; k < e; ++k) {
      // Sorting has put equal sequence numbers next to each other, so looking at the last row kept
      // is enough. Only the later row is lost and the trip goes on without it.
      if (!kept.empty() && calls_[kept.back()].sequence == calls_[k].sequence) {
        skip("stop_times.txt", "duplicate stop_sequence in a trip (row skipped)", calls_[k].line,
             "stop_sequence", fmt::format("{}", calls_[k].sequence));
        continue;
      }
      kept.push_back(k);
    }
    const Call& head = calls_[kept.front()];
    if (kept.size() < 2) {
      skip("stop_times.txt", "trip with fewer than two stop times (trip skipped)", head.line,
           "trip_id", Quoted(trips_[head.trip].trip.id));
      return false;
    }
    // Interpolation needs a known time on either side of each gap, so the first and last stop must
    // have one. Without this test, the placeholder zeros at the ends would pass for midnight.
    if (!calls_[kept.front()].has || !calls_[kept.back()].has) {
      const Call& bad = calls_[kept.front()].has ? calls_[kept.back()] : head;
      skip("stop_times.txt", "first or last stop time of a trip without times (trip skipped)",
           bad.line, "arrival_time", "");
      return false;
    }
    for (const std::size_t k : kept) {
      const Call& c = calls_[k];
      times.push_back(
          {.stop = c.stop, .arrival = c.arrival, .departure = c.departure, .flags = c.flags});
    }
    // Must come before the check for backward times, which would otherwise compare the placeholder
    // zeros of untimed stops and refuse good trips.
    interpolate(kept, times);
    for (std::size_t k = 0; k < times.size(); ++k) {
      const Call& c = calls_[kept[k]];
      const bool depBeforeArr = times[k].departure < times[k].arrival;
      // Equal times are allowed, as when two close stops share a minute. If a stop is left at
      // 08:05 and the next reached at 08:04, the whole trip is refused, since it is not known
      // which of the two times is wrong.
      const bool arrBeforePrev = k > 0 && times[k].arrival < times[k - 1].departure;
      if (depBeforeArr || arrBeforePrev) {
        skip("stop_times.txt", "stop times that run backwards (trip skipped)", c.line,
             depBeforeArr ? "departure_time" : "arrival_time",
             fmt::format("{} at stop_sequence {}",
                         clockText(depBeforeArr ? times[k].departure : times[k].arrival),
                         c.sequence));
        return false;
      }
    }
    return true;
  }

  // Stop times without times get them by straight-line distance between
  // the timepoints around them (by position in the trip when the stops
  // coincide).
  void interpolate(const std::vector<std::size_t>& kept, std::vector<timetable::StopTime>& times) {
    std::size_t prev = 0;
    for (std::size_t k = 1; k < times.size(); ++k) {
      // prev is the last timepoint passed, and a gap is filled only when the next one is reached.
      // The first stop has a time, so 0 is a valid start; the last one has too, so no gap stays
      // open.
      if (!calls_[kept[k]].has) continue;
      if (k > prev + 1) {
        // along[n] is the distance from timepoint prev to the n-th stop after it, summed stop by
        // stop, and so its last entry is the length of the whole gap.
        std::vector<double> along(k - prev + 1, 0);
        for (std::size_t m = prev + 1; m <= k; ++m) {
          along[m - prev] =
              along[m - prev - 1] + metres(b_.StopAt(times[m - 1].stop), b_.StopAt(times[m].stop));
        }
        const double total = along.back();
        // Measured from leaving the earlier timepoint to reaching the later one, so time spent
        // standing at either is not spread over the gap. Leaving at 08:00 and arriving at 08:10, a
        // stop 300 m along a gap of 1000 m gets 08:03.
        const Seconds t0 = times[prev].departure, t1 = times[k].arrival;
        for (std::size_t m = prev + 1; m < k; ++m) {
          // A total of 0 means the stops share one place, and dividing by it would give no usable
          // number. The stops are then spaced evenly: two between timepoints get one third and two
          // thirds of the time.
          const double share =
              total > 0 ? along[m - prev] / total : static_cast<double>(m - prev) / (k - prev);
          const auto t = static_cast<Seconds>(std::lround(t0 + share * (t1 - t0)));
          times[m].arrival = times[m].departure = t;
        }
      }
      prev = k;
    }
  }

  // Adds the trip once, or, if frequencies.txt names it, adds only shifted copies of it and not
  // the template itself. The choice rests on the trip having an entry in windows_, even one
  // without departures.
  void addTrip(std::uint32_t t, const std::vector<timetable::StopTime>& times) {
    PendingTrip& p = trips_[t];
    const auto w = windows_.find(t);
    if (w == windows_.end()) {
      const auto problem = b_.AddTrip(p.trip, times);
      if (problem == timetable::TripProblem::None) {
        // Right after a success the new trip is the builder's last, so the count gives its index.
        // This must stay directly behind AddTrip.
        p.added = static_cast<timetable::TripIdx>(b_.TripCount() - 1);
        ++counts_.trips;
        counts_.stop_times += times.size();
      } else {
        skip("trips.txt", "trip refused by the timetable (trip skipped)", p.line, "trip_id",
             Quoted(p.trip.id));
      }
      return;
    }
    // Copied for the stops and flags, which are the same in each repeat. The times are always
    // worked out from the untouched template, so shifts do not add up from one repeat to the next.
    std::vector<timetable::StopTime> shifted(times);
    for (const Window& win : w->second) {
      for (Seconds start = win.start; start < win.end; start += win.headway) {
        // Both totals run over the whole feed, not one trip, since a small file with short
        // headways can ask for a huge number of trips. The size of the next copy is added before
        // comparing, so the bound is never passed. The return gives up the trip's remaining
        // windows too, which makes for one note per trip.
        if (frequencyTrips_ >= options_.max_frequency_trips ||
            frequencyStopTimes_ + times.size() > options_.max_frequency_stop_times) {
          skip("frequencies.txt", "trips past the frequency bound (left out)", p.line, "trip_id",
               Quoted(p.trip.id));
          return;
        }
        // The first departure is what lands on start. A template leaving at 08:00 and repeated for
        // 06:20 has a delta of -6000 seconds, which moves a call at 08:15 to 06:35.
        const Seconds delta = start - times.front().departure;
        for (std::size_t k = 0; k < times.size(); ++k) {
          shifted[k].arrival = times[k].arrival + delta;
          shifted[k].departure = times[k].departure + delta;
        }
        timetable::Trip copy = p.trip;
        // The start time sets the copies apart: T1 gives "T1@06:00:00", "T1@06:20:00" and so on.
        // It is added to the id that may already carry the feed's prefix.
        copy.id += "@" + clockText(start);
        if (b_.AddTrip(std::move(copy), shifted) == timetable::TripProblem::None) {
          ++frequencyTrips_;
          frequencyStopTimes_ += times.size();
          ++counts_.trips;
          counts_.stop_times += times.size();
        } else {
          skip("frequencies.txt", "repeated trip refused by the timetable (left out)", p.line,
               "trip_id", Quoted(p.trip.id));
        }
      }
    }
  }

  // kNone covers three cases: an id the feed lacks, a trip that was skipped, and a template from
  // frequencies.txt, whose copies have indices of their own that are not recorded.
  timetable::TripIdx addedTrip(std::string_view id) {
    const std::uint32_t t = lookup(tripIds_, id);
    return t == kNone ? kNone : trips_[t].added;
  }

  // transfers.txt
  platform::Status readTransfers() {
    Columns c;
    return tables_.Read(
        "transfers.txt", false, {"from_stop_id", "to_stop_id", "transfer_type"},
        [&](const CsvHeader& h) { c = Columns(&h); },
        [&](const CsvRow& r) {
          const std::string_view typeText = r[c("transfer_type")];
          const auto type =
              typeText.empty() ? std::optional<std::int64_t>(0) : ParseInt(typeText, 0, 5);
          if (!type) {
            return skip("transfers.txt", "transfer_type not 0-5 (row skipped)", r.line(),
                        "transfer_type", Quoted(typeText));
          }
          timetable::Transfer t{.type = static_cast<timetable::TransferType>(*type)};
          // Pairing each field with its column name lets from and to share one check and still
          // name the right column in the report. The loops below work the same way.
          for (auto [field, column] :
               {std::pair{&t.from, "from_stop_id"}, std::pair{&t.to, "to_stop_id"}}) {
            *field = lookup(stops_, r[c(column)]);
            if (*field == kNone) {
              return skip("transfers.txt", "stop id names no stop (row skipped)", r.line(), column,
                          Quoted(r[c(column)]));
            }
          }
          for (auto [field, column] :
               {std::pair{&t.from_trip, "from_trip_id"}, std::pair{&t.to_trip, "to_trip_id"}}) {
            if (r[c(column)].empty()) continue;
            *field = addedTrip(r[c(column)]);
            // An empty id is fine and leaves the field at its default. One that is given but
            // unknown drops the row, because leaving it blank would turn a rule for one trip into
            // a rule for any trip at these stops.
            if (*field == kNone) {
              return skip("transfers.txt", "trip id names no trip of the timetable (row skipped)",
                          r.line(), column, Quoted(r[c(column)]));
            }
          }
          for (auto [field, column] :
               {std::pair{&t.from_route, "from_route_id"}, std::pair{&t.to_route, "to_route_id"}}) {
            if (r[c(column)].empty()) continue;
            *field = lookup(routes_, r[c(column)]);
            if (*field == kNone) {
              return skip("transfers.txt", "route id names no route (row skipped)", r.line(),
                          column, Quoted(r[c(column)]));
            }
          }
          const std::string_view minText = r[c("min_transfer_time")];
          // An empty time is refused only for the type that is about a minimum time. For the other
          // types a given time is still checked and kept, and a malformed one costs the row.
          if (!minText.empty()) {
            const auto v = ParseInt(minText, 0, 86400);
            if (!v) {
              return skip("transfers.txt", "min_transfer_time not 0-86400 seconds (row skipped)",
                          r.line(), "min_transfer_time", Quoted(minText));
            }
            t.min_transfer_time = static_cast<Seconds>(*v);
          } else if (t.type == timetable::TransferType::MinTime) {
            return skip("transfers.txt", "transfer_type 2 without min_transfer_time (row skipped)",
                        r.line(), "min_transfer_time", "");
          }
          // A transfer the builder turns down is neither counted nor reported.
          if (b_.AddTransfer(t)) ++counts_.transfers;
        });
  }

  // fare_attributes.txt
  platform::Status readFares() {
    Columns c;
    return tables_.Read(
        "fare_attributes.txt", false,
        {"fare_id", "price", "currency_type", "payment_method", "transfers"},
        [&](const CsvHeader& h) { c = Columns(&h); },
        [&](const CsvRow& r) {
          const std::string_view id = r[c("fare_id")];
          if (fares_.contains(id)) {
            return skip("fare_attributes.txt", "duplicate fare_id (row skipped)", r.line(),
                        "fare_id", Quoted(id));
          }
          const auto price = ParseDouble(r[c("price")], 0, 1e12);
          if (!price) {
            return skip("fare_attributes.txt", "price not a non-negative number (row skipped)",
                        r.line(), "price", Quoted(r[c("price")]));
          }
          const std::string_view currency = r[c("currency_type")];
          // Tests the form only, three capital letters, and not whether the currency exists: "eur"
          // is refused and "ABC" passes.
          if (currency.size() != 3 || !std::all_of(currency.begin(), currency.end(), [](char ch) {
                return ch >= 'A' && ch <= 'Z';
              })) {
            return skip("fare_attributes.txt", "currency_type not an ISO 4217 code (row skipped)",
                        r.line(), "currency_type", Quoted(currency));
          }
          const auto payment = ParseInt(r[c("payment_method")], 0, 1);
          const std::string_view transfersText = r[c("transfers")];
          // Here -1 means that the field was empty, for transfers and for the duration alike. It
          // lies outside the accepted ranges, so it cannot be mixed up with a given 0, which for
          // transfers means that none are allowed.
          const auto transfers = transfersText.empty() ? std::optional<std::int64_t>(-1)
                                                       : ParseInt(transfersText, 0, 2);
          const std::string_view durationText = r[c("transfer_duration")];
          const auto duration = durationText.empty() ? std::optional<std::int64_t>(-1)
                                                     : ParseInt(durationText, 0, 1 << 30);
          if (!payment || !transfers || !duration) {
            return skip("fare_attributes.txt",
                        "payment_method, transfers or transfer_duration malformed (row skipped)",
                        r.line(),
                        !payment     ? "payment_method"
                        : !transfers ? "transfers"
                                     : "transfer_duration",
                        "");
          }
          const std::string_view agencyId = r[c("agency_id")];
          // Follows the rule of readRoutes for a feed with one agency, except that an agency_id
          // naming nobody is stored as kNone without a note.
          timetable::AgencyIdx agency = lookup(agencies_, agencyId);
          if (agency == kNone && agencyId.empty() && agencies_.size() == 1) {
            agency = agencies_.begin()->second;
          }
          const timetable::FareIdx idx =
              b_.AddFare({.id = globalId(id, earlier() && b_.FindFare(id) != kNone),
                          .price = *price,
                          .currency = std::string(currency),
                          .payment_method = static_cast<std::uint8_t>(*payment),
                          .transfers = static_cast<std::int8_t>(*transfers),
                          .agency = agency,
                          .transfer_duration = static_cast<Seconds>(*duration)});
          if (idx == kNone) {
            return skip("fare_attributes.txt", "duplicate fare_id (row skipped)", r.line(),
                        "fare_id", Quoted(id));
          }
          fares_.emplace(std::string(id), idx);
          ++counts_.fares;
        });
  }

  // fare_rules.txt
  platform::Status readFareRules() {
    Columns c;
    return tables_.Read(
        "fare_rules.txt", false, {"fare_id"}, [&](const CsvHeader& h) { c = Columns(&h); },
        [&](const CsvRow& r) {
          timetable::FareRule rule{.fare = lookup(fares_, r[c("fare_id")])};
          // Must run after readFares, and a rule for a fare that was skipped there is dropped here
          // too. As with transfers, a route or zone that is given but unknown drops the whole
          // rule, since a blank field would make the fare apply more widely than the feed says.
          if (rule.fare == kNone) {
            return skip("fare_rules.txt", "fare_id names no fare (row skipped)", r.line(),
                        "fare_id", Quoted(r[c("fare_id")]));
          }
          if (const std::string_view route = r[c("route_id")]; !route.empty()) {
            rule.route = lookup(routes_, route);
            if (rule.route == kNone) {
              return skip("fare_rules.txt", "route_id names no route (row skipped)", r.line(),
                          "route_id", Quoted(route));
            }
          }
          for (auto [field, column] : {std::pair{&rule.origin, "origin_id"},
                                       std::pair{&rule.destination, "destination_id"},
                                       std::pair{&rule.contains, "contains_id"}}) {
            const std::string_view z = r[c(column)];
            if (z.empty()) continue;
            *field = lookup(zones_, z);
            if (*field == kNone) {
              return skip("fare_rules.txt", "zone id names no zone of stops.txt (row skipped)",
                          r.line(), column, Quoted(z));
            }
          }
          b_.AddFareRule(rule);
        });
  }

  // translations.txt: stop names only (what place search reads).
  platform::Status readTranslations() {
    Columns c;
    // Filled by the first row that translates by field_value, so a feed that uses only record_id
    // does not pay for it. It is a multimap because several stops may share a name, and a
    // translation by value applies to each of them.
    std::unordered_multimap<std::string, timetable::StopIdx> byName;
    return tables_.Read(
        "translations.txt", false, {"table_name", "field_name", "language", "translation"},
        [&](const CsvHeader& h) { c = Columns(&h); },
        [&](const CsvRow& r) {
          if (r[c("table_name")] != "stops" || r[c("field_name")] != "stop_name") return;
          timetable::Translation tr{.language = std::string(r[c("language")]),
                                    .text = std::string(r[c("translation")])};
          // record_id wins over field_value when a row has both. The moved tr is not needed again
          // because of the return; further down it is passed unmoved since several stops may take
          // it.
          if (const std::string_view rec = r[c("record_id")]; !rec.empty()) {
            const timetable::StopIdx s = lookup(stops_, rec);
            if (s == kNone) {
              return skip("translations.txt", "record_id names no stop (row skipped)", r.line(),
                          "record_id", Quoted(rec));
            }
            b_.AddTranslation(s, std::move(tr));
            return;
          }
          const std::string_view value = r[c("field_value")];
          if (value.empty()) {
            return skip("translations.txt", "neither record_id nor field_value (row skipped)",
                        r.line(), "record_id", "");
          }
          if (byName.empty()) {
            // The names are read back from the builder. A feed without usable stops has been
            // refused by now, so the map is not empty afterwards and is built only once.
            for (const auto& [id, s] : stops_) byName.emplace(b_.StopAt(s).name, s);
          }
          const auto [from, to] = byName.equal_range(std::string(value));
          for (auto it = from; it != to; ++it) b_.AddTranslation(it->second, tr);
        });
  }

  // feed_info.txt
  platform::Status readFeedInfo() {
    Columns c;
    return tables_.Read(
        "feed_info.txt", false, {"feed_publisher_name", "feed_publisher_url", "feed_lang"},
        [&](const CsvHeader& h) { c = Columns(&h); },
        [&](const CsvRow& r) {
          // Each row replaces the one before, so the last row of the file stands. The dates are
          // kept as the feed's text and are not checked.
          counts_.feed_info = {.publisher_name = std::string(r[c("feed_publisher_name")]),
                               .publisher_url = std::string(r[c("feed_publisher_url")]),
                               .lang = std::string(r[c("feed_lang")]),
                               .version = std::string(r[c("feed_version")]),
                               .start_date = std::string(r[c("feed_start_date")]),
                               .end_date = std::string(r[c("feed_end_date")])};
        });
  }

  FeedSource& feed_;
  const FeedCalendar& calendar_;
  Builder& b_;
  const ReadOptions& options_;
  Report& report_;
  std::string prefix_;
  Tables tables_;
  FeedCounts counts_;

  // The feed's own ids -> builder indices.
  IdIndex agencies_, stops_, routes_, services_, zones_, fares_;
  // Holds positions in trips_ and not builder indices, unlike the maps above; addedTrip makes the
  // step from one to the other.
  IdIndex tripIds_;  // -> trips_
  std::vector<PendingTrip> trips_;
  std::vector<Call> calls_;
  std::unordered_map<std::uint32_t, std::vector<Window>> windows_;
  std::uint64_t frequencyTrips_ = 0;
  std::uint64_t frequencyStopTimes_ = 0;
};

}  // namespace

// Reads both calendar tables without touching a builder, which does not exist yet when
// LoadFeedSources calls this. The result holds the weekly patterns, the exceptions and the span of
// dates they name, and it is handed back to ReadFeed later.
platform::Result<FeedCalendar> ReadCalendar(FeedSource& feed, const ReadOptions& options,
                                            Report& report) {
  if (!feed.Has("calendar.txt") && !feed.Has("calendar_dates.txt")) {
    return platform::fail(
        "calendar.txt: a required file is missing (the feed has no calendar_dates.txt either)");
  }
  FeedCalendar cal;
  Tables tables(feed, options, report);
  // Widens the span to take in d. A first later than last means no date has been seen, so the
  // first date sets both ends.
  const auto note = [&](Day d) {
    if (cal.first > cal.last) {
      cal.first = cal.last = d;
    } else {
      cal.first = std::min(cal.first, d);
      cal.last = std::max(cal.last, d);
    }
  };
  Columns c;
  IdIndex weeklyIds;
  const auto skip = [&](std::string_view file, std::string_view what, std::uint64_t line,
                        std::string_view column, std::string_view detail) {
    report.Add(fmt::format("{}: {}", file, what), {file, line, column}, detail);
  };
  // Passing Has as the required flag makes an absent file fine and a broken one fatal. Ignoring a
  // broken calendar would leave trips without their service days.
  auto s = tables.Read(
      "calendar.txt", feed.Has("calendar.txt"),
      {"service_id", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday",
       "start_date", "end_date"},
      [&](const CsvHeader& h) { c = Columns(&h); },
      [&](const CsvRow& r) {
        FeedCalendar::Weekly w{.service = std::string(r[c("service_id")])};
        if (weeklyIds.contains(w.service)) {
          return skip("calendar.txt", "duplicate service_id (row skipped)", r.line(), "service_id",
                      Quoted(w.service));
        }
        for (int d = 0; d < 7; ++d) {
          const std::string_view v = r[c(kWeekdays[d])];
          if (v != "0" && v != "1") {
            return skip("calendar.txt", "weekday not 0 or 1 (row skipped)", r.line(), kWeekdays[d],
                        Quoted(v));
          }
          // Bit 0 is Monday: a service from Monday to Friday gets 31, one for the weekend 96.
          if (v == "1") w.weekdays |= static_cast<std::uint8_t>(1u << d);
        }
        const auto start = ParseDate(r[c("start_date")]);
        const auto end = ParseDate(r[c("end_date")]);
        if (!start || !end) {
          return skip("calendar.txt", "date not YYYYMMDD (row skipped)", r.line(),
                      !start ? "start_date" : "end_date",
                      Quoted(r[c(!start ? "start_date" : "end_date")]));
        }
        if (*end < *start) {
          return skip("calendar.txt", "end_date before start_date (row skipped)", r.line(),
                      "end_date", Quoted(r[c("end_date")]));
        }
        // The id is claimed only once the row has passed its checks, so a malformed row does not
        // turn a later good one for the same service into a duplicate. The map serves as a set and
        // the 0 has no meaning.
        weeklyIds.emplace(w.service, 0);
        w.start = *start;
        w.end = *end;
        note(*start);
        note(*end);
        cal.weekly.push_back(std::move(w));
      });
  if (!s) return platform::fail(s.error());
  // This table is required only when it is the sole source of dates. Next to a calendar.txt, a
  // broken one is reported and the weekly patterns are used with the exceptions read so far.
  s = tables.Read(
      "calendar_dates.txt", feed.Has("calendar_dates.txt") && !feed.Has("calendar.txt"),
      {"service_id", "date", "exception_type"}, [&](const CsvHeader& h) { c = Columns(&h); },
      [&](const CsvRow& r) {
        const auto day = ParseDate(r[c("date")]);
        if (!day) {
          return skip("calendar_dates.txt", "date not YYYYMMDD (row skipped)", r.line(), "date",
                      Quoted(r[c("date")]));
        }
        const std::string_view type = r[c("exception_type")];
        if (type != "1" && type != "2") {
          return skip("calendar_dates.txt", "exception_type not 1 or 2 (row skipped)", r.line(),
                      "exception_type", Quoted(type));
        }
        // A date on which service is taken away widens the span as well, just like an added one.
        note(*day);
        cal.exceptions.push_back(
            {.service = std::string(r[c("service_id")]), .day = *day, .added = type == "1"});
      });
  if (!s) return platform::fail(s.error());
  // Also reached when the tables have rows but each was skipped. Failing here means that a
  // calendar returned to the caller has a first date no later than its last.
  if (cal.first > cal.last) {
    return platform::fail("calendar.txt: the feed names no service dates");
  }
  return cal;
}

platform::Result<FeedCounts> ReadFeed(FeedSource& feed, const FeedCalendar& calendar,
                                      timetable::Builder& builder, const ReadOptions& options,
                                      Report& report, std::string_view prefix) {
  return FeedReader(feed, calendar, builder, options, report, prefix).Run();
}

}  // namespace orvanta::gtfs
