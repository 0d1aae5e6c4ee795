/*
 * Writes stops, routes and times into a JSON writer the caller owns; each function emits one whole
 * value, so it can follow a key or stand as an array element.
 */
#include "cmd/api/v2/json_parts.hpp"

namespace orvanta::api::v2 {

void WriteStop(platform::json::Writer& w, const timetable::Timetable& tt, timetable::StopIdx s) {
  const auto& stop = tt.stops[s];
  w.begin_object();
  w.member("id", stop.id);
  w.member("name", stop.name);
  w.member("lat", stop.lat);
  w.member("lon", stop.lon);
  w.end_object();
}

void WriteRoute(platform::json::Writer& w, const timetable::Route& r) {
  w.begin_object();
  w.member("id", r.id);
  w.member("short_name", r.short_name);
  w.member("long_name", r.long_name);
  w.key("color");
  if (r.color.empty()) {
    w.null_value();
  } else {
    // GTFS colours come without the hash sign: "1A2B3C" is written as "#1A2B3C".
    w.string("#" + r.color);
  }
  w.end_object();
}

void WriteTime(platform::json::Writer& w, const Service& s, std::int64_t unix) {
  w.string(s.Zone().Rfc3339(unix));
}

}  // namespace orvanta::api::v2
