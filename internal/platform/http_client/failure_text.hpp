#pragma once

// The failure of a hop in the words callers' retry policies read. Internal to
// this library.

#include <chrono>
#include <string>

#include "internal/platform/http_client/hop.hpp"
#include "internal/platform/http_client/url.hpp"

namespace orvanta::platform::http_client {

// A time-out says "timeout", a refused connection "connection refused", a
// failed connect or name lookup "dial tcp", an expired context deadline
// "context deadline exceeded"; a cancelled context says "context canceled"
// and none of those. `in_body` tells whether the answer's head had arrived.
std::string failure_text(const HopResult& r, const Hop& hop, const Origin& target,
                         std::chrono::nanoseconds timeout, bool in_body);

}  // namespace orvanta::platform::http_client
