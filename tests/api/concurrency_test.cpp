/*
 * Runs route searches, read endpoints and closure changes at the same time on one graph and one
 * handler context. Four searching threads wait for the first completed round of reads, and three
 * reading threads go on until the searchers have been joined, so that the two overlap. The totals
 * at the end show whether a search went uncounted and whether links were added.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cmd/api/handlers.hpp"
#include "internal/metrics/metrics.hpp"
#include "internal/platform/clock.hpp"
#include "internal/platform/http/request.hpp"
#include "internal/routing/graph.hpp"
#include "internal/stations/closed_stations.hpp"

namespace orvanta::api {
namespace {

platform::http::Request request(const std::string& target, std::string body = "") {
  platform::http::Request r;
  // The read endpoints get this method too; the handlers are called directly, with no mux in
  // between to match it.
  r.method = "POST";
  EXPECT_TRUE(platform::http::set_target(r, target));
  r.body = std::move(body);
  return r;
}

// Read endpoints run while searches add station-city links to the shared graph.
TEST(ApiConcurrency, ReadsWhileSearchesAddEdges) {
  auto graph = routing::NewGraph();
  std::vector<std::string> stations;
  for (int i = 0; i < 40; ++i) {
    std::string city = "c" + std::to_string(i % 4);
    stations.push_back("s" + std::to_string(i));
    graph->AddNode(
        {.ID = stations.back(), .Type = routing::NodeTypeStation, .Name = "S", .CityCode = city});
  }
  // The test itself adds nodes only, so the edges counted at the end come from the handlers.
  for (int c = 0; c < 4; ++c) {
    graph->AddNode({.ID = "c" + std::to_string(c),
                    .Type = routing::NodeTypeCity,
                    .Name = "C",
                    .CityCode = "c" + std::to_string(c)});
  }
  auto m = metrics::New();
  HandlerContext hc;
  hc.Router = graph.get();
  hc.Metrics = m.get();
  hc.Clock = &platform::system_clock();
  // Closures change while the searches and reads run.
  stations::FixedClosedStations closed;
  hc.ClosedStations = &closed;

  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // The searches are quick: they start once reads are under way, so that
      // the two overlap.
      while (reads.load() == 0) std::this_thread::yield();
      for (int i = 0; i < 30; ++i) {
        // Thread 1 at i = 2 searches from s9 to s19. Both ends can coincide, as s0 does for thread
        // 0 at i = 0, and the answer must still be 200.
        const std::string& from = stations[(t * 7 + i) % stations.size()];
        const std::string& to = stations[(t * 13 + i * 3) % stations.size()];
        ResponseWriter w;
        RouteSearch(hc, w,
                    request("/v1/routes/search",
                            R"({"from_city_id":")" + from + R"(","to_city_id":")" + to + "\"}"));
        EXPECT_EQ(w.status(), 200);
      }
    });
  }
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      while (!stop.load()) {
        ResponseWriter map, station, city;
        RouteGeoJSON(hc, map, request("/v1/routes/"));
        StationStatus(hc, station, request("/v1/stations/s" + std::to_string(t)));
        CityStations(hc, city, request("/v1/cities/1"));
        EXPECT_EQ(map.status(), 200);
        EXPECT_EQ(station.status(), 200);
        EXPECT_EQ(city.status(), 200);
        ++reads;
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; !stop.load(); ++i) {
      // At i = 0, 10 or 20 both picks are the same station, so lists with a duplicate are passed
      // as well.
      closed.Replace({stations[i % stations.size()], stations[(i * 5) % stations.size()]});
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  // Only the searchers end by themselves. The other threads loop until stop is set, so joining
  // them before that would hang.
  for (int t = 0; t < 4; ++t) threads[t].join();
  stop = true;
  for (std::size_t t = 4; t < threads.size(); ++t) threads[t].join();
  EXPECT_GT(reads.load(), 0);
  // Four threads with 30 searches each.
  EXPECT_EQ(m->GetMetricsJSON().search_count, 120);
  EXPECT_GT(graph->EdgeCount(), 0u);
}

}  // namespace
}  // namespace orvanta::api
