/*
 * Replaces the global operator new and delete with versions that keep a live byte total and its
 * peak, which peak_heap_during() reads around a piece of work.
 */
#include "tests/support/heap/heap_counter.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void* counted(std::size_t n) {
  // malloc(0) may return null, which would look like exhausted memory here.
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  // Counts the block's usable size, which uncounted() can ask for again, so both sides balance.
  std::size_t live = g_live += malloc_usable_size(p);
  std::size_t peak = g_peak.load(std::memory_order_relaxed);
  // A failed exchange reloads peak, so a higher value from another thread is never lowered.
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return p;
}

void uncounted(void* p) {
  if (p == nullptr) return;
  g_live -= malloc_usable_size(p);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return counted(n); }
void* operator new[](std::size_t n) { return counted(n); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }

namespace orvanta::testing {

std::size_t peak_heap_during(const std::function<void()>& work) {
  std::size_t before = g_live.load();
  // Restarting the peak at the current level drops earlier highs: from 1000 live bytes to a high
  // of 5000, the result is 4000.
  g_peak = before;
  work();
  return g_peak.load() - before;
}

}  // namespace orvanta::testing
