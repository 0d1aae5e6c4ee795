/*
 * Decides whether a failed attempt is worth repeating and spreads the pauses between attempts at
 * random. The draws come from one engine shared by the process behind a mutex, while the
 * two-argument applyJitter is pure arithmetic and gives the same result for the same draw.
 */
#include "internal/yandex/retry.hpp"

#include <mutex>
#include <random>
#include <string_view>

#include "internal/yandex/api_error.hpp"

namespace orvanta::yandex {

namespace {

struct generator {
  std::mutex mu;
  std::mt19937_64 engine;
};

generator& rng() {
  static generator g{{},
                     std::mt19937_64(static_cast<std::uint64_t>(
                         std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count()))};
  return g;
}

// Created with the process, so that the seed is the start time.
[[maybe_unused]] const generator& rngAtStart = rng();

}  // namespace

double randFloat64() {
  generator& g = rng();
  std::uint64_t bits;
  {
    std::lock_guard lock(g.mu);
    bits = g.engine();
  }
  // The top 53 bits as a fraction: uniform over [0, 1) and never 1, which
  // std::generate_canonical does not promise.
  return static_cast<double>(bits >> 11) * 0x1.0p-53;
}

// A pause of 100 ms becomes 90 ms for r = 0, stays 100 ms for r = 0.5 and ends just under 110 ms
// as r nears 1.
std::chrono::nanoseconds applyJitter(std::chrono::nanoseconds backoff, double r) {
  const double jitter = (static_cast<double>(backoff.count()) * 0.1) * (2 * r - 1);
  return backoff + std::chrono::nanoseconds(static_cast<std::int64_t>(jitter));
}

std::chrono::nanoseconds applyJitter(std::chrono::nanoseconds backoff) {
  return applyJitter(backoff, randFloat64());
}

bool isRetryableError(const platform::Error* err) {
  if (err == nullptr) return false;
  // The code alone settles an APIError: a 404 is not retried even if its text contains "timeout".
  if (const APIError* api = err->payload<APIError>()) return api->Code >= 500 && api->Code <= 599;
  const std::string& text = err->text();
  for (std::string_view phrase :
       {"timeout", "connection refused", "dial tcp", "context deadline exceeded"}) {
    if (text.find(phrase) != std::string::npos) return true;
  }
  return false;
}

}  // namespace orvanta::yandex
