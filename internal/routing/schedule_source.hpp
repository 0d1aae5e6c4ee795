#pragma once

// Where the route finder's last stage gets timetable segments from: one
// question, the segments between two stations on one day. The service wiring
// adapts the schedule-service client to it; tests can answer it themselves.

#include <cstdint>
#include <string>
#include <vector>

#include "internal/platform/error.hpp"

namespace orvanta::routing {

struct ScheduleStation {
  std::string Code;   // matched against node IDs
  std::string Title;  // the name of a node made for the station
};

struct ScheduleSegment {
  ScheduleStation From;
  ScheduleStation To;
  std::int64_t Duration = 0;  // seconds
  bool HasTransfers = false;
};

class ScheduleSource {
 public:
  virtual ~ScheduleSource() = default;

  // The segments from station `from` to station `to` on `date`
  // (YYYY-MM-DD), in the order the source gives them, or why there are none
  // to be had. May take seconds; safe to call from many threads at once.
  virtual platform::Result<std::vector<ScheduleSegment>> Segments(const std::string& from,
                                                                  const std::string& to,
                                                                  const std::string& date) = 0;
};

}  // namespace orvanta::routing
