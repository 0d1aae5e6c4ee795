/*
 * Counts request outcomes and decides from them whether the next attempt may go out. The caller
 * asks allow before an attempt and reports its outcome with recordSuccess or recordFailure; all of
 * them share the state, counters and openSince under one mutex. No timer runs: an open breaker
 * leaves that state only inside a call to allow or a reset.
 */
#include "internal/yandex/circuit_breaker.hpp"

namespace orvanta::yandex {

circuitBreaker::circuitBreaker(std::chrono::nanoseconds timeout_, std::int64_t failThreshold_,
                               platform::Clock& clock)
    : clock_(&clock), timeout(timeout_), failThreshold(failThreshold_) {}

std::unique_ptr<circuitBreaker> newCircuitBreaker(platform::Clock& clock) {
  return std::make_unique<circuitBreaker>(std::chrono::seconds(30), 3, clock);
}

bool circuitBreaker::allow() {
  const auto now = clock_->mono_now();
  std::lock_guard lock(mu);
  switch (state) {
    case yandex::state::closed:
      return true;
    case yandex::state::open:
      // With a timeout of 30 s, a call 29 s after opening is refused and one at exactly 30 s
      // becomes the first trial.
      if (now - openSince >= timeout) {
        state = yandex::state::halfOpen;
        // Successes left from an earlier trial period must not count towards this one.
        successes = 0;
        return true;
      }
      return false;
    case yandex::state::halfOpen:
      return true;
  }
  return false;
}

void circuitBreaker::recordSuccess() {
  std::lock_guard lock(mu);
  if (state == yandex::state::halfOpen) {
    ++successes;
    if (successes >= closeAfterSuccesses) {
      state = yandex::state::closed;
      // The count stays at the threshold through open and halfOpen. Left at 3, the first failure
      // after closing would make it 4 and open the breaker again at once.
      failures = 0;
    }
  }
}

void circuitBreaker::recordFailure() {
  const auto now = clock_->mono_now();
  std::lock_guard lock(mu);
  switch (state) {
    case yandex::state::closed:
      ++failures;
      if (failures >= failThreshold) {
        state = yandex::state::open;
        openSince = now;
      }
      break;
    case yandex::state::halfOpen:
      state = yandex::state::open;
      openSince = now;
      break;
    case yandex::state::open:
      break;  // a late failure does not lengthen the open period
  }
}

void circuitBreaker::ResetCircuitBreaker() {
  std::lock_guard lock(mu);
  state = yandex::state::closed;
  failures = 0;
  successes = 0;
  openSince = {};
}

circuitBreaker::snapshot circuitBreaker::read() const {
  std::lock_guard lock(mu);
  return {state, failures, successes, openSince, timeout, failThreshold};
}

}  // namespace orvanta::yandex
