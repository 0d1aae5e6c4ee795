#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

#include "internal/routing/graph.hpp"

namespace orvanta::api {

// Writes the route map of `edges` (a GeoJSON feature collection, and the
// line feed that ends the answer): a line feature for the first edge of each
// ordered pair of end-node IDs, followed by a transfer marker when that edge
// is a transfer. The text goes to `flush` in pieces of about `flushAt` bytes,
// in order, so that no copy of the whole document is held. False, with only
// part of the text flushed, when a feature cannot be written as JSON (a
// position that is no finite number) or when `flush` returns false.
bool WriteRouteMap(std::span<const routing::Edge* const> edges, std::size_t flushAt,
                   const std::function<bool(std::string_view)>& flush);

}  // namespace orvanta::api
