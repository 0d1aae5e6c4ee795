/*
 * Converts between Unix seconds and local civil time through the date library, and formats and
 * parses dates and clock times. Find is the way in: it looks the zone up and keeps it as an
 * untyped pointer, which zoneOf casts back for each later query. Days count from 1970-01-01 and
 * may be negative, so the conversions to a day round down rather than toward zero.
 */
#include "internal/platform/time_zone.hpp"

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <exception>

namespace orvanta::platform {
namespace {

const date::time_zone* zoneOf(const void* p) { return static_cast<const date::time_zone*>(p); }

date::sys_seconds sysOf(std::int64_t unix) { return date::sys_seconds{std::chrono::seconds{unix}}; }

// The loop refuses a leading minus, which from_chars would accept for an int; a value too large
// for int fails through ec.
bool digits(std::string_view s, int& out) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc{} && p == s.data() + s.size();
}

}  // namespace

Result<TimeZone> TimeZone::Find(std::string_view name) {
  try {
    // The database is read once per process (thread-safe static); each zone
    // loads its transitions on first use under a once-flag.
    const date::time_zone* z = date::locate_zone(name);
    // Forces the transitions to load here, so a failure to read them is caught by this try instead
    // of escaping from a later OffsetAt.
    z->get_info(sysOf(0));
    return TimeZone(z, std::string(name));
  } catch (const std::exception&) {
    return fail(fmt::format("unknown time zone \"{}\"", name));
  }
}

std::int32_t TimeZone::OffsetAt(std::int64_t unix) const {
  return static_cast<std::int32_t>(zoneOf(zone_)->get_info(sysOf(unix)).offset.count());
}

std::int64_t TimeZone::LocalToUnix(std::int32_t day, std::int64_t seconds) const {
  // The day is widened before the multiplication, which would overflow 32 bits for days past
  // 24855.
  const date::local_seconds local{std::chrono::seconds{std::int64_t{day} * 86400 + seconds}};
  const auto info = zoneOf(zone_)->get_info(local);
  switch (info.result) {
    case date::local_info::unique:
    case date::local_info::ambiguous:
      // For a repeated time, first holds the offset before the change: with 7200 going to 3600,
      // local second 5400 of day 0 gives -1800, the earlier of the two moments.
      return local.time_since_epoch().count() - info.first.offset.count();
    case date::local_info::nonexistent:
    default:
      // The wall clock jumps over this time: the moment of the jump.
      return info.second.begin.time_since_epoch().count();
  }
}

std::int32_t TimeZone::LocalDay(std::int64_t unix) const {
  const std::int64_t local = unix + OffsetAt(unix);
  // Floor division: local -1 gives -(86400 / 86400) = -1, the day before the epoch, where plain
  // division would give 0.
  return static_cast<std::int32_t>(local >= 0 ? local / 86400 : -((-local + 86399) / 86400));
}

std::string TimeZone::Rfc3339(std::int64_t unix) const {
  const std::int32_t offset = OffsetAt(unix);
  const std::int64_t local = unix + offset;
  const std::int64_t day = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
  // Since day is rounded down, this stays within 0 to 86399 even before 1970.
  const std::int64_t secs = local - day * 86400;
  const date::year_month_day ymd{date::sys_days{date::days{day}}};
  // The sign is printed on its own, so the parts come from the magnitude: -12600 becomes "-03:30".
  const int off = offset < 0 ? -offset : offset;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{:02}:{:02}", int(ymd.year()),
                     unsigned(ymd.month()), unsigned(ymd.day()), secs / 3600, secs / 60 % 60,
                     secs % 60, offset < 0 ? '-' : '+', off / 3600, off / 60 % 60);
}

std::string FormatCivilDay(std::int32_t day) {
  const date::year_month_day ymd{date::sys_days{date::days{day}}};
  return fmt::format("{:04}-{:02}-{:02}", int(ymd.year()), unsigned(ymd.month()),
                     unsigned(ymd.day()));
}

bool ParseCivilDay(std::string_view text, std::int32_t& day) {
  int y = 0, m = 0, d = 0;
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  if (!digits(text.substr(0, 4), y) || !digits(text.substr(5, 2), m) ||
      !digits(text.substr(8, 2), d)) {
    return false;
  }
  const date::year_month_day ymd{date::year{y}, date::month(static_cast<unsigned>(m)),
                                 date::day(static_cast<unsigned>(d))};
  if (!ymd.ok()) return false;
  // Written only after every check has passed, so a rejected text leaves the caller's day
  // unchanged.
  day = static_cast<std::int32_t>(date::sys_days{ymd}.time_since_epoch().count());
  return true;
}

bool ParseClockTime(std::string_view text, std::int32_t& seconds) {
  int h = 0, m = 0;
  if (text.size() != 5 || text[2] != ':') return false;
  if (!digits(text.substr(0, 2), h) || !digits(text.substr(3, 2), m)) return false;
  if (h > 23 || m > 59) return false;
  // "08:07" gives 28800 + 420 = 29220.
  seconds = h * 3600 + m * 60;
  return true;
}

}  // namespace orvanta::platform
