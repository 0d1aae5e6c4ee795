/*
 * Counts the CPUs in the calling thread's affinity mask, else the hardware threads.
 */
#include "internal/platform/hardware.hpp"

#include <sched.h>

#include <thread>

namespace orvanta::platform {

std::size_t usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Fails where the kernel's mask is larger than cpu_set_t.
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  unsigned n = std::thread::hardware_concurrency();
  // Zero here means the count is unknown.
  return n > 0 ? n : 1;
}

}  // namespace orvanta::platform
