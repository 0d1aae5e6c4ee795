#pragma once

// How many threads are searching one graph at once, counted against the
// usable CPUs, so that a search takes a helper thread only while a CPU is
// free: under load every search runs alone on its own thread, and the helpers
// never add threads beyond the CPUs. Not for use outside this library.

#include <atomic>
#include <cstddef>

namespace orvanta::routing {

class SearchThreads {
 public:
  explicit SearchThreads(std::size_t cpus) : cpus_(cpus) {}

  // Counts the calling thread as searching while it lives.
  class Searching {
   public:
    explicit Searching(SearchThreads& t) : t_(t) { t_.running_.fetch_add(1); }
    ~Searching() { t_.running_.fetch_sub(1); }
    Searching(const Searching&) = delete;
    Searching& operator=(const Searching&) = delete;

   private:
    SearchThreads& t_;
  };

  // Counts one more searching thread when fewer than the CPUs are at work;
  // whoever gets true calls giveBack() when that thread is done.
  bool borrow() {
    std::size_t n = running_.load();
    while (n < cpus_) {
      if (running_.compare_exchange_weak(n, n + 1)) return true;
    }
    return false;
  }
  void giveBack() { running_.fetch_sub(1); }

 private:
  const std::size_t cpus_;
  std::atomic<std::size_t> running_{0};
};

}  // namespace orvanta::routing
