#pragma once

// The client's rate-limit guard.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "internal/platform/clock.hpp"
#include "internal/platform/error.hpp"

namespace orvanta::yandex {

// Token bucket: a burst of `capacity` calls, then `refillPerSec` calls per
// whole elapsed second. Never waits; an empty bucket fails at once.
class tokenBucket {
 public:
  struct snapshot {
    std::int64_t capacity;
    std::int64_t tokens;
    std::int64_t refillPerSec;
    std::chrono::steady_clock::time_point lastRefill;
  };

  tokenBucket(std::int64_t capacity, std::int64_t perSeconds, platform::Clock& clock);

  // Takes one token, or fails with "rate limit: rate exceeded (%.1f TPS configured)".
  platform::Status acquire();
  snapshot read() const;

 private:
  void refill(std::chrono::steady_clock::time_point now);  // with mu held

  platform::Clock* clock_;
  mutable std::mutex mu;
  std::int64_t capacity;
  std::int64_t tokens;
  std::int64_t refillPerSec;
  std::chrono::steady_clock::time_point lastRefill;
};

// A full bucket whose last refill is now.
std::unique_ptr<tokenBucket> newTokenBucket(std::int64_t capacity, std::int64_t perSeconds,
                                            platform::Clock& clock = platform::system_clock());

}  // namespace orvanta::yandex
