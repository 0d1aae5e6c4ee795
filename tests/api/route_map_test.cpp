#include <gtest/gtest.h>

#include <cmath>

#include "cmd/api/handlers.hpp"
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
  const std::string want = R"("connection_time":)" + std::to_string(storage::DefaultMCT) +
                           R"(,"connection_time_formatted":")" +
                           std::to_string(storage::DefaultMCT / 60) + R"( min")";
  EXPECT_NE(w.body().find(want), std::string::npos) << w.body();
}

}  // namespace
}  // namespace orvanta::api
