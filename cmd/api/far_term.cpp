/*
 * Turns a strictly shaped date into a UTC day and decides from it whether a trip is at least a
 * week off. The text passes a shape check, a digit check and a calendar check in turn; failing one
 * of them gives nullopt, which the far-term test reads as false.
 */
#include "cmd/api/far_term.hpp"

#include <cmath>

namespace orvanta::api {
namespace {

// Callers pass at most four characters, so n stays at or below 9999 and cannot overflow. Signs and
// spaces are refused.
std::optional<int> digits(std::string_view s) {
  int n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

std::optional<std::chrono::sys_days> parseDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto y = digits(text.substr(0, 4));
  auto m = digits(text.substr(5, 2));
  auto d = digits(text.substr(8, 2));
  if (!y || !m || !d) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year{*y},
                                  std::chrono::month{static_cast<unsigned>(*m)},
                                  std::chrono::day{static_cast<unsigned>(*d)}};
  // Without this check 2023-02-30 would convert to 2 March instead of being refused.
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days{ymd};
}

bool isFarTerm(std::string_view date, std::chrono::system_clock::time_point now) {
  auto day = parseDate(date);
  if (!day) return false;
  // In floating-point seconds: a span of nanoseconds would overflow for dates
  // centuries away.
  using seconds = std::chrono::duration<double>;
  double span = seconds(std::chrono::sys_seconds(*day).time_since_epoch()).count() -
                seconds(now.time_since_epoch()).count();
  // From noon on 1 January to midnight on 8 January is 6.5 days, cut to 6, so false; 9 January
  // gives 7.5, cut to 7, so true.
  double days = std::trunc(span / 3600 / 24);
  return days > 6;
}

}  // namespace orvanta::api
