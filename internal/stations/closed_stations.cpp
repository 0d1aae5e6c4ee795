/*
 * Builds sets of closed stations and swaps the current one under a lock. A snapshot shares
 * ownership of its set, so a later replacement leaves it intact.
 */
#include "internal/stations/closed_stations.hpp"

namespace orvanta::stations {

ClosedStationSet::ClosedStationSet(const std::vector<std::string>& ids) {
  ids_.reserve(ids.size());
  for (const std::string& id : ids) ids_.emplace(id, true);
}

FixedClosedStations::FixedClosedStations(const std::vector<std::string>& ids)
    : current_(std::make_shared<const ClosedStationSet>(ids)) {}

std::shared_ptr<const ClosedStationSet> FixedClosedStations::Snapshot() const {
  std::lock_guard lock(mu_);
  return current_;
}

void FixedClosedStations::Replace(const std::vector<std::string>& ids) {
  // Built before locking, so copying the IDs holds up no reader.
  auto next = std::make_shared<const ClosedStationSet>(ids);
  std::lock_guard lock(mu_);
  current_ = std::move(next);
}

}  // namespace orvanta::stations
