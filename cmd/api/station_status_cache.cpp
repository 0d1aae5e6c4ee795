#include "cmd/api/station_status_cache.hpp"

#include <utility>
#include <vector>

namespace orvanta::api {

StationStatusCache::StationStatusCache(cache::StationStatuses& store,
                                       std::chrono::milliseconds refresh)
    : store_(&store),
      refresh_(refresh),
      current_(std::make_shared<const stations::ClosedStationSet>()),
      thread_([this](std::stop_token stop) { run(std::move(stop)); }) {}

StationStatusCache::~StationStatusCache() {
  thread_.request_stop();
  wake_.notify_all();
}

std::shared_ptr<const stations::ClosedStationSet> StationStatusCache::Snapshot() const {
  std::lock_guard lock(mu_);
  return current_;
}

platform::Status StationStatusCache::Keep(const platform::Context& ctx, std::string_view stationID,
                                          std::string_view status, std::string_view source) {
  if (auto kept = store_->Keep(ctx, stationID, status, source); !kept) return kept;
  if (refresh()) return {};
  // Redis went away right after the change: show it here until the next read.
  const std::uint64_t ticket = nextTicket_.fetch_add(1);
  std::vector<std::string> ids;
  const auto current = Snapshot();  // held: the loop walks what it owns
  for (const auto& [id, closed] : current->map()) {
    if (id != stationID) ids.push_back(id);
  }
  if (status == "closed") ids.emplace_back(stationID);
  publish(ticket, std::make_shared<const stations::ClosedStationSet>(ids));
  return {};
}

bool StationStatusCache::refresh() {
  // A read that starts after a change was made sees it; the ticket orders
  // reads by their start, so a slow earlier read cannot undo a later one.
  const std::uint64_t ticket = nextTicket_.fetch_add(1);
  auto ids = store_->ClosedIDs(platform::Context{});
  if (!ids) return false;
  publish(ticket, std::make_shared<const stations::ClosedStationSet>(*ids));
  return true;
}

void StationStatusCache::publish(std::uint64_t ticket,
                                 std::shared_ptr<const stations::ClosedStationSet> set) {
  std::lock_guard lock(mu_);
  if (ticket < published_) return;
  current_ = std::move(set);
  published_ = ticket;
}

void StationStatusCache::run(std::stop_token stop) {
  std::mutex sleep;
  while (!stop.stop_requested()) {
    refresh();
    std::unique_lock lock(sleep);
    wake_.wait_for(lock, stop, refresh_, [] { return false; });
  }
}

}  // namespace orvanta::api
