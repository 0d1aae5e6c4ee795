/*
 * Sends search requests to the schedule service and decodes the answers, with a rate limit, a
 * circuit breaker and retries around them. Do asks the rate limiter once for the whole call and
 * builds the URL once; then, for each attempt, it asks the breaker, runs executeRequest and
 * reports the outcome back to the breaker. newClientWith fills in the defaults and then applies
 * the options in the order given, so a later option overrides an earlier one.
 */
#include "internal/yandex/client.hpp"

#include <optional>

#include "internal/platform/http_client/get.hpp"
#include "internal/platform/settings.hpp"
#include "internal/yandex/client_internal.hpp"

namespace orvanta::yandex {

using platform::Context;
using platform::Error;
using platform::fail;
using platform::wrap;
namespace http_client = platform::http_client;

// ---------------------------------------------------------------------------
// Query encoding

namespace {

// Works byte by byte, so a UTF-8 character outside ASCII becomes several escapes: "a b/é" gives
// "a+b%2F%C3%A9". The bytes are read as unsigned to keep c >> 4 within the 16 hex digits.
void appendQueryEscaped(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xF]);
    }
  }
}

}  // namespace

std::string Client::buildURL(std::string_view path, const Query& query) const {
  std::string out = baseURL;
  out.append(path);
  out.push_back('?');
  bool first = true;
  // std::map keeps its keys in ascending byte order.
  for (const auto& [key, value] : query) {
    if (!first) out.push_back('&');
    first = false;
    appendQueryEscaped(out, key);
    out.push_back('=');
    appendQueryEscaped(out, value);
  }
  return out;
}

// ---------------------------------------------------------------------------
// One attempt

platform::Result<Response> Client::executeRequest(const Context& ctx,
                                                  const std::string& url) const {
  http_client::Request request{.url = url, .headers = {{"Accept", "application/json"}}};
  // The key goes only to the schedule service itself: same scheme, host and
  // port as the base URL, never to another host a redirect points at, and
  // never over plain HTTP when the service is HTTPS.
  request.trusted_url = baseURL;
  if (!apiKey.empty()) request.credentials.push_back({"apikey", apiKey});

  auto answer = http_client::get(
      ctx, request, {.timeout = httpClient.timeout, .max_redirects = httpClient.maxRedirects});
  if (!answer) {
    const bool creating = answer.error().stage == http_client::Failure::Stage::creating;
    return fail(wrap(creating ? "failed to create request" : "request failed",
                     std::move(answer.error().error)));
  }
  // Checked before decoding, so the body of an error answer is not parsed, and one that broke off
  // is still reported by its status.
  if (answer->status >= 400) return fail(newAPIError(answer->status, answer->status_line));
  auto decoded = decodeResponse(answer->body);
  if (answer->cut_short) {
    // The answer broke off inside its body. What arrived still counts when
    // it holds a complete first value.
    if (decoded) return decoded;
    // Reports the break itself as the cause, not the decoder's complaint about the truncated text.
    return fail(wrap("failed to decode response", std::move(*answer->cut_short)));
  }
  if (!decoded) return fail(wrap("failed to decode response", std::move(decoded.error())));
  return decoded;
}

// The values are read one after another under no common lock, so while requests are running they
// may belong to slightly different moments.
Client::Stats Client::stats() const {
  return {.attempts = attempts.load(std::memory_order_relaxed),
          .retries = retries.load(std::memory_order_relaxed),
          .breaker = circuitBreaker->read().state};
}

platform::Result<Response> Client::Do(const Context& ctx, std::string_view method,
                                      std::string_view path, const Query& query) const {
  (void)method;  // every request is a GET
  // A refusal here returns before the breaker is asked, so it counts neither as an attempt nor as
  // a failure.
  if (auto granted = rateLimiter->acquire(); !granted) {
    return fail(wrap("rate limit exceeded", std::move(granted.error())));
  }
  const std::string url = buildURL(path, query);
  auto recordTrip = [this] {
    if (metrics != nullptr) metrics->RecordCircuitBreakerTrip();
  };

  std::optional<Error> lastErr;
  for (std::int64_t attempt = 0; attempt <= retryConfig.maxRetries; ++attempt) {
    // Asked anew each time, because the failures of this very loop can open the breaker. Starting
    // closed with no failures and a threshold of 3, the third failed attempt opens it, and a
    // fourth is refused unless the timeout has passed by then.
    if (!circuitBreaker->allow()) {
      recordTrip();
      return fail("circuit breaker is open");
    }
    attempts.fetch_add(1, std::memory_order_relaxed);
    if (attempt > 0) retries.fetch_add(1, std::memory_order_relaxed);
    auto result = executeRequest(ctx, url);
    if (result) {
      circuitBreaker->recordSuccess();
      return result;
    }
    // Recorded before the retry check, so a failure that is not retried also counts towards
    // opening the breaker.
    circuitBreaker->recordFailure();
    if (!isRetryableError(&result.error())) return result;
    lastErr = std::move(result.error());
    // No pause follows the last attempt: maxRetries of 2 means up to three attempts and two
    // pauses. Each pause starts from baseBackoff again, so it does not grow with the attempt
    // number.
    if (attempt < retryConfig.maxRetries) {
      auto pause = retryConfig.baseBackoff;
      if (retryConfig.jitter) pause = applyJitter(pause);
      clock->sleep(pause);
    }
  }
  recordTrip();
  if (!lastErr) return fail("request failed: no attempt was made");  // only when maxRetries < 0
  return fail(std::move(*lastErr));
}

// ---------------------------------------------------------------------------
// Construction

namespace {

// Drops the slashes after the host ("https://host/" is "https://host"), never
// those of the scheme.
std::string withoutTrailingSlash(std::string url) {
  const auto scheme = url.find("://");
  const std::size_t keep = scheme == std::string::npos ? 0 : scheme + 3;
  while (url.size() > keep && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

std::unique_ptr<Client> newClientWith(std::string apiKey, std::vector<Option> options) {
  http_client::init();
  auto c = clientAccess::make();
  clientAccess::apiKey(*c) = std::move(apiKey);
  clientAccess::setGuards(*c, newTokenBucket(10, 1), newCircuitBreaker());
  // The environment setting takes the place of the built-in address, and withBaseURL overrides
  // both because options run later.
  clientAccess::baseURL(*c) =
      withoutTrailingSlash(platform::env_or(baseURLSetting, std::string(defaultBaseURL)));
  for (auto& option : options) {
    if (option) option(*c);
  }
  return c;
}

// The client keeps only the pointer, so the metrics object must outlive it.
Option WithMetrics(metrics::Metrics* m) {
  return [m](Client& c) { clientAccess::metrics(c) = m; };
}

// Replaces both guards with new ones, so that the rate limit, the breaker and the retry pauses all
// follow the same clock; counts held by the former guards are lost. The bucket figures repeat
// those in newClientWith and have to be changed together. The clock is held by address and must
// outlive the client.
Option withClock(platform::Clock& clock) {
  return [&clock](Client& c) {
    clientAccess::clock(c) = &clock;
    clientAccess::setGuards(c, newTokenBucket(10, 1, clock), newCircuitBreaker(clock));
  };
}

Option withBaseURL(std::string baseURL) {
  return [url = withoutTrailingSlash(std::move(baseURL))](Client& c) {
    clientAccess::baseURL(c) = url;
  };
}

// Applies to each attempt separately, not to a whole Do call with its retries and pauses.
Option withTimeout(std::chrono::nanoseconds timeout) {
  return [timeout](Client& c) { clientAccess::httpClient(c).timeout = timeout; };
}

}  // namespace orvanta::yandex
