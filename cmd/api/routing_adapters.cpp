/*
 * Adapts two outer services to the interfaces route planning works with: schedule segments are
 * copied field by field into the routing types, and search keys become cache keys. Each call
 * starts from a fresh context, since the interface methods take none, so a caller's cancellation
 * does not reach the client or the store.
 */
#include "cmd/api/routing_adapters.hpp"

#include "internal/platform/context.hpp"

namespace orvanta::api {
namespace {

routing::ScheduleStation station(const yandex::Station& s) {
  return routing::ScheduleStation{.Code = s.Code, .Title = s.Title};
}

// From and To keep their places in the key, so the two directions of a trip are cached separately.
cache::CacheKey storeKey(const routing::SearchKey& key) {
  return cache::CacheKey{.Kind = "search", .From = key.From, .To = key.To, .Date = key.Date};
}

}  // namespace

platform::Result<std::vector<routing::ScheduleSegment>> YandexScheduleSource::Segments(
    const std::string& from, const std::string& to, const std::string& date) {
  const yandex::Query query{{"from", from}, {"to", to}, {"date", date}};
  auto answer = client_.Do(platform::Context{}, "GET", "/v3.0/search/", query);
  // A failed request ends here, so an empty vector means the service answered with no segments.
  if (!answer) return std::unexpected(answer.error());
  std::vector<routing::ScheduleSegment> out;
  out.reserve(answer->Segments.size());
  for (const yandex::Segment& seg : answer->Segments) {
    out.push_back(routing::ScheduleSegment{.From = station(seg.From),
                                           .To = station(seg.To),
                                           .Duration = seg.Duration,
                                           .HasTransfers = seg.HasTransfers});
  }
  return out;
}

platform::Result<std::optional<std::string>> StoreSearchCache::Get(const routing::SearchKey& key) {
  return layer_->store->Get(platform::Context{}, storeKey(key));
}

platform::Status StoreSearchCache::Set(const routing::SearchKey& key, std::string_view value,
                                       std::chrono::nanoseconds ttl) {
  return layer_->store->Set(platform::Context{}, storeKey(key), value, ttl);
}

}  // namespace orvanta::api
