/*
 * Records a station's status in Redis and lists the stations marked closed. Keep builds the JSON
 * record and sends one script that updates the closed set and the record together; ClosedIDs reads
 * only that set. The record's key uses the sanitised ID, while the record and the set hold the ID
 * as submitted, so ClosedIDs returns the original IDs.
 */
#include "internal/cache/station_status.hpp"

#include <chrono>

#include "internal/cache/store.hpp"

namespace orvanta::cache {

using platform::Context;
using platform::fail;
using platform::Result;
using platform::Status;
using platform::redis::Reply;

namespace {

// The closed set changes first: when that fails (the set's key holds another
// type), the script stops before anything was written. SET cannot fail. A
// script runs as one step, so no reader sees one change without the other.
constexpr std::string_view kKeepScript =
    "redis.call(ARGV[1], KEYS[2], ARGV[2]) "
    "redis.call('SET', KEYS[1], ARGV[3]) "
    "return 1";

}  // namespace

void write_json(platform::json::Writer& w, const StationStatusRecord& r) {
  w.begin_object();
  w.member("station_id", r.StationID);
  w.member("status", r.Status);
  w.member("source", r.Source);
  w.member("updated_at", r.UpdatedAt);
  w.end_object();
}

std::string stationStatusKey(std::string_view stationID) {
  return "station:status:" + sanitizeKeyComponent(stationID);
}

Status StationStatuses::Keep(const Context& ctx, std::string_view stationID,
                             std::string_view status, std::string_view source) const {
  StationStatusRecord record{.StationID = std::string(stationID),
                             .Status = std::string(status),
                             .Source = std::string(source),
                             .UpdatedAt = std::chrono::duration_cast<std::chrono::seconds>(
                                              clock_->wall_now().time_since_epoch())
                                              .count()};
  platform::json::Writer jw;
  write_json(jw, record);
  const std::string key = stationStatusKey(stationID);
  const std::string value = jw.str();
  // Any status other than exactly "closed" removes the ID from the set. SADD and SREM both accept
  // repeats, so keeping the same status twice does no harm.
  const std::string_view setChange = status == "closed" ? "SADD" : "SREM";
  // "2" is the number of keys: KEYS takes the record's key and the set's, and ARGV takes the set
  // command, the ID and the record, in that order.
  auto r = redis_->command(
      ctx, {"EVAL", kKeepScript, "2", key, kClosedStationsKey, setChange, stationID, value});
  if (!r) return fail(std::move(r.error()));
  return {};
}

Result<std::vector<std::string>> StationStatuses::ClosedIDs(const Context& ctx) const {
  auto r = redis_->command(ctx, {"SMEMBERS", kClosedStationsKey});
  if (!r) return fail(std::move(r.error()));
  // A missing set gives an empty array, hence an empty list and no error.
  if (r->type != Reply::Type::array) return fail("redis: unexpected reply to SMEMBERS");
  std::vector<std::string> ids;
  ids.reserve(r->elements.size());
  for (Reply& e : r->elements) ids.push_back(std::move(e.str));
  return ids;
}

}  // namespace orvanta::cache
