#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace orvanta::api {

// Midnight UTC of a date written strictly as YYYY-MM-DD (four-digit year,
// two-digit month and day, a day that exists in that month); nullopt otherwise.
std::optional<std::chrono::sys_days> parseDate(std::string_view text);

// Whether a trip on `date` lies far ahead of `now`: at least 7 whole days
// between now and the date's midnight UTC. An empty or unparseable date is not.
bool isFarTerm(std::string_view date, std::chrono::system_clock::time_point now);

}  // namespace orvanta::api
