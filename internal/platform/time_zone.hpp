#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/platform/error.hpp"

namespace orvanta::platform {

// An IANA time zone from the system's tz database (/usr/share/zoneinfo).
// Look-ups are read-only after the zone's first use, so one TimeZone may be
// used by any number of threads at once; nothing touches the process's TZ.
class TimeZone {
 public:
  // The zone of that name ("Europe/Moscow", "UTC"); an error naming it when
  // the database has no such zone.
  static Result<TimeZone> Find(std::string_view name);

  const std::string& name() const { return name_; }

  // Seconds east of UTC in force at the Unix time `unix`.
  std::int32_t OffsetAt(std::int64_t unix) const;

  // The Unix time of the local wall-clock time `seconds` after midnight of
  // civil day `day` (days since 1970-01-01). A time the clocks skip maps to
  // the moment of the change; a repeated time to its first occurrence.
  std::int64_t LocalToUnix(std::int32_t day, std::int64_t seconds) const;

  // The origin of the service day `day`: noon of that day minus 12 hours, as
  // GTFS counts stop times (midnight, except on the days the clocks change).
  std::int64_t ServiceDayOrigin(std::int32_t day) const {
    return LocalToUnix(day, 12 * 3600) - 12 * 3600;
  }

  // The local civil day (days since 1970-01-01) of the Unix time `unix`.
  std::int32_t LocalDay(std::int64_t unix) const;

  // `unix` as an RFC 3339 date-time with this zone's offset then in force,
  // "2027-01-05T08:07:00-05:00" ("Z" is never used: the offset is always shown).
  std::string Rfc3339(std::int64_t unix) const;

 private:
  TimeZone(const void* zone, std::string name) : zone_(zone), name_(std::move(name)) {}
  const void* zone_;  // a date::time_zone of the process-wide database
  std::string name_;
};

// "YYYY-MM-DD" of a civil day (days since 1970-01-01).
std::string FormatCivilDay(std::int32_t day);

// The civil day of a "YYYY-MM-DD" date; false for anything else or an
// impossible date (2027-02-30).
bool ParseCivilDay(std::string_view text, std::int32_t& day);

// Seconds after midnight of "HH:MM" (00:00 to 23:59); false otherwise.
bool ParseClockTime(std::string_view text, std::int32_t& seconds);

}  // namespace orvanta::platform
