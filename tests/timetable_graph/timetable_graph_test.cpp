/*
 * Turns timetables into a routing graph and checks its nodes and edges: stations, towns, rides,
 * walks and the links between a station and its town. The input is either the example feed with
 * its town overrides, checked against numbers worked out by hand, or Line, a tiny network for
 * grouping by radius, passed stops and ids already in use. A graph test gets a timetable, hands it
 * to AddToGraph with an empty or a filled graph, then looks up nodes by id and ride edges through
 * the map that rides builds. The last test checks the error texts for bad override files.
 */
#include "internal/timetable_graph/timetable_graph.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "internal/gtfs/load.hpp"
#include "internal/routing/graph_file.hpp"
#include "internal/timetable/builder.hpp"

namespace orvanta::timetable_graph {
namespace {

using timetable::Builder;
using timetable::DayFromCivil;

// Without ORVANTA_SOURCE_DIR the examples are found only when the tests run from the root of the
// source tree.
std::string source(const std::string& rel) {
  const char* root = std::getenv("ORVANTA_SOURCE_DIR");
  return std::string(root == nullptr ? "." : root) + "/" + rel;
}

// The feed's report must be empty, so that a wrong count later points to the graph step and not to
// the loading.
timetable::Timetable exampleFeed() {
  auto loaded = gtfs::LoadFeeds(std::vector<std::string>{source("examples/gtfs")});
  EXPECT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(loaded->feeds[0].report.Total(), 0u);
  // A member of a local object is not moved implicitly on return; without the move the whole
  // timetable would be copied.
  return std::move(loaded->timetable);
}

TownOptions exampleTowns() {
  auto o = ReadTownOverrides(source("examples/gtfs-towns.csv"));
  EXPECT_TRUE(o) << o.error().text();
  return {.overrides = *o};
}

// "from>to" -> the ride edges between the two nodes.
std::multimap<std::string, const routing::Edge*> rides(const routing::Graph& g) {
  // A multimap, because two stations can be joined by several ride edges, one for each pattern.
  // The pointers belong to the graph, so the map must not outlive it.
  std::multimap<std::string, const routing::Edge*> out;
  for (const auto* e : g.Edges()) {
    if (e->Kind == routing::EdgeKindReal) out.emplace(e->From->ID + ">" + e->To->ID, e);
  }
  return out;
}

TEST(TimetableGraph, ExampleFeedGivesTheHandWorkedGraph) {
  const auto tt = exampleFeed();
  auto g = routing::NewGraph();
  const GraphCounts c = AddToGraph(tt, *g, exampleTowns());
  EXPECT_EQ(c.stations, 13u);  // 15 stops less two platforms
  EXPECT_EQ(c.towns, 7u);
  EXPECT_EQ(c.ride_edges, 22u);
  EXPECT_EQ(c.transfer_edges, 4u);
  // Two links for each of the 13 stations.
  EXPECT_EQ(c.city_edges, 26u);
  // 13 stations and 7 towns; the edges below add up in the same way, 22 + 4 + 26 = 52.
  EXPECT_EQ(g->NodeCount(), 20u);
  EXPECT_EQ(g->EdgeCount(), 52u);

  const routing::Node* len = g->NodesByID("msk-leningradsky");
  ASSERT_NE(len, nullptr);
  EXPECT_EQ(len->Name, "Moscow Leningradsky station");
  // A station's CityCode is the id of its town's node: "1" here is the node looked up below as
  // Moscow.
  EXPECT_EQ(len->CityCode, "1");
  EXPECT_EQ(len->Position, (routing::GeoPoint{55.7767, 37.6553}));
  EXPECT_EQ(g->NodesByID("msk-leningradsky-1"), nullptr);  // a platform, not a station
  const routing::Node* moscow = g->NodesByID("1");
  ASSERT_NE(moscow, nullptr);
  EXPECT_EQ(moscow->Type, routing::NodeTypeCity);
  EXPECT_EQ(moscow->Name, "Moscow");
  EXPECT_EQ(g->NodesByID("tver-rail")->CityCode, "town-tver");

  // The duration is arrival minus departure in seconds: 07:00:00 to 08:05:00 gives 3900. Clock
  // texts run past 24 hours, so 25:45:00 to 31:55:00 stays 22200 s with no wrap at midnight.
  const struct {
    std::string pair;
    std::int64_t duration, cost;
    std::string transport, departure, arrival;
  } want[] = {
      // The stopping express, from platform 1 (three trips, all equally fast).
      {"msk-leningradsky>tver-rail", 3900, 900, "train", "07:00:00", "08:05:00"},
      {"tver-rail>bologoye-rail", 4680, 1200, "train", "08:07:00", "09:25:00"},
      {"bologoye-rail>spb-moskovsky", 5580, 1400, "train", "09:27:00", "11:00:00"},
      // The non-stop express, from platform 2: a pattern of its own.
      {"msk-leningradsky>spb-moskovsky", 12900, 3500, "train", "05:50:00", "09:25:00"},
      // The overnight train, past midnight of its service day.
      {"tver-rail>spb-moskovsky", 22200, 2700, "train", "25:45:00", "31:55:00"},
      // Two Kazan trains of one pattern: the faster one's time.
      {"msk-kazansky>kazan-passenger", 44700, 3900, "train", "18:40:00", "31:05:00"},
      {"nnov-kanavinskaya>kazan-southern", 27000, 1500, "bus", "08:00:00", "15:30:00"},
      {"kazan-airport>msk-sheremetyevo", 6000, 6200, "plane", "09:50:00", "11:30:00"},
  };
  const auto all = rides(*g);
  for (const auto& w : want) {
    SCOPED_TRACE(w.pair);
    const auto [from, to] = all.equal_range(w.pair);
    // A pair may have several edges, so the duration picks the wanted one; if none has it, found
    // stays false and the case fails.
    bool found = false;
    for (auto it = from; it != to; ++it) {
      const routing::Edge& e = *it->second;
      if (e.Duration != w.duration) continue;
      found = true;
      EXPECT_EQ(e.Cost, w.cost);
      EXPECT_EQ(e.Transport, w.transport);
      EXPECT_EQ(e.TransportType, w.transport);
      EXPECT_EQ(e.Departure, w.departure);
      EXPECT_EQ(e.Arrival, w.arrival);
      EXPECT_FALSE(e.IsTransfer);
    }
    EXPECT_TRUE(found);
  }
  // Night and day trains both run Moscow -> Tver: one edge each.
  EXPECT_EQ(all.count("msk-leningradsky>tver-rail"), 2u);

  std::map<std::string, std::int64_t> walks, cityLinks;
  for (const auto* e : g->Edges()) {
    if (e->Transport == "walk") walks[e->From->ID + ">" + e->To->ID] = e->Duration;
    // Takes the direction from station to town only. A station has one town, so no entry
    // overwrites another.
    if (e->To->Type == routing::NodeTypeCity) cityLinks[e->From->ID] = e->Duration;
  }
  // Compares the whole map, so a walk too many fails as surely as a missing one, and both
  // directions must be there.
  EXPECT_EQ(walks,
            (std::map<std::string, std::int64_t>{{"msk-kazansky>msk-leningradsky", 600},
                                                 {"msk-leningradsky>msk-kazansky", 600},
                                                 {"nnov-kanavinskaya>nnov-moskovsky", 900},
                                                 {"nnov-moskovsky>nnov-kanavinskaya", 900}}));
  // The link's time depends on the kind of stop: the airports get one constant, the railway
  // station another.
  EXPECT_EQ(cityLinks["msk-sheremetyevo"], routing::AirportToCity);
  EXPECT_EQ(cityLinks["kazan-airport"], routing::AirportToCity);
  EXPECT_EQ(cityLinks["msk-kursky"], routing::CityToStation);

  // A search between two towns finds the train.
  auto it = g->FindRoute("1", "2", {.MaxTransfers = 5}, {}, nullptr);
  ASSERT_TRUE(it);
  std::set<std::string> modes;
  for (const auto& leg : it->Legs) modes.insert(leg.Transport);
  EXPECT_TRUE(modes.contains("train"));
  // The route starts and ends at town nodes, so the first leg leads to a station and the last one
  // leaves from a station.
  EXPECT_EQ(it->Legs.front().To->ID, "msk-leningradsky");
  EXPECT_EQ(it->Legs.back().From->ID, "spb-moskovsky");
}

TEST(TimetableGraph, JoinsTheCitiesOfAGraphFileAndKeepsItsIds) {
  auto g = routing::LoadGraphFile(source("examples/graph.json"));
  ASSERT_TRUE(g) << g.error().text();
  // Counted before anything is added, as the base for the sum below.
  const std::size_t nodes = (*g)->NodeCount();
  const auto tt = exampleFeed();
  const GraphCounts c = AddToGraph(tt, **g, exampleTowns());
  // The same overrides gave seven towns in an empty graph; four of them now join cities that are
  // already there.
  EXPECT_EQ(c.towns, 3u);  // Tver, Bologoye, Vladimir; the rest are the file's cities
  EXPECT_EQ(c.renamed_stations, 0u);
  EXPECT_EQ((*g)->NodeCount(), nodes + 13 + 3);
  EXPECT_EQ((*g)->NodesByID("kazan-passenger")->CityCode, "3");
}

// A busy station A; B 3 km from A; C 7 km from A and 4 km from B; D far
// away. Stop P is a platform that is only passed.
struct Line {
  timetable::Timetable tt;
  // With passThrough, trip "bcd" still runs through C but allows neither boarding nor alighting
  // there.
  explicit Line(bool passThrough = false) {
    Builder b(DayFromCivil(2027, 1, 1), 1);
    // Stop latitudes can thus be written in kilometres north of A: 3 * km is B.
    const double km = 1.0 / 111.2;  // degrees of latitude per kilometre
    const auto a = b.AddStop({.id = "A", .name = "Alpha", .lat = 50.0, .lon = 10.0});
    const auto s = b.AddStop({.id = "B", .name = "Bravo", .lat = 50.0 + 3 * km, .lon = 10.0});
    const auto c = b.AddStop({.id = "C", .name = "Charlie", .lat = 50.0 + 7 * km, .lon = 10.0});
    const auto d = b.AddStop({.id = "D", .name = "Delta", .lat = 51.0, .lon = 10.0});
    const auto r = b.AddRoute({.id = "R", .type = 3});
    const auto sv = b.AddService("x", timetable::AllDays);
    const auto pass = timetable::MakeStopFlags(1, 1);
    // Three trips make A busier than B and C, which have one trip each, so the grouping starts at
    // A. They leave 100 s apart and all take 50 s, so none overtakes another.
    for (int t = 0; t < 3; ++t) {
      b.AddTrip({.id = "ad" + std::to_string(t), .route = r, .service = sv},
                {{a, 100 * t, 100 * t}, {d, 100 * t + 50, 100 * t + 50}});
    }
    b.AddTrip(
        {.id = "bcd", .route = r, .service = sv},
        {{s, 0, 0}, {c, 60, 60, passThrough ? pass : timetable::StopFlags{0}}, {d, 200, 200}});
    tt = std::move(b).Finish();
  }
};

TEST(TimetableGraph, TownsByRadiusFromTheBusiestStation) {
  // Distance counts from the station a town started with, not from its nearest member. At 5000 m B
  // joins A, but C, 7 km from A, starts its own town although B is only 4 km away. At 10000 m C
  // joins as well; at 1000 m every station stands alone.
  const struct {
    double radius;
    std::map<std::string, std::string> cityOf;
  } cases[] = {
      {5000, {{"A", "town:A"}, {"B", "town:A"}, {"C", "town:C"}, {"D", "town:D"}}},
      {10000, {{"A", "town:A"}, {"B", "town:A"}, {"C", "town:A"}, {"D", "town:D"}}},
      {1000, {{"A", "town:A"}, {"B", "town:B"}, {"C", "town:C"}, {"D", "town:D"}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.radius);
    Line line;
    auto g = routing::NewGraph();
    AddToGraph(line.tt, *g, {.radius_m = k.radius});
    for (const auto& [station, city] : k.cityOf) {
      EXPECT_EQ(g->NodesByID(station)->CityCode, city) << station;
    }
    // A town made by radius takes both its id and its name from its first station.
    EXPECT_EQ(g->NodesByID("town:A")->Name, "Alpha");
  }
}

TEST(TimetableGraph, PassedStopsAndTakenIds) {
  Line line(true);
  auto g = routing::NewGraph();
  // Occupies the id "B" before the timetable is added, so the station of that id has to take
  // another.
  g->AddNode({.ID = "B", .Name = "from a graph file"});
  const GraphCounts c = AddToGraph(line.tt, *g, {.radius_m = 1});
  EXPECT_EQ(c.renamed_stations, 1u);
  // The clash is solved by the prefix "gtfs:"; the station is not merged into the node that is
  // already there.
  ASSERT_NE(g->NodesByID("gtfs:B"), nullptr);
  const auto all = rides(*g);
  EXPECT_EQ(all.count("gtfs:B>D"), 1u);  // C is passed over
  EXPECT_EQ(all.count("gtfs:B>C"), 0u);
  EXPECT_EQ(all.count("A>D"), 1u);  // three trips, one edge
  // From B at 0 to D at 200; the time at C, 60, plays no part.
  EXPECT_EQ(all.find("gtfs:B>D")->second->Duration, 200);
}

TEST(TimetableGraph, TownOverrideFileErrors) {
  // The process id keeps test processes that run at the same time out of each other's files.
  const auto dir =
      std::filesystem::temp_directory_path() / ("orvanta-towns-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const struct {
    std::string text, error;
  } cases[] = {
      {"stop_id,town_name\nA,x\n", "/t.csv: the required column town_id is missing"},
      {"stop_id,town_id\nA,\n", "/t.csv line 2, column town_id: town_id is empty"},
      {"stop_id,town_id\nA,1\nA,2\n", "/t.csv line 3, column stop_id: \"A\" is listed twice"},
  };
  for (const auto& k : cases) {
    const std::string path = (dir / "t.csv").string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fputs(k.text.c_str(), f);
    std::fclose(f);
    auto r = ReadTownOverrides(path);
    ASSERT_FALSE(r) << k.text;
    EXPECT_EQ(r.error().text(), dir.string() + k.error);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvanta::timetable_graph
