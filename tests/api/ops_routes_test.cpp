/*
 * Sends requests for the operator routes straight to a mux, without a socket, and checks the
 * answers. Readiness is followed from loading through a Redis outage and recovery to shutdown,
 * with polling where the answer depends on the Redis probe. Metrics and refused methods are
 * checked on a second set of routes.
 */
#include "cmd/api/ops_routes.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace orvanta::api {
namespace {

using namespace std::chrono_literals;
namespace http = platform::http;

struct Answer {
  int status;
  std::string body;
  std::string type;
};

Answer get(const http::ServeMux& mux, std::string path, std::string method = "GET") {
  http::Request r;
  r.method = std::move(method);
  EXPECT_TRUE(http::set_target(r, path));
  http::ResponseWriter w;
  mux(w, r);
  return {w.status(), w.body(), std::string(w.sent_headers().get("Content-Type"))};
}

// Waits (bounded) until the readiness answer is `want`.
bool becomes(const http::ServeMux& mux, int want) {
  // Gives up after 200 tries 10 ms apart, about two seconds.
  for (int i = 0; i < 200; ++i) {
    if (get(mux, "/readyz").status == want) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(OpsRoutes, ReadinessFollowsLoadRedisAndShutdown) {
  // Atomic, so that the probe may read it on another thread while the test flips it.
  std::atomic<bool> redis_up{true};
  Readiness readiness([&] { return redis_up.load(); }, 10ms, 100ms);
  platform::prometheus::Registry registry;
  registry.counter("orvanta_test_total", "t").with({}).inc();
  http::ServeMux mux;
  RegisterOpsRoutes(mux, readiness, registry);

  EXPECT_EQ(get(mux, "/healthz").status, 200);
  // Redis is up already, so this 503 comes from the load alone.
  Answer loading = get(mux, "/readyz");
  EXPECT_EQ(loading.status, 503);
  EXPECT_EQ(loading.body, "loading the network\n");

  readiness.set_loaded();
  EXPECT_TRUE(becomes(mux, 200));
  EXPECT_EQ(get(mux, "/readyz").body, "ready\n");

  redis_up = false;
  EXPECT_TRUE(becomes(mux, 503));
  EXPECT_EQ(get(mux, "/readyz").body, "redis not answering\n");
  redis_up = true;
  EXPECT_TRUE(becomes(mux, 200));

  // Checked without polling: shutdown must show at once and outrank a Redis that answers, while
  // /healthz stays at 200.
  readiness.begin_shutdown();
  EXPECT_EQ(get(mux, "/readyz").body, "shutting down\n");
  EXPECT_EQ(get(mux, "/healthz").status, 200);
}

TEST(OpsRoutes, MetricsDocumentAndMethods) {
  Readiness readiness([] { return true; });
  platform::prometheus::Registry registry;
  registry.counter("orvanta_test_total", "t").with({}).inc();
  http::ServeMux mux;
  RegisterOpsRoutes(mux, readiness, registry);

  Answer m = get(mux, "/metrics");
  EXPECT_EQ(m.status, 200);
  EXPECT_EQ(m.type, "text/plain; version=0.0.4; charset=utf-8");
  // Holds only as long as serving the document changes nothing in the registry.
  EXPECT_EQ(m.body, registry.expose());
  for (const char* path : {"/healthz", "/readyz", "/metrics"}) {
    EXPECT_EQ(get(mux, path, "POST").status, 405) << path;
  }
  // An unregistered path gives 404, unlike a known path with the wrong method above.
  EXPECT_EQ(get(mux, "/v1/cities").status, 404);
}

}  // namespace
}  // namespace orvanta::api
