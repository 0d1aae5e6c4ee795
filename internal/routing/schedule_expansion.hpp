#pragma once

// The route finder's last stage: extending the graph from the schedule
// service and searching a third time.

#include <cstdint>
#include <optional>
#include <string>

#include "internal/platform/clock.hpp"
#include "internal/routing/graph.hpp"
#include "internal/routing/schedule_source.hpp"
#include "internal/routing/search_scratch.hpp"

namespace orvanta::routing {

// Asks the schedule source (one call) for the segments between the origin
// and the destination on today's local date (read from `clock` at the call),
// adds them to the graph and runs a third search pass (PassRule::Later) with
// the same transfer limit and connection time, working in `scratch` and
// avoiding the stations `closed` marks (as runSearchPass).
//
// Each segment is one exclusive step on the graph: its two stations are looked
// up, the missing ones are added as station nodes (ID = code, Name = title),
// then a "train" edge of the segment's duration, a transfer when the segment
// has transfers, unless an identical edge is already there. No graph lock is
// held during the call of the source.
//
// nullopt when the source fails (logged as one warning line, graph left as
// it was) or when the third pass finds nothing.
std::optional<Itinerary> expandFromSchedule(Graph& graph, const std::string& originID,
                                            const std::string& destID, std::int64_t maxTransfers,
                                            std::int64_t mct, ScheduleSource& source,
                                            SearchScratch& scratch,
                                            const platform::Clock& clock = platform::system_clock(),
                                            const ClosedStations* closed = nullptr);

}  // namespace orvanta::routing
