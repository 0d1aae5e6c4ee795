/*
 * Turns raw query strings into checked values for the /v2/ handlers. A reader that fails has
 * already written the whole problem answer, so the handler must return at once on false or null,
 * without writing more and without using the output argument. Dates and times are judged by the
 * service's clock in the feed's zone, not by the server's local time.
 */
#include "cmd/api/v2/params.hpp"

#include <fmt/format.h>

#include <charconv>

#include "cmd/api/v2/problem.hpp"
#include "internal/platform/time_zone.hpp"

namespace orvanta::api::v2 {

const Service* ServiceOr503(const HandlerContext& hc, platform::http::ResponseWriter& w) {
  if (!hc.Journeys) {
    WriteProblem(w, 503, "no timetable is loaded (set ORVANTA_GTFS)");
    return nullptr;
  }
  return hc.Journeys;
}

// The Allow header, which HTTP requires on a 405, is set before WriteProblem writes the answer.
bool Params::Get() {
  if (r.method == "GET" || r.method == "HEAD") return true;
  w.header().set("Allow", "GET, HEAD");
  WriteProblem(w, 405, fmt::format("{} is not allowed here; use GET", r.method));
  return false;
}

bool Params::Required(std::string_view name, std::string& out) {
  auto v = r.query(name);
  if (!v || v->empty()) {
    WriteProblem(w, 400, fmt::format("{} is required", name), name);
    return false;
  }
  out = std::move(*v);
  return true;
}

// A value that is present but empty is an error, unlike an absent one. Signs and spaces are
// refused too, so a negative number fails whatever `lo` is.
bool Params::Int(std::string_view name, std::int64_t lo, std::int64_t hi, std::int64_t& out) {
  const auto v = r.query(name);
  if (!v) return true;
  std::int64_t n = 0;
  // Eighteen digits always fit in 64 signed bits, whose maximum has nineteen, so from_chars cannot
  // overflow and its result needs no check.
  const bool digits =
      !v->empty() && v->size() <= 18 && v->find_first_not_of("0123456789") == std::string::npos;
  if (digits) std::from_chars(v->data(), v->data() + v->size(), n);
  if (!digits || n < lo || n > hi) {
    WriteProblem(w, 400, fmt::format("{} must be a whole number from {} to {}", name, lo, hi),
                 name);
    return false;
  }
  out = n;
  return true;
}

// The place found belongs to the service, so `out` is valid only as long as the service's places
// are. An unknown ID sets it to null.
bool Params::Place(const Service& s, std::string_view name, const v2::Place*& out) {
  std::string id;
  if (!Required(name, id)) return false;
  out = s.places.Find(id);
  if (!out) {
    WriteProblem(w, 400, fmt::format("no town, station or stop has the ID \"{}\"", id), name);
    return false;
  }
  return true;
}

// Days are plain day numbers, so the check against today is an integer comparison; today itself
// passes. A date in the past has already been stored in `day` when this returns false.
bool Params::Date(const Service& s, std::string_view name, bool optional, std::int32_t& day) {
  const std::int32_t today =
      s.Zone().LocalDay(std::chrono::system_clock::to_time_t(s.clock->wall_now()));
  const auto v = r.query(name);
  if (!v && optional) {
    day = today;
    return true;
  }
  if (!v || !platform::ParseCivilDay(*v, day)) {
    WriteProblem(w, 400, fmt::format("{} must be a date as YYYY-MM-DD", name), name);
    return false;
  }
  if (day < today) {
    WriteProblem(w, 400,
                 fmt::format("{} is before today ({}) in the timetable's time zone {}", *v,
                             platform::FormatCivilDay(today), s.Zone().name()),
                 name);
    return false;
  }
  return true;
}

bool Params::Time(const Service& s, std::string_view name, bool optional, std::int32_t& seconds) {
  const auto v = r.query(name);
  if (!v && optional) {
    const std::int64_t now = std::chrono::system_clock::to_time_t(s.clock->wall_now());
    const std::int64_t local = now + s.Zone().OffsetAt(now);
    // The remainder is made non-negative before rounding down to the minute: a local value of -60
    // becomes 86340, which is 23:59, and 12:34:56 (45296) becomes 45240, which is 12:34.
    seconds = static_cast<std::int32_t>(((local % 86400) + 86400) % 86400 / 60 * 60);
    return true;
  }
  if (!v || !platform::ParseClockTime(*v, seconds)) {
    WriteProblem(w, 400, fmt::format("{} must be a time of day as HH:MM (00:00 to 23:59)", name),
                 name);
    return false;
  }
  return true;
}

}  // namespace orvanta::api::v2
