/*
 * Collects the parts of a timetable, checks each against what is already there, and turns them
 * into flat, indexed arrays. Items refer to each other by position, so whatever an item names must
 * be added before it. Trips keep their stop times in builder-side arrays until Finish, which
 * groups trips into patterns, lays out their times, and then derives the patterns per stop, the
 * children per station and the walks between platforms. Finish consumes the builder, so it comes
 * last.
 */
#include "internal/timetable/builder.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string_view>
#include <utility>

namespace orvanta::timetable {
namespace {

template <class T>
std::uint32_t push(std::vector<T>& v, IdIndex& index, T item) {
  // An item's index is its position in the vector. The id is entered first: if it is already
  // taken, neither the vector nor the index changes and the caller gets kNone.
  const auto idx = static_cast<std::uint32_t>(v.size());
  if (!index.try_emplace(item.id, idx).second) return kNone;
  v.push_back(std::move(item));
  return idx;
}

double distanceMetres(const Stop& a, const Stop& b) {
  constexpr double kEarthRadius = 6371000.0;
  constexpr double kRad = 3.14159265358979323846 / 180.0;
  const double dlat = (b.lat - a.lat) * kRad;
  const double dlon = (b.lon - a.lon) * kRad;
  const double h =
      std::sin(dlat / 2) * std::sin(dlat / 2) +
      std::cos(a.lat * kRad) * std::cos(b.lat * kRad) * std::sin(dlon / 2) * std::sin(dlon / 2);
  // The haversine formula. Rounding can push h just above 1 for points on opposite sides of the
  // globe, and asin would then return NaN; the cap prevents that.
  return 2 * kEarthRadius * std::asin(std::sqrt(std::min(1.0, h)));
}

// Offsets for a grouping by key: index[k] ... index[k + 1] hold the items of key k.
template <class Key>
std::vector<std::uint32_t> countingIndex(std::size_t keys, std::span<const Key> itemKeys) {
  // Each key is counted one slot to the right, so that the running sums become start offsets. With
  // 3 keys and items of keys 0, 2, 2 the counts are 0, 1, 0, 2 and the sums 0, 1, 1, 3: key 1 is
  // empty and key 2 holds items 1 and 2. Only the offsets are made here; the caller puts the items
  // in key order.
  std::vector<std::uint32_t> index(keys + 1, 0);
  for (const Key k : itemKeys) ++index[k + 1];
  std::partial_sum(index.begin(), index.end(), index.begin());
  return index;
}

}  // namespace

Builder::Builder(Day first_day, std::uint32_t day_count) {
  tt_.first_day = first_day;
  tt_.day_count = day_count;
  // The leading 0 lets trip t own the stop times from trip_first_[t] up to trip_first_[t + 1],
  // with no special case for the first trip.
  trip_first_.push_back(0);
}

AgencyIdx Builder::AddAgency(Agency agency) {
  return push(tt_.agencies, tt_.agency_by_id, std::move(agency));
}

AgencyIdx Builder::FindAgency(std::string_view id) const {
  const auto it = tt_.agency_by_id.find(id);
  return it == tt_.agency_by_id.end() ? kNone : it->second;
}

StopIdx Builder::AddStop(Stop stop) {
  // The parent must already be present; for a parent that is added later, SetParent makes the link
  // afterwards.
  if (stop.parent != kNone && stop.parent >= tt_.stops.size()) return kNone;
  return push(tt_.stops, tt_.stop_by_id, std::move(stop));
}

bool Builder::SetParent(StopIdx stop, StopIdx parent) {
  if (stop >= tt_.stops.size() || parent >= tt_.stops.size() || stop == parent) return false;
  tt_.stops[stop].parent = parent;
  return true;
}

bool Builder::AddTranslation(StopIdx stop, Translation name) {
  if (stop >= tt_.stops.size()) return false;
  tt_.stops[stop].name_translations.push_back(std::move(name));
  return true;
}

RouteIdx Builder::AddRoute(Route route) {
  if (route.agency != kNone && route.agency >= tt_.agencies.size()) return kNone;
  return push(tt_.routes, tt_.route_by_id, std::move(route));
}

ServiceIdx Builder::AddService(std::string id) {
  // One bit per day, rounded up to whole 64-bit words: 64 days take one word, 65 take two. No day
  // runs until its bit is set.
  Service s{.id = std::move(id), .days = std::vector<std::uint64_t>((tt_.day_count + 63) / 64, 0)};
  return push(tt_.services, tt_.service_by_id, std::move(s));
}

ServiceIdx Builder::AddService(std::string id, std::span<const Day> days) {
  const ServiceIdx s = AddService(std::move(id));
  if (s != kNone) {
    for (const Day d : days) SetServiceDay(s, d, true);
  }
  return s;
}

ServiceIdx Builder::AddService(std::string id, AllDaysTag) {
  const ServiceIdx s = AddService(std::move(id));
  if (s != kNone) {
    // Goes day by day rather than filling whole words, so the spare bits after the last day stay
    // 0.
    for (std::uint32_t d = 0; d < tt_.day_count; ++d) {
      tt_.services[s].days[d >> 6] |= std::uint64_t{1} << (d & 63);
    }
  }
  return s;
}

bool Builder::SetServiceDay(ServiceIdx service, Day day, bool runs) {
  if (service >= tt_.services.size()) return false;
  const auto d = static_cast<std::int64_t>(day) - tt_.first_day;
  // A day outside the timetable's period is ignored and still reported as success; false means
  // only that the service is unknown.
  if (d < 0 || d >= static_cast<std::int64_t>(tt_.day_count)) return true;
  // The upper part of d picks the word and the low six bits the bit within it: day 70 is bit 6 of
  // word 1.
  auto& word = tt_.services[service].days[static_cast<std::size_t>(d) >> 6];
  const std::uint64_t bit = std::uint64_t{1} << (d & 63);
  word = runs ? (word | bit) : (word & ~bit);
  return true;
}

ServiceIdx Builder::FindService(std::string_view id) const {
  const auto it = tt_.service_by_id.find(id);
  return it == tt_.service_by_id.end() ? kNone : it->second;
}

ZoneIdx Builder::Zone(std::string_view id) {
  // A repeated id gives the existing zone, unlike the Add methods, which answer a duplicate with
  // kNone.
  const auto it = zone_by_id_.find(id);
  if (it != zone_by_id_.end()) return it->second;
  const auto idx = static_cast<ZoneIdx>(tt_.zones.size());
  tt_.zones.emplace_back(id);
  zone_by_id_.emplace(std::string(id), idx);
  return idx;
}

ZoneIdx Builder::FindZone(std::string_view id) const {
  const auto it = zone_by_id_.find(id);
  return it == zone_by_id_.end() ? kNone : it->second;
}

FareIdx Builder::FindFare(std::string_view id) const {
  const auto it = fare_by_id_.find(id);
  return it == fare_by_id_.end() ? kNone : it->second;
}

FareIdx Builder::AddFare(Fare fare) {
  if (fare.agency != kNone && fare.agency >= tt_.agencies.size()) return kNone;
  // The look-up by fare id stays in the builder, as the one for zones does; the timetable gets
  // only the fares themselves.
  return push(tt_.fares, fare_by_id_, std::move(fare));
}

bool Builder::AddFareRule(FareRule rule) {
  // kNone passes as a field left unset, while the fare itself must exist.
  const auto zoneOk = [&](ZoneIdx z) { return z == kNone || z < tt_.zones.size(); };
  if (rule.fare >= tt_.fares.size() || (rule.route != kNone && rule.route >= tt_.routes.size()) ||
      !zoneOk(rule.origin) || !zoneOk(rule.destination) || !zoneOk(rule.contains)) {
    return false;
  }
  tt_.fare_rules.push_back(rule);
  return true;
}

bool Builder::AddTransfer(Transfer t) {
  const auto tripOk = [&](TripIdx x) { return x == kNone || x < tt_.trips.size(); };
  const auto routeOk = [&](RouteIdx x) { return x == kNone || x < tt_.routes.size(); };
  // Both stops must exist; trips and routes may be kNone. A transfer that names a trip can
  // therefore be added only after that trip.
  if (t.from >= tt_.stops.size() || t.to >= tt_.stops.size() || !tripOk(t.from_trip) ||
      !tripOk(t.to_trip) || !routeOk(t.from_route) || !routeOk(t.to_route)) {
    return false;
  }
  tt_.transfers.push_back(t);
  return true;
}

void Builder::SetFeedInfo(FeedInfo info) { tt_.feed_info = std::move(info); }

void Builder::Reserve(std::size_t trips, std::size_t stopTimes) {
  // Both arguments count what is still to come, on top of what is already held.
  tt_.trips.reserve(tt_.trips.size() + trips);
  tt_.trip_by_id.reserve(tt_.trips.size() + trips);
  trip_first_.reserve(trip_first_.size() + trips);
  st_stop_.reserve(st_stop_.size() + stopTimes);
  st_arrival_.reserve(st_arrival_.size() + stopTimes);
  st_departure_.reserve(st_departure_.size() + stopTimes);
  st_flags_.reserve(st_flags_.size() + stopTimes);
}

TripProblem Builder::AddTrip(Trip trip, std::span<const StopTime> times) {
  if (trip.route >= tt_.routes.size()) return TripProblem::UnknownRoute;
  if (trip.service >= tt_.services.size()) return TripProblem::UnknownService;
  if (times.size() < 2) return TripProblem::TooFewStops;
  // Times may stand still but not run back, within a stop or between stops: after a departure at
  // 110, an arrival at 110 is accepted and one at 105 refused. All times are checked before
  // anything is stored, so a refused trip leaves no stop times behind.
  Seconds previous = 0;
  for (const StopTime& st : times) {
    if (st.stop >= tt_.stops.size()) return TripProblem::UnknownStop;
    if (st.arrival < 0 || st.departure < 0) return TripProblem::NegativeTime;
    if (st.departure < st.arrival || st.arrival < previous) return TripProblem::TimesBackwards;
    previous = st.departure;
  }
  // Finish sets both fields, so whatever the caller put there is dropped.
  trip.pattern = kNone;
  trip.index_in_pattern = 0;
  if (push(tt_.trips, tt_.trip_by_id, std::move(trip)) == kNone) return TripProblem::DuplicateId;
  for (const StopTime& st : times) {
    st_stop_.push_back(st.stop);
    st_arrival_.push_back(st.arrival);
    st_departure_.push_back(st.departure);
    st_flags_.push_back(st.flags);
  }
  trip_first_.push_back(static_cast<std::uint32_t>(st_stop_.size()));
  return TripProblem::None;
}

// Callable only on an rvalue, because the timetable is moved out at the end and the input arrays
// are emptied on the way.
Timetable Builder::Finish(const FinishOptions& options) && {
  Timetable& tt = tt_;
  const auto tripCount = static_cast<std::uint32_t>(tt.trips.size());
  const auto stopCount = static_cast<std::uint32_t>(tt.stops.size());

  // 1. Group trips by (route, stops, flags). The key is the trip's
  // sequence written out as bytes.
  std::unordered_map<std::string, std::uint32_t> groupByKey;
  std::vector<std::uint32_t> groupOf(tripCount);
  std::vector<std::uint32_t> groupFirstTrip;  // a representative trip per group
  std::string key;
  for (TripIdx t = 0; t < tripCount; ++t) {
    const std::uint32_t b = trip_first_[t], e = trip_first_[t + 1];
    // Each stop adds a fixed number of bytes, its index and one byte of flags, so the key's length
    // fixes the stop count and two different sequences cannot share a key.
    key.assign(reinterpret_cast<const char*>(&tt.trips[t].route), sizeof(RouteIdx));
    key.append(reinterpret_cast<const char*>(st_stop_.data() + b), (e - b) * sizeof(StopIdx));
    key.append(reinterpret_cast<const char*>(st_flags_.data() + b), e - b);
    const auto [it, added] =
        groupByKey.try_emplace(key, static_cast<std::uint32_t>(groupFirstTrip.size()));
    if (added) groupFirstTrip.push_back(t);
    // Groups are numbered in the order in which their first trips were added.
    groupOf[t] = it->second;
  }
  groupByKey.clear();

  // 2. Within a group, trips by departure from the first stop; a trip that
  // would overtake the last trip of a pattern starts or joins another one.
  std::vector<TripIdx> order(tripCount);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](TripIdx a, TripIdx b) {
    if (groupOf[a] != groupOf[b]) return groupOf[a] < groupOf[b];
    // Trips of one group have equally many stops, so a's count serves for b too. Equal first
    // departures are decided at the next stop that differs; trips with the same departures
    // throughout keep the order they were added in.
    const std::uint32_t n = trip_first_[a + 1] - trip_first_[a];
    for (std::uint32_t s = 0; s < n; ++s) {
      const Seconds da = st_departure_[trip_first_[a] + s], db = st_departure_[trip_first_[b] + s];
      if (da != db) return da < db;
    }
    return false;
  });
  // True when one trip is at no stop ahead of the other, in arrival or departure. Equal times
  // pass, so trips with identical times can share a pattern.
  const auto noEarlier = [&](TripIdx later, TripIdx earlier) {
    const std::uint32_t n = trip_first_[later + 1] - trip_first_[later];
    for (std::uint32_t s = 0; s < n; ++s) {
      const std::uint32_t l = trip_first_[later] + s, e = trip_first_[earlier] + s;
      if (st_arrival_[l] < st_arrival_[e] || st_departure_[l] < st_departure_[e]) return false;
    }
    return true;
  };
  std::vector<std::vector<TripIdx>> patternTrips;
  for (std::size_t i = 0; i < order.size();) {
    const std::uint32_t group = groupOf[order[i]];
    const std::size_t firstPattern = patternTrips.size();
    for (; i < order.size() && groupOf[order[i]] == group; ++i) {
      const TripIdx t = order[i];
      // Only the last few patterns of the group are tried, which bounds the
      // work when many trips overtake each other.
      constexpr std::size_t kTried = 16;
      // Starts at the group's first pattern or 16 from the end, whichever is later; the inner min
      // keeps the unsigned subtraction from wrapping. If the group begins at pattern 5, then with
      // 10 patterns 5 to 9 are tried, and with 30 patterns 14 to 29.
      std::size_t p =
          std::max(firstPattern, patternTrips.size() - std::min(patternTrips.size(), kTried));
      while (p < patternTrips.size() && !noEarlier(t, patternTrips[p].back())) ++p;
      if (p == patternTrips.size()) patternTrips.emplace_back();
      patternTrips[p].push_back(t);
    }
  }

  // 3. Lay the patterns out in the flat arrays.
  tt.patterns.reserve(patternTrips.size());
  tt.pattern_trips.reserve(tripCount);
  tt.arrivals.reserve(st_arrival_.size());
  tt.departures.reserve(st_departure_.size());
  for (const auto& trips : patternTrips) {
    // Any trip could stand for the pattern, as all share route, stops and flags.
    const TripIdx head = trips.front();
    const std::uint32_t b = trip_first_[head], n = trip_first_[head + 1] - b;
    Pattern p{.route = tt.trips[head].route,
              .first_stop = static_cast<std::uint32_t>(tt.pattern_stops.size()),
              .stop_count = n,
              .first_trip = static_cast<std::uint32_t>(tt.pattern_trips.size()),
              .trip_count = static_cast<std::uint32_t>(trips.size()),
              .first_time = static_cast<std::uint32_t>(tt.arrivals.size())};
    tt.pattern_stops.insert(tt.pattern_stops.end(), st_stop_.begin() + b, st_stop_.begin() + b + n);
    tt.pattern_flags.insert(tt.pattern_flags.end(), st_flags_.begin() + b,
                            st_flags_.begin() + b + n);
    const auto pidx = static_cast<PatternIdx>(tt.patterns.size());
    // Times are laid out trip after trip, so trip i's time at stop s is at first_time + i *
    // stop_count + s, in arrivals and departures alike.
    for (std::uint32_t i = 0; i < trips.size(); ++i) {
      const TripIdx t = trips[i];
      tt.trips[t].pattern = pidx;
      tt.trips[t].index_in_pattern = i;
      tt.pattern_trips.push_back(t);
      const std::uint32_t tb = trip_first_[t];
      tt.arrivals.insert(tt.arrivals.end(), st_arrival_.begin() + tb, st_arrival_.begin() + tb + n);
      tt.departures.insert(tt.departures.end(), st_departure_.begin() + tb,
                           st_departure_.begin() + tb + n);
    }
    tt.patterns.push_back(p);
  }
  patternTrips = {};
  st_stop_ = {};
  st_arrival_ = {};
  st_departure_ = {};
  st_flags_ = {};
  trip_first_ = {};

  // 4. Patterns per stop, each pattern once per stop.
  std::vector<std::pair<StopIdx, PatternIdx>> calls;
  for (PatternIdx p = 0; p < tt.patterns.size(); ++p) {
    for (const StopIdx s : tt.StopsOf(tt.patterns[p])) calls.emplace_back(s, p);
  }
  // Sorting brings equal pairs together for unique, which drops the repeats of a pattern that
  // calls at a stop twice. It also puts the pairs in stop order, as the offsets require.
  std::sort(calls.begin(), calls.end());
  calls.erase(std::unique(calls.begin(), calls.end()), calls.end());
  {
    std::vector<StopIdx> keys(calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) keys[i] = calls[i].first;
    tt.stop_pattern_index = countingIndex<StopIdx>(stopCount, keys);
    tt.stop_patterns.resize(calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) tt.stop_patterns[i] = calls[i].second;
  }

  // 5. Children of each station, in stop order.
  {
    std::vector<StopIdx> parents;
    for (StopIdx s = 0; s < stopCount; ++s) {
      if (tt.stops[s].parent != kNone) parents.push_back(tt.stops[s].parent);
    }
    tt.child_index = countingIndex<StopIdx>(stopCount, parents);
    tt.children.resize(parents.size());
    // The next free slot of each station, starting at its offset; the final offset is only an end
    // and is left out. Stops are visited in ascending order, so each station's children come out
    // ascending as well.
    std::vector<std::uint32_t> fill(tt.child_index.begin(), tt.child_index.end() - 1);
    for (StopIdx s = 0; s < stopCount; ++s) {
      if (tt.stops[s].parent != kNone) tt.children[fill[tt.stops[s].parent]++] = s;
    }
  }

  // 6. Walks between the stops (location_type 0) of each station, in both
  // directions; a transfers.txt time for the pair, without trips or routes,
  // wins over the estimate.
  std::unordered_map<std::uint64_t, Seconds> ruleTime;
  for (const Transfer& t : tt.transfers) {
    if (t.min_transfer_time >= 0 && t.from_trip == kNone && t.to_trip == kNone &&
        t.from_route == kNone && t.to_route == kNone) {
      // The pair is packed with the origin in the upper 32 bits, so the two directions are
      // separate entries. When several rules name the same pair, the last one counts.
      ruleTime[(std::uint64_t{t.from} << 32) | t.to] = t.min_transfer_time;
    }
  }
  std::vector<Footpath> paths;
  std::vector<StopIdx> platforms;
  for (StopIdx station = 0; station < stopCount; ++station) {
    platforms.clear();
    for (const StopIdx c : tt.ChildrenOf(station)) {
      // Children of another type, such as entrances, get no walks.
      if (tt.stops[c].location_type == LocationType::Stop) platforms.push_back(c);
    }
    for (const StopIdx a : platforms) {
      for (const StopIdx b : platforms) {
        if (a == b) continue;
        Seconds d = 0;
        if (const auto it = ruleTime.find((std::uint64_t{a} << 32) | b); it != ruleTime.end()) {
          d = it->second;
        } else {
          // The floor on the speed avoids a division by zero. A distance of 100 m at 1.25 m/s
          // gives 80 s, which a min_walk of 120 raises to 120. The estimate is capped at 86400 s
          // before min_walk applies; a time from a transfer rule is taken as it is.
          const double walk = std::ceil(distanceMetres(tt.stops[a], tt.stops[b]) /
                                        std::max(options.walk_speed_mps, 0.01));
          d = std::max(options.min_walk, static_cast<Seconds>(std::min(walk, 86400.0)));
        }
        paths.push_back({.from = a, .to = b, .duration = d});
      }
    }
  }
  // Walks were made station by station, which need not follow the order of the origin stops, yet
  // the offsets rely on that order.
  std::stable_sort(paths.begin(), paths.end(),
                   [](const Footpath& x, const Footpath& y) { return x.from < y.from; });
  {
    std::vector<StopIdx> keys(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) keys[i] = paths[i].from;
    tt.footpath_index = countingIndex<StopIdx>(stopCount, keys);
  }
  tt.footpaths = std::move(paths);

  return std::move(tt_);
}

}  // namespace orvanta::timetable
