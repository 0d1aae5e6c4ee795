// The operator side against the real binary: the operator listener's health,
// readiness and Prometheus document, the access log, cross-origin answers,
// and the graceful end on SIGTERM.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/support/api_server.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/ports.hpp"
#include "tests/support/process.hpp"
#include "tests/support/redis_server.hpp"

namespace orvanta::testing {
namespace {

using namespace std::chrono_literals;

// A server with a second, operator listener on its own port. ops_port must stay declared above
// api: members are initialised in declaration order, and the initialiser of api reads it.
struct Service {
  std::uint16_t ops_port = free_port();
  ApiServer api;

  // The options come by value, so adding the operator address leaves the caller's copy alone. The
  // lambda lets that happen before api is constructed from the result.
  explicit Service(ApiServer::Options o)
      : api([&] {
          o.env["ORVANTA_OPS_ADDR"] = "127.0.0.1:" + std::to_string(ops_port);
          return o;
        }()) {}

  HttpResponse ops(const std::string& path) const { return http(ops_port, "GET", path); }

  // Waits (bounded) for /readyz to answer `status`.
  bool ready_becomes(int status) const {
    // At most 100 tries with 50 ms pauses, so about five seconds plus the time of the requests
    // themselves.
    for (int i = 0; i < 100; ++i) {
      if (ops("/readyz").status == status) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
};

// The value of one sample line ("name{labels} value") of a Prometheus document.
std::optional<double> sample(const std::string& doc, const std::string& series) {
  // The leading newline and trailing space make the match cover a whole series, so a longer name
  // or a # HELP line is not taken for it. A sample on the very first line would not be found.
  auto at = doc.find("\n" + series + " ");
  if (at == std::string::npos) return std::nullopt;
  // The 2 skips the newline and the space: with the match at 10 and a series of 1 character, the
  // number starts at 13. strtod stops at the end of the line.
  return std::strtod(doc.c_str() + at + series.size() + 2, nullptr);
}

TEST(Operations, HealthReadinessAndMetrics) {
  RedisServer redis;
  ApiServer::Options o;
  o.env["ORVANTA_REDIS_ADDR"] = redis.address();
  Service s(o);

  EXPECT_EQ(s.ops("/healthz").status, 200);
  // Readiness is awaited before any request that needs Redis, because the server may still be
  // connecting when the constructor returns.
  ASSERT_TRUE(s.ready_becomes(200));
  EXPECT_EQ(s.api.get("/v1/cities?query=Mos").status, 200);
  EXPECT_EQ(s.api.get("/v1/cities?query=Mos").status, 200);
  EXPECT_EQ(s.api.get("/v1/preferences/saved-cities?user_id=u1").status, 200);

  HttpResponse m = s.ops("/metrics");
  ASSERT_EQ(m.status, 200);
  EXPECT_EQ(m.header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  // Two identical requests were made above, hence 2. A missing series yields nullopt, which
  // compares unequal to a number, so absence fails the check too.
  EXPECT_EQ(
      sample(m.body, R"(orvanta_http_requests_total{route="/v1/cities",method="GET",code="200"})"),
      2);
  EXPECT_EQ(sample(m.body, R"(orvanta_http_request_duration_seconds_count{route="/v1/cities"})"),
            2);
  // Route patterns only: the user id of the query never becomes a label.
  EXPECT_EQ(m.body.find("u1"), std::string::npos);
  // The specified document of the public port is unchanged.
  EXPECT_EQ(s.api.get("/metrics").header("Content-Type"), "application/json");

  // A real parser reads the document when one is installed.
  if (std::system("command -v promtool >/dev/null 2>&1") == 0) {
    std::string file = make_temp_dir("orvanta-metrics") + "/metrics.txt";
    write_file(file, m.body);
    EXPECT_EQ(std::system(("promtool check metrics < " + file).c_str()), 0);
  }

  // Both series have to be present with the value 0 before anything has gone wrong. This also
  // gives the baseline for the connect errors counted after Redis stops.
  EXPECT_EQ(sample(m.body, "orvanta_schedule_breaker_state"), 0);
  EXPECT_EQ(sample(m.body, R"(orvanta_redis_errors_total{kind="connect"})"), 0);

  // Losing Redis turns readiness to 503 while health stays 200, so the two must not be merged. The
  // error count is checked with "at least", as the test does not control how many connection
  // attempts are made.
  redis.stop();
  EXPECT_TRUE(s.ready_becomes(503));
  EXPECT_EQ(s.ops("/readyz").body, "redis not answering\n");
  EXPECT_EQ(s.ops("/healthz").status, 200);
  EXPECT_EQ(s.api.get("/v1/preferences/saved-cities?user_id=u1").status, 500);
  EXPECT_GE(sample(s.ops("/metrics").body, R"(orvanta_redis_errors_total{kind="connect"})"), 1);
}

// A request in progress at the signal is answered; the instance stops
// being ready, refuses new connections, and exits 0 once it is done.
TEST(Operations, SigtermFinishesRequestsInFlight) {
  RedisServer redis;
  ApiServer::Options o;
  o.env["ORVANTA_REDIS_ADDR"] = redis.address();
  Service s(o);
  ASSERT_TRUE(s.ready_becomes(200));

  RawConn in_flight(s.api.port());
  // The header promises 35 bytes and only 19 are sent, so the server cannot answer yet and the
  // request stays in progress across the signal.
  in_flight.send(
      "POST /v1/preferences/saved-cities?user_id=u7 HTTP/1.1\r\nHost: x\r\n"
      "Content-Length: 35\r\n\r\n{\"city_code\":\"MOW\",");
  // Gives the server time to read the partial request before the signal arrives.
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(::kill(s.api.process().pid(), SIGTERM), 0);
  // The operator listener must go on answering during the shutdown, or this state could not be
  // observed.
  EXPECT_TRUE(s.ready_becomes(503));
  EXPECT_EQ(s.ops("/readyz").body, "shutting down\n");
  bool refused = false;
  // The listener may close a little after the signal, so connecting is retried for about five
  // seconds. A runtime_error from RawConn counts as the refusal; each connection that still
  // succeeds is dropped at the end of its try block.
  for (int i = 0; i < 250 && !refused; ++i) {
    try {
      RawConn late(s.api.port());
      std::this_thread::sleep_for(20ms);
    } catch (const std::runtime_error&) {
      refused = true;
    }
  }
  EXPECT_TRUE(refused);

  // The missing 16 bytes complete the 35. The process may exit only after this answer, which also
  // tells the client that the connection will not be reused.
  in_flight.send("\"name\":\"Moscow\"}");
  auto r = in_flight.read_response();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->header("Connection"), "close");
  EXPECT_EQ(s.api.process().wait(10s), 0);
  EXPECT_NE(s.api.stderr_text().find("server stopped"), std::string::npos);
}

TEST(Operations, AccessLogKeepsNoSecrets) {
  ApiServer::Options o;
  o.env["ORVANTA_ACCESS_LOG"] = "json";
  o.env["ORVANTA_ADMIN_API_KEY"] = "very-secret-admin-key";
  Service s(o);
  // Secrets travel in three places here: the key header, the query string and a cookie. The answer
  // is ignored because only the log line matters.
  s.api.request("POST", "/internal/admin/stations/s1?token=q-secret", R"({"status":"closed"})",
                {{"X-Admin-Api-Key", "very-secret-admin-key"}, {"Cookie", "c-secret"}});
  s.api.get("/v1/cities?query=Mos");
  std::string log;
  // Log lines can reach the file after the answer reaches the client, so the file is polled for up
  // to a second until the later request shows up.
  for (int i = 0; i < 50 && log.find("/v1/cities") == std::string::npos; ++i) {
    std::this_thread::sleep_for(20ms);
    log = s.api.stderr_text();
  }
  // The route is the registered pattern, ending in a slash, while the path is the one requested,
  // with its query string cut off.
  EXPECT_NE(log.find(R"("method":"POST","route":"/internal/admin/stations/",)"
                     R"("path":"/internal/admin/stations/s1")"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(R"("route":"/v1/cities","path":"/v1/cities","status":200)"),
            std::string::npos);
  // "Mos" is the text of the city search: ordinary query values must stay out of the log as well.
  for (const char* secret : {"very-secret-admin-key", "q-secret", "c-secret", "Mos"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

TEST(Operations, CrossOriginOnlyForListedOrigins) {
  ApiServer::Options o;
  o.env["ORVANTA_CORS_ORIGINS"] = "https://app.example";
  Service s(o);
  // A preflight is an OPTIONS request with an Origin and the method the browser wants to use.
  auto preflight = [&](const std::string& origin) {
    return s.api.request("OPTIONS", "/v1/routes/search", "",
                         {{"Origin", origin}, {"Access-Control-Request-Method", "POST"}});
  };
  HttpResponse ok = preflight("https://app.example");
  EXPECT_EQ(ok.status, 204);
  EXPECT_EQ(ok.header("Access-Control-Allow-Origin"), "https://app.example");
  HttpResponse other = preflight("https://other.example");
  // header() gives nullopt for an absent header, so an unlisted origin must get no such header at
  // all, not an empty one.
  EXPECT_EQ(other.header("Access-Control-Allow-Origin"), std::nullopt);
  HttpResponse get =
      s.api.request("GET", "/v1/cities?query=Mos", "", {{"Origin", "https://app.example"}});
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.header("Access-Control-Allow-Origin"), "https://app.example");

  // With no origins configured, even the origin accepted above gets no cross-origin header.
  ApiServer plain;
  EXPECT_EQ(plain.request("GET", "/v1/cities?query=Mos", "", {{"Origin", "https://app.example"}})
                .header("Access-Control-Allow-Origin"),
            std::nullopt);
}

}  // namespace
}  // namespace orvanta::testing
