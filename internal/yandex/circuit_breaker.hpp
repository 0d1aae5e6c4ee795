#pragma once

// The client's circuit-breaker guard.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "internal/platform/clock.hpp"

namespace orvanta::yandex {

// Circuit breaker: after failThreshold failures while closed it refuses every
// attempt for `timeout`, then lets attempts through on trial (halfOpen) and
// closes again after 3 trial successes; one trial failure reopens it. Elapsed
// times are monotonic-clock differences. Never waits.

enum class state : int { closed = 0, open = 1, halfOpen = 2 };

class circuitBreaker {
 public:
  // Trial successes in halfOpen that close the breaker.
  static constexpr std::int64_t closeAfterSuccesses = 3;

  struct snapshot {
    yandex::state state;
    std::int64_t failures;
    std::int64_t successes;
    std::chrono::steady_clock::time_point openSince;
    std::chrono::nanoseconds timeout;
    std::int64_t failThreshold;
  };

  circuitBreaker(std::chrono::nanoseconds timeout, std::int64_t failThreshold,
                 platform::Clock& clock);

  // May the attempt proceed? In open, the first call once `timeout` has passed
  // moves to halfOpen and answers true.
  bool allow();
  void recordSuccess();
  void recordFailure();
  // Returns the breaker to its state at creation: closed, no failures, no
  // successes, openSince zero. Its timeout and threshold are kept. Nothing in
  // the service calls it; it is for an operator's or a test's use.
  void ResetCircuitBreaker();
  snapshot read() const;

 private:
  platform::Clock* clock_;
  mutable std::mutex mu;
  yandex::state state = yandex::state::closed;
  std::int64_t failures = 0;
  std::int64_t successes = 0;
  std::chrono::steady_clock::time_point openSince{};
  std::chrono::nanoseconds timeout;
  std::int64_t failThreshold;
};

// closed, 3 failures to open, open for 30 s.
std::unique_ptr<circuitBreaker> newCircuitBreaker(
    platform::Clock& clock = platform::system_clock());

}  // namespace orvanta::yandex
