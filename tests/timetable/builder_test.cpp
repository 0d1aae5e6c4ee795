/*
 * Feeds small hand-made networks to a timetable builder and checks what comes out: how trips are
 * grouped into patterns, which trips are refused, on which days a service runs and how long the
 * walks inside a station take. The builder tests start from a new Net, add trips, rules or
 * exceptions to its builder and, where they need the result, move the builder into Finish and read
 * the timetable from then on. The last two tests use no builder: they check day numbers and mode
 * names.
 */
#include "internal/timetable/builder.hpp"

#include <gtest/gtest.h>

namespace orvanta::timetable {
namespace {

constexpr Seconds H = 3600;

// One small network per test, over ten days from 1 January 2027. The indices handed out by the
// builder also address the finished timetable, so tests go on using them after Finish.
struct Net {
  Builder b{DayFromCivil(2027, 1, 1), 10};
  StopIdx station = kNone, p1 = kNone, p2 = kNone, c = kNone, d = kNone;
  RouteIdx r = kNone;
  ServiceIdx daily = kNone;

  Net() {
    // The station has to come first, because both platforms name its index as their parent.
    station = b.AddStop({.id = "S",
                         .name = "Station",
                         .lat = 55.0,
                         .lon = 37.0,
                         .location_type = LocationType::Station});
    p1 = b.AddStop({.id = "P1", .name = "Platform 1", .lat = 55.0, .lon = 37.0, .parent = station});
    // 0.001 degrees of latitude is about 111 m, the distance behind the 89 s walk checked further
    // down.
    p2 = b.AddStop(
        {.id = "P2", .name = "Platform 2", .lat = 55.001, .lon = 37.0, .parent = station});
    c = b.AddStop({.id = "C", .name = "C", .lat = 56.0, .lon = 38.0});
    d = b.AddStop({.id = "D", .name = "D", .lat = 57.0, .lon = 39.0});
    r = b.AddRoute({.id = "R", .short_name = "1", .type = 2});
    daily = b.AddService("daily", AllDays);
  }
};

TEST(TimetableBuilder, GroupsTripsIntoNonOvertakingPatterns) {
  Net n;
  // T1 and T2 share stops and flags; T3 overtakes T2 and goes elsewhere in
  // the pattern order; T4 has other flags; T5 another stop sequence.
  ASSERT_EQ(n.b.AddTrip({.id = "T2", .route = n.r, .service = n.daily},
                        {{n.p1, 9 * H, 9 * H}, {n.c, 11 * H, 11 * H}}),
            TripProblem::None);
  // Added after T2 although it leaves an hour earlier, so the order inside the pattern must come
  // from the times and not from the order of adding.
  ASSERT_EQ(n.b.AddTrip({.id = "T1", .route = n.r, .service = n.daily},
                        {{n.p1, 8 * H, 8 * H}, {n.c, 10 * H, 10 * H}}),
            TripProblem::None);
  // Leaves 60 s after T2 but reaches C at 10:00:30, before T2's 11:00. Against T1 alone it would
  // be in order; T2 is what keeps it out of their pattern.
  ASSERT_EQ(n.b.AddTrip({.id = "T3", .route = n.r, .service = n.daily},
                        {{n.p1, 9 * H + 60, 9 * H + 60}, {n.c, 10 * H + 30, 10 * H + 30}}),
            TripProblem::None);
  // Same stops and times as T1, so the flags alone can separate the two. The second argument, 1,
  // forbids alighting; the first, 0, allows boarding.
  ASSERT_EQ(n.b.AddTrip({.id = "T4", .route = n.r, .service = n.daily},
                        {{n.p1, 8 * H, 8 * H, MakeStopFlags(0, 1)}, {n.c, 10 * H, 10 * H}}),
            TripProblem::None);
  // 25 * H is one in the morning of the next day: times count on from the service day and do not
  // wrap at 24 hours.
  ASSERT_EQ(n.b.AddTrip({.id = "T5", .route = n.r, .service = n.daily},
                        {{n.p1, 8 * H, 8 * H}, {n.c, 10 * H, 10 * H + 60}, {n.d, 25 * H, 25 * H}}),
            TripProblem::None);
  const Timetable tt = std::move(n.b).Finish();

  ASSERT_EQ(tt.patterns.size(), 4u);
  // Stop times are held per trip, not per pattern: four trips of two stops and one of three give
  // 11.
  ASSERT_EQ(tt.StopTimeCount(), 11u);
  for (PatternIdx p = 0; p < tt.patterns.size(); ++p) {
    const Pattern& pat = tt.patterns[p];
    const auto trips = tt.TripsOf(pat);
    for (std::uint32_t i = 0; i < trips.size(); ++i) {
      // A trip's own pattern and index must lead back to the place where the pattern lists it.
      EXPECT_EQ(tt.trips[trips[i]].pattern, p);
      EXPECT_EQ(tt.trips[trips[i]].index_in_pattern, i);
      // The test on i skips the first trip, which has no predecessor; i is unsigned, so i - 1
      // would wrap. Comparing neighbours is enough to order the whole pattern.
      for (std::uint32_t s = 0; s < pat.stop_count && i > 0; ++s) {
        EXPECT_LE(tt.Departure(pat, i - 1, s), tt.Departure(pat, i, s));
        EXPECT_LE(tt.Arrival(pat, i - 1, s), tt.Arrival(pat, i, s));
      }
    }
  }
  const Pattern& first = tt.patterns[tt.trips[tt.FindTrip("T1")].pattern];
  ASSERT_EQ(first.trip_count, 2u);
  EXPECT_EQ(tt.trips[tt.TripsOf(first)[0]].id, "T1");
  EXPECT_EQ(tt.trips[tt.TripsOf(first)[1]].id, "T2");
  EXPECT_NE(tt.trips[tt.FindTrip("T3")].pattern, tt.trips[tt.FindTrip("T1")].pattern);
  const Pattern& flagged = tt.patterns[tt.trips[tt.FindTrip("T4")].pattern];
  EXPECT_FALSE(CanAlight(tt.FlagsOf(flagged)[0]));
  EXPECT_TRUE(CanBoard(tt.FlagsOf(flagged)[0]));
  const Pattern& longer = tt.patterns[tt.trips[tt.FindTrip("T5")].pattern];
  EXPECT_EQ(tt.Arrival(longer, 0, 2), 25 * H);

  // Every pattern is listed once at each of its stops.
  EXPECT_EQ(tt.PatternsAt(n.p1).size(), 4u);
  EXPECT_EQ(tt.PatternsAt(n.d).size(), 1u);
  // Patterns are listed at the platform they call at and are not passed up to its parent station.
  EXPECT_EQ(tt.PatternsAt(n.station).size(), 0u);
}

TEST(TimetableBuilder, RefusesBrokenTrips) {
  Net n;
  // Each case breaks one rule. Times can run backwards in two ways: between stops (leave at 10,
  // arrive at 9) and within one stop (arrive at 10, leave at 9).
  const struct {
    Trip trip;
    std::vector<StopTime> times;
    TripProblem want;
  } cases[] = {
      {{.id = "x", .route = 7, .service = n.daily},
       {{n.c, 0, 0}, {n.d, 1, 1}},
       TripProblem::UnknownRoute},
      {{.id = "x", .route = n.r, .service = 9},
       {{n.c, 0, 0}, {n.d, 1, 1}},
       TripProblem::UnknownService},
      {{.id = "x", .route = n.r, .service = n.daily}, {{n.c, 0, 0}}, TripProblem::TooFewStops},
      {{.id = "x", .route = n.r, .service = n.daily},
       {{n.c, 0, 0}, {99, 1, 1}},
       TripProblem::UnknownStop},
      {{.id = "x", .route = n.r, .service = n.daily},
       {{n.c, 10, 10}, {n.d, 9, 9}},
       TripProblem::TimesBackwards},
      {{.id = "x", .route = n.r, .service = n.daily},
       {{n.c, 10, 9}, {n.d, 11, 11}},
       TripProblem::TimesBackwards},
      {{.id = "x", .route = n.r, .service = n.daily},
       {{n.c, -1, 0}, {n.d, 11, 11}},
       TripProblem::NegativeTime},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(n.b.AddTrip(c.trip, c.times), c.want);
  }
  // A refused trip leaves nothing behind, its id included: the same "x" is accepted just below.
  EXPECT_EQ(n.b.TripCount(), 0u);
  ASSERT_EQ(n.b.AddTrip({.id = "x", .route = n.r, .service = n.daily}, {{n.c, 0, 0}, {n.d, 1, 1}}),
            TripProblem::None);
  EXPECT_EQ(n.b.AddTrip({.id = "x", .route = n.r, .service = n.daily}, {{n.c, 0, 0}, {n.d, 1, 1}}),
            TripProblem::DuplicateId);
  // Stop ids are unique too, but AddStop reports a duplicate by returning kNone instead of a
  // problem code.
  EXPECT_EQ(n.b.AddStop({.id = "C"}), kNone);
}

TEST(TimetableBuilder, ServiceDaysAndStationWalks) {
  Net n;
  const Day jan3 = DayFromCivil(2027, 1, 3);
  // The second day lies outside the ten-day range; it is dropped without making the whole service
  // fail.
  const ServiceIdx some = n.b.AddService("some", std::vector<Day>{jan3, jan3 + 100});
  n.b.SetServiceDay(n.daily, jan3, false);
  n.b.AddTransfer(
      {.from = n.p2, .to = n.p1, .type = TransferType::MinTime, .min_transfer_time = 240});
  const Timetable tt = std::move(n.b).Finish();

  EXPECT_TRUE(tt.Runs(some, jan3));
  EXPECT_FALSE(tt.Runs(some, jan3 + 1));
  EXPECT_FALSE(tt.Runs(some, jan3 + 100));  // outside the range
  EXPECT_FALSE(tt.Runs(n.daily, jan3));
  EXPECT_TRUE(tt.Runs(n.daily, jan3 + 1));
  // Both edges of the range: offsets 0 to 9 exist, while -1 and 10 must answer false even for a
  // daily service.
  EXPECT_FALSE(tt.Runs(n.daily, tt.first_day - 1));
  EXPECT_TRUE(tt.Runs(n.daily, tt.first_day + 9));
  EXPECT_FALSE(tt.Runs(n.daily, tt.first_day + 10));

  // 111 m apart: 89 s at 1.25 m/s; the rule sets the way back.
  ASSERT_EQ(tt.FootpathsFrom(n.p1).size(), 1u);
  EXPECT_EQ(tt.FootpathsFrom(n.p1)[0].to, n.p2);
  EXPECT_EQ(tt.FootpathsFrom(n.p1)[0].duration, 89);
  ASSERT_EQ(tt.FootpathsFrom(n.p2).size(), 1u);
  EXPECT_EQ(tt.FootpathsFrom(n.p2)[0].duration, 240);
  EXPECT_TRUE(tt.FootpathsFrom(n.c).empty());
  EXPECT_EQ(tt.StationOf(n.p2), n.station);
  // A stop without a parent counts as its own station.
  EXPECT_EQ(tt.StationOf(n.c), n.c);
  ASSERT_EQ(tt.ChildrenOf(n.station).size(), 2u);
}

TEST(TimetableCalendar, CivilDaysRoundTrip) {
  EXPECT_EQ(DayFromCivil(1970, 1, 1), 0);
  // 10957 days up to 1 January 2000, plus 31 and 29: the leap day of 2000 is counted.
  EXPECT_EQ(DayFromCivil(2000, 3, 1), 11017);
  // Covers about 2190 years on either side of 1970, negative days included; the step of 997 makes
  // the samples fall on changing days of the year.
  for (Day d = -800000; d < 800000; d += 997) {
    const CivilDate c = CivilFromDay(d);
    EXPECT_EQ(DayFromCivil(c.year, c.month, c.day), d);
  }
  EXPECT_EQ(CivilFromDay(DayFromCivil(2028, 2, 29)), (CivilDate{2028, 2, 29}));
}

// Basic GTFS route types and the extended ones share names, as 2 and 101 do; an unknown number
// gives "other" instead of an error.
TEST(TimetableModes, GraphModeNames) {
  EXPECT_EQ(ModeName(2), "train");
  EXPECT_EQ(ModeName(101), "train");
  EXPECT_EQ(ModeName(3), "bus");
  EXPECT_EQ(ModeName(200), "bus");
  EXPECT_EQ(ModeName(1100), "plane");
  EXPECT_EQ(ModeName(0), "tram");
  EXPECT_EQ(ModeName(4), "ferry");
  EXPECT_EQ(ModeName(9999), "other");
}

}  // namespace
}  // namespace orvanta::timetable
