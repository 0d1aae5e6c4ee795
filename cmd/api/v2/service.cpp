/*
 * Builds the shared service and lends out its searchers. Acquire reuses an idle searcher, makes
 * one while under the limit, or waits; the lease's destructor returns it and wakes one waiter. A
 * lease must end before its pool does.
 */
#include "cmd/api/v2/service.hpp"

#include "internal/platform/hardware.hpp"
#include "internal/platform/settings.hpp"

namespace orvanta::api::v2 {

// At least 1, since with 0 Acquire would wait forever.
SearcherPool::SearcherPool(const journeys::Network& net, std::size_t size)
    : net_(net), size_(std::max<std::size_t>(size, 1)) {}

SearcherPool::Lease SearcherPool::Acquire() {
  std::unique_lock lock(mu_);
  freed_.wait(lock, [&] { return !idle_.empty() || made_ < size_; });
  if (!idle_.empty()) {
    auto s = std::move(idle_.back());
    idle_.pop_back();
    return Lease(*this, std::move(s));
  }
  // Counted under the lock so that threads cannot exceed size_ together; the construction itself
  // then runs without blocking others.
  ++made_;
  lock.unlock();
  return Lease(*this, std::make_unique<journeys::Searcher>(net_));
}

SearcherPool::Lease::~Lease() {
  // A moved-from lease holds null and returns nothing.
  if (!s_) return;
  {
    std::lock_guard lock(pool_->mu_);
    pool_->idle_.push_back(std::move(s_));
  }
  pool_->freed_.notify_one();
}

platform::Result<std::unique_ptr<Service>> NewService(
    std::shared_ptr<const timetable::Timetable> tt, const routing::Graph& graph,
    platform::Clock& clock) {
  auto minChange = platform::env_positive_int("ORVANTA_MIN_TRANSFER_SECONDS", 120);
  if (!minChange) return platform::fail(minChange.error());
  auto net = journeys::Network::Build(*tt);
  if (!net) return platform::fail(platform::wrap("timetable journeys", net.error()));
  auto s = std::make_unique<Service>();
  s->tt = std::move(tt);
  s->net = std::make_unique<journeys::Network>(std::move(*net));
  s->places = Places(*s->tt, graph);
  s->searchers = std::make_unique<SearcherPool>(*s->net, platform::usable_cpus());
  // Capped at a day before narrowing: 100000 becomes 86400.
  s->min_change = static_cast<journeys::Seconds>(std::min<std::int64_t>(*minChange, 86400));
  s->clock = &clock;
  return s;
}

}  // namespace orvanta::api::v2
