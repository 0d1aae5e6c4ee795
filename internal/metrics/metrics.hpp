#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/json/writer.hpp"

namespace orvanta::metrics {

// The report of GetMetricsJSON: copies taken under the registry's lock, so it
// shares nothing with the live registry.
struct Report {
  std::map<std::string, std::int64_t> cache_hits;
  std::map<std::string, std::int64_t> cache_misses;
  double cache_hit_rate = 0;
  std::int64_t api_quota_remaining = 0;
  std::int64_t circuit_breaker_trips = 0;
  std::int64_t search_count = 0;
  double avg_search_duration_ms = 0;
  std::map<std::string, std::chrono::nanoseconds> layer_ttls;
};

// Written as one object with its keys in ascending byte order.
void write_json(platform::json::Writer& w, const Report& r);

// Durations of the newest searches, at most maxValues of them, oldest first.
class histogram {
 public:
  static constexpr std::size_t maxValues = 1000;
  void add(std::int64_t ns);
  std::size_t size() const { return size_; }
  std::int64_t sum() const { return sum_; }

 private:
  std::array<std::int64_t, maxValues> values_{};
  std::size_t next_ = 0;  // slot of the next value; the oldest when full
  std::size_t size_ = 0;
  std::int64_t sum_ = 0;  // sum of the kept values
};

// The process's registry of operational counters. Every operation takes the
// one mutex for its whole run and nothing else.
class Metrics {
 public:
  void RecordCacheHit(std::string_view layer);
  void RecordCacheMiss(std::string_view layer);
  void RecordCircuitBreakerTrip();
  void RecordSearch(std::int64_t durationNS);
  void RecordAPIQuota(std::int64_t remaining);
  void SetLayerTTL(std::string_view layer, std::chrono::nanoseconds ttl);
  std::optional<std::chrono::nanoseconds> GetLayerTTL(std::string_view layer) const;
  Report GetMetricsJSON() const;

 private:
  double getOverallHitRate() const;

  mutable std::mutex mu;
  std::map<std::string, std::int64_t, std::less<>> CacheHits;
  std::map<std::string, std::int64_t, std::less<>> CacheMisses;
  std::int64_t APIQuotaRemaining = 0;
  std::int64_t CircuitBreakerTrips = 0;
  std::int64_t SearchCount = 0;
  histogram SearchDuration;
  std::map<std::string, std::chrono::nanoseconds, std::less<>> layerTTLs;
};

// A new, empty registry.
std::unique_ptr<Metrics> New();

}  // namespace orvanta::metrics
