#pragma once

// Members the /v2/ answers share.

#include <cstdint>

#include "cmd/api/v2/service.hpp"
#include "internal/platform/json/writer.hpp"

namespace orvanta::api::v2 {

// {"id","name","lat","lon"} of a stop.
void WriteStop(platform::json::Writer& w, const timetable::Timetable& tt, timetable::StopIdx s);
// {"id","short_name","long_name","color"} of a route; an empty colour is null.
void WriteRoute(platform::json::Writer& w, const timetable::Route& r);
// An RFC 3339 time in the feed's zone.
void WriteTime(platform::json::Writer& w, const Service& s, std::int64_t unix);

}  // namespace orvanta::api::v2
