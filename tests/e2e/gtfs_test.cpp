// The service started on GTFS feeds: the example feed answers through the
// existing endpoints; a feed that cannot be used stops start-up.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/api_server.hpp"
#include "tests/support/log_lines.hpp"
#include "tests/support/process.hpp"

namespace orvanta::testing {
namespace {

// Options for a server on the example feed. The same directory is listed twice, separated by a
// comma, so that one start also covers a repeated path; the graph variable is unset so that one
// from the surrounding environment does not reach the service.
ApiServer::Options exampleFeed() {
  ApiServer::Options o;
  o.env["ORVANTA_GTFS"] = source_path("examples/gtfs") + "," + source_path("examples/gtfs");
  o.env["ORVANTA_GTFS_TOWNS"] = source_path("examples/gtfs-towns.csv");
  o.unset_env = {"ORVANTA_GRAPH_FILE"};
  return o;
}

TEST(GtfsStartUp, ExampleFeedAnswersOnTheExistingEndpoints) {
  ApiServer api(exampleFeed());
  // The map draws the stations where they are.
  const std::string map = api.get("/v1/routes/").body;
  // Longitude comes first in these pairs.
  EXPECT_NE(map.find("[37.6553,55.7767]"), std::string::npos) << map.substr(0, 400);
  EXPECT_NE(map.find("[30.3621,59.9297]"), std::string::npos);
  // Moscow to Saint Petersburg: city link, the non-stop express, connection
  // time, city link.
  const auto found = api.request("POST", "/v1/routes/search",
                                 R"({"from_city_id":"1","to_city_id":"2","date":"2030-01-08"})");
  EXPECT_EQ(found.status, 200);
  EXPECT_NE(found.body.find(R"("duration":15300,"transfers":2,"cost":3500)"), std::string::npos)
      << found.body;
  const std::string log = api.stderr_text();
  EXPECT_NE(log.find("GTFS feed " + source_path("examples/gtfs") +
                     ": 3 agencies, 15 stops, 6 routes, "
                     "29 trips, 78 stop times, 6 transfers, 12 fares\n"),
            std::string::npos)
      << log;
  // The second entry names the same directory, so it is logged as a repeat and the counts above
  // are not doubled.
  EXPECT_NE(log.find(": the same as " + source_path("examples/gtfs") + "; not read again"),
            std::string::npos);
}

TEST(GtfsStartUp, AnUnusableFeedStopsStartUpWithOneLine) {
  const std::string dir = make_temp_dir("orvanta-badfeed");
  std::filesystem::create_directories(dir + "/feed");
  // The feed has only its agency file. Other files such as stops.txt and trips.txt are absent too,
  // yet a single line about the calendar is expected below.
  write_file(dir + "/feed/agency.txt",
             "agency_name,agency_url,agency_timezone\nA,https://example.org,Europe/Moscow\n");
  ChildProcess::Options o;
  // The binary is run directly because it is meant to exit by itself with status 1, not to come up
  // and serve.
  o.argv = {ApiServer::binary()};
  // Port 0 lets the system pick a free port, so a clash over the address cannot be what stops the
  // process.
  o.env = {{"ORVANTA_GTFS", dir + "/feed"}, {"ORVANTA_LISTEN_ADDR", "127.0.0.1:0"}};
  o.cwd = dir;
  o.stderr_path = dir + "/stderr.log";
  ChildProcess p(o);
  const auto status = p.wait(std::chrono::seconds(10));
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 1);
  const auto lines = lines_of(read_file(o.stderr_path));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(is_log_line(lines[0], "GTFS feed " + dir +
                                        "/feed: calendar.txt: a required file is missing (the "
                                        "feed has no calendar_dates.txt either)"))
      << lines[0];
}

}  // namespace
}  // namespace orvanta::testing
