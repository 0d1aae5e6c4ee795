#include "tests/journeys/random_feed.hpp"

#include <string>

#include "internal/timetable/builder.hpp"

namespace orvanta::journeys::testing {

namespace {

int pick(std::mt19937& rng, int lo, int hi) { return std::uniform_int_distribution(lo, hi)(rng); }
bool chance(std::mt19937& rng, double p) { return std::bernoulli_distribution(p)(rng); }

}  // namespace

RandomFeed MakeRandomFeed(std::mt19937& rng) {
  using namespace timetable;
  // The feed's transfer rules, not the journeys' transfers.
  using timetable::Transfer;
  using timetable::TransferType;
  // Calendars that hold a clock change in some of the zones.
  const Day firsts[] = {DayFromCivil(2027, 1, 4), DayFromCivil(2027, 3, 13),
                        DayFromCivil(2027, 3, 27), DayFromCivil(2027, 10, 30)};
  const char* zones[] = {"UTC", "Europe/Berlin", "America/New_York"};
  constexpr std::uint32_t kDays = 4;
  const Day first = firsts[pick(rng, 0, 3)];
  Builder b(first, kDays);
  b.AddAgency({.id = "A", .name = "Agency", .timezone = zones[pick(rng, 0, 2)]});

  RandomFeed f;
  std::vector<StopIdx> allStops;
  const ZoneIdx zoneIds[] = {b.Zone("z1"), b.Zone("z2")};
  const auto zone = [&] { return chance(rng, 0.2) ? kNone : zoneIds[pick(rng, 0, 1)]; };
  const int stations = pick(rng, 2, 5);
  for (int s = 0; s < stations; ++s) {
    const double lat = 50 + s * 0.01;
    if (chance(rng, 0.3)) {
      const StopIdx stop =
          b.AddStop({.id = "L" + std::to_string(s), .lat = lat, .lon = 10, .zone = zone()});
      f.places.push_back(stop);
      f.platforms.push_back({stop});
      allStops.push_back(stop);
      continue;
    }
    const StopIdx station = b.AddStop({.id = "S" + std::to_string(s),
                                       .lat = lat,
                                       .lon = 10,
                                       .location_type = LocationType::Station});
    f.places.push_back(station);
    f.platforms.emplace_back();
    const int n = pick(rng, 1, 3);
    for (int p = 0; p < n; ++p) {
      const StopIdx stop = b.AddStop({.id = "S" + std::to_string(s) + "P" + std::to_string(p),
                                      .lat = lat + p * 0.001,
                                      .lon = 10,
                                      .parent = station,
                                      .zone = zone()});
      f.platforms.back().push_back(stop);
      allStops.push_back(stop);
    }
  }

  const RouteIdx routes[] = {b.AddRoute({.id = "R0", .agency = 0, .type = 2}),
                             b.AddRoute({.id = "R1", .agency = 0, .type = 3})};
  std::vector<ServiceIdx> services;
  for (int s = 0; s < 2; ++s) {
    std::vector<Day> days;
    for (std::uint32_t d = 0; d < kDays; ++d) {
      if (chance(rng, 0.7)) days.push_back(first + static_cast<Day>(d));
    }
    services.push_back(b.AddService("V" + std::to_string(s), days));
  }

  const int patterns = pick(rng, 2, 7);
  int tripNo = 0;
  for (int p = 0; p < patterns; ++p) {
    const int len = pick(rng, 2, 5);
    std::vector<StopIdx> seq;
    for (int i = 0; i < len; ++i) {
      StopIdx s = allStops[pick(rng, 0, static_cast<int>(allStops.size()) - 1)];
      if (!seq.empty() && s == seq.back()) continue;
      seq.push_back(s);
    }
    if (seq.size() < 2) continue;
    std::vector<std::pair<int, int>> hops;  // (travel, dwell) in minutes
    for (std::size_t i = 0; i < seq.size(); ++i)
      hops.emplace_back(pick(rng, 0, 8) * 5, pick(rng, 0, 1) * 5);
    const RouteIdx route = routes[pick(rng, 0, 1)];
    const int trips = pick(rng, 1, 6);
    for (int t = 0; t < trips; ++t) {
      std::vector<StopTime> times;
      Seconds clock = pick(rng, 0, 27 * 6) * 600;
      for (std::size_t i = 0; i < seq.size(); ++i) {
        if (i > 0) clock += hops[i].first * 60 + (chance(rng, 0.2) ? 300 : 0);
        const Seconds arrive = clock;
        clock += hops[i].second * 60;
        const std::uint8_t pickup = chance(rng, 0.1) ? 1 : 0;
        const std::uint8_t dropOff = chance(rng, 0.1) ? 1 : 0;
        times.push_back({seq[i], arrive, clock, MakeStopFlags(pickup, dropOff)});
      }
      b.AddTrip({.id = "T" + std::to_string(tripNo++),
                 .route = route,
                 .service = services[pick(rng, 0, 1)]},
                times);
    }
  }

  const int rules = pick(rng, 0, 4);
  for (int r = 0; r < rules; ++r) {
    const auto anyStop = [&] {
      if (chance(rng, 0.4)) return f.places[pick(rng, 0, static_cast<int>(f.places.size()) - 1)];
      return allStops[pick(rng, 0, static_cast<int>(allStops.size()) - 1)];
    };
    Transfer t{.from = anyStop(), .to = anyStop()};
    t.type = static_cast<TransferType>(pick(rng, 0, 3));
    t.min_transfer_time = chance(rng, 0.8) ? pick(rng, 0, 15) * 60 : -1;
    b.AddTransfer(t);
  }
  // Fares: a few prices, each for some routes and zones, or for every ride.
  const int fares = pick(rng, 0, 3);
  const double prices[] = {1.5, 2, 3.25, 10};
  for (int i = 0; i < fares; ++i) {
    const FareIdx fare = b.AddFare(
        {.id = "F" + std::to_string(i), .price = prices[pick(rng, 0, 3)], .currency = "EUR"});
    const int rulesOfFare = pick(rng, 0, 2);
    for (int r = 0; r < rulesOfFare; ++r) {
      const auto anyZone = [&] { return chance(rng, 0.5) ? kNone : zoneIds[pick(rng, 0, 1)]; };
      b.AddFareRule({.fare = fare,
                     .route = chance(rng, 0.5) ? kNone : routes[pick(rng, 0, 1)],
                     .origin = anyZone(),
                     .destination = anyZone(),
                     .contains = chance(rng, 0.15) ? zoneIds[pick(rng, 0, 1)] : kNone});
    }
  }
  f.tt = std::move(b).Finish();
  return f;
}

}  // namespace orvanta::journeys::testing
