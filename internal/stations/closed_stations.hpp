#pragma once

// Which stations an administrator has closed, as searches read it: a snapshot
// that never changes once made, from a provider that hands out the latest one.
// The searches (route finder, timetable journeys) take a snapshot once per
// request, so one request sees one consistent set however the statuses change
// meanwhile.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvanta::stations {

// Station ID -> true while closed; the form the route finder takes.
using ClosedStationMap = std::unordered_map<std::string, bool>;

// One set of closed station IDs, compared byte for byte.
class ClosedStationSet {
 public:
  ClosedStationSet() = default;
  explicit ClosedStationSet(const std::vector<std::string>& ids);

  bool contains(const std::string& stationID) const { return ids_.contains(stationID); }
  std::size_t size() const { return ids_.size(); }
  // Every closed station mapped to true.
  const ClosedStationMap& map() const { return ids_; }

 private:
  ClosedStationMap ids_;
};

// Hands out the latest known set of closed stations.
class ClosedStationsProvider {
 public:
  virtual ~ClosedStationsProvider() = default;
  // Never null; cheap (no I/O) and safe to call from any thread.
  virtual std::shared_ptr<const ClosedStationSet> Snapshot() const = 0;
};

// A provider whose set is replaced by hand: for tests, and for callers that
// know the set themselves.
class FixedClosedStations final : public ClosedStationsProvider {
 public:
  explicit FixedClosedStations(const std::vector<std::string>& ids = {});
  std::shared_ptr<const ClosedStationSet> Snapshot() const override;
  void Replace(const std::vector<std::string>& ids);

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const ClosedStationSet> current_;
};

}  // namespace orvanta::stations
