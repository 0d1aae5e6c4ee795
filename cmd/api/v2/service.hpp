#pragma once

// What the /v2/ endpoints share: the timetable, its search network, the
// places index, a bounded pool of searchers and the settings.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cmd/api/v2/places.hpp"
#include "internal/journeys/network.hpp"
#include "internal/journeys/search.hpp"
#include "internal/platform/clock.hpp"
#include "internal/platform/error.hpp"
#include "internal/routing/graph.hpp"
#include "internal/timetable/timetable.hpp"

namespace orvanta::api::v2 {

// Searchers (each with its scratch memory for the whole network), at most
// `size` in use at once: a search waits for a free one, so memory and the
// CPU taken by searches stay bounded however many requests come.
class SearcherPool {
 public:
  SearcherPool(const journeys::Network& net, std::size_t size);

  class Lease {
   public:
    Lease(SearcherPool& pool, std::unique_ptr<journeys::Searcher> s)
        : pool_(&pool), s_(std::move(s)) {}
    Lease(Lease&&) = default;
    ~Lease();
    journeys::Searcher& operator*() { return *s_; }
    journeys::Searcher* operator->() { return s_.get(); }

   private:
    SearcherPool* pool_;
    std::unique_ptr<journeys::Searcher> s_;
  };
  Lease Acquire();

 private:
  const journeys::Network& net_;
  std::mutex mu_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<journeys::Searcher>> idle_;
  std::size_t made_ = 0;
  std::size_t size_;
};

struct Service {
  std::shared_ptr<const timetable::Timetable> tt;
  std::unique_ptr<journeys::Network> net;
  Places places;
  std::unique_ptr<SearcherPool> searchers;
  // The minimum connection time where a change needs one (seconds).
  journeys::Seconds min_change = 120;
  platform::Clock* clock = nullptr;
  // The stations an administrator has closed, by stop_id; none when unset.
  std::function<std::vector<std::string>()> closed_station_ids;

  // The feed's zone (its first agency's): dates and times are read and
  // written in it.
  const platform::TimeZone& Zone() const { return net->Zones().front(); }
};

// The service over a loaded timetable. ORVANTA_MIN_TRANSFER_SECONDS sets the
// minimum connection time (default 120); searches run on at most one searcher
// per usable CPU.
platform::Result<std::unique_ptr<Service>> NewService(
    std::shared_ptr<const timetable::Timetable> tt, const routing::Graph& graph,
    platform::Clock& clock);

}  // namespace orvanta::api::v2
