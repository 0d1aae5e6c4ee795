/*
 * Answers three plain-text operator paths, each handler first turning away methods other than GET
 * and HEAD. The readiness and registry objects are captured by reference, so both must outlive the
 * mux's handlers.
 */
#include "cmd/api/ops_routes.hpp"

#include <cstdlib>

#include "internal/platform/http/forms.hpp"

namespace orvanta::api {
namespace {

namespace http = platform::http;

void text(http::ResponseWriter& w, int status, std::string_view body) {
  w.header().set("Content-Type", "text/plain; charset=utf-8");
  // Keeps a cache from answering a later probe with an old state.
  w.header().set("Cache-Control", "no-store");
  w.WriteHeader(status);
  w.Write(body);
  w.Write("\n");
}

// Only reads of these documents make sense; a probe may use HEAD.
bool read_method(http::ResponseWriter& w, const http::Request& r) {
  if (r.method == "GET" || r.method == "HEAD") return true;
  w.header().set("Allow", "GET, HEAD");
  http::Error(w, 405, "method not allowed");
  return false;
}

void add(http::ServeMux& mux, std::string_view pattern, http::Handler h) {
  // The table below is fixed; a refusal here is a programming error.
  if (!mux.handle(pattern, std::move(h), http::Run::inline_io)) std::abort();
}

}  // namespace

void RegisterOpsRoutes(http::ServeMux& mux, const Readiness& readiness,
                       const platform::prometheus::Registry& registry) {
  // Consults no readiness state, so it still answers 200 while /readyz gives 503, as during
  // loading.
  add(mux, "/healthz", [](http::ResponseWriter& w, const http::Request& r) {
    if (read_method(w, r)) text(w, 200, "ok");
  });
  add(mux, "/readyz", [&readiness](http::ResponseWriter& w, const http::Request& r) {
    if (!read_method(w, r)) return;
    // Read once, so that status and text agree even if the state changes meanwhile: "shutting
    // down" goes out with 503, no reason with 200 and "ready".
    auto reason = readiness.not_ready_reason();
    text(w, reason ? 503 : 200, reason ? *reason : "ready");
  });
  add(mux, "/metrics", [&registry](http::ResponseWriter& w, const http::Request& r) {
    if (!read_method(w, r)) return;
    w.header().set("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
    w.Write(registry.expose());
  });
}

}  // namespace orvanta::api
