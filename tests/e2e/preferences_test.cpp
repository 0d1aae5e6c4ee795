/*
 * Drives the saved-city and search-history endpoints over HTTP against the real server and a Redis
 * of its own for each test. The fixture starts Redis first and hands its address to the server, so
 * tests can stop and restart the store under a running server. Answers are mostly compared byte
 * for byte, including the trailing newline and the JSON escapes. Tests keep their data apart
 * through the user_id in the query, and within a test later requests often rely on what earlier
 * ones stored.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/api_server.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/redis_server.hpp"

namespace orvanta::testing {
namespace {

// redis_ must stay declared above api_: options() runs while api_ is being initialised and needs
// the address of a constructed Redis. The reverse order of destruction also ends the server before
// its store.
class Preferences : public ::testing::Test {
 protected:
  Preferences() : api_(options()) {}
  explicit Preferences(std::map<std::string, std::string> env) : api_(options(std::move(env))) {}
  // The Redis settings are written after the caller's map is moved in, so they win over entries of
  // the same name.
  ApiServer::Options options(std::map<std::string, std::string> env = {}) {
    ApiServer::Options o;
    o.env = std::move(env);
    o.env["ORVANTA_REDIS_ADDR"] = redis_.address();
    // Short timeouts matter to RedisDownThenBack, which allows each failing request three seconds.
    o.env["ORVANTA_REDIS_COMMAND_TIMEOUT_MS"] = "500";
    o.env["ORVANTA_REDIS_CONNECT_TIMEOUT_MS"] = "500";
    return o;
  }
  RedisServer redis_;
  ApiServer api_;
};

TEST_F(Preferences, SavedCitiesRoundTrip) {
  EXPECT_EQ(api_.get("/v1/preferences/saved-cities").body,
            "{\"message\":\"saved cities retrieved\",\"data\":[]}\n");
  // The empty user_id here and the missing one in the DELETE below must reach the same list, or
  // the list would not end up empty.
  auto add = api_.request("POST", "/v1/preferences/saved-cities?user_id=",
                          R"({"city_code":"MOW","name":"Moscow <Centre> & more"})");
  EXPECT_EQ(add.status, 200);
  EXPECT_EQ(add.body, "{\"message\":\"saved city added\"}\n");
  api_.request("POST", "/v1/preferences/saved-cities?user_id=u1",
               R"({"city_code":"LED","name":"Piter"})");
  // The empty user_id and no user_id are both the user "default".
  EXPECT_EQ(
      api_.get("/v1/preferences/saved-cities?user_id=default").body,
      R"({"message":"saved cities retrieved","data":[{"city_code":"MOW","name":"Moscow \u003cCentre\u003e \u0026 more"}]})"
      "\n");
  EXPECT_EQ(api_.request("DELETE", "/v1/preferences/saved-cities/MOW").body,
            "{\"message\":\"saved city removed\"}\n");
  EXPECT_EQ(api_.get("/v1/preferences/saved-cities").body,
            "{\"message\":\"saved cities retrieved\",\"data\":[]}\n");
  // A DELETE with no city code still reports success but removes nothing: u1 keeps LED, as the
  // next read shows.
  EXPECT_EQ(api_.request("DELETE", "/v1/preferences/saved-cities/?user_id=u1").body,
            "{\"message\":\"saved city removed\"}\n");
  EXPECT_NE(api_.get("/v1/preferences/saved-cities?user_id=u1").body.find("LED"),
            std::string::npos);
  // The body is valid JSON, but city_code is a number where a string is expected.
  auto bad = api_.request("POST", "/v1/preferences/saved-cities", R"({"city_code":5})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "invalid request body\n");
}

// A client that ends its side right after its request (and still reads) gets
// the answer, and what it posted is stored.
TEST_F(Preferences, PostFollowedByAHalfCloseIsStored) {
  constexpr int kPosts = 20;
  std::vector<std::unique_ptr<RawConn>> conns;
  for (int i = 0; i < kPosts; ++i) {
    std::string body = R"({"city_code":"C)" + std::to_string(i) + R"(","name":"n"})";
    auto c = std::make_unique<RawConn>(api_.port());
    c->send(
        "POST /v1/preferences/saved-cities?user_id=half HTTP/1.1\r\nHost: x\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body);
    // Ends only the sending side. The server sees end of input right after the body and must not
    // take that as the client having gone away.
    c->shutdown_send();
    conns.push_back(std::move(c));
  }
  // Answers are read only once all the posts are sent, so many half-closed connections are open
  // together.
  for (auto& c : conns) {
    auto r = c->read_response();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "{\"message\":\"saved city added\"}\n");
  }
  std::string saved = api_.get("/v1/preferences/saved-cities?user_id=half").body;
  for (int i = 0; i < kPosts; ++i) {
    // The quotes belong to the needle: without them "C1" would also be found inside "C10".
    EXPECT_NE(saved.find("\"C" + std::to_string(i) + "\""), std::string::npos) << i;
  }
}

// Reads of many users at once share each I/O thread's pipelined Redis
// connection: every answer is its own user's list, byte for byte.
TEST_F(Preferences, ConcurrentReadsGetTheirOwnUsersLists) {
  constexpr int kUsers = 24;
  // Names are posted as "City <5>" and must come back with the angle brackets escaped. Code and
  // name both hold the user's number, so an answer meant for someone else cannot match.
  auto expected = [](int u) {
    return R"({"message":"saved cities retrieved","data":[{"city_code":"C)" + std::to_string(u) +
           R"(","name":"City \u003c)" + std::to_string(u) + R"(\u003e"}]})" + "\n";
  };
  for (int u = 0; u < kUsers; ++u) {
    ASSERT_EQ(api_.request("POST", "/v1/preferences/saved-cities?user_id=r" + std::to_string(u),
                           R"({"city_code":"C)" + std::to_string(u) + R"(","name":"City <)" +
                               std::to_string(u) + R"(>"})")
                  .status,
              200);
  }
  // Threads only count mismatches and the main thread asserts once after joining them.
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < kUsers; ++t) {
    readers.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        // Each thread starts at its own user and moves on by one, so neighbouring threads ask for
        // different lists at the same time. Thread 23 wraps to user 0 on its second read, as (23 +
        // 1) % 24 is 0.
        const int u = (t + i) % kUsers;
        auto r = api_.get("/v1/preferences/saved-cities?user_id=r" + std::to_string(u));
        if (r.status != 200 || r.body != expected(u)) wrong++;
      }
    });
  }
  for (auto& r : readers) r.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(Preferences, SearchHistoryLimits) {
  auto post = [&](const std::string& from, const std::string& date) {
    return api_.request(
        "POST", "/v1/preferences/search-history?user_id=h",
        "{\"from_city\":\"" + from + "\",\"to_city\":\"LED\",\"date\":\"" + date + "\"}");
  };
  // "ж" takes two bytes in UTF-8, so 50 of them are exactly 100 bytes and one more makes 102. This
  // shows that the city limit counts bytes, not characters.
  std::string cyrillic50;
  for (int i = 0; i < 50; ++i) cyrillic50 += "ж";
  struct Case {
    std::string from;
    std::string date;
    int status;
  };
  // Pairs sit on either side of each limit: 100 bytes for the city and 20 for the date. Only the
  // length of the date matters here: twenty digits and an empty date both pass.
  const std::vector<Case> cases = {
      {std::string(100, 'a'), "2030-01-05", 200},
      {std::string(101, 'a'), "2030-01-05", 400},
      {"MOW", std::string(20, '1'), 200},
      {"MOW", std::string(21, '1'), 400},
      {cyrillic50, "", 200},
      {cyrillic50 + "ж", "", 400},
  };
  for (const auto& c : cases) {
    auto r = post(c.from, c.date);
    EXPECT_EQ(r.status, c.status) << c.from.size() << " " << c.date.size();
    EXPECT_EQ(r.body, c.status == 200 ? "{\"message\":\"search history added\"}\n"
                                      : "invalid city or date format\n");
  }
  std::string history = api_.get("/v1/preferences/search-history?user_id=h").body;
  // rfind at position 0 tests for a prefix. The Cyrillic entry was the last one accepted, so
  // finding it first shows that the newest comes first; the \xe2\x86\x92 bytes are the arrow → in
  // UTF-8.
  EXPECT_EQ(
      history.rfind("{\"message\":\"search history retrieved\",\"data\":[{\"query\":\"" +
                        cyrillic50 + "\xe2\x86\x92LED\",\"from_city\":\"" + cyrillic50 + "\",",
                    0),
      0u)
      << history;
  EXPECT_EQ(api_.get("/v1/preferences/search-history?user_id=nobody").body,
            "{\"message\":\"search history retrieved\",\"data\":[]}\n");
  std::string metrics = api_.get("/metrics").body;
  EXPECT_NE(metrics.find("\"cache_misses\":{\"cache\":"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("\"cache_hits\":{\"cache\":"), std::string::npos) << metrics;
}

TEST_F(Preferences, RedisDownThenBack) {
  redis_.stop();
  struct Case {
    std::string method;
    std::string target;
    std::string body;
    std::string prefix;
  };
  // The writes are expected to fail with "cache get" too, because they read the stored list before
  // changing it. Only the prefix is compared, as the rest is the text of the Redis error.
  const std::vector<Case> cases = {
      {"GET", "/v1/preferences/saved-cities", "", "failed to get saved cities: cache get: "},
      {"POST", "/v1/preferences/saved-cities", R"({"city_code":"MOW","name":"M"})",
       "failed to add saved city: cache get: "},
      {"DELETE", "/v1/preferences/saved-cities/MOW", "",
       "failed to remove saved city: cache get: "},
      {"GET", "/v1/preferences/search-history", "", "failed to get search history: cache get: "},
      {"POST", "/v1/preferences/search-history", R"({"from_city":"A","to_city":"B","date":""})",
       "failed to add search history: cache get: "},
  };
  for (const auto& c : cases) {
    auto start = std::chrono::steady_clock::now();
    auto r = api_.request(c.method, c.target, c.body);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << c.target;
    EXPECT_EQ(r.status, 500) << c.target;
    EXPECT_EQ(r.body.rfind(c.prefix, 0), 0u) << r.body;
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
  }
  // The server was not restarted, so it must reconnect by itself, and the very first request after
  // Redis returns has to succeed.
  redis_.start();
  EXPECT_EQ(api_.get("/v1/preferences/saved-cities").status, 200);
}

// Same fixture with small limits, so that both can be reached in a few requests.
class BoundedPreferences : public Preferences {
 protected:
  BoundedPreferences()
      : Preferences(
            {{"ORVANTA_MAX_SAVED_CITIES", "2"}, {"ORVANTA_MAX_SAVED_CITY_FIELD_BYTES", "10"}}) {}
};

// Past either bound an addition is refused with a 4xx naming the bound, and
// the stored list is unchanged.
TEST_F(BoundedPreferences, SavedCityBoundsAreAnsweredWithClientErrors) {
  auto post = [&](const std::string& code, const std::string& name) {
    return api_.request("POST", "/v1/preferences/saved-cities?user_id=b",
                        R"({"city_code":")" + code + R"(","name":")" + name + R"("})");
  };
  struct Case {
    std::string code, name;
    int status;
    std::string body;
  };
  // The order matters, as all cases share one user. MOW and LED fill the two places, with LED
  // refused once for an 11-byte name before it is accepted. KZN would be a third city and gets
  // 409, while the last MOW replaces an existing entry and so passes although the list is full.
  const std::vector<Case> cases = {
      {"MOW", std::string(10, 'm'), 200, "{\"message\":\"saved city added\"}\n"},
      {"LED", std::string(11, 'l'), 400, "city code and name are limited to 10 bytes each\n"},
      {std::string(11, 'L'), "Piter", 400, "city code and name are limited to 10 bytes each\n"},
      {"LED", "Piter", 200, "{\"message\":\"saved city added\"}\n"},
      {"KZN", "Kazan", 409, "at most 2 saved cities; remove one first\n"},
      {"MOW", "Moscow", 200, "{\"message\":\"saved city added\"}\n"},
  };
  for (const auto& c : cases) {
    auto r = post(c.code, c.name);
    EXPECT_EQ(r.status, c.status) << c.code << " " << c.name;
    EXPECT_EQ(r.body, c.body) << c.code << " " << c.name;
  }
  // MOW keeps its first place with the new name, so re-adding a city updates it where it stands.
  EXPECT_EQ(
      api_.get("/v1/preferences/saved-cities?user_id=b").body,
      R"({"message":"saved cities retrieved","data":[{"city_code":"MOW","name":"Moscow"},{"city_code":"LED","name":"Piter"}]})"
      "\n");
}

}  // namespace
}  // namespace orvanta::testing
