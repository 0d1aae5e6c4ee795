#pragma once

// The client of the Yandex schedules API: one rate-limited, circuit-broken,
// retrying GET per call.
//
// Public face: Client, NewClient, Option, WithMetrics, Do, and through the
// headers included here APIError, Response and the records it holds.
// Everything written in lower camel case (tokenBucket, circuitBreaker,
// buildURL, ...) is internal to this library; it is declared in these headers
// only so that the library's own tests can reach it.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/metrics/metrics.hpp"
#include "internal/platform/clock.hpp"
#include "internal/platform/context.hpp"
#include "internal/platform/error.hpp"
#include "internal/yandex/answer.hpp"
#include "internal/yandex/api_error.hpp"
#include "internal/yandex/circuit_breaker.hpp"
#include "internal/yandex/retry.hpp"
#include "internal/yandex/token_bucket.hpp"

namespace orvanta::yandex {

// Settings of the HTTP exchange.
struct httpClient {
  // Covers connecting, every redirect hop and reading the body.
  std::chrono::nanoseconds timeout = std::chrono::seconds(30);
  int maxRedirects = 10;
};

using Query = std::map<std::string, std::string>;

class Client;
using Option = std::function<void(Client&)>;

// The default address of the schedule service.
inline constexpr std::string_view defaultBaseURL = "https://api.rasp.yandex.net";
// Setting that replaces the default address (scheme, host and optional port).
inline constexpr const char* baseURLSetting = "ORVANTA_SCHEDULE_BASE_URL";

class Client {
 public:
  // One schedule-service call. `method` is not consulted: every request is a
  // GET of the base URL, `path` and the encoded `query`. Safe to call from
  // many threads at once; holds no lock while it sends or sleeps.
  platform::Result<Response> Do(const platform::Context& ctx, std::string_view method,
                                std::string_view path, const Query& query) const;

  // Counts since the client was made, and the breaker's state now: for the
  // operator metrics.
  struct Stats {
    std::uint64_t attempts = 0;  // exchanges started
    std::uint64_t retries = 0;   // of them, repeats after a failed attempt
    yandex::state breaker = yandex::state::closed;
  };
  Stats stats() const;

 private:
  friend struct clientAccess;
  Client() = default;

  // One attempt: the GET of `url` and the decoding of its answer.
  platform::Result<Response> executeRequest(const platform::Context& ctx,
                                            const std::string& url) const;
  std::string buildURL(std::string_view path, const Query& query) const;

  std::string apiKey;
  yandex::httpClient httpClient;
  std::unique_ptr<tokenBucket> rateLimiter;
  std::unique_ptr<yandex::circuitBreaker> circuitBreaker;
  yandex::retryConfig retryConfig;
  ::orvanta::metrics::Metrics* metrics = nullptr;  // shared, not owned
  // Where the schedule service is: scheme and host (and port), no trailing slash.
  std::string baseURL;
  // Time source of the guards and of the pause between attempts.
  platform::Clock* clock = &platform::system_clock();
  mutable std::atomic<std::uint64_t> attempts{0};
  mutable std::atomic<std::uint64_t> retries{0};
};

// Builds a client: apiKey as given (empty: no "apikey" header is sent), a
// 30 s exchange time-out, a bucket of 10 tokens refilled at 1 per second, a
// breaker opening after 3 failures for 30 s, 3 retries 100 ms apart (±10 %
// jitter) and no metrics registry; the base URL comes from the setting
// ORVANTA_SCHEDULE_BASE_URL, else the service's own HTTPS address. The
// options are then applied in order. Never fails.
std::unique_ptr<Client> newClientWith(std::string apiKey, std::vector<Option> options);

template <class... Options>
std::unique_ptr<Client> NewClient(std::string apiKey, Options&&... options) {
  return newClientWith(std::move(apiKey),
                       std::vector<Option>{Option(std::forward<Options>(options))...});
}

// Breaker trips (a refused attempt, or every attempt failed) are counted in `m`.
Option WithMetrics(metrics::Metrics* m);

// Library-internal options, for tests and for a caller that needs another
// time source or address.
//
// Rebuilds the two guards on `clock` (full bucket, closed breaker) and takes
// the pause between attempts from it.
Option withClock(platform::Clock& clock);
// Another address of the schedule service, such as a local stand-in.
Option withBaseURL(std::string baseURL);
// Another overall time-out per exchange.
Option withTimeout(std::chrono::nanoseconds timeout);

}  // namespace orvanta::yandex
