#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/http/handler.hpp"

namespace orvanta::platform::http {

// Cross-origin access for front ends served from another origin. Only the
// listed origins (exact "scheme://host[:port]" texts) are answered with
// CORS headers; requests from any other origin, and requests without an
// Origin, are passed on untouched, as without a policy.
struct CorsPolicy {
  std::vector<std::string> origins;

  // ORVANTA_CORS_ORIGINS: comma-separated origins; unset or empty gives an
  // empty policy.
  static CorsPolicy from_env();
  bool empty() const { return origins.empty(); }
  bool allows(std::string_view origin) const;
};

// `inner` under `policy`: a preflight (OPTIONS with
// Access-Control-Request-Method) from a listed origin is answered 204 with
// the allowed methods and headers and does not reach `inner`; any other
// request from a listed origin reaches `inner` and its answer carries
// Access-Control-Allow-Origin. An empty policy returns `inner` itself.
Handler with_cors(const CorsPolicy& policy, Handler inner);
// The same for an asynchronous handler.
AsyncHandler with_cors(const CorsPolicy& policy, AsyncHandler inner);

}  // namespace orvanta::platform::http
