#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "internal/cache/station_status.hpp"
#include "internal/stations/closed_stations.hpp"

namespace orvanta::api {

// How often every instance reads the closed stations from Redis again. A
// change made through any instance is seen by all within twice this plus one
// Redis round trip (one second is the bound the README states).
inline constexpr std::chrono::milliseconds kClosedStationsRefresh{250};

// The kept station statuses for the endpoints: writes go to Redis, and the
// closed set is read back by a thread of its own every `refresh`, so readers
// never wait for Redis. While Redis does not answer, the last set read stays.
// Before the first read succeeds the set is empty.
class StationStatusCache final : public stations::ClosedStationsProvider {
 public:
  StationStatusCache(cache::StationStatuses& store, std::chrono::milliseconds refresh);
  ~StationStatusCache() override;  // stops the thread
  StationStatusCache(const StationStatusCache&) = delete;
  StationStatusCache& operator=(const StationStatusCache&) = delete;

  std::shared_ptr<const stations::ClosedStationSet> Snapshot() const override;

  // Keeps the status in Redis (see cache::StationStatuses::Keep); once kept,
  // this instance's own snapshot shows it at once.
  platform::Status Keep(const platform::Context& ctx, std::string_view stationID,
                        std::string_view status, std::string_view source);

 private:
  // Reads the set from Redis; false when Redis did not answer.
  bool refresh();
  // Takes `set` unless a read that started later was published already.
  void publish(std::uint64_t ticket, std::shared_ptr<const stations::ClosedStationSet> set);
  void run(std::stop_token stop);

  cache::StationStatuses* store_;  // not owned
  const std::chrono::milliseconds refresh_;
  std::atomic<std::uint64_t> nextTicket_{1};
  mutable std::mutex mu_;
  std::shared_ptr<const stations::ClosedStationSet> current_;
  std::uint64_t published_ = 0;  // ticket of current_
  std::condition_variable_any wake_;
  std::jthread thread_;  // last: started once everything above is ready
};

}  // namespace orvanta::api
