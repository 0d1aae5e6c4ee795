/*
 * Counts cache, search, quota and breaker events in memory and turns them into a report on demand.
 * The recording calls change the counters under one mutex, and GetMetricsJSON copies them under
 * that same mutex, so a report shows a single moment. write_json then works on the copy alone,
 * without the lock, so slow output holds up no recording.
 */
#include "internal/metrics/metrics.hpp"

namespace orvanta::metrics {
namespace {

// The caller must hold the registry's mutex. Thanks to std::less<> the lookup takes the
// string_view as it is, so a std::string is built only when a layer is first seen; that entry
// starts at 0 and leaves here as 1.
void bump(std::map<std::string, std::int64_t, std::less<>>& table, std::string_view layer) {
  auto it = table.find(layer);
  if (it == table.end()) it = table.emplace(std::string(layer), 0).first;
  ++it->second;
}

// The live tables order their keys with std::less<> and the report's maps with the default
// comparator. That makes them different types, so the entries are copied as a range instead of by
// plain assignment.
template <class V>
std::map<std::string, V> copy_of(const std::map<std::string, V, std::less<>>& table) {
  return {table.begin(), table.end()};
}

}  // namespace

void histogram::add(std::int64_t ns) {
  // In a full ring next_ is the oldest slot, so its value must leave the sum before it is
  // overwritten. The 1001st value replaces slot 0 and size_ stays at 1000.
  if (size_ == maxValues) {
    sum_ -= values_[next_];
  } else {
    ++size_;
  }
  values_[next_] = ns;
  sum_ += ns;
  next_ = (next_ + 1) % maxValues;
}

void Metrics::RecordCacheHit(std::string_view layer) {
  std::lock_guard lock(mu);
  bump(CacheHits, layer);
}

void Metrics::RecordCacheMiss(std::string_view layer) {
  std::lock_guard lock(mu);
  bump(CacheMisses, layer);
}

void Metrics::RecordCircuitBreakerTrip() {
  std::lock_guard lock(mu);
  ++CircuitBreakerTrips;
}

void Metrics::RecordSearch(std::int64_t durationNS) {
  std::lock_guard lock(mu);
  ++SearchCount;
  SearchDuration.add(durationNS);
}

void Metrics::RecordAPIQuota(std::int64_t remaining) {
  std::lock_guard lock(mu);
  APIQuotaRemaining = remaining;
}

void Metrics::SetLayerTTL(std::string_view layer, std::chrono::nanoseconds ttl) {
  std::lock_guard lock(mu);
  layerTTLs.insert_or_assign(std::string(layer), ttl);
}

std::optional<std::chrono::nanoseconds> Metrics::GetLayerTTL(std::string_view layer) const {
  std::lock_guard lock(mu);
  auto it = layerTTLs.find(layer);
  if (it == layerTTLs.end()) return std::nullopt;
  return it->second;
}

// Takes no lock itself: GetMetricsJSON calls it with mu held, and a std::mutex must not be locked
// twice by one thread. Over all layers together, 3 hits and 1 miss give 0.75; before any lookup
// the result is 0 instead of a division by zero.
double Metrics::getOverallHitRate() const {
  std::int64_t hits = 0;
  std::int64_t misses = 0;
  for (const auto& [layer, n] : CacheHits) hits += n;
  for (const auto& [layer, n] : CacheMisses) misses += n;
  if (hits + misses == 0) return 0.0;
  return static_cast<double>(hits) / static_cast<double>(hits + misses);
}

Report Metrics::GetMetricsJSON() const {
  std::lock_guard lock(mu);
  Report r;
  // The average covers only the durations still kept, while search_count covers every recorded
  // search. Durations of 2000000 and 4000000 ns give 3.0 ms.
  if (SearchCount > 0 && SearchDuration.size() > 0) {
    r.avg_search_duration_ms = static_cast<double>(SearchDuration.sum()) /
                               static_cast<double>(SearchDuration.size()) / 1e6;
  }
  r.cache_hit_rate = getOverallHitRate();
  r.cache_hits = copy_of(CacheHits);
  r.cache_misses = copy_of(CacheMisses);
  r.api_quota_remaining = APIQuotaRemaining;
  r.circuit_breaker_trips = CircuitBreakerTrips;
  r.search_count = SearchCount;
  r.layer_ttls = copy_of(layerTTLs);
  return r;
}

void write_json(platform::json::Writer& w, const Report& r) {
  w.begin_object();
  w.member("api_quota_remaining", r.api_quota_remaining);
  w.member("avg_search_duration_ms", r.avg_search_duration_ms);
  w.member("cache_hit_rate", r.cache_hit_rate);
  w.member("cache_hits", r.cache_hits);
  w.member("cache_misses", r.cache_misses);
  w.member("circuit_breaker_trips", r.circuit_breaker_trips);
  // TTLs go out as whole nanoseconds, so one second is written as 1000000000.
  w.key("layer_ttls").begin_object();
  for (const auto& [layer, ttl] : r.layer_ttls)
    w.member(layer, static_cast<std::int64_t>(ttl.count()));
  w.end_object();
  w.member("search_count", r.search_count);
  w.end_object();
}

std::unique_ptr<Metrics> New() { return std::make_unique<Metrics>(); }

}  // namespace orvanta::metrics
