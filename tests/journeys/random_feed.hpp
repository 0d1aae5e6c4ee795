#pragma once

// Small random timetables for comparing the search with the reference: a few
// stations with platforms, lone stops, trips past midnight, equal times,
// pickup/drop-off bans, services with days off, transfers.txt rules of every
// type, and time zones with clock changes inside the calendar.

#include <cstdint>
#include <random>
#include <vector>

#include "internal/timetable/timetable.hpp"

namespace orvanta::journeys::testing {

struct RandomFeed {
  timetable::Timetable tt;
  // Stations (or lone stops) and the stops a journey may start or end at.
  std::vector<timetable::StopIdx> places;
  std::vector<std::vector<timetable::StopIdx>> platforms;
};

RandomFeed MakeRandomFeed(std::mt19937& rng);

}  // namespace orvanta::journeys::testing
