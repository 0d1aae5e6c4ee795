#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/clock.hpp"
#include "internal/platform/context.hpp"
#include "internal/platform/error.hpp"
#include "internal/platform/json/writer.hpp"
#include "internal/platform/redis/client.hpp"

namespace orvanta::cache {

// What an administrator last submitted for a station.
struct StationStatusRecord {
  std::string StationID;       // "station_id": the ID exactly as submitted
  std::string Status;          // "status": "active" or "closed"
  std::string Source;          // "source": e.g. "manual"
  std::int64_t UpdatedAt = 0;  // "updated_at": seconds since 1970-01-01 UTC
};

// Written as a compact object with every key, in field order.
void write_json(platform::json::Writer& w, const StationStatusRecord& r);

// "station:status:<station ID sanitised as the preference keys are>".
std::string stationStatusKey(std::string_view stationID);
// The set of the IDs (exact bytes) whose kept status is "closed".
inline constexpr std::string_view kClosedStationsKey = "station:closed";

// The administrators' station statuses in Redis, with no expiry: each
// station's record under stationStatusKey, and the closed ones' IDs in the set
// kClosedStationsKey. Holds no state; safe for concurrent use.
class StationStatuses {
 public:
  explicit StationStatuses(platform::redis::Client& redis,
                           platform::Clock& clock = platform::system_clock())
      : redis_(&redis), clock_(&clock) {}

  // Keeps `status` ("active" or "closed") from `source` for the station: the
  // record and the closed set change together in one server-side step, or
  // neither changes. An error means nothing was changed, unless the
  // connection broke after the command was sent (then it may have been); the
  // error's text is the Redis client's.
  platform::Status Keep(const platform::Context& ctx, std::string_view stationID,
                        std::string_view status, std::string_view source) const;

  // The IDs kept as closed, in no particular order.
  platform::Result<std::vector<std::string>> ClosedIDs(const platform::Context& ctx) const;

 private:
  platform::redis::Client* redis_;  // not owned
  platform::Clock* clock_;          // not owned
};

}  // namespace orvanta::cache
