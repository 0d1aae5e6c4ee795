#pragma once

// Puts a timetable into the route graph, so that the graph's searches, map
// and listings work on it:
//
//  - each station (a parent station, or a stop or station without one)
//    becomes a station node whose ID is its stop_id, with its name and
//    position; when the graph already has a node with that ID (say, from a
//    graph file), the station's ID is "gtfs:<stop_id>";
//  - stations are grouped into towns, and each town becomes a city node with
//    edges to and from each of its stations, as graph files have them
//    (synthetic, a transfer, AirportToCity seconds for stations served mostly
//    by air, CityToStation seconds otherwise);
//  - each pair of consecutive stations of a pattern becomes one real edge
//    with the shortest scheduled time between them over the pattern's trips
//    as its duration; transport and transport_type are timetable::ModeName of
//    the route type; departure and arrival are that fastest trip's times
//    there (as GTFS writes them, "HH:MM:SS", hours past 24 after midnight), so
//    that the search charges the connection time before the next edge; cost
//    is the Fares v1 price of the ride when one applies (the lowest price of
//    the fare rules that match the route and the stops' zones), in whole
//    units of its currency. Stops that the pattern neither picks up nor sets
//    down at are passed over; edges equal in every field are added once;
//  - each transfers.txt rule between two different stations (other than
//    type 3, "not possible") becomes a transfer edge ("walk") taking its
//    min_transfer_time, or the walk at 1.25 m/s (at least 60 s) without one.
//
// Towns: stations named in the override list go to the town it gives (when
// its town_id is the ID of a city node already in the graph, they join that
// city). The rest are taken busiest first (by stop times at the station): a
// station within radius_m of the founding station of a town made so far
// joins the nearest such town; otherwise it founds a town of its own, named
// after it, with the ID "town:<station ID>".

#include <cstddef>
#include <string>
#include <vector>

#include "internal/platform/error.hpp"
#include "internal/routing/graph.hpp"
#include "internal/timetable/timetable.hpp"

namespace orvanta::timetable_graph {

struct TownOverride {
  std::string stop_id;  // a station's stop_id (a platform's counts for its station)
  std::string town_id;
  std::string town_name;
};

struct TownOptions {
  double radius_m = 5000;
  std::vector<TownOverride> overrides;
};

struct GraphCounts {
  std::size_t stations = 0;
  std::size_t towns = 0;  // city nodes added
  std::size_t ride_edges = 0;
  std::size_t transfer_edges = 0;
  std::size_t city_edges = 0;
  std::size_t renamed_stations = 0;        // given the "gtfs:" prefix
  std::size_t unknown_override_stops = 0;  // override rows naming no station
};

GraphCounts AddToGraph(const timetable::Timetable& tt, routing::Graph& graph,
                       const TownOptions& options);

// Reads the town override CSV (columns stop_id, town_id, town_name; town_name
// may be empty when town_id names a city of the graph). Errors name the
// file, line and column.
platform::Result<std::vector<TownOverride>> ReadTownOverrides(const std::string& path);

}  // namespace orvanta::timetable_graph
