/*
 * Loads well-formed feeds and checks the timetable built from them: the small hand-written feed,
 * the same data in other CSV forms, a feed with blank times, a third party's sample as folder and
 * zip, and several feeds merged into one. Feeds in memory go through loadMemory, those on disk
 * through LoadFeeds. Where two loads must agree, both timetables are reduced to a Shape and
 * compared.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "internal/gtfs/load.hpp"
#include "tests/gtfs/feeds.hpp"

namespace orvanta::gtfs {
namespace {

using timetable::DayFromCivil;
using timetable::kNone;
using timetable::Timetable;
namespace tf = testfeeds;

// Times are counted in seconds and run on past midnight, so 24:10:00 is 24 * 3600 + 600 = 87000.
constexpr timetable::Seconds H = 3600;

platform::Result<LoadedFeeds> loadMemory(std::vector<tf::Files> feeds,
                                         std::vector<std::string> names = {}) {
  // Keeps the feeds alive while `sources` points at them. The pointers stay good as this vector
  // grows, because the feeds themselves do not move.
  std::vector<std::unique_ptr<FeedSource>> owned;
  std::vector<FeedSource*> sources;
  for (std::size_t i = 0; i < feeds.size(); ++i) {
    owned.push_back(MemoryFeed(std::move(feeds[i])));
    sources.push_back(owned.back().get());
    // Fills in the names the caller left out: three feeds and no names give feed1, feed2 and
    // feed3.
    if (names.size() <= i) names.push_back("feed" + std::to_string(i + 1));
  }
  return LoadFeedSources(sources, names);
}

// The process id and the test's name keep parallel runs and different tests apart. Call it from
// inside a running test, since current_test_info() is null outside one. Removing the directory is
// left to the caller.
std::string tempDir() {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("orvanta-gtfs-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::create_directories(dir);
  return dir.string();
}

// The parts of a timetable a search reads, as plain values.
struct Shape {
  std::vector<std::string> stops, trips;
  std::vector<timetable::Seconds> arrivals, departures;
  std::vector<std::uint64_t> services;
  bool operator==(const Shape&) const = default;
};
Shape shapeOf(const Timetable& tt) {
  Shape s;
  for (const auto& st : tt.stops) s.stops.push_back(st.id + "|" + st.name);
  // Order counts in the comparison, and trips are listed pattern by pattern, so a different
  // grouping shows up too.
  for (const auto& p : tt.patterns) {
    for (const auto t : tt.TripsOf(p)) s.trips.push_back(tt.trips[t].id);
  }
  s.arrivals = tt.arrivals;
  s.departures = tt.departures;
  for (const auto& sv : tt.services)
    s.services.insert(s.services.end(), sv.days.begin(), sv.days.end());
  return s;
}

TEST(GtfsReader, HandWrittenFeed) {
  auto loaded = loadMemory({tf::Base()});
  ASSERT_TRUE(loaded) << loaded.error().text();
  const Timetable& tt = loaded->timetable;
  // The text after << is evaluated only on failure, when the report has something to show.
  EXPECT_EQ(loaded->feeds[0].report.Total(), 0u) << loaded->feeds[0].report.Lines()[0];

  ASSERT_EQ(tt.stops.size(), 5u);
  const auto s = tt.FindStop("S"), s1 = tt.FindStop("S1"), s2 = tt.FindStop("S2"),
             c = tt.FindStop("C");
  EXPECT_EQ(tt.stops[s].location_type, timetable::LocationType::Station);
  EXPECT_EQ(tt.StationOf(s1), s);
  EXPECT_EQ(tt.StationOf(c), c);
  EXPECT_EQ(tt.routes[0].color, "FF0000");
  EXPECT_EQ(timetable::ModeName(tt.routes[0].type), "train");

  // Two trips from different platforms: two patterns of three stops.
  ASSERT_EQ(tt.patterns.size(), 2u);
  EXPECT_EQ(tt.StopTimeCount(), 6u);
  const auto& t2 = tt.trips[tt.FindTrip("T2")];
  const auto& p2 = tt.patterns[t2.pattern];
  // The last argument is the place in the pattern, counted from 0, so 1 is B, which T2 reaches at
  // 24:10:00 and leaves at 24:15:00.
  EXPECT_EQ(tt.Arrival(p2, t2.index_in_pattern, 1), 24 * H + 600);
  EXPECT_EQ(tt.Departure(p2, t2.index_in_pattern, 1), 24 * H + 900);
  EXPECT_EQ(tt.Arrival(p2, t2.index_in_pattern, 2), 25 * H + 1800);
  EXPECT_EQ(t2.headsign, "Charlie");

  // Weekdays of January 2027, less the 1st, plus Saturday the 2nd.
  const auto wk = t2.service;
  // The 1st is a Friday that calendar_dates.txt takes out of service, yet the span still begins
  // there and covers all 31 days.
  EXPECT_EQ(tt.first_day, DayFromCivil(2027, 1, 1));
  EXPECT_EQ(tt.day_count, 31u);
  EXPECT_FALSE(tt.Runs(wk, DayFromCivil(2027, 1, 1)));
  EXPECT_TRUE(tt.Runs(wk, DayFromCivil(2027, 1, 2)));
  EXPECT_FALSE(tt.Runs(wk, DayFromCivil(2027, 1, 3)));
  EXPECT_TRUE(tt.Runs(wk, DayFromCivil(2027, 1, 4)));
  EXPECT_TRUE(tt.Runs(wk, DayFromCivil(2027, 1, 29)));
  EXPECT_FALSE(tt.Runs(wk, DayFromCivil(2027, 1, 30)));

  // The rule times one way of the walk between the platforms.
  ASSERT_EQ(tt.transfers.size(), 1u);
  EXPECT_EQ(tt.transfers[0].type, timetable::TransferType::MinTime);
  ASSERT_EQ(tt.FootpathsFrom(s1).size(), 1u);
  EXPECT_EQ(tt.FootpathsFrom(s1)[0].duration, 180);
  // No row of transfers.txt covers S2 to S1, so the 180 seconds do not apply this way.
  EXPECT_EQ(tt.FootpathsFrom(s2)[0].duration, 89);

  ASSERT_EQ(tt.fares.size(), 1u);
  EXPECT_EQ(tt.fares[0].price, 1500.0);
  EXPECT_EQ(tt.fares[0].currency, "RUB");
  ASSERT_EQ(tt.fare_rules.size(), 1u);
  EXPECT_EQ(tt.fare_rules[0].route, 0u);
  // Z1 is listed once though both platforms name it, and the station's empty zone adds none.
  EXPECT_EQ(tt.zones, (std::vector<std::string>{"Z1", "Z2"}));
  EXPECT_EQ(tt.agencies[0].timezone, "Europe/Moscow");
}

TEST(GtfsReader, CsvFormsDoNotChangeTheTimetable) {
  tf::Files f = tf::Base();
  // Byte-order mark, CRLF, columns reordered, an unknown column, quoted
  // values (one with a comma and a quote).
  f["stops.txt"] =
      "\xef\xbb\xbfzone_id,parent_station,location_type,stop_lon,stop_lat,stop_name,stop_id,"
      "extra\r\n"
      ",,1,37.0,55.0,Central,S,x\r\n"
      "Z1,S,0,37.0,55.0,\"Central platform 1\",\"S1\",\"a, \"\"b\"\"\"\r\n"
      "Z1,S,0,37.0,55.001,Central platform 2,S2,\r\n"
      "Z2,,,37.5,55.5,Bravo,B,\r\n"
      "Z2,,,38.0,56.0,Charlie,C,\r\n";
  // T1's first arrival also has a one-digit hour, 8:00:00, which must read the same as 08:00:00.
  f["stop_times.txt"] =
      "stop_sequence,stop_id,departure_time,arrival_time,trip_id\r\n"
      "1,S1,08:00:00,8:00:00,T1\r\n"
      "2,B,09:05:00,09:00:00,T1\r\n"
      "3,C,10:00:00,10:00:00,T1\r\n"
      "3,C,25:30:00,25:30:00,T2\r\n"  // out of order: sorted by the reader
      "1,S2,23:00:00,23:00:00,T2\r\n"
      "2,B,24:15:00,24:10:00,T2\r\n";
  auto plain = loadMemory({tf::Base()});
  auto varied = loadMemory({f});
  ASSERT_TRUE(plain && varied) << (varied ? "" : varied.error().text());
  EXPECT_EQ(varied->feeds[0].report.Total(), 0u);
  EXPECT_EQ(shapeOf(varied->timetable), shapeOf(plain->timetable));
}

TEST(GtfsReader, InterpolatesTimesBetweenTimepoints) {
  tf::Files f = tf::Base();
  // B lies halfway (by distance) between S1 and C.
  f["stops.txt"] = "stop_id,stop_name,stop_lat,stop_lon\nS1,a,55,37\nB,b,55.5,37\nC,c,56,37\n";
  // A header alone, because the base feed's transfer names S2, which the new stops.txt lacks. T2
  // is left out of trips.txt below for the same reason: it starts at S2.
  f["transfers.txt"] = "from_stop_id,to_stop_id,transfer_type\n";
  f["trips.txt"] = "route_id,service_id,trip_id\nR1,WK,T1\n";
  f["stop_times.txt"] =
      "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"
      "T1,08:00:00,08:00:00,S1,1\nT1,,,B,2\nT1,10:00:00,10:00:00,C,3\n";
  auto loaded = loadMemory({f});
  ASSERT_TRUE(loaded) << loaded.error().text();
  const Timetable& tt = loaded->timetable;
  ASSERT_EQ(tt.patterns.size(), 1u);
  // Half of the distance takes half of the two hours, so 08:00:00 becomes 09:00:00.
  EXPECT_EQ(tt.Arrival(tt.patterns[0], 0, 1), 9 * H);
}

TEST(GtfsReader, SampleFeedOfAThirdParty) {
  const std::string dir = tf::SampleFeedDir();
  ASSERT_TRUE(std::filesystem::exists(dir + "/stops.txt")) << "run scripts/bootstrap (npm ci)";
  // The folder and the zip must pass the same checks, down to the count of warnings.
  for (const std::string& path : {dir, dir + "/../gtfs.zip"}) {
    SCOPED_TRACE(path);
    auto loaded = LoadFeeds(std::vector<std::string>{path});
    ASSERT_TRUE(loaded) << loaded.error().text();
    const Timetable& tt = loaded->timetable;
    const Report& report = loaded->feeds[0].report;
    EXPECT_EQ(tt.stops.size(), 10u);
    EXPECT_EQ(tt.agencies.size(), 2u);
    EXPECT_EQ(tt.routes.size(), 4u);
    // 8 plain trips; 12 and 6 made from frequencies.txt.
    EXPECT_EQ(tt.trips.size(), 26u);
    EXPECT_EQ(tt.StopTimeCount(), 77u);
    // A trip made from frequencies.txt is named by the template's id, an @ and its start time; the
    // template itself is not kept.
    EXPECT_NE(tt.FindTrip("b-downtown-on-working-days@08:55:00"), kNone);
    EXPECT_EQ(tt.FindTrip("b-downtown-on-working-days"), kNone);
    // The feed names the stations "airport" and "museum" in 9 + 4 stop times.
    EXPECT_EQ(report.Count("stop_times.txt: stop_id names a station, not a stop (kept as a stop)"),
              13u);
    // The total equals the count of the one kind above, so no other warning was raised.
    EXPECT_EQ(report.Total(), 13u) << report.Lines().back();

    const auto airport = tt.FindStop("airport");
    EXPECT_EQ(tt.StationOf(tt.FindStop("airport-2-boarding")), airport);
    EXPECT_EQ(tt.stops[tt.FindStop("airport-1")].name_translations,
              (std::vector<timetable::Translation>{{"de-DE", "Gleis 1"}}));
    EXPECT_EQ(tt.ChildrenOf(airport).size(), 5u);

    const auto& dst = tt.trips[tt.FindTrip("during-dst-1")];
    // This is 26:03:00, kept as a time past 24 hours on the service day the trip began on.
    EXPECT_EQ(tt.Arrival(tt.patterns[dst.pattern], dst.index_in_pattern, 1), 26 * H + 180);
    EXPECT_TRUE(tt.Runs(dst.service, DayFromCivil(2019, 3, 30)));
    const auto allDay = tt.trips[tt.FindTrip("a-downtown-all-day")].service;
    EXPECT_FALSE(tt.Runs(allDay, DayFromCivil(2019, 5, 1)));
    EXPECT_TRUE(tt.Runs(allDay, DayFromCivil(2019, 5, 2)));

    ASSERT_EQ(tt.transfers.size(), 1u);
    EXPECT_EQ(tt.transfers[0].type, timetable::TransferType::Timed);
    EXPECT_EQ(tt.feed_info.publisher_name, "Some Transit Authority");
  }
}

TEST(GtfsReader, SeveralFeedsShareOneTimetable) {
  const std::string dir = tempDir();
  tf::Files other = tf::Base();
  // The extra stop makes this feed differ from base.zip; with equal files it would be taken for a
  // copy, as the folder is.
  other["stops.txt"] += "D,Delta,57.0,39.0,,,\n";
  tf::WriteZip(dir + "/base.zip", tf::Base());
  tf::WriteZip(dir + "/Regional.ZIP", other);
  std::filesystem::create_directories(dir + "/unpacked");
  for (const auto& [name, bytes] : tf::Base()) {
    std::FILE* f = std::fopen((dir + "/unpacked/" + name).c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }

  // Order matters: the first feed keeps its ids, and a later one with other content gets its
  // prefix on the ids that collide.
  auto loaded = LoadFeeds(std::vector<std::string>{dir + "/base.zip", dir + "/unpacked/",
                                                   dir + "/base.zip", dir + "/Regional.ZIP"});
  ASSERT_TRUE(loaded) << loaded.error().text();
  const Timetable& tt = loaded->timetable;
  EXPECT_EQ(loaded->feeds[1].same_as, dir + "/base.zip");  // the folder holds the same files
  EXPECT_EQ(loaded->feeds[2].same_as, dir + "/base.zip");
  EXPECT_EQ(loaded->feeds[3].prefix, "Regional:");
  // Five stops from the first feed and six from the last; the two copies add none.
  EXPECT_EQ(tt.stops.size(), 11u);
  EXPECT_EQ(tt.trips.size(), 4u);
  EXPECT_NE(tt.FindStop("Regional:S1"), kNone);
  EXPECT_NE(tt.FindStop("D"), kNone);  // no collision: kept as it is
  EXPECT_NE(tt.FindTrip("Regional:T1"), kNone);
  EXPECT_EQ(tt.services.size(), 2u);
  EXPECT_EQ(tt.zones.size(), 4u);
  // Five stops, two trips, two zones and one each of agency, route, service and fare make 13. D is
  // the sixth stop of this feed but keeps its id, so it is not counted.
  EXPECT_EQ(loaded->feeds[3].counts.renamed_ids, 5u + 1 + 2 + 1 + 1 + 1 + 2);
  std::filesystem::remove_all(dir);
}

// Spaces around a path and empty parts are dropped, while a trailing slash stays. The prefix comes
// from the last part of the path, less .zip, and ignores such a slash.
TEST(GtfsReader, SplitsTheSetting) {
  EXPECT_EQ(SplitPaths(" a.zip, b ,,c/ "), (std::vector<std::string>{"a.zip", "b", "c/"}));
  EXPECT_TRUE(SplitPaths("").empty());
  EXPECT_EQ(FeedPrefix("/x/y/Feed.zip"), "Feed:");
  EXPECT_EQ(FeedPrefix("/x/folder/"), "folder:");
}

}  // namespace
}  // namespace orvanta::gtfs
