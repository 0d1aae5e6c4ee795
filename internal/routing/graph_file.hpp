#pragma once

// Loading a route graph from a JSON file.
//
// The file is one JSON object:
//
//   {"nodes": [{"id": "A", "type": "station", "name": "Alpha", "city_code": "c1",
//               "lat": 55.75, "lon": 37.61}, ...],
//    "edges": [{"from": "A", "to": "B", "kind": "real", "duration": 600,
//               "transport": "train", "transport_type": "train", "is_transfer": false,
//               "departure": "", "arrival": "", "cost": 0, "synthetic": false}, ...]}
//
// Nodes need "id"; "type" is "station" (the default) or "city"; "lat" and
// "lon" are optional but come together (degrees, -90...90 and -180...180).
// Edges need "from" and "to", each the ID of a node of the file (the first
// node with that ID); "kind" is "real" (the default) or "synthetic";
// "synthetic" defaults to whether the kind is "synthetic"; "duration" is a
// whole number of seconds, not negative; "cost" a whole number. Every other
// member defaults to empty, 0 or false; null counts as absent; members not
// listed here are ignored. Nodes and edges are added in file order.

#include <memory>
#include <string>
#include <string_view>

#include "internal/platform/error.hpp"
#include "internal/routing/graph.hpp"

namespace orvanta::routing {

// Reads the graph file at `path`. On bad input the error names the file, the
// entry (such as "edges[3]") and what is wrong, and no graph is returned.
// Takes time linear in the file's size; a second thread reads the file one
// piece ahead of the parser, and the memory the loading worked in is handed
// back to the system when it ends (platform::give_back_memory).
platform::Result<std::unique_ptr<Graph>> LoadGraphFile(const std::string& path);

// The same for a document held in memory; `name` stands for the file in
// error texts.
platform::Result<std::unique_ptr<Graph>> LoadGraphJSON(std::string_view json,
                                                       std::string_view name);

}  // namespace orvanta::routing
