/*
 * Checks the city, station, admin-status and route-map endpoints by comparing whole answers, or
 * exact pieces of them, with literal JSON. Most tests start a server either on the empty graph or
 * on one written for the test with writeGraph and passed in by withGraph. The graph's edges then
 * decide what is expected: whether neighbours are offered, whether a station is active, and which
 * lines and markers are drawn. The admin tests depend on the configured key instead, and the one
 * that stores statuses also needs Redis.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/graph_fixture.hpp"
#include "tests/support/redis_server.hpp"

namespace orvanta::testing {
namespace {

const std::string kCity1Neighbors =
    R"("neighbors":[{"station_id":"s9600300","name":"Sheremetyvo Alternative","city_code":"1",)"
    R"("source":"manual","is_excluded":false},{"station_id":"s9600400","name":"Vnukovo Alternative",)"
    R"("city_code":"1","source":"manual","is_excluded":false}])";

TEST(CityEndpoints, SuggestionsAndStationsOnTheEmptyGraph) {
  ApiServer api;
  EXPECT_EQ(api.get("/v1/cities?query=Mos").body, "[\"Mos-result1\",\"Mos-result2\"]\n");
  EXPECT_EQ(api.get("/v1/cities?query=a%3Cb").body,
            "[\"a\\u003cb-result1\",\"a\\u003cb-result2\"]\n");
  // An absent parameter, an empty one and one with another name are all treated as missing.
  for (const char* target : {"/v1/cities", "/v1/cities?query=", "/v1/cities?other=x"}) {
    auto r = api.get(target);
    EXPECT_EQ(r.status, 400) << target;
    EXPECT_EQ(r.body, "missing query parameter\n") << target;
  }
  std::string city1 = "{\"stations\":[[\"station1\"],[\"station2\"]]," + kCity1Neighbors + "}\n";
  EXPECT_EQ(api.get("/v1/cities/1").body, city1);
  // Path segments after the city id are ignored.
  EXPECT_EQ(api.get("/v1/cities/1/extra").body, city1);
  EXPECT_EQ(
      api.get("/v1/cities/2").body,
      R"({"stations":[["station3"],["station4"]],"neighbors":[{"station_id":"s8700100",)"
      R"("name":"Leningradsky Alternative","city_code":"2","source":"manual","is_excluded":false}]})"
      "\n");
  // An unknown city and an empty id share one fallback answer, in which the neighbors member is
  // left out rather than empty.
  EXPECT_EQ(api.get("/v1/cities/7").body, "{\"stations\":[[\"station1\"]]}\n");
  EXPECT_EQ(api.get("/v1/cities/").body, "{\"stations\":[[\"station1\"]]}\n");
}

// Neighbours are a substitute offered when a station of the city has no real edge. A synthetic
// edge does not count as real.
TEST(CityEndpoints, NeighboursOnlyWhileAStationLacksARealEdge) {
  std::vector<std::string> nodes = {R"({"id":"station1"})", R"({"id":"station2"})",
                                    R"({"id":"station3"})", R"({"id":"station4"})"};
  // station1 and station2 both have real edges (either end); station4 only a synthetic one.
  ApiServer api(withGraph(writeGraph(
      nodes, {R"({"from":"station1","to":"station3","duration":60})",
              R"({"from":"station3","to":"station2","duration":60})",
              R"({"from":"station4","to":"station1","duration":60,"kind":"synthetic"})"})));
  EXPECT_EQ(api.get("/v1/cities/1").body, "{\"stations\":[[\"station1\"],[\"station2\"]]}\n");
  // station3 has real edges but station4 does not, and one such station is enough to bring the
  // neighbours back.
  EXPECT_NE(api.get("/v1/cities/2").body.find("s8700100"), std::string::npos);
}

TEST(StationStatus, FromTheGraphAlone) {
  // "real" is only ever the target of a real edge, and "synth" has nothing but a synthetic one, so
  // the two differ just in the kind of edge that touches them.
  ApiServer api(
      withGraph(writeGraph({R"({"id":"real","name":"Kazansky <Rail>"})",
                            R"({"id":"synth","name":"Synth"})", R"({"id":"other","name":"Other"})"},
                           {R"({"from":"other","to":"real","duration":60})",
                            R"({"from":"synth","to":"other","duration":60,"kind":"synthetic"})"})));
  // Being at the receiving end of one real edge is enough for "active".
  EXPECT_EQ(
      api.get("/v1/stations/real").body,
      R"({"id":"real","name":"Kazansky \u003cRail\u003e","status":"active","transport":"unknown"})"
      "\n");
  EXPECT_EQ(api.get("/v1/stations/synth/more").body,
            R"({"id":"synth","name":"Synth","status":"closed","transport":"unknown"})"
            "\n");
  // An id that is not in the graph gets an ordinary document with an empty name and "closed", not
  // an error text. The empty id below behaves the same.
  EXPECT_EQ(api.get("/v1/stations/nowhere").body,
            R"({"id":"nowhere","name":"","status":"closed","transport":"unknown"})"
            "\n");
  EXPECT_EQ(api.get("/v1/stations/").body,
            R"({"id":"","name":"","status":"closed","transport":"unknown"})"
            "\n");
}

const std::string kGoodBody = R"({"status":"active","source":"manual"})";
const std::string kKey = "s3cret-admin-key";

TEST(AdminStationStatus, UnsetKeyBeatsEverything) {
  ApiServer::Options o;
  // The variable is removed from the environment rather than set to an empty string.
  o.unset_env = {"ORVANTA_ADMIN_API_KEY"};
  ApiServer api(o);
  // Three header sets times two bodies: even the right key or a malformed body must not change the
  // answer, so the configuration check has to come before both the key comparison and the parsing.
  for (const auto& header : std::vector<std::vector<std::pair<std::string, std::string>>>{
           {}, {{"X-Admin-Api-Key", ""}}, {{"X-Admin-Api-Key", kKey}}}) {
    for (const std::string& body : {kGoodBody, std::string("not json")}) {
      auto r = api.request("POST", "/internal/admin/stations/s1", body, header);
      EXPECT_EQ(r.status, 500);
      EXPECT_EQ(r.body, "server configuration error: ORVANTA_ADMIN_API_KEY is not set\n");
    }
  }
}

TEST(AdminStationStatus, KeyCheckAndValidationOrder) {
  RedisServer redis;  // where accepted statuses are kept
  ApiServer::Options o;
  o.env = {{"ORVANTA_ADMIN_API_KEY", kKey}, {"ORVANTA_REDIS_ADDR", redis.address()}};
  ApiServer api(o);
  // The wrong keys are near misses: one byte short, one byte changed at the same length, and one
  // byte too long. A comparison that stopped at a common prefix would let the first or the last
  // through.
  std::string shorter = kKey.substr(0, kKey.size() - 1);
  std::string wrongByte = kKey;
  wrongByte[5] = 'X';
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string target;
    std::string body;
    int status;
    std::string answer;
  };
  const std::string target = "/internal/admin/stations/s1";
  // The cases fix the order of the checks: key, JSON, status, source. "Active" with source "x" is
  // wrong twice and reports only the status. Values are case-sensitive while the header name is
  // not, a missing source is treated like a wrong one, and an empty station id is accepted.
  const std::vector<Case> cases = {
      {{}, target, kGoodBody, 401, "unauthorized\n"},
      {{{"X-Admin-Api-Key", shorter}}, target, kGoodBody, 401, "unauthorized\n"},
      {{{"X-Admin-Api-Key", wrongByte}}, target, kGoodBody, 401, "unauthorized\n"},
      {{{"X-Admin-Api-Key", kKey + "x"}}, target, kGoodBody, 401, "unauthorized\n"},
      {{}, target, "not json", 401, "unauthorized\n"},  // authentication comes first
      {{{"x-admin-api-key", kKey}}, target, "not json", 400, "invalid request body\n"},
      {{{"X-Admin-Api-Key", kKey}},
       target,
       R"({"status":"Active","source":"x"})",
       400,
       "invalid status value, must be 'active' or 'closed'\n"},
      {{{"X-Admin-Api-Key", kKey}},
       target,
       R"({"status":"closed"})",
       400,
       "invalid source, must be 'manual'\n"},
      {{{"X-Admin-Api-Key", kKey}},
       target,
       R"({"status":"closed","source":"Manual"})",
       400,
       "invalid source, must be 'manual'\n"},
      {{{"X-Admin-Api-Key", kKey}},
       target,
       R"({"status":"closed","source":"manual"})",
       200,
       R"({"id":"s1","message":"station status updated successfully","source":"manual","status":"closed"})"
       "\n"},
      {{{"x-admin-api-key", kKey}},
       "/internal/admin/stations/",
       kGoodBody,
       200,
       R"({"id":"","message":"station status updated successfully","source":"manual","status":"active"})"
       "\n"},
  };
  for (const auto& c : cases) {
    auto r = api.request("POST", c.target, c.body, c.headers);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.answer) << c.body;
    // No answer may echo the key, and after the loop the same is required of the server's stderr.
    EXPECT_EQ(r.body.find(kKey), std::string::npos);
  }
  EXPECT_EQ(api.stderr_text().find(kKey), std::string::npos);
}

const char* kEmptyMap =
    R"({"type":"FeatureCollection","features":[],"synthetic_edge_style":{"stroke_color":"#ff9800",)"
    R"("stroke_dasharray":"5, 5"}})"
    "\n";

TEST(RouteMap, EmptyGraphDocument) {
  ApiServer api;
  // What follows /v1/routes/ does not select anything on the empty graph: each path gives the same
  // document.
  for (const char* path : {"/v1/routes/", "/v1/routes/abc", "/v1/routes/abc/def"}) {
    auto r = api.get(path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.body, kEmptyMap) << path;
  }
}

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t count(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (auto p = haystack.find(needle); p != std::string::npos; p = haystack.find(needle, p + 1))
    ++n;
  return n;
}

TEST(RouteMap, OneLinePerPairWithMarkersAndStyles) {
  // Eight edges become six lines. The second A→B and the second B→A repeat a pair that is already
  // drawn, and the first edge of a pair supplies the properties, hence duration 600 and not 1.
  ApiServer api(withGraph(writeGraph(
      {R"({"id":"A","name":"Alpha"})", R"({"id":"B","name":"Beta"})",
       R"({"id":"C","name":"Gamma"})", R"({"id":"A:B","name":"AB"})",
       R"({"id":"B:C","name":"BC"})"},
      {
          R"({"from":"A","to":"B","duration":600,"cost":10,"transport":"train","transport_type":"train"})",
          R"({"from":"A","to":"B","duration":1,"transport":"bus","transport_type":"bus"})",
          R"({"from":"B","to":"A","duration":5400,"transport":"plane","transport_type":"plane","is_transfer":true})",
          R"({"from":"B","to":"A","duration":5400,"transport":"plane","transport_type":"plane","is_transfer":true})",
          R"({"from":"B","to":"C","duration":300,"transport":"bus","transport_type":"bus","kind":"synthetic"})",
          R"({"from":"C","to":"A","duration":300,"transport":"train","transport_type":"Train"})",
          R"({"from":"A:B","to":"C","duration":7})",
          R"({"from":"A","to":"B:C","duration":8})",
      })));
  std::string doc = api.get("/v1/routes/").body;
  const std::string firstLineProps =
      R"({"cost":10,"duration":600,"is_transfer":false,"kind":"0","stroke_color":"#1976d2",)"
      R"("stroke_dasharray":"","stroke_width":2,"synthetic":false,"transport":"train","transport_type":"train"})";
  const std::string planeProps =
      R"({"cost":0,"duration":5400,"is_transfer":true,"kind":"0","stroke_color":"#ff9800",)"
      R"("stroke_dasharray":"","stroke_width":2,"synthetic":false,"transport":"plane","transport_type":"plane"})";
  // Features follow the order of the edges, and a transfer marker comes straight after its line.
  // The properties are repeated inside the geometry as well. The marker is titled "Alpha" because
  // A is where the B→A edge ends; its 1800 seconds are the 30 minutes of the formatted text.
  const std::string expectedStart =
      R"({"type":"FeatureCollection","features":[)"
      R"({"geometry":{"coordinates":[[0,0],[0,0]],"properties":)" +
      firstLineProps + R"(,"type":"LineString"},"properties":)" + firstLineProps +
      R"(,"type":"Feature"},)"
      R"({"geometry":{"coordinates":[[0,0],[0,0]],"properties":)" +
      planeProps + R"(,"type":"LineString"},"properties":)" + planeProps +
      R"(,"type":"Feature"},)"
      R"({"geometry":{"coordinates":[0,0],"type":"Point"},"properties":{"connection_time":1800,)"
      R"("connection_time_formatted":"30 min","is_transfer":true,"marker_type":"transfer",)"
      R"("stroke_color":"#ff9800","stroke_width":2,"title":"Alpha","transfer_type":"plane"},"type":"Feature"},)";
  EXPECT_EQ(doc.substr(0, expectedStart.size()), expectedStart);
  // Lines: A→B once, B→A once, B→C, C→A, and both pairs whose joined IDs read "A:B:C".
  EXPECT_EQ(count(doc, R"("type":"LineString")"), 6u);
  // Both B→A edges are transfers, but the repeated one adds neither a line nor a marker.
  EXPECT_EQ(count(doc, R"("marker_type":"transfer")"), 1u);
  // Properties are written twice per line, so a count of 2 means one line. Joining the ids with a
  // colon to recognise repeats would lose one of these two.
  EXPECT_EQ(count(doc, R"("duration":7,)"), 2u);
  EXPECT_EQ(count(doc, R"("duration":8,)"), 2u);
  // The synthetic B→C line is dashed and has a colour of its own. The count is again 2 for a
  // single line.
  EXPECT_EQ(
      count(
          doc,
          R"("stroke_color":"#cddc39","stroke_dasharray":"5, 5","stroke_width":2,"synthetic":true,"transport":"bus")"),
      2u);
  // The spelling "Train" is passed through unchanged, and the line still gets the same colour as
  // the "train" one.
  EXPECT_EQ(
      count(
          doc,
          R"("stroke_color":"#1976d2","stroke_dasharray":"","stroke_width":2,"synthetic":false,"transport":"train","transport_type":"Train")"),
      2u);
  EXPECT_TRUE(doc.ends_with(
      R"(],"synthetic_edge_style":{"stroke_color":"#ff9800","stroke_dasharray":"5, 5"}})"
      "\n"));
}

TEST(RouteMap, PositionsWhenBothEndsHaveThem) {
  ApiServer api(
      withGraph(writeGraph({R"({"id":"M","name":"Moscow","lat":55.75,"lon":37.62})",
                            R"({"id":"P","name":"Petersburg","lat":59.93,"lon":30.36})",
                            R"({"id":"X","name":"Nowhere"})"},
                           {R"({"from":"M","to":"P","duration":14400,"is_transfer":true})",
                            R"({"from":"P","to":"X","duration":60})"})));
  std::string doc = api.get("/v1/routes/").body;
  // Coordinates are written longitude first, the GeoJSON order, although the nodes list lat before
  // lon.
  EXPECT_NE(doc.find(R"("coordinates":[[37.62,55.75],[30.36,59.93]])"), std::string::npos) << doc;
  // The marker stands at Petersburg, the end of the transfer edge.
  EXPECT_NE(doc.find(R"("coordinates":[30.36,59.93],"type":"Point")"), std::string::npos) << doc;
  // X has no position, so the P→X line falls back to zeros at both ends, even though the position
  // of P is known.
  EXPECT_NE(doc.find(R"("coordinates":[[0,0],[0,0]])"), std::string::npos) << doc;
}

}  // namespace
}  // namespace orvanta::testing
