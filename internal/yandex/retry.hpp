#pragma once

// The client's retry policy: how often, how far apart, and which failures.

#include <chrono>
#include <cstdint>

#include "internal/platform/error.hpp"

namespace orvanta::yandex {

struct retryConfig {
  std::int64_t maxRetries = 3;  // retries after the first attempt
  std::chrono::nanoseconds baseBackoff = std::chrono::milliseconds(100);
  std::chrono::nanoseconds maxBackoff = std::chrono::seconds(5);  // not read by any operation
  bool jitter = true;
};

// An APIError of status 500 to 599 by its code; any other error by its text:
// a time-out, a refused connection, a failed connect or name lookup, an
// expired context deadline.
bool isRetryableError(const platform::Error* err);
// The pause ±10 %, drawn at random.
std::chrono::nanoseconds applyJitter(std::chrono::nanoseconds backoff);
// The jitter arithmetic for a given draw r in [0, 1).
std::chrono::nanoseconds applyJitter(std::chrono::nanoseconds backoff, double r);
// Uniform in [0, 1), never 1; safe to call from many threads.
double randFloat64();

}  // namespace orvanta::yandex
