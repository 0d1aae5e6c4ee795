#pragma once

#include <cstdint>

namespace orvanta::testing {

// A TCP port on 127.0.0.1 that was free a moment ago (bound to port 0, read
// back, closed) and that no other test process has been given: each port handed
// out stays claimed by the process until it ends. Never assume a fixed port is
// free on a test machine.
std::uint16_t free_port();

}  // namespace orvanta::testing
