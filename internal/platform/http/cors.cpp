#include "internal/platform/http/cors.hpp"

#include <algorithm>

#include "internal/platform/http/text.hpp"
#include "internal/platform/settings.hpp"

namespace orvanta::platform::http {
namespace {

constexpr std::string_view kAllowedMethods = "GET, HEAD, POST, DELETE";
// Request headers a front end may send; the administrator key is not among
// them, so a browser page of another origin cannot send it.
constexpr std::string_view kAllowedHeaders = "Content-Type";
constexpr std::string_view kMaxAgeSeconds = "600";

}  // namespace

CorsPolicy CorsPolicy::from_env() {
  CorsPolicy p;
  std::string all = env_or("ORVANTA_CORS_ORIGINS", "");
  std::string_view rest = all;
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    std::string_view item = trim_ows(rest.substr(0, comma));
    if (!item.empty()) p.origins.emplace_back(item);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
  }
  return p;
}

bool CorsPolicy::allows(std::string_view origin) const {
  return std::find(origins.begin(), origins.end(), origin) != origins.end();
}

namespace {

// Adds the CORS headers for a listed origin to `w`; true when the request
// is a preflight, which is then answered.
bool apply_cors(const CorsPolicy& policy, ResponseWriter& w, const Request& r) {
  std::string_view origin = r.headers.get("Origin");
  if (origin.empty() || !policy.allows(origin)) return false;
  w.header().set("Access-Control-Allow-Origin", origin);
  w.header().add("Vary", "Origin");
  if (r.method == "OPTIONS" && r.headers.has("Access-Control-Request-Method")) {
    w.header().set("Access-Control-Allow-Methods", kAllowedMethods);
    w.header().set("Access-Control-Allow-Headers", kAllowedHeaders);
    w.header().set("Access-Control-Max-Age", kMaxAgeSeconds);
    w.WriteHeader(204);
    return true;
  }
  return false;
}

}  // namespace

Handler with_cors(const CorsPolicy& policy, Handler inner) {
  if (policy.empty()) return inner;
  return [policy, inner = std::move(inner)](ResponseWriter& w, const Request& r) {
    if (!apply_cors(policy, w, r)) inner(w, r);
  };
}

AsyncHandler with_cors(const CorsPolicy& policy, AsyncHandler inner) {
  if (policy.empty()) return inner;
  return [policy, inner = std::move(inner)](const Request& r, Responder respond) {
    if (apply_cors(policy, respond.writer(), r)) return respond.send();
    inner(r, std::move(respond));
  };
}

}  // namespace orvanta::platform::http
