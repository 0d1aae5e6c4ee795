#include "internal/yandex/token_bucket.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace orvanta::yandex {

using platform::fail;
using platform::Status;

tokenBucket::tokenBucket(std::int64_t capacity_, std::int64_t perSeconds, platform::Clock& clock)
    : clock_(&clock),
      capacity(capacity_),
      tokens(capacity_),
      refillPerSec(perSeconds),
      lastRefill(clock.mono_now()) {}

std::unique_ptr<tokenBucket> newTokenBucket(std::int64_t capacity, std::int64_t perSeconds,
                                            platform::Clock& clock) {
  return std::make_unique<tokenBucket>(capacity, perSeconds, clock);
}

void tokenBucket::refill(std::chrono::steady_clock::time_point now) {
  const auto elapsed = now - lastRefill;
  if (elapsed < std::chrono::seconds(1)) return;
  // Whole seconds only; the fraction beyond them is dropped with the move of lastRefill.
  const std::int64_t whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  const std::int64_t room = capacity - tokens;
  if (refillPerSec > 0) {
    if (whole > room / refillPerSec) {
      tokens = capacity;
    } else {
      tokens = std::min(capacity, tokens + whole * refillPerSec);
    }
  }
  lastRefill = now;
}

Status tokenBucket::acquire() {
  // Read the clock before locking, so that no other lock (a test clock's) is
  // ever taken under mu. A reading older than lastRefill adds nothing.
  const auto now = clock_->mono_now();
  std::lock_guard lock(mu);
  refill(now);
  if (tokens > 0) {
    --tokens;
    return {};
  }
  return fail(fmt::format("rate limit: rate exceeded ({:.1f} TPS configured)",
                          static_cast<double>(refillPerSec)));
}

tokenBucket::snapshot tokenBucket::read() const {
  std::lock_guard lock(mu);
  return {capacity, tokens, refillPerSec, lastRefill};
}

}  // namespace orvanta::yandex
