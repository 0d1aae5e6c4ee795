/*
 * Turns the text of one field into a value, or refuses it with nullopt. Times and dates are
 * checked for shape and digits before they are converted, while the number parsers hand the text
 * to std::from_chars and test its verdict afterwards.
 */
#include "internal/gtfs/fields.hpp"

#include <charconv>
#include <cmath>

namespace orvanta::gtfs {
namespace {

bool digits(std::string_view s) {
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return !s.empty();
}

// The caller has run digits first, and the parts passed here have at most four digits, so the int
// cannot overflow.
int number(std::string_view s) {
  int n = 0;
  for (const char c : s) n = n * 10 + (c - '0');
  return n;
}

}  // namespace

std::optional<timetable::Seconds> ParseTime(std::string_view t) {
  const auto colon = t.find(':');
  // A missing colon gives npos and fails here, before colon is used in sums. 8:05:30 gives 28800 +
  // 300 + 30 = 29130 seconds, 25:10:00 gives 90600.
  if (colon != 1 && colon != 2) return std::nullopt;
  if (t.size() != colon + 6 || t[colon + 3] != ':') return std::nullopt;
  const std::string_view h = t.substr(0, colon), m = t.substr(colon + 1, 2),
                         s = t.substr(colon + 4, 2);
  if (!digits(h) || !digits(m) || !digits(s)) return std::nullopt;
  const int mm = number(m), ss = number(s);
  if (mm > 59 || ss > 59) return std::nullopt;
  return number(h) * 3600 + mm * 60 + ss;
}

std::optional<timetable::Day> ParseDate(std::string_view t) {
  if (t.size() != 8 || !digits(t)) return std::nullopt;
  const int y = number(t.substr(0, 4));
  const auto m = static_cast<unsigned>(number(t.substr(4, 2)));
  const auto d = static_cast<unsigned>(number(t.substr(6, 2)));
  if (m < 1 || m > 12 || d < 1) return std::nullopt;
  static constexpr unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // The table gives February 29 days and the leap test takes one back: 20240229 passes, 20250229
  // does not.
  if (d > kDays[m - 1] || (m == 2 && d == 29 && !leap)) return std::nullopt;
  return timetable::DayFromCivil(y, m, d);
}

std::optional<std::int64_t> ParseInt(std::string_view t, std::int64_t min, std::int64_t max) {
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // Text left over, as in 12abc, and overflow both refuse the value.
  if (ec != std::errc() || end != t.data() + t.size() || t.empty() || v < min || v > max) {
    return std::nullopt;
  }
  return v;
}

std::optional<double> ParseDouble(std::string_view t, double min, double max) {
  double v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // from_chars also reads inf and nan, hence the isfinite test.
  if (ec != std::errc() || end != t.data() + t.size() || t.empty() || !std::isfinite(v) ||
      v < min || v > max) {
    return std::nullopt;
  }
  return v;
}

bool IsColor(std::string_view t) {
  if (t.size() != 6) return false;
  for (const char c : t) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace orvanta::gtfs
