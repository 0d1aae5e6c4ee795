// Broken feeds: each fault gives its stated error (the feed is refused) or
// its stated warning (the row is skipped and counted), never a crash.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "internal/gtfs/load.hpp"
#include "tests/gtfs/feeds.hpp"

namespace orvanta::gtfs {
namespace {

namespace tf = testfeeds;

// A case starts from the valid base feed, damages it with `change` and names the outcome it
// expects. Error cases stop after `error`, so their last two strings are empty. Warning cases pass
// an empty `error`, and that emptiness is what sends the test down the warning branch.
struct Case {
  const char* name;
  std::function<void(tf::Files&)> change;
  // Exactly one of these: the whole error text, or a warning kind with the
  // example it must start with.
  std::string error;
  std::string warning;
  std::string example;
};

// Swaps the first occurrence of `from`, so that text must be long enough to hit the meant row:
// "R1,WK,T2" picks the second trip, where "WK" would hit the first. The ASSERT needs a void
// function and ends just this helper, not the lambda or the test that called it.
void replace(tf::Files& f, const std::string& file, const std::string& from,
             const std::string& to) {
  std::string& text = f[file];
  const auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

const Case kCases[] = {
    {"missing required file", [](tf::Files& f) { f.erase("stops.txt"); },
     "GTFS feed f: stops.txt: a required file is missing"},
    {"no calendar at all",
     [](tf::Files& f) {
       f.erase("calendar.txt");
       f.erase("calendar_dates.txt");
     },
     "GTFS feed f: calendar.txt: a required file is missing (the feed has no calendar_dates.txt "
     "either)"},
    {"missing required column",
     [](tf::Files& f) { replace(f, "stop_times.txt", "stop_sequence", "stop_seq"); },
     "GTFS feed f: stop_times.txt: the required column stop_sequence is missing"},
    {"empty file", [](tf::Files& f) { f["routes.txt"] = ""; },
     "GTFS feed f: routes.txt: the file is empty (no header)"},
    {"header only agency",
     [](tf::Files& f) { f["agency.txt"] = "agency_name,agency_url,agency_timezone\n"; },
     "GTFS feed f: agency.txt: the feed names no usable agency"},
    {"no stop times left",
     [](tf::Files& f) {
       f["stop_times.txt"] = "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n";
     },
     "GTFS feed f: stop_times.txt: no trip with usable stop times is left"},
    {"huge field",
     [](tf::Files& f) {
       // 2 << 20 is 2097152, twice the 1048576 bytes named in the error.
       replace(f, "stops.txt", "Bravo", "\"" + std::string(2 << 20, 'x') + "\"");
     },
     "GTFS feed f: stops.txt line 5: a field longer than 1048576 bytes; the file is not read "
     "further"},
    {"unknown trip", [](tf::Files& f) { f["stop_times.txt"] += "T9,10:00:00,10:00:00,C,4\n"; }, "",
     "stop_times.txt: trip_id names no trip (row skipped)",
     "stop_times.txt line 8, column trip_id: \"T9\""},
    {"unknown stop",
     [](tf::Files& f) {
       replace(f, "stop_times.txt", "T1,09:00:00,09:05:00,B", "T1,09:00:00,09:05:00,X");
     },
     "", "stop_times.txt: stop_id names no stop (row skipped)",
     "stop_times.txt line 3, column stop_id: \"X\""},
    {"time with one-digit minutes",
     [](tf::Files& f) { replace(f, "stop_times.txt", "09:05:00", "9:5:00"); }, "",
     "stop_times.txt: time not H:MM:SS or HH:MM:SS (row skipped)",
     "stop_times.txt line 3, column departure_time: \"9:5:00\""},
    {"time with 60 minutes",
     [](tf::Files& f) { replace(f, "stop_times.txt", "24:10:00", "24:60:00"); }, "",
     "stop_times.txt: time not H:MM:SS or HH:MM:SS (row skipped)",
     "stop_times.txt line 6, column arrival_time: \"24:60:00\""},
    {"times run backwards",
     [](tf::Files& f) {
       // B is left at 09:05:00, so 08:59:00 at the third stop goes back in time. The whole trip is
       // dropped, but T2 remains and the feed still loads.
       replace(f, "stop_times.txt", "T1,10:00:00,10:00:00", "T1,08:59:00,08:59:00");
     },
     "", "stop_times.txt: stop times that run backwards (trip skipped)",
     "stop_times.txt line 4, column arrival_time: 08:59:00 at stop_sequence 3"},
    {"duplicate stop id", [](tf::Files& f) { f["stops.txt"] += "B,Bravo again,55.5,37.5,,,\n"; },
     "", "stops.txt: duplicate stop_id (row skipped)", "stops.txt line 7, column stop_id: \"B\""},
    {"duplicate trip id", [](tf::Files& f) { f["trips.txt"] += "R1,WK,T1,again\n"; }, "",
     "trips.txt: duplicate trip_id (row skipped)", "trips.txt line 4, column trip_id: \"T1\""},
    {"duplicate stop_sequence",
     [](tf::Files& f) { f["stop_times.txt"] += "T1,10:00:00,10:00:00,C,3\n"; }, "",
     "stop_times.txt: duplicate stop_sequence in a trip (row skipped)",
     "stop_times.txt line 8, column stop_sequence: 3"},
    {"latitude out of range",
     [](tf::Files& f) { replace(f, "stops.txt", "55.5,37.5", "95.5,37.5"); }, "",
     "stops.txt: stop_lat missing or not a latitude (row skipped)",
     "stops.txt line 5, column stop_lat: \"95.5\""},
    {"unknown parent", [](tf::Files& f) { replace(f, "stops.txt", "0,S,Z1\nS2", "0,Q,Z1\nS2"); },
     "", "stops.txt: parent_station names an unknown stop (parent left out)",
     "stops.txt line 3, column parent_station: \"Q\""},
    {"bad date", [](tf::Files& f) { replace(f, "calendar_dates.txt", "20270102", "20270230"); }, "",
     "calendar_dates.txt: date not YYYYMMDD (row skipped)",
     "calendar_dates.txt line 3, column date: \"20270230\""},
    {"unknown service", [](tf::Files& f) { replace(f, "trips.txt", "R1,WK,T2", "R1,XX,T2"); }, "",
     "trips.txt: service_id is in neither calendar.txt nor calendar_dates.txt (row skipped)",
     "trips.txt line 3, column service_id: \"XX\""},
    {"wrong number of fields", [](tf::Files& f) { f["routes.txt"] += "R2,RZD,2\n"; }, "",
     "routes.txt: rows with a different number of fields than the header (skipped)",
     "routes.txt line 3: 3 fields, the header has 6"},
    {"invalid UTF-8", [](tf::Files& f) { replace(f, "stops.txt", "Bravo", "Br\xff\xfevo"); }, "",
     "stops.txt: text that is not UTF-8 (replaced by U+FFFD)", "stops.txt line 5"},
    {"multi-line quoted field moves the line count",
     [](tf::Files& f) {
       replace(f, "stops.txt", "Bravo", "\"Bra\nvo\"");
       replace(f, "stops.txt", "56.0,38.0", "99.0,38.0");
     },
     "", "stops.txt: stop_lat missing or not a latitude (row skipped)",
     "stops.txt line 7, column stop_lat: \"99.0\""},
    {"optional file without its required column",
     [](tf::Files& f) { f["transfers.txt"] = "from_stop_id,to_stop_id\nS1,S2\n"; }, "",
     "transfers.txt: optional file not usable (ignored)",
     "transfers.txt: transfers.txt: the required column transfer_type is missing"},
    {"unterminated quote at the end",
     [](tf::Files& f) {
       // With no closing quote the commas belong to the text, so `open,x,y` is one field against a
       // header of three. The base feed has no feed_info.txt, so this line adds the file.
       f["feed_info.txt"] = "feed_publisher_name,feed_publisher_url,feed_lang\n\"open,x,y";
     },
     "", "feed_info.txt: rows with a different number of fields than the header (skipped)",
     "feed_info.txt line 2: 1 fields, the header has 3"},
};

TEST(GtfsBrokenFeeds, EachFaultIsReportedWhereItIs) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    tf::Files files = tf::Base();
    c.change(files);
    // `source` owns the feed and the array below borrows it, so it must live until the load is
    // done.
    auto source = MemoryFeed(std::move(files));
    FeedSource* sources[] = {source.get()};
    const std::string names[] = {"f"};
    auto loaded = LoadFeedSources(sources, names);
    if (!c.error.empty()) {
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(loaded) << loaded.error().text();
    const Report& report = loaded->feeds[0].report;
    // Exactly one: the fault must be noticed, and not counted twice. This also proves that the
    // kind exists, which the loop below cannot do, since without a match it checks nothing.
    EXPECT_EQ(report.Count(c.warning), 1u) << (report.Lines().empty() ? "" : report.Lines()[0]);
    for (const auto& k : report.kinds()) {
      if (k.name == c.warning) {
        ASSERT_FALSE(k.examples.empty());
        EXPECT_TRUE(k.examples[0].starts_with(c.example)) << k.examples[0];
      }
    }
  }
}

// Owns a directory for one test and removes it with its contents at the end of the scope, also
// when an ASSERT returns from the test early. The process id in the name keeps runs at the same
// time apart.
class TempDir {
 public:
  TempDir()
      : path_(std::filesystem::temp_directory_path() /
              ("orvanta-broken-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

TEST(GtfsBrokenFeeds, ArchivesAndPaths) {
  TempDir dir;
  {
    // The files inside a folder of the zip: read from there, with a note.
    tf::Files nested;
    // A folder part in each name puts the files one level down, so the top of the archive holds no
    // feed file.
    for (const auto& [name, bytes] : tf::Base()) nested["feed/" + name] = bytes;
    tf::WriteZip(dir / "nested.zip", nested);
    auto loaded = LoadFeeds(std::vector<std::string>{dir / "nested.zip"});
    ASSERT_TRUE(loaded) << loaded.error().text();
    EXPECT_EQ(loaded->timetable.trips.size(), 2u);
    EXPECT_EQ(loaded->feeds[0].note,
              "the feed's files are inside the folder feed/ of the archive, not at its top; read "
              "from there");
  }
  {
    // The bytes start with the signature of a zip entry but no archive follows, so neither the
    // .zip name nor a look at the first bytes is enough to accept the file.
    std::FILE* f = std::fopen((dir / "junk.zip").c_str(), "wb");
    std::fputs("PK\x03\x04 this is not an archive", f);
    std::fclose(f);
    auto loaded = LoadFeeds(std::vector<std::string>{dir / "junk.zip"});
    ASSERT_FALSE(loaded);
    // The path shows twice, as the feed's name and as the thing that could not be read. Comparing
    // the start leaves the detail after it open.
    EXPECT_TRUE(loaded.error().text().starts_with(
        "GTFS feed " + (dir / "junk.zip") + ": " + (dir / "junk.zip") +
        ": not a folder, and not readable as a zip archive"))
        << loaded.error().text();
  }
  {
    auto loaded = LoadFeeds(std::vector<std::string>{dir / "absent"});
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().text(), "GTFS feed " + (dir / "absent") + ": " + (dir / "absent") +
                                         ": no such file or folder");
  }
}

}  // namespace
}  // namespace orvanta::gtfs

namespace orvanta::gtfs {
namespace {

// Two bounds with different outcomes: too many stop times refuse the feed, while too many trips
// made from frequencies.txt are cut off with a warning and the rest is kept.
TEST(GtfsBrokenFeeds, BoundsOnWhatAFeedMayMake) {
  ReadOptions options;
  options.max_stop_times = 5;
  auto source = MemoryFeed(testfeeds::Base());
  FeedSource* sources[] = {source.get()};
  const std::string names[] = {"f"};
  auto loaded = LoadFeedSources(sources, names, options);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().text(),
            "GTFS feed f: stop_times.txt line 7: more than 5 stop times; the feed is refused");

  // A trip repeated every second all day, past the bound on made trips.
  testfeeds::Files files = testfeeds::Base();
  files["frequencies.txt"] = "trip_id,start_time,end_time,headway_secs\nT1,00:00:00,23:59:59,1\n";
  // Back to the defaults, or the bound of 5 stop times would refuse this feed too.
  options = {};
  options.max_frequency_trips = 100;
  // Assigning destroys the first feed, after which the pointer in `sources` must not be used;
  // hence the new array `again`.
  source = MemoryFeed(std::move(files));
  FeedSource* again[] = {source.get()};
  loaded = LoadFeedSources(again, names, options);
  ASSERT_TRUE(loaded) << loaded.error().text();
  // T1 itself is not kept beside the trips made from it, or there would be 102.
  EXPECT_EQ(loaded->timetable.trips.size(), 101u);  // T2 and the first 100 of T1
  // The warning counts once, however many trips were left out: a start every second of the day
  // asks for over 86,000.
  EXPECT_EQ(
      loaded->feeds[0].report.Count("frequencies.txt: trips past the frequency bound (left out)"),
      1u);
}

}  // namespace
}  // namespace orvanta::gtfs
