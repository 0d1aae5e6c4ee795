#pragma once

// The look-up of the graph's node slots by node ID.

#include "internal/platform/open_index.hpp"
#include "internal/routing/text_keys.hpp"

namespace orvanta::routing {

// Node IDs: one entry per distinct ID (40 bytes), looked up a few times per
// request and once per edge end while a file loads, so filled up to 75 %.
using IdIndex = platform::OpenIndex<TextKeys, 75>;

}  // namespace orvanta::routing
