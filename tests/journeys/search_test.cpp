// Hand-worked journeys: midnight, service exceptions, a connection missed by
// one second, closed stations, transfers.txt rules, equal arrivals, clock
// changes, pickup/drop-off bans.

#include "internal/journeys/search.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/timetable/builder.hpp"
#include "tests/journeys/reference.hpp"

namespace orvanta::journeys {
namespace {

using namespace timetable;
// Stop times are seconds counted from a service day's origin, so a value may pass 24 * H: 25 * H
// is 01:00 on the next calendar day.
constexpr Seconds H = 3600, M = 60;

// A feed in New York time from Monday 2027-01-04 for ten days, or around the
// spring clock change.
struct Feed {
  // The agency goes in first because the route names it by index 0. The second builder argument
  // gives the ten days, so from 2027-01-04 the feed runs to 2027-01-13.
  explicit Feed(Day first = DayFromCivil(2027, 1, 4)) : b(first, 10) {
    b.AddAgency({.id = "NY", .name = "NY", .timezone = "America/New_York"});
    route = b.AddRoute({.id = "R", .agency = 0, .short_name = "1", .type = 2});
    daily = b.AddService("daily", AllDays);
  }
  // Stops share one point unless a test passes another latitude, so distance matters only where a
  // test sets it.
  StopIdx stop(const std::string& id, StopIdx parent = kNone, double lat = 40.7) {
    return b.AddStop({.id = id, .name = id, .lat = lat, .lon = -74.0, .parent = parent});
  }
  StopIdx station(const std::string& id) {
    return b.AddStop(
        {.id = id, .name = id, .lat = 40.7, .lon = -74.0, .location_type = LocationType::Station});
  }
  // Leaving out the service means the daily one. A failed ASSERT here ends only this helper, not
  // the calling test.
  void trip(const std::string& id, std::initializer_list<StopTime> times,
            ServiceIdx service = kNone) {
    ASSERT_EQ(
        b.AddTrip({.id = id, .route = route, .service = service == kNone ? daily : service}, times),
        TripProblem::None);
  }
  // Builds the timetable and its network; call once, after adding everything.
  void finish() {
    // The builder is moved from here, so nothing can be added afterwards. The timetable is put in
    // its final place in the Feed before the network is built from it.
    tt.emplace(std::move(b).Finish());
    auto n = Network::Build(*tt);
    ASSERT_TRUE(n) << n.error().text();
    net.emplace(std::move(*n));
  }
  // Unix time of a wall-clock time in New York.
  std::int64_t at(int y, unsigned m, unsigned d, Seconds t) const {
    // Needs finish() first, as the zone comes from the network. The seconds are read on the wall
    // clock, not from the service day's origin, and the two differ on days the clocks change.
    return net->Zones().front().LocalToUnix(DayFromCivil(y, m, d), t);
  }
  // Every journey found is also put through the rule check of the reference, so each test covers
  // the validity of its results besides the values it names. EXPECT is used because gtest's ASSERT
  // macros cannot stand in a function that returns a value.
  std::vector<Journey> run(Query q) {
    Searcher s(*net);
    auto out = s.Run(q);
    for (const auto& j : out) EXPECT_EQ(reference::Check(*net, q, j), "");
    return out;
  }
  std::string rfc(std::int64_t t) const { return net->Zones().front().Rfc3339(t); }
  // Turns the ride's trip index back into the feed's id, so tests can name trips without knowing
  // their indexes.
  std::string tripOf(const Ride& r) const { return tt->trips[r.trip].id; }

  // Empty of use after finish(), which moves it away; until then tests add services, fares and
  // transfers to it directly.
  Builder b;
  RouteIdx route;
  ServiceIdx daily;
  std::optional<Timetable> tt;
  // Declared after tt, so it is destroyed before the timetable it was built from.
  std::optional<Network> net;
};

TEST(JourneysByHand, TripsPastMidnightBelongToTheDayTheyStarted) {
  Feed f;
  const StopIdx a = f.stop("A"), c = f.stop("C");
  // Runs on Tuesday alone, so a ride on the late trip can have no service day but 2027-01-05.
  const ServiceIdx tue = f.b.AddService("tue", std::vector<Day>{DayFromCivil(2027, 1, 5)});
  f.trip("late", {{a, 25 * H, 25 * H}, {c, 25 * H + 30 * M, 25 * H + 30 * M}}, tue);
  f.trip("morning", {{a, 8 * H, 8 * H}, {c, 9 * H, 9 * H}});
  f.finish();
  const StopIdx from[] = {a}, to[] = {c};

  // Wednesday 00:30 finds Tuesday's 25:00 train, at 01:00 on Wednesday.
  auto j = f.run({.origins = from, .destinations = to, .depart_at = f.at(2027, 1, 6, 30 * M)});
  // Wednesday's 08:00 train is beaten: it arrives at 09:00 against 01:30, with no fewer transfers.
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(f.tripOf(j[0].rides[0]), "late");
  EXPECT_EQ(f.rfc(j[0].departure), "2027-01-06T01:00:00-05:00");
  // The service day is the one the times count from, here the day before the calendar date of the
  // departure.
  EXPECT_EQ(j[0].rides[0].service_day, DayFromCivil(2027, 1, 5));

  // Late on Wednesday: Thursday's morning train.
  j = f.run({.origins = from, .destinations = to, .depart_at = f.at(2027, 1, 6, 23 * H)});
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(f.rfc(j[0].departure), "2027-01-07T08:00:00-05:00");
}

TEST(JourneysByHand, ServiceExceptionsRemoveADay) {
  Feed f;
  const StopIdx a = f.stop("A"), c = f.stop("C");
  const ServiceIdx most = f.b.AddService("most", AllDays);
  // The exception comes after the service is set to all days and takes Wednesday out of it again.
  f.b.SetServiceDay(most, DayFromCivil(2027, 1, 6), false);
  f.trip("T", {{a, 8 * H, 8 * H}, {c, 9 * H, 9 * H}}, most);
  f.finish();
  const StopIdx from[] = {a}, to[] = {c};
  // Nothing within a day of Wednesday 07:00; Thursday's train within two.
  EXPECT_TRUE(
      f.run({.origins = from, .destinations = to, .depart_at = f.at(2027, 1, 6, 7 * H)}).empty());
  // From Wednesday 07:00 the Thursday train is 25 hours off and arrives after 26, so the default
  // horizon misses it and 48 hours takes it in.
  auto j = f.run({.origins = from,
                  .destinations = to,
                  .depart_at = f.at(2027, 1, 6, 7 * H),
                  .horizon = 48 * H});
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(f.rfc(j[0].departure), "2027-01-07T08:00:00-05:00");
  // The day before the exception is untouched: the same trip still runs on Tuesday.
  j = f.run({.origins = from, .destinations = to, .depart_at = f.at(2027, 1, 5, 7 * H)});
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(f.rfc(j[0].departure), "2027-01-05T08:00:00-05:00");
}

TEST(JourneysByHand, AConnectionMissedByOneSecond) {
  // The first train is in at 09:00:00 and the change takes 120 s, so the traveller is ready at
  // 09:02:00. A gap of 120 leaves at that very second and is caught; 119 leaves at 09:01:59 and is
  // missed, which leaves the 10:00 train.
  for (const Seconds gap : {120, 119}) {
    Feed f;
    const StopIdx a = f.stop("A"), b = f.stop("B"), c = f.stop("C");
    f.trip("in", {{a, 8 * H, 8 * H}, {b, 9 * H, 9 * H}});
    f.trip("tight", {{b, 9 * H + gap, 9 * H + gap}, {c, 9 * H + 30 * M, 9 * H + 30 * M}});
    f.trip("next", {{b, 10 * H, 10 * H}, {c, 10 * H + 30 * M, 10 * H + 30 * M}});
    f.finish();
    const StopIdx from[] = {a}, to[] = {c};
    auto j = f.run({.origins = from,
                    .destinations = to,
                    .depart_at = f.at(2027, 1, 5, 7 * H),
                    .min_change = 120});
    ASSERT_EQ(j.size(), 1u) << gap;
    EXPECT_EQ(f.tripOf(j[0].rides[1]), gap == 120 ? "tight" : "next");
    // This is the time the change needs, not the wait: it stays 120 even when the next train
    // leaves an hour later.
    EXPECT_EQ(j[0].transfers[0].seconds, 120);
  }
}

TEST(JourneysByHand, ClosedStationsAreNotUsedForAChangeButMayBePassed) {
  Feed f;
  // The trips call at platform B1, while the closure below names its parent station, so the test
  // also shows that closing a station reaches its platforms.
  const StopIdx a = f.stop("A"), bs = f.station("B"), b = f.stop("B1", bs), c = f.stop("C");
  f.trip("to-b", {{a, 8 * H, 8 * H}, {b, 9 * H, 9 * H}});
  f.trip("from-b", {{b, 9 * H + 10 * M, 9 * H + 10 * M}, {c, 10 * H, 10 * H}});
  // Arrives at 11:00 with no change, against 10:00 with one change at B1. Neither beats the other
  // while the station is open.
  f.trip("through", {{a, 8 * H, 8 * H}, {b, 9 * H, 9 * H + M}, {c, 11 * H, 11 * H}});
  f.finish();
  const StopIdx from[] = {a}, to[] = {c}, toB[] = {b}, closed[] = {bs};
  const Query open{.origins = from, .destinations = to, .depart_at = f.at(2027, 1, 5, 7 * H)};
  auto j = f.run(open);
  ASSERT_EQ(j.size(), 2u);  // the change is faster, the through train has no change
  Query shut = open;
  shut.closed_stations = closed;
  // Closing B rules out the change there, but a traveller who stays on the train may still pass
  // through it.
  j = f.run(shut);
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(f.tripOf(j[0].rides[0]), "through");
  // Ending the journey at the closed platform is refused too, though two trips call there.
  shut.destinations = toB;
  EXPECT_TRUE(f.run(shut).empty());
}

// Arrive at B1 at 09:00; the next train leaves B1 or B2 at 09:02 (short) or
// 09:10 (long); the minimum connection time is 2 minutes.
struct ChangeCase {
  // Shown when a case fails, and also compared in the test: the case named "stop rule beats
  // station rule" gets a second transfer rule, so renaming it needs the same edit there.
  const char* name;
  std::optional<timetable::Transfer> rule;  // from/to: 0 = B1, 1 = B2, 2 = the station
  bool other_platform;
  const char* want;  // trip taken second, or "" for no journey
};

TEST(JourneysByHand, TransferRules) {
  // The stops do not exist yet when the cases are listed, so from and to hold places in the ids
  // array and are swapped for real stops later. A time of -1 stands for none given.
  const auto T = [](int from, int to, TransferType type, Seconds t = -1) {
    return timetable::Transfer{.from = static_cast<StopIdx>(from),
                               .to = static_cast<StopIdx>(to),
                               .type = type,
                               .min_transfer_time = t};
  };
  // The trains leave at 09:02 and 09:10. With 300 s the traveller is ready at 09:05 and takes the
  // long one; with 600 s at 09:10:00, just in time for it. With no rule and the same stop it is
  // 09:02:00, just in time for the short one. The walk to B2 takes longer than two minutes but no
  // more than ten.
  const ChangeCase cases[] = {
      {"same stop, minimum", std::nullopt, false, "short"},
      {"min_transfer_time replaces the minimum", T(0, 0, TransferType::MinTime, 300), false,
       "long"},
      {"a shorter min_transfer_time than the minimum", T(0, 0, TransferType::MinTime, 60), false,
       "short"},
      {"not possible", T(0, 0, TransferType::NotPossible), false, ""},
      {"station rule applies to its platforms", T(2, 2, TransferType::NotPossible), false, ""},
      {"stop rule beats station rule", T(0, 0, TransferType::Recommended), false, "short"},
      {"walk to the other platform", std::nullopt, true, "long"},
      {"timed transfer waives the minimum and the walk", T(0, 1, TransferType::Timed), true,
       "short"},
      {"station-wide minimum time", T(2, 2, TransferType::MinTime, 600), true, "long"},
  };
  for (const auto& tc : cases) {
    Feed f;
    const StopIdx a = f.stop("A"), bs = f.station("B");
    // 0.003 degrees of latitude is roughly 330 m, enough for the walk between the platforms to
    // miss the 09:02 train.
    const StopIdx b1 = f.stop("B1", bs, 40.7), b2 = f.stop("B2", bs, 40.703), c = f.stop("C");
    const StopIdx ids[] = {b1, b2, bs};
    if (tc.rule) {
      timetable::Transfer t = *tc.rule;
      // Replaces the places 0, 1 and 2 with the stops of this case's own feed; it must happen
      // before AddTransfer.
      t.from = ids[t.from];
      t.to = ids[t.to];
      ASSERT_TRUE(f.b.AddTransfer(t));
      // The stop rule case also closes the station to show the stop rule wins.
      if (std::string(tc.name) == "stop rule beats station rule") {
        // A change from B1 to B1 now matches both rules. If the station's won, no journey would be
        // left and the case would fail.
        f.b.AddTransfer({.from = bs, .to = bs, .type = TransferType::NotPossible});
      }
    }
    // The first train always arrives at B1; only the platform of the two onward trains moves.
    const StopIdx dep = tc.other_platform ? b2 : b1;
    f.trip("in", {{a, 8 * H, 8 * H}, {b1, 9 * H, 9 * H}});
    f.trip("short", {{dep, 9 * H + 2 * M, 9 * H + 2 * M}, {c, 9 * H + 40 * M, 9 * H + 40 * M}});
    f.trip("long", {{dep, 9 * H + 10 * M, 9 * H + 10 * M}, {c, 9 * H + 50 * M, 9 * H + 50 * M}});
    f.finish();
    const StopIdx from[] = {a}, to[] = {c};
    auto j = f.run({.origins = from,
                    .destinations = to,
                    .depart_at = f.at(2027, 1, 5, 7 * H),
                    .min_change = 120});
    // No trip runs from A to C directly, so forbidding the change leaves no journey at all. The
    // loop moves on here because there is no ride to look at.
    if (std::string(tc.want).empty()) {
      EXPECT_TRUE(j.empty()) << tc.name;
      continue;
    }
    // Even when both onward trains can be caught, only one journey stays: the long one arrives ten
    // minutes later with the same number of transfers.
    ASSERT_EQ(j.size(), 1u) << tc.name;
    EXPECT_EQ(f.tripOf(j[0].rides[1]), tc.want) << tc.name;
  }
}

TEST(JourneysByHand, EqualArrivalsKeepTheOneWithFewerTransfers) {
  Feed f;
  const StopIdx a = f.stop("A"), b = f.stop("B"), c = f.stop("C");
  // Arrivals and transfers are 10:00 with none (direct), 10:00 with one (bc-same) and 09:50 with
  // one (bc-faster). Direct beats bc-same; bc-faster stays because it arrives earlier. Leaving A
  // five minutes later does not save bc-same, as the query has no window.
  f.trip("direct", {{a, 8 * H, 8 * H}, {c, 10 * H, 10 * H}});
  f.trip("ab", {{a, 8 * H + 5 * M, 8 * H + 5 * M}, {b, 8 * H + 30 * M, 8 * H + 30 * M}});
  f.trip("bc-same", {{b, 9 * H, 9 * H}, {c, 10 * H, 10 * H}});
  f.trip("bc-faster", {{b, 9 * H, 9 * H}, {c, 9 * H + 50 * M, 9 * H + 50 * M}});
  f.finish();
  const StopIdx from[] = {a}, to[] = {c};
  const auto j = f.run({.origins = from, .destinations = to, .depart_at = f.at(2027, 1, 5, 7 * H)});
  ASSERT_EQ(j.size(), 2u);
  // The results come with the fewest transfers first, so the later arrival stands before the
  // earlier one.
  EXPECT_EQ(j[0].Transfers(), 0);
  EXPECT_EQ(f.tripOf(j[0].rides[0]), "direct");
  EXPECT_EQ(j[1].Transfers(), 1);
  EXPECT_EQ(f.tripOf(j[1].rides[1]), "bc-faster");

  // Only one transfer allowed at most zero: the direct train alone.
  EXPECT_EQ(f.run({.origins = from,
                   .destinations = to,
                   .depart_at = f.at(2027, 1, 5, 7 * H),
                   .max_transfers = 0})
                .size(),
            1u);
}

TEST(JourneysByHand, ClockChangesCountFromNoonMinusTwelveHours) {
  // 2027-03-14: New York springs forward at 02:00. Stop times count from
  // noon minus 12 h, which is 23:00 of the day before on that day.
  Feed f(DayFromCivil(2027, 3, 12));
  const StopIdx a = f.stop("A"), c = f.stop("C");
  f.trip("T", {{a, 8 * H, 8 * H}, {c, 9 * H, 9 * H}});
  // Counted from 23:00 at -05:00, 1:30 gives 00:30 and 4:00 gives 03:00, which the clock shows as
  // 04:00 at -04:00. The ride lasts two and a half hours though the clock moves three and a half.
  f.trip("night", {{a, H + 30 * M, H + 30 * M}, {c, 4 * H, 4 * H}});
  f.finish();
  const StopIdx from[] = {a}, to[] = {c};
  // 08:00 of the timetable is 08:00 on the clock after the change...
  auto j = f.run({.origins = from, .destinations = to, .depart_at = f.at(2027, 3, 14, 6 * H)});
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(f.rfc(j[0].departure), "2027-03-14T08:00:00-04:00");
  // ...and 01:30 is 00:30 before it; 04:00 is 04:00.
  j = f.run({.origins = from, .destinations = to, .depart_at = f.at(2027, 3, 14, 0)});
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(f.rfc(j[0].departure), "2027-03-14T00:30:00-05:00");
  EXPECT_EQ(f.rfc(j[0].arrival), "2027-03-14T04:00:00-04:00");
  // The day before the change has its origin at midnight, so 08:00 is 08:00 at the winter offset.
  j = f.run({.origins = from, .destinations = to, .depart_at = f.at(2027, 3, 13, 6 * H)});
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(f.rfc(j[0].departure), "2027-03-13T08:00:00-05:00");
}

TEST(JourneysByHand, NoPickupOrDropOffWhereTheFeedSaysSo) {
  Feed f;
  const StopIdx a = f.stop("A"), b = f.stop("B"), c = f.stop("C");
  // The first flag is for pickup and the second for drop-off, with 1 meaning none. So A only lets
  // people on, C only lets them off, and B does neither.
  f.trip("T", {{a, 8 * H, 8 * H, MakeStopFlags(0, 1)},
               {b, 9 * H, 9 * H, MakeStopFlags(1, 1)},
               {c, 10 * H, 10 * H, MakeStopFlags(1, 0)}});
  f.finish();
  const StopIdx at[] = {a}, bs[] = {b}, cs[] = {c};
  const auto when = f.at(2027, 1, 5, 7 * H);
  // The ban at B does not break the trip: riding past it from A to C still works.
  EXPECT_EQ(f.run({.origins = at, .destinations = cs, .depart_at = when}).size(), 1u);
  EXPECT_TRUE(f.run({.origins = at, .destinations = bs, .depart_at = when}).empty());
  EXPECT_TRUE(f.run({.origins = bs, .destinations = cs, .depart_at = when}).empty());
}

TEST(JourneysByHand, AWindowGivesEveryDepartureThatIsNotBeaten) {
  Feed f;
  const StopIdx a = f.stop("A"), c = f.stop("C");
  // Leaves before the window, which runs from 07:30 to 09:30, so it cannot be among the results.
  f.trip("7", {{a, 7 * H, 7 * H}, {c, 8 * H, 8 * H}});
  f.trip("8", {{a, 8 * H, 8 * H}, {c, 9 * H, 9 * H}});
  f.trip("9", {{a, 9 * H, 9 * H}, {c, 10 * H, 10 * H}});
  f.trip("slow830", {{a, 8 * H + 30 * M, 8 * H + 30 * M}, {c, 10 * H + 30 * M, 10 * H + 30 * M}});
  f.finish();
  const StopIdx from[] = {a}, to[] = {c};
  const auto j = f.run({.origins = from,
                        .destinations = to,
                        .depart_at = f.at(2027, 1, 5, 7 * H + 30 * M),
                        .window = 2 * H});
  ASSERT_EQ(j.size(), 2u);  // 08:00 and 09:00; 08:30 is beaten by 09:00
  // Both stay because the earlier departure also arrives earlier; over a window the departure time
  // counts as well.
  EXPECT_EQ(f.rfc(j[0].departure), "2027-01-05T08:00:00-05:00");
  EXPECT_EQ(f.rfc(j[1].departure), "2027-01-05T09:00:00-05:00");
}

TEST(JourneysByHand, TheCheaperSlowerTrainIsOfferedByPrice) {
  Feed f;
  const StopIdx a = f.stop("A"), b = f.stop("B"), c = f.stop("C");
  // A route of its own lets a fare rule give the bus another price than the train.
  const RouteIdx bus = f.b.AddRoute({.id = "BUS", .agency = 0, .type = 3});
  f.trip("fast", {{a, 8 * H, 8 * H}, {c, 9 * H, 9 * H}});
  // Runs on the train's route, so going on by bus costs 50.00 + 9.50 = 59.50 and arrives at 10:00
  // after one transfer.
  f.trip("via-b", {{a, 8 * H, 8 * H}, {b, 8 * H + 20 * M, 8 * H + 20 * M}});
  // Added straight to the builder because the trip helper always uses the train's route.
  ASSERT_EQ(f.b.AddTrip({.id = "slow", .route = bus, .service = f.daily},
                        {{a, 8 * H + 5 * M, 8 * H + 5 * M}, {c, 11 * H, 11 * H}}),
            TripProblem::None);
  ASSERT_EQ(f.b.AddTrip({.id = "b-c", .route = bus, .service = f.daily},
                        {{b, 8 * H + 30 * M, 8 * H + 30 * M}, {c, 10 * H, 10 * H}}),
            TripProblem::None);
  // Fares go in as whole units of the currency and come out in hundredths: 50 becomes 5000 and 9.5
  // becomes 950.
  const FareIdx train = f.b.AddFare({.id = "train", .price = 50, .currency = "USD"});
  const FareIdx coach = f.b.AddFare({.id = "coach", .price = 9.5, .currency = "USD"});
  ASSERT_TRUE(f.b.AddFareRule({.fare = train, .route = f.route}));
  ASSERT_TRUE(f.b.AddFareRule({.fare = coach, .route = bus}));
  f.finish();
  const StopIdx from[] = {a}, to[] = {c};
  Query q{.origins = from, .destinations = to, .depart_at = f.at(2027, 1, 5, 7 * H)};
  // Without by_price the slow bus loses on arrival, 11:00 against 09:00, with no fewer transfers.
  // The price is filled in all the same.
  auto j = f.run(q);
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(f.tripOf(j[0].rides[0]), "fast");
  ASSERT_TRUE(j[0].price);
  EXPECT_EQ(j[0].price->cents, 5000);

  q.by_price = true;
  j = f.run(q);
  // fast (50.00), slow direct (9.50); train then bus (59.50) is beaten by both.
  ASSERT_EQ(j.size(), 2u);
  // The fast train beats the trip by way of B on arrival, transfers and price alike. The slow bus
  // stays only because it is cheaper.
  EXPECT_EQ(f.tripOf(j[0].rides[0]), "fast");
  EXPECT_EQ(f.tripOf(j[1].rides[0]), "slow");
  ASSERT_TRUE(j[1].price);
  EXPECT_EQ(j[1].price->cents, 950);
  EXPECT_EQ(f.net->Fares().Currency(j[1].price->currency), "USD");
}

}  // namespace
}  // namespace orvanta::journeys
