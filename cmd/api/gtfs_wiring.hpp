#pragma once

#include <memory>

#include "internal/platform/error.hpp"
#include "internal/routing/graph.hpp"
#include "internal/timetable/timetable.hpp"

namespace orvanta::api {

// Loads the GTFS feeds of ORVANTA_GTFS (comma-separated .zip files or
// folders) into one timetable and adds it to the graph, grouping stations
// into towns by ORVANTA_GTFS_TOWN_RADIUS_M (metres, default 5000) and the
// station -> town CSV of ORVANTA_GTFS_TOWNS (optional). Logs what each feed
// gave and what was skipped. Null when ORVANTA_GTFS is unset or empty; an
// error when a feed cannot be used.
platform::Result<std::shared_ptr<const timetable::Timetable>> initTimetable(routing::Graph& graph);

}  // namespace orvanta::api
