/*
 * Converts between civil dates and day numbers, names the mode of a route type, and answers two
 * look-ups on a Timetable: the station of a stop and the time zone of a route. The two date
 * functions undo each other for valid dates. The look-ups only read the Timetable, going from
 * index to index through its vectors.
 */
#include "internal/timetable/timetable.hpp"

namespace orvanta::timetable {

// Civil-calendar arithmetic after H. Hinnant, "chrono-compatible low-level
// date algorithms": proleptic Gregorian, eras of 400 years.
Day DayFromCivil(int year, unsigned month, unsigned day) {
  // Years start in March here, so the leap day falls last: 2024-02-29 becomes day 365 of year 2023
  // and comes out as 19782.
  const int y = year - (month <= 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int>(doe) - 719468;
}

CivilDate CivilFromDay(Day z) {
  const int shifted = z + 719468;
  const int era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
  const auto doe = static_cast<unsigned>(shifted - era * 146097);
  // Leap days are taken out before dividing: doe 1460, the last day of yoe 3, gives 1459 / 365 =
  // 3, where 1460 / 365 would give 4.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int y = static_cast<int>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {.year = y + (m <= 2 ? 1 : 0), .month = m, .day = d};
}

std::string_view ModeName(RouteType t) {
  switch (t) {
    case 0:
      return "tram";
    case 1:
      return "subway";
    case 2:
      return "train";
    case 3:
    case 11:
      return "bus";
    case 4:
      return "ferry";
    case 5:
      return "cable_tram";
    case 6:
      return "aerial_lift";
    case 7:
      return "funicular";
    case 12:
      return "monorail";
    default:
      break;
  }
  if (t >= 100 && t < 200) return "train";
  if (t >= 200 && t < 300) return "bus";
  // Has to stay ahead of the 400-499 test, which would turn 405 into a subway.
  if (t == 405) return "monorail";
  if (t >= 400 && t < 500) return "subway";
  if (t >= 700 && t < 900) return "bus";
  if (t >= 900 && t < 1000) return "tram";
  if (t >= 1000 && t < 1100) return "ferry";
  if (t >= 1100 && t < 1200) return "plane";
  if (t == 1200) return "ferry";
  if (t >= 1300 && t < 1400) return "aerial_lift";
  if (t == 1400) return "funicular";
  return "other";
}

StopIdx Timetable::StationOf(StopIdx s) const {
  // A boarding area hangs under a platform, which hangs under the station:
  // at most two steps up.
  for (int step = 0; step < 2; ++step) {
    const StopIdx parent = stops[s].parent;
    if (parent == kNone) return s;
    s = parent;
    if (stops[s].location_type == LocationType::Station) return s;
  }
  return s;
}

const std::string& Timetable::TimezoneOf(RouteIdx r) const {
  static const std::string kEmpty;
  // An agency of kNone fails this bound test too, so such a route gets the first agency's zone.
  if (r < routes.size() && routes[r].agency < agencies.size()) {
    return agencies[routes[r].agency].timezone;
  }
  return agencies.empty() ? kEmpty : agencies.front().timezone;
}

}  // namespace orvanta::timetable
