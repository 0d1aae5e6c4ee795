/*
 * Trims the heap behind an atomic flag; a caller that finds a trim running returns at once.
 */
#include "internal/platform/memory.hpp"

#include <malloc.h>

#include <atomic>

namespace orvanta::platform {

void give_back_memory() {
  static std::atomic<bool> trimming{false};
  if (trimming.exchange(true, std::memory_order_acquire)) return;
  ::malloc_trim(0);
  trimming.store(false, std::memory_order_release);
}

}  // namespace orvanta::platform
