// Searches that add edges, writers that add nodes and edges, and readers that
// take snapshots and look nodes up, all on one graph at once.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <map>
#include <random>
#include <thread>

#include "helpers.hpp"
#include "internal/platform/hardware.hpp"
#include "internal/routing/graph.hpp"

namespace orvanta::routing {
namespace {

using testing::city;
using testing::edge;
using testing::station;

TEST(GraphConcurrency, SearchesWritersAndReadersTogether) {
  auto g = NewGraph();
  constexpr int kCities = 4;
  constexpr int kPerCity = 6;
  std::vector<std::string> stations;
  std::vector<const Node*> nodes;
  for (int c = 0; c < kCities; ++c) {
    const std::string code = c == 0 ? "c_airport" : "c" + std::to_string(c);
    g->AddNode(city("city" + std::to_string(c), code));
    for (int s = 0; s < kPerCity; ++s) {
      const std::string id = "s" + std::to_string(c) + "_" + std::to_string(s);
      nodes.push_back(g->AddNode(station(id, code)));
      stations.push_back(id);
    }
  }
  std::mt19937 seed(11);
  for (int i = 0; i < 60; ++i) {
    g->AddEdge(edge(nodes[seed() % nodes.size()], nodes[seed() % nodes.size()], 60 + seed() % 600,
                    seed() % 3 == 0, seed() % 4 == 0 ? "t" : ""));
  }

  const int searchers = static_cast<int>(std::max<std::size_t>(2, platform::usable_cpus() / 2));
  std::atomic<int> running{searchers};
  std::atomic<int> found{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < searchers; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(100 + t);
      NeighborLists lists{
          {stations[1], {storage::StationNeighbor{stations[2], "", "c_airport", "manual", false}}}};
      for (int i = 0; i < 100; ++i) {
        const std::string& from = stations[rng() % stations.size()];
        const std::string& to = stations[rng() % stations.size()];
        ClosedStations closed{{from, rng() % 2 == 0}, {to, rng() % 3 == 0}};
        SearchOptions o;
        o.MaxTransfers = static_cast<std::int64_t>(rng() % 4) - 1;
        auto routes = g->FindRoutesPareto(from, to, o, closed, &lists);
        found += routes.empty() ? 0 : 1;
        for (const auto& r : routes) {
          for (const RouteLeg& leg : r.Legs) ASSERT_TRUE(leg.From && leg.To);
        }
      }
      --running;
    });
  }
  // A writer adds stations and timetable edges while the searches run.
  threads.emplace_back([&] {
    std::mt19937 rng(7);
    std::vector<const Node*> mine = nodes;
    for (int i = 0; running > 0 && i < 2000; ++i) {
      // Cities of their own, so that the closed-station bypass keeps to a few
      // neighbours per station.
      const Node* n = g->AddNode(station("w" + std::to_string(i), "w" + std::to_string(i % 50)));
      mine.push_back(n);
      // Texts new to the process, interned while readers read others.
      g->AddEdge(
          edge(mine[rng() % mine.size()], n, 100 + rng() % 100, false, "w" + std::to_string(i)));
      g->AddEdge(edge(n, mine[rng() % mine.size()], 100 + rng() % 100, rng() % 2 == 0));
      std::this_thread::yield();
    }
  });
  // Readers walk snapshots and look nodes up.
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&, r] {
      std::mt19937 rng(50 + r);
      while (running > 0) {
        for (const Edge* e : g->Edges()) {
          ASSERT_TRUE(e->From && e->To);
          ASSERT_TRUE(e->Arrival.empty() || e->Arrival == "t" ||
                      e->Arrival.view().substr(1) == e->To->ID.substr(1))
              << e->Arrival;
          ASSERT_NE(g->NodesByID(e->From->ID), nullptr);
        }
        const auto snapshot = g->Nodes();
        ASSERT_FALSE(snapshot.empty());
        const Node* n = snapshot[rng() % snapshot.size()];
        ASSERT_NE(g->NodesByID(n->ID), nullptr);
        ASSERT_EQ(g->NodesByID(stations[0]), nodes[0]);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_GT(found.load(), 0);

  // No bypass pair and no station-city edge was added twice, however the
  // searches interleaved.
  std::map<std::tuple<const Node*, const Node*, std::int64_t, std::string>, int> synthetic;
  for (const Edge* e : g->Edges()) {
    if (e->Kind == EdgeKindSynthetic) {
      ++synthetic[{e->From, e->To, e->Duration, e->TransportType.str()}];
    }
  }
  EXPECT_FALSE(synthetic.empty());
  for (const auto& [key, count] : synthetic) {
    EXPECT_EQ(count, 1) << std::get<0>(key)->ID << ">" << std::get<1>(key)->ID;
  }
}

// Every station of a city closed in turn by several searches at once: each
// pair of neighbours is linked once each way, never twice.
// Threads that intern overlapping texts at once get one handle per text.
TEST(GraphConcurrency, TextsInternedAtOnceShareHandles) {
  constexpr int kTexts = 3000;
  const int threads = static_cast<int>(std::max<std::size_t>(4, platform::usable_cpus()));
  std::vector<std::vector<Text>> made(threads, std::vector<Text>(kTexts));
  std::latch start(threads);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      std::vector<int> order(kTexts);
      for (int i = 0; i < kTexts; ++i) order[i] = i;
      std::shuffle(order.begin(), order.end(), std::mt19937(t));
      start.arrive_and_wait();
      for (const int i : order) {
        made[t][i] = Text("concurrent text " + std::to_string(i));
        ASSERT_EQ(made[t][i].view(), "concurrent text " + std::to_string(i));
      }
    });
  }
  for (auto& th : pool) th.join();
  for (int t = 1; t < threads; ++t) ASSERT_EQ(made[t], made[0]) << t;
}

TEST(GraphConcurrency, BypassPairsAreAddedOnce) {
  auto g = NewGraph();
  constexpr int kStations = 40;
  std::vector<std::string> ids;
  for (int i = 0; i < kStations; ++i) {
    ids.push_back("s" + std::to_string(i));
    g->AddNode(station(ids.back(), "c1"));
  }
  g->AddNode(station("D", "c2"));
  const int threads = static_cast<int>(std::max<std::size_t>(4, platform::usable_cpus()));
  std::latch start(threads);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      std::vector<std::string> order = ids;
      std::shuffle(order.begin(), order.end(), std::mt19937(t));
      start.arrive_and_wait();
      SearchOptions o;
      for (const std::string& id : order) {
        g->FindRoute(id, "D", o, ClosedStations{{id, true}}, nullptr);
      }
    });
  }
  for (auto& th : pool) th.join();
  std::map<std::pair<std::string, std::string>, int> count;
  for (const Edge* e : g->Edges()) ++count[{e->From->ID, e->To->ID}];
  EXPECT_EQ(count.size(), static_cast<std::size_t>(kStations * (kStations - 1)));
  for (const auto& [pair, n] : count) EXPECT_EQ(n, 1) << pair.first << ">" << pair.second;
}

}  // namespace
}  // namespace orvanta::routing
