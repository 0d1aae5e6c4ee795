// Station closures over HTTP: the administrator's submission is kept in
// Redis, and the station status and the route search of every instance on
// that Redis follow it.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/e2e/graph_fixture.hpp"
#include "tests/redis/raw_redis.hpp"
#include "tests/support/redis_server.hpp"

namespace orvanta::testing {
namespace {

using namespace std::chrono_literals;

const std::string kAdminKey = "closures-admin-key";
const std::string kSearch = R"({"from_city_id":"A","to_city_id":"B","date":"2030-01-05"})";
// The bound the README states for another instance's change to show.
constexpr auto kBound = 1s;

// A→C→B takes 600 s with one transfer; A→D→B 900 s with none.
std::string twoRouteGraphFile() {
  return writeGraph({R"({"id":"A","name":"Alpha"})", R"({"id":"B","name":"Beta"})",
                     R"({"id":"C","name":"Gamma"})", R"({"id":"D","name":"Delta"})"},
                    {R"({"from":"A","to":"D","duration":450,"cost":10})",
                     R"({"from":"D","to":"B","duration":450,"cost":10})",
                     R"({"from":"A","to":"C","duration":100,"cost":30,"is_transfer":true})",
                     R"({"from":"C","to":"B","duration":500,"cost":20})"});
}

ApiServer::Options on(const RedisServer& redis, const std::string& graph) {
  ApiServer::Options o = withGraph(graph);
  o.env["ORVANTA_REDIS_ADDR"] = redis.address();
  o.env["ORVANTA_ADMIN_API_KEY"] = kAdminKey;
  return o;
}

HttpResponse submit(const ApiServer& api, const std::string& id, const std::string& status) {
  return api.request("POST", "/internal/admin/stations/" + id,
                     R"({"status":")" + status + R"(","source":"manual"})",
                     {{"X-Admin-Api-Key", kAdminKey}});
}

std::string statusOf(const ApiServer& api, const std::string& id) {
  std::string body = api.get("/v1/stations/" + id).body;
  for (const char* s : {"active", "closed"}) {
    if (body.find(std::string(R"("status":")") + s + "\"") != std::string::npos) return s;
  }
  return body;
}

// The routes' durations in the order answered, e.g. "600 600 900".
std::string durations(const ApiServer& api) {
  std::string body = api.request("POST", "/v1/routes/search", kSearch).body;
  std::string out;
  for (auto at = body.find("\"duration\":"); at != std::string::npos;
       at = body.find("\"duration\":", at + 1)) {
    auto start = at + 11;
    out += (out.empty() ? "" : " ") + body.substr(start, body.find(',', start) - start);
  }
  return out;
}

// Polls until the station shows `status`; the time it took, or nullopt when
// it did not within `limit`.
std::optional<std::chrono::milliseconds> seenWithin(const ApiServer& api, const std::string& id,
                                                    const std::string& status,
                                                    std::chrono::milliseconds limit) {
  const auto start = std::chrono::steady_clock::now();
  while (true) {
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    if (statusOf(api, id) == status) return took;
    if (took > limit) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

const std::string kOpen = "600 600 600 600 600 900";
const std::string kWithoutC = "900 900 900 900 900 900";

TEST(StationClosures, TheSearchAvoidsAClosedStationUntilItReopens) {
  RedisServer redis;
  ApiServer api(on(redis, twoRouteGraphFile()));
  EXPECT_EQ(durations(api), kOpen);
  EXPECT_EQ(statusOf(api, "C"), "active");

  auto closed = submit(api, "C", "closed");
  EXPECT_EQ(closed.status, 200);
  EXPECT_EQ(
      closed.body,
      R"({"id":"C","message":"station status updated successfully","source":"manual","status":"closed"})"
      "\n");
  // The instance that took the change shows it at once.
  EXPECT_EQ(api.get("/v1/stations/C").body,
            R"({"id":"C","name":"Gamma","status":"closed","transport":"unknown"})"
            "\n");
  EXPECT_EQ(durations(api), kWithoutC);
  RawRedis raw(redis.port());
  EXPECT_EQ(raw.get("station:status:C")
                .rfind(R"({"station_id":"C","status":"closed",)"
                       R"("source":"manual","updated_at":)",
                       0),
            0u);

  // Closing the other way too leaves no route; a kept "active" does not open
  // a station without a real edge.
  EXPECT_EQ(submit(api, "D", "closed").status, 200);
  EXPECT_EQ(durations(api), "");
  EXPECT_EQ(submit(api, "nowhere", "active").status, 200);
  EXPECT_EQ(statusOf(api, "nowhere"), "closed");

  EXPECT_EQ(submit(api, "D", "active").status, 200);
  EXPECT_EQ(submit(api, "C", "active").status, 200);
  EXPECT_EQ(statusOf(api, "C"), "active");
  EXPECT_EQ(durations(api), kOpen);
  EXPECT_NE(raw.get("station:status:C").find(R"("status":"active")"), std::string::npos);
}

TEST(StationClosures, EveryInstanceOnTheRedisSeesTheChangeWithinTheBound) {
  RedisServer redis;
  const std::string graph = twoRouteGraphFile();
  ApiServer first(on(redis, graph));
  ApiServer second(on(redis, graph));
  ASSERT_EQ(statusOf(second, "C"), "active");

  ASSERT_EQ(submit(first, "C", "closed").status, 200);
  auto took = seenWithin(second, "C", "closed", kBound);
  ASSERT_TRUE(took) << "the second instance did not show the closure within the bound";
  EXPECT_EQ(durations(second), kWithoutC);

  ASSERT_EQ(submit(second, "C", "active").status, 200);
  EXPECT_TRUE(seenWithin(first, "C", "active", kBound));
  EXPECT_EQ(durations(first), kOpen);

  // The status survives a restart of the service.
  ASSERT_EQ(submit(first, "C", "closed").status, 200);
  ApiServer restarted(on(redis, graph));
  EXPECT_TRUE(seenWithin(restarted, "C", "closed", kBound));
}

TEST(StationClosures, WithRedisStoppedASubmissionFailsAndNothingChanges) {
  RedisServer redis;
  ApiServer api(on(redis, twoRouteGraphFile()));
  ASSERT_EQ(submit(api, "D", "closed").status, 200);
  redis.stop();

  auto r = submit(api, "C", "closed");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.body.rfind("failed to update station status: redis " + redis.address() + ": ", 0), 0u)
      << r.body;
  EXPECT_EQ(r.body.find(kAdminKey), std::string::npos);
  // Nothing is taken for kept; what was read before stays while Redis is away.
  std::this_thread::sleep_for(2 * kBound / 3);
  EXPECT_EQ(statusOf(api, "C"), "active");
  EXPECT_EQ(statusOf(api, "D"), "closed");
  EXPECT_EQ(durations(api), "600 600 600 600 600");

  redis.start();  // empty again: it keeps nothing on disk
  EXPECT_TRUE(seenWithin(api, "D", "active", kBound));
  RawRedis raw(redis.port());
  EXPECT_FALSE(raw.exists("station:status:C"));
  EXPECT_EQ(durations(api), kOpen);
}

}  // namespace
}  // namespace orvanta::testing
