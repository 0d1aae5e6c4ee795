#include <gtest/gtest.h>

#include <cmath>

#include "cmd/api/handlers.hpp"
#include "internal/platform/http/request.hpp"
#include "internal/routing/graph.hpp"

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

}  // namespace
}  // namespace orvanta::api
