#include <gtest/gtest.h>
#include <unistd.h>

#include <barrier>
#include <cmath>
#include <thread>
#include <vector>

#include "cmd/api/handlers.hpp"
#include "cmd/api/route_map_cache.hpp"
#include "internal/platform/http/request.hpp"
#include "internal/routing/graph.hpp"
#include "internal/storage/neighbors.hpp"

namespace orvanta::api {
namespace {

// A position that is no number cannot be written as JSON: the whole answer
// becomes the plain-text 500 and no half document is sent.
TEST(RouteMap, UnencodableDocumentAnswers500) {
  auto g = routing::NewGraph();
  const auto* a = g->AddNode({.ID = "A", .Position = routing::GeoPoint{std::nan(""), 0}});
  const auto* b = g->AddNode({.ID = "B", .Position = routing::GeoPoint{1, 2}});
  g->AddEdge({.From = a, .To = b, .Duration = 60, .IsTransfer = true});
  HandlerContext hc;
  hc.Router = g.get();
  platform::http::Request req;
  ASSERT_TRUE(platform::http::set_target(req, "/v1/routes/"));
  ResponseWriter w;
  RouteGeoJSON(hc, w, req);
  EXPECT_EQ(w.status(), 500);
  EXPECT_EQ(w.body(), "failed to encode response\n");
  EXPECT_EQ(w.sent_headers().get("Content-Type"), "text/plain; charset=utf-8");
}

std::string contents(const RouteMapCache::Document& doc) {
  std::string out(static_cast<std::size_t>(doc.size), '\0');
  EXPECT_EQ(::pread(doc.fd, out.data(), out.size(), 0), doc.size);
  return out;
}

TEST(RouteMap, OneDocumentPerGraphStateSharedBySimultaneousRequests) {
  auto g = routing::NewGraph();
  const auto* a = g->AddNode({.ID = "A", .Name = "Alpha"});
  const auto* b = g->AddNode({.ID = "B", .Name = "Beta"});
  g->AddEdge({.From = a, .To = b, .Duration = 60, .Transport = "bus", .TransportType = "bus"});
  RouteMapCache cache;

  constexpr int kRequests = 8;
  std::vector<std::shared_ptr<const RouteMapCache::Document>> got(kRequests);
  std::barrier start(kRequests);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRequests; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      got[i] = cache.get(*g);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(cache.builds(), 1u);
  for (const auto& doc : got) EXPECT_EQ(doc, got[0]);
  const std::string before = contents(*got[0]);
  EXPECT_EQ(before.back(), '\n');
  EXPECT_EQ(before.find("\"transfer\""), std::string::npos);

  // An addition makes a new state: the next request builds again, and a
  // document still being sent keeps its bytes.
  g->AddEdge({.From = b, .To = a, .Duration = 90, .IsTransfer = true});
  auto after = cache.get(*g);
  EXPECT_EQ(cache.builds(), 2u);
  EXPECT_NE(contents(*after).find("\"marker_type\":\"transfer\""), std::string::npos);
  EXPECT_EQ(contents(*got[0]), before);
  EXPECT_EQ(cache.get(*g), after);
  EXPECT_EQ(cache.builds(), 2u);

  // Another graph is another state, even with as many additions.
  auto other = routing::NewGraph();
  other->AddNode({.ID = "A"});
  other->AddNode({.ID = "B"});
  EXPECT_NE(cache.get(*other), after);
  EXPECT_EQ(cache.builds(), 3u);
}

// The endpoint streams the shared document: the same bytes for every
// request, with the JSON content type.
TEST(RouteMap, EveryRequestReadsTheSameDocument) {
  auto g = routing::NewGraph();
  const auto* a = g->AddNode({.ID = "A", .Position = routing::GeoPoint{55.75, 37.61}});
  const auto* b = g->AddNode({.ID = "B", .Position = routing::GeoPoint{59.93, 30.36}});
  g->AddEdge({.From = a, .To = b, .Duration = 60});
  HandlerContext hc;
  hc.Router = g.get();
  platform::http::Request req;
  ASSERT_TRUE(platform::http::set_target(req, "/v1/routes/"));
  std::string first;
  for (int i = 0; i < 3; ++i) {
    ResponseWriter w;
    RouteGeoJSON(hc, w, req);
    EXPECT_EQ(w.status(), 200);
    EXPECT_EQ(w.sent_headers().get("Content-Type"), "application/json");
    ASSERT_TRUE(w.materialize_file());
    if (i == 0) first = w.body();
    EXPECT_EQ(w.body(), first);
  }
  EXPECT_EQ(
      first.rfind(
          R"({"type":"FeatureCollection","features":[{"geometry":{"coordinates":[[37.61,55.75],[30.36,59.93]])",
          0),
      0u);
}

// A transfer's marker shows the connection time a search waits there when it
// asks for none, in seconds and in whole minutes.
TEST(RouteMap, TransferMarkerShowsTheDefaultConnectionTime) {
  auto g = routing::NewGraph();
  const auto* a = g->AddNode({.ID = "A", .Position = routing::GeoPoint{55, 37}});
  const auto* b = g->AddNode({.ID = "B", .Name = "Hub", .Position = routing::GeoPoint{56, 38}});
  g->AddEdge({.From = a, .To = b, .Duration = 60, .IsTransfer = true});
  HandlerContext hc;
  hc.Router = g.get();
  platform::http::Request req;
  ASSERT_TRUE(platform::http::set_target(req, "/v1/routes/"));
  ResponseWriter w;
  RouteGeoJSON(hc, w, req);
  ASSERT_EQ(w.status(), 200);
  ASSERT_TRUE(w.materialize_file());
  const std::string want = R"("connection_time":)" + std::to_string(storage::DefaultMCT) +
                           R"(,"connection_time_formatted":")" +
                           std::to_string(storage::DefaultMCT / 60) + R"( min")";
  EXPECT_NE(w.body().find(want), std::string::npos) << w.body();
}

}  // namespace
}  // namespace orvanta::api
