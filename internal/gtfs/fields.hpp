#pragma once

// The value types of GTFS fields, parsed strictly: a value either has the
// form the GTFS reference gives or is refused (nullopt).

#include <cstdint>
#include <optional>
#include <string_view>

#include "internal/timetable/timetable.hpp"

namespace orvanta::gtfs {

// "H:MM:SS" or "HH:MM:SS"; hours may pass 24 (trips after midnight).
std::optional<timetable::Seconds> ParseTime(std::string_view text);
// "YYYYMMDD", a real calendar date.
std::optional<timetable::Day> ParseDate(std::string_view text);
// A whole number in [min, max].
std::optional<std::int64_t> ParseInt(std::string_view text, std::int64_t min, std::int64_t max);
// A finite decimal number in [min, max].
std::optional<double> ParseDouble(std::string_view text, double min, double max);
// Six hexadecimal digits (no '#').
bool IsColor(std::string_view text);

}  // namespace orvanta::gtfs
