#pragma once

#include <cstddef>

namespace orvanta::platform {

// Number of CPUs this process may run on (its affinity mask, as nproc reports),
// at least 1. Thread pools are sized from this, not from a constant.
std::size_t usable_cpus();

}  // namespace orvanta::platform
