/*
 * Starts the API server on a four-node graph, sends route searches over HTTP and compares whole
 * response bodies byte for byte. The expected bodies are built by route() and answer() with fixed
 * key order and spacing, so a change in JSON formatting fails these tests just as a change in
 * ranking does. Each test starts a server of its own, which is why the second one can count its
 * own searches in /metrics.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/graph_fixture.hpp"

namespace orvanta::testing {
namespace {

// A→D→B: 900 s, no transfer, cost 20. A→C→B: 600 s, one transfer, cost 50.
ApiServer::Options twoRouteGraph() {
  return withGraph(writeGraph(
      {R"({"id":"A","name":"Alpha"})", R"({"id":"B","name":"Beta"})",
       R"({"id":"C","name":"Gamma"})", R"({"id":"D","name":"Delta"})"},
      {R"({"from":"A","to":"D","duration":450,"cost":10,"transport":"train"})",
       R"({"from":"D","to":"B","duration":450,"cost":10,"transport":"train"})",
       R"({"from":"A","to":"C","duration":100,"cost":30,"transport":"bus","is_transfer":true})",
       R"({"from":"C","to":"B","duration":500,"cost":20,"transport":"train"})"}));
}

std::string route(int duration, int transfers, int cost) {
  return "{\"duration\":" + std::to_string(duration) +
         ",\"transfers\":" + std::to_string(transfers) + ",\"cost\":" + std::to_string(cost) +
         ",\"id\":\"\",\"price_note\":\"цена не указана\"}";
}

std::string answer(const std::vector<std::string>& routes) {
  std::string out = "{\"routes\":[";
  // The comma goes in front of each element but the first, so an empty list gives "[]" and a count
  // of 0.
  for (std::size_t i = 0; i < routes.size(); ++i) out += (i ? "," : "") + routes[i];
  return out + "],\"count\":" + std::to_string(routes.size()) + "}\n";
}

const std::string kBody = R"({"from_city_id":"A","to_city_id":"B","date":"2030-01-05"})";

TEST(RouteSearch, RankingModes) {
  ApiServer api(twoRouteGraph());
  // The one-transfer route is best for every limit from 1 to 5, so it is listed five times.
  std::vector<std::string> fastest(5, route(600, 1, 50));
  fastest.push_back(route(900, 0, 20));
  std::vector<std::string> direct_first = {route(900, 0, 20)};
  direct_first.insert(direct_first.end(), 5, route(600, 1, 50));

  EXPECT_EQ(api.request("POST", "/v1/routes/search", kBody).body, answer(fastest));
  // Mode names are case sensitive: "Cheapest" is not recognised, and an unknown mode falls back to
  // the default order instead of failing.
  EXPECT_EQ(api.request("POST", "/v1/routes/search?ranking_mode=Cheapest", kBody).body,
            answer(fastest));
  EXPECT_EQ(api.request("POST", "/v1/routes/search?ranking_mode=cheapest", kBody).body,
            answer(direct_first));
  // When the parameter is repeated, the first value counts. If the last one did, the unknown "x"
  // would give the default order with the 600 s routes first.
  EXPECT_EQ(
      api.request("POST", "/v1/routes/search?ranking_mode=fewest_transfers&ranking_mode=x", kBody)
          .body,
      answer(direct_first));
  // Any method is served; the date need not parse.
  EXPECT_EQ(api.request("GET", "/v1/routes/search",
                        R"({"from_city_id":"A","to_city_id":"B","date":"2030-1-5"})")
                .body,
            answer(fastest));
}

TEST(RouteSearch, NothingFoundAndBadBodiesAndMetrics) {
  ApiServer api(twoRouteGraph());
  auto none =
      api.request("POST", "/v1/routes/search", R"({"from_city_id":"A","to_city_id":"nowhere"})");
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.header("Content-Type"), "application/json");
  EXPECT_EQ(none.body, "{\"routes\":[],\"count\":0}\n");
  EXPECT_EQ(
      api.request("POST", "/v1/routes/search", R"({"from_city_id":"A","to_city_id":"A"})").body,
      "{\"routes\":[],\"count\":0}\n");
  for (const char* body : {"", "not json", R"({"from_city_id": 5})", "[]"}) {
    auto r = api.request("POST", "/v1/routes/search", body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(r.body, "invalid request body\n") << body;
  }
  // A JSON null is accepted as a request without cities, unlike the array above, and finds
  // nothing.
  EXPECT_EQ(api.request("POST", "/v1/routes/search", "null").body, "{\"routes\":[],\"count\":0}\n");
  std::string metrics = api.get("/metrics").body;
  // The three counted searches are "nowhere", A to A and the null body; the four rejected bodies
  // add nothing.
  EXPECT_NE(metrics.find("\"search_count\":3"), std::string::npos) << metrics;
  EXPECT_EQ(metrics.find("\"avg_search_duration_ms\":0,"), std::string::npos) << metrics;
}

}  // namespace
}  // namespace orvanta::testing
