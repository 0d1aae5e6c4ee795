/*
 * Opens the private members of Client to its options and tests, by forwarding calls and by handing
 * out references through which an assignment changes the client itself. A client from make has no
 * guards yet, so setGuards must run before rateLimiter or circuitBreaker, which dereference the
 * guard pointers.
 */
#pragma once

// Access to a client's fields from inside this library (its options) and
// from its tests. Nothing else includes this header.

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "internal/yandex/client.hpp"

namespace orvanta::yandex {

struct clientAccess {
  static platform::Result<Response> executeRequest(const Client& c, const platform::Context& ctx,
                                                   const std::string& url) {
    return c.executeRequest(ctx, url);
  }
  static std::string buildURL(const Client& c, std::string_view path, const Query& query) {
    return c.buildURL(path, query);
  }
  static std::string& apiKey(Client& c) { return c.apiKey; }
  static yandex::httpClient& httpClient(Client& c) { return c.httpClient; }
  static tokenBucket& rateLimiter(Client& c) { return *c.rateLimiter; }
  static yandex::circuitBreaker& circuitBreaker(Client& c) { return *c.circuitBreaker; }
  static yandex::retryConfig& retryConfig(Client& c) { return c.retryConfig; }
  static ::orvanta::metrics::Metrics*& metrics(Client& c) { return c.metrics; }
  static std::string& baseURL(Client& c) { return c.baseURL; }
  static platform::Clock*& clock(Client& c) { return c.clock; }
  // std::make_unique cannot reach the private constructor, hence the plain new inside a friend.
  static std::unique_ptr<Client> make() { return std::unique_ptr<Client>(new Client()); }
  // Destroys the guards held before, so a reference taken earlier from rateLimiter or
  // circuitBreaker must not be used afterwards.
  static void setGuards(Client& c, std::unique_ptr<tokenBucket> bucket,
                        std::unique_ptr<yandex::circuitBreaker> breaker) {
    c.rateLimiter = std::move(bucket);
    c.circuitBreaker = std::move(breaker);
  }
};

}  // namespace orvanta::yandex
