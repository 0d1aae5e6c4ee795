/*
 * Keeps a wall time, a monotonic time and a total of slept time that change only through calls,
 * all under one mutex so that threads can share the clock.
 */
#include "tests/support/fake_clock.hpp"

namespace orvanta::testing {

FakeClock::FakeClock()
    : wall_(std::chrono::sys_days{std::chrono::year{2026} / 1 / 1}),
      mono_(std::chrono::steady_clock::time_point{} + std::chrono::hours(1000)) {}

std::chrono::system_clock::time_point FakeClock::wall_now() const {
  std::lock_guard lock(mu_);
  return wall_;
}

std::chrono::steady_clock::time_point FakeClock::mono_now() const {
  std::lock_guard lock(mu_);
  return mono_;
}

// Takes no lock here, because wall_now() locks the same non-recursive mutex.
std::string FakeClock::local_date() const { return platform::local_date_of(wall_now()); }

// Returns at once; both times move together, so code measuring either one sees the span pass.
void FakeClock::sleep(std::chrono::nanoseconds span) {
  std::lock_guard lock(mu_);
  slept_ += span;
  wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(span);
  mono_ += span;
}

void FakeClock::advance(std::chrono::nanoseconds span) {
  std::lock_guard lock(mu_);
  wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(span);
  mono_ += span;
}

// Moves the wall time alone, like a system clock being reset; monotonic and slept time stay put.
void FakeClock::set_wall(std::chrono::system_clock::time_point t) {
  std::lock_guard lock(mu_);
  wall_ = t;
}

std::chrono::nanoseconds FakeClock::slept() const {
  std::lock_guard lock(mu_);
  return slept_;
}

}  // namespace orvanta::testing
