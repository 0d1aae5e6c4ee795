#pragma once

// The route finder's last stage: extending the graph from the schedule
// service and searching a third time.

#include <cstdint>
#include <optional>
#include <string>

#include "internal/routing/graph.hpp"

namespace orvanta::routing {

// Asks the schedule service (through `client`) for today's segments between
// the origin and the destination, adds their stations and edges to the graph,
// and runs a third search pass (PassRule::Later) with the same transfer limit
// and connection time. nullopt when the service fails or no route is found.
std::optional<Itinerary> expandFromSchedule(Graph& graph, const std::string& originID,
                                            const std::string& destID,
                                            std::int64_t maxTransfers, std::int64_t mct,
                                            yandex::Client& client);

}  // namespace orvanta::routing
