#pragma once

// The search pass written out step by step in its plain form: the whole queue
// stably sorted after each expansion, each successor with its own copy of the
// legs, the origin looked up by a scan of the node list, the adjacency list
// rebuilt at the start. It ends on every graph because a successor whose node
// is the origin or the end of one of the current route's legs is refused
// (before the visited map is consulted). Used as the reference the fast pass
// is compared with, and as the ceiling in the benchmarks.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/routing/graph.hpp"
#include "internal/routing/routing_internal.hpp"

namespace orvanta::routing::testing {

// A new map from node ID to the outgoing edges of every node with that ID, in
// edge insertion order; nodes without outgoing edges have no entry. (The
// search uses the graph's incremental index, which gives the same lists.)
std::unordered_map<std::string, std::vector<const Edge*>> buildAdjacencyList(const Graph& g);

std::optional<Itinerary> literalPass(const Graph& g, const std::string& originID,
                                     const std::string& destID, std::int64_t maxTransfers,
                                     std::int64_t mct, PassRule rule);

// The same, giving up (gaveUp set, nullopt returned) once `deadline` passes.
std::optional<Itinerary> literalPassUntil(const Graph& g, const std::string& originID,
                                          const std::string& destID, std::int64_t maxTransfers,
                                          std::int64_t mct, PassRule rule,
                                          std::chrono::steady_clock::time_point deadline,
                                          bool& gaveUp);

}  // namespace orvanta::routing::testing
