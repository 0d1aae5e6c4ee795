/*
 * Checks what the metrics registry reports after events are recorded, partly through the snapshot
 * struct and partly through its JSON text. Recording calls change counters kept per layer name or
 * for the whole registry, and GetMetricsJSON derives the hit rate and the average duration from
 * them. The last test records and reports from several threads at once.
 */
#include "internal/metrics/metrics.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "internal/platform/json/writer.hpp"

namespace orvanta::metrics {
namespace {

// Dereferences the encoded text unchecked, which holds only while the numbers in the report are
// finite. A rate or average of 0/0 would be NaN and leave no document, so an empty registry must
// report 0.
std::string report(const Metrics& m) { return *platform::json::encode(m.GetMetricsJSON()); }

TEST(Metrics, FreshRegistryReport) {
  EXPECT_EQ(report(*New()),
            R"({"api_quota_remaining":0,"avg_search_duration_ms":0,"cache_hit_rate":0,)"
            R"("cache_hits":{},"cache_misses":{},"circuit_breaker_trips":0,"layer_ttls":{},)"
            R"("search_count":0})");
}

TEST(Metrics, HitRateOverAllLayers) {
  Metrics only_misses;
  only_misses.RecordCacheMiss("cache");
  only_misses.RecordCacheMiss("cache");
  EXPECT_EQ(only_misses.GetMetricsJSON().cache_hit_rate, 0);
  EXPECT_TRUE(only_misses.GetMetricsJSON().cache_hits.empty());
  EXPECT_EQ(only_misses.GetMetricsJSON().cache_misses.at("cache"), 2);

  Metrics m;
  for (int i = 0; i < 3; ++i) m.RecordCacheHit("cache");
  m.RecordCacheMiss("cache");
  EXPECT_EQ(m.GetMetricsJSON().cache_hit_rate, 0.75);

  Metrics two;
  two.RecordCacheHit("a");
  two.RecordCacheMiss("b");
  EXPECT_EQ(report(two),
            R"({"api_quota_remaining":0,"avg_search_duration_ms":0,"cache_hit_rate":0.5,)"
            R"("cache_hits":{"a":1},"cache_misses":{"b":1},"circuit_breaker_trips":0,)"
            R"("layer_ttls":{},"search_count":0})");
}

TEST(Metrics, AverageCoversTheNewestThousandSearches) {
  Metrics m;
  // Durations are given in nanoseconds and reported in milliseconds: 1.5 ms and 2.5 ms average 2.
  m.RecordSearch(1'500'000);
  m.RecordSearch(2'500'000);
  EXPECT_EQ(m.GetMetricsJSON().search_count, 2);
  EXPECT_EQ(m.GetMetricsJSON().avg_search_duration_ms, 2);

  Metrics window;
  window.RecordSearch(1'000'000'000);  // pushed out by the next thousand
  // If the one-second search still counted, the average would be near 4 ms instead of 3. The
  // search count is not windowed and reaches 1001.
  for (int i = 0; i < 1000; ++i) window.RecordSearch(3'000'000);
  EXPECT_EQ(window.GetMetricsJSON().search_count, 1001);
  EXPECT_EQ(window.GetMetricsJSON().avg_search_duration_ms, 3);
}

TEST(Metrics, TripsAndTtlsReport) {
  Metrics m;
  m.RecordCircuitBreakerTrip();
  m.SetLayerTTL("cache", std::chrono::seconds(2));
  auto r = report(m);
  EXPECT_NE(r.find(R"("circuit_breaker_trips":1)"), std::string::npos);
  EXPECT_NE(r.find(R"("layer_ttls":{"cache":2000000000})"), std::string::npos);
}

TEST(Metrics, ConcurrentRecordingAndReporting) {
  Metrics m;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&m, t] {
      for (int i = 0; i < 2000; ++i) {
        // Odd threads hit "a" and even ones "b", 4 x 2000 each, which makes 16000 together.
        m.RecordCacheHit(t % 2 ? "a" : "b");
        m.RecordSearch(1000);
        if (i % 100 == 0) (void)report(m);
      }
    });
  }
  for (auto& th : threads) th.join();
  auto r = m.GetMetricsJSON();
  EXPECT_EQ(r.search_count, 16000);
  EXPECT_EQ(r.cache_hits.at("a") + r.cache_hits.at("b"), 16000);
  // Each recorded duration is 1000 ns, so the average is 0.001 ms whichever searches remain in the
  // window.
  EXPECT_EQ(r.avg_search_duration_ms, 0.001);
}

}  // namespace
}  // namespace orvanta::metrics
