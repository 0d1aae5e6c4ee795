#pragma once

// The client of the Yandex schedules API: one rate-limited, circuit-broken,
// retrying GET per call, its answer records and its HTTP error.
//
// Public face: Client, NewClient, Option, WithMetrics, Do, APIError, Response
// and the records it holds. Everything written in lower camel case below
// (tokenBucket, circuitBreaker, buildURL, ...) is internal to this library; it
// is declared here only so that the library's own tests can reach it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/metrics/metrics.hpp"
#include "internal/platform/clock.hpp"
#include "internal/platform/context.hpp"
#include "internal/platform/error.hpp"

namespace orvanta::yandex {

// ---------------------------------------------------------------------------
// Answer records of the search call, as the client decodes them.

struct Pagination {
  std::int64_t Total = 0;
  std::int64_t Limit = 0;
  std::int64_t Offset = 0;
};

struct City {
  std::string Code;
  std::string Type;
  std::string Title;
  std::string ShortTitle;
  std::string PopularTitle;
};

struct Search {
  std::string Date;
  yandex::City From;
  yandex::City To;
};

struct Station {
  std::string Code;
  std::string Title;
};

struct Segment {
  std::string Departure;
  std::string Arrival;
  std::int64_t Duration = 0;  // seconds
  bool HasTransfers = false;
  yandex::Station From;
  yandex::Station To;
};

struct Response {
  yandex::Pagination Pagination;
  yandex::Search Search;
  std::vector<Segment> Intervals;  // "interval_segments"
  std::vector<Segment> Segments;   // "segments"
};

// Decodes a search answer: the first JSON value of `body` (anything after it
// is ignored); keys matched without regard to letter case, unknown keys
// ignored; a missing key or null leaves the zero value; a value of the wrong
// JSON type, or an integer field holding a fraction or an exponent, fails the
// whole answer.
platform::Result<Response> decodeResponse(std::string_view body);

// ---------------------------------------------------------------------------
// The HTTP error: an answer with status 400 or more. It travels as the payload
// of a platform::Error whose text is Error().

struct APIError {
  std::int64_t Code = 0;
  std::string Message;  // status code, a space and the reason phrase: "503 Service Unavailable"

  // "API error %d: %s"
  std::string Error() const;
};

platform::Error newAPIError(std::int64_t code, std::string message);

// ---------------------------------------------------------------------------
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

// ---------------------------------------------------------------------------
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

// ---------------------------------------------------------------------------
// The client.

struct retryConfig {
  std::int64_t maxRetries = 3;  // retries after the first attempt
  std::chrono::nanoseconds baseBackoff = std::chrono::milliseconds(100);
  std::chrono::nanoseconds maxBackoff = std::chrono::seconds(5);  // not read by any operation
  bool jitter = true;
};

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

  // Internal to the library (used by Do, reachable for tests).
  platform::Result<Response> executeRequest(const platform::Context& ctx,
                                            const std::string& url) const;
  std::string buildURL(std::string_view path, const Query& query) const;

 private:
  friend struct clientAccess;
  Client() = default;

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
};

// Library-internal access to a client's fields, for the options and the tests.
struct clientAccess {
  static std::string& apiKey(Client& c) { return c.apiKey; }
  static yandex::httpClient& httpClient(Client& c) { return c.httpClient; }
  static tokenBucket& rateLimiter(Client& c) { return *c.rateLimiter; }
  static yandex::circuitBreaker& circuitBreaker(Client& c) { return *c.circuitBreaker; }
  static yandex::retryConfig& retryConfig(Client& c) { return c.retryConfig; }
  static ::orvanta::metrics::Metrics*& metrics(Client& c) { return c.metrics; }
  static std::string& baseURL(Client& c) { return c.baseURL; }
  static platform::Clock*& clock(Client& c) { return c.clock; }
  static std::unique_ptr<Client> make() { return std::unique_ptr<Client>(new Client()); }
  static void setGuards(Client& c, std::unique_ptr<tokenBucket> bucket,
                        std::unique_ptr<yandex::circuitBreaker> breaker) {
    c.rateLimiter = std::move(bucket);
    c.circuitBreaker = std::move(breaker);
  }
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

// Whether two URLs have the same scheme, host and port (default ports filled
// in, letter case ignored): the only place the API key is sent to.
bool sameOrigin(const std::string& a, const std::string& b);

// Internal helpers of Do.
bool isRetryableError(const platform::Error* err);
std::chrono::nanoseconds applyJitter(std::chrono::nanoseconds backoff);
// The jitter arithmetic for a given draw r in [0, 1).
std::chrono::nanoseconds applyJitter(std::chrono::nanoseconds backoff, double r);
// Uniform in [0, 1), never 1; safe to call from many threads.
double randFloat64();

}  // namespace orvanta::yandex
