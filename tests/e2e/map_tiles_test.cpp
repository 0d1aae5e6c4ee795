// The base-map setting: what GET /v2/map/tiles tells the front end, and a bad
// ORVANTA_TILE_URL stopping start-up.

#include <gtest/gtest.h>

#include <string>

#include "tests/support/api_server.hpp"
#include "tests/support/ports.hpp"

namespace orvanta::testing {
namespace {

// Three servers run with different environments, since the setting is read from the environment.
// With no URL both JSON members are null rather than absent.
TEST(MapTiles, NoneConfiguredAndConfigured) {
  ApiServer plain;
  auto none = plain.get("/v2/map/tiles");
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.header("Content-Type"), "application/json");
  EXPECT_EQ(none.body, "{\"tile_url\":null,\"attribution\":null}\n");

  // Only the URL is set here, yet an attribution is expected in the answer; \xC2\xA9 is the UTF-8
  // form of ©.
  ApiServer::Options o;
  o.env["ORVANTA_TILE_URL"] = "https://tile.openstreetmap.org/{z}/{x}/{y}.png";
  ApiServer osm(o);
  EXPECT_EQ(osm.get("/v2/map/tiles").body,
            "{\"tile_url\":\"https://tile.openstreetmap.org/{z}/{x}/{y}.png\","
            "\"attribution\":\"\xC2\xA9 OpenStreetMap contributors\"}\n");
  o.env["ORVANTA_TILE_URL"] = "http://tiles.example:8081/{z}/{x}/{y}.png?key=k";
  o.env["ORVANTA_TILE_ATTRIBUTION"] = "Tiles <b>Example</b> & co";
  ApiServer own(o);
  EXPECT_EQ(own.get("/v2/map/tiles").body,
            "{\"tile_url\":\"http://tiles.example:8081/{z}/{x}/{y}.png?key=k\","
            "\"attribution\":\"Tiles \\u003cb\\u003eExample\\u003c/b\\u003e \\u0026 co\"}\n");

  auto post = own.request("POST", "/v2/map/tiles", "{}");
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.header("Allow"), "GET, HEAD");
  EXPECT_EQ(post.header("Content-Type"), "application/problem+json");
  EXPECT_NE(post.body.find("\"status\":405"), std::string::npos) << post.body;
}

TEST(MapTiles, ABadURLStopsStartUpWithoutShowingIt) {
  // In turn: another scheme, no {y}, a space, a script scheme, and a length above 2048. Each
  // carries "secret" so that the last check can spot the value in stderr.
  for (const std::string& bad :
       {std::string("ftp://tiles.example/{z}/{x}/{y}.png?key=secret"),
        std::string("https://tiles.example/{z}/{x}.png?key=secret"),
        std::string("https://tiles.example/{z}/{x}/{y} .png?key=secret"),
        std::string("javascript:alert(1)//{z}{x}{y}?key=secret"),
        "https://tiles.example/{z}/{x}/{y}.png?key=secret" + std::string(2048, 'a')}) {
    std::string dir = make_temp_dir("orvanta-tiles");
    ChildProcess::Options o;
    o.argv = {ApiServer::binary()};
    o.env = {{"ORVANTA_TILE_URL", bad},
             {"ORVANTA_LISTEN_ADDR", "127.0.0.1:" + std::to_string(free_port())}};
    o.cwd = dir;
    o.stderr_path = dir + "/stderr.log";
    ChildProcess p(o);
    // The wait is bounded, and an empty result means the process was still running. The ASSERT
    // ends the test before that result could be dereferenced.
    auto status = p.wait(std::chrono::seconds(10));
    ASSERT_TRUE(status) << bad;
    EXPECT_EQ(*status, 1) << bad;
    std::string err = read_file(o.stderr_path);
    EXPECT_NE(err.find("ORVANTA_TILE_URL: want an http:// or https:// address"), std::string::npos)
        << err;
    EXPECT_EQ(err.find("secret"), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace orvanta::testing
