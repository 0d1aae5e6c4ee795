// The ranked search over several transfer limits.

#include <gtest/gtest.h>

#include "helpers.hpp"
#include "internal/routing/graph.hpp"
#include "internal/routing/routing_internal.hpp"

namespace orvanta::routing {
namespace {

using testing::edge;
using testing::kTransfer;
using testing::path;
using testing::station;

SearchOptions opts(std::int64_t maxTransfers, std::string mode = "") {
  SearchOptions o;
  o.MaxTransfers = maxTransfers;
  o.RankingMode = std::move(mode);
  return o;
}

// Four routes from O to D: 900 s with no transfer, 600 s with 1, 300 s with
// 2 and 100 s with 6. Each route's time is spent on its first edge, so the
// faster a route, the earlier its arrival is queued (an earlier arrival with
// more transfers does not block a later one with fewer in the visited map).
class ParetoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const Node* o = g->AddNode(station("O"));
    const Node* d = g->AddNode(station("D"));
    chain(o, d, 0, 900);
    chain(o, d, 1, 600);
    chain(o, d, 2, 300);
    chain(o, d, 6, 100);
  }
  void chain(const Node* o, const Node* d, int transfers, std::int64_t duration) {
    const std::string name = "via" + std::to_string(transfers) + "_";
    const Node* at = g->AddNode(station(name + "0"));
    g->AddEdge(edge(o, at, duration, transfers > 0));
    for (int i = 1; i < transfers; ++i) {
      const Node* next = g->AddNode(station(name + std::to_string(i)));
      g->AddEdge(edge(at, next, 0, kTransfer));
      at = next;
    }
    g->AddEdge(edge(at, d, 0));
  }
  std::vector<std::int64_t> durations(const std::vector<Itinerary>& routes) {
    std::vector<std::int64_t> out;
    for (const auto& r : routes) out.push_back(r.TotalDuration);
    return out;
  }
  std::unique_ptr<Graph> g = NewGraph();
  ClosedStations none;
};

TEST_F(ParetoTest, OneSearchPerLimit) {
  EXPECT_EQ(durations(g->FindRoutesPareto("O", "D", opts(0), none, nullptr)),
            (std::vector<std::int64_t>{900}));
  EXPECT_EQ(durations(g->FindRoutesPareto("O", "D", opts(2), none, nullptr)),
            (std::vector<std::int64_t>{300, 600, 900}));
  // A negative limit: one search, with a limit of 5.
  EXPECT_EQ(durations(g->FindRoutesPareto("O", "D", opts(-1), none, nullptr)),
            (std::vector<std::int64_t>{300}));
  // The best route of several limits comes once for each of them.
  EXPECT_EQ(durations(g->FindRoutesPareto("O", "D", opts(7), none, nullptr)),
            (std::vector<std::int64_t>{100, 100, 300, 300, 300, 300, 600, 900}));
}

TEST_F(ParetoTest, RankingModes) {
  auto fewest = g->FindRoutesPareto("O", "D", opts(2, "fewest_transfers"), none, nullptr);
  EXPECT_EQ(durations(fewest), (std::vector<std::int64_t>{900, 600, 300}));
  auto cheapest = g->FindRoutesPareto("O", "D", opts(2, "cheapest"), none, nullptr);
  EXPECT_EQ(durations(cheapest), (std::vector<std::int64_t>{300, 600, 900}));
  auto mixed = g->FindRoutesPareto("O", "D", opts(2, "Fewest_Transfers"), none, nullptr);
  EXPECT_EQ(durations(mixed), (std::vector<std::int64_t>{300, 600, 900}));
}

TEST(Pareto, TheOnlyRouteOncePerLimit) {
  auto g = NewGraph();
  const Node* o = g->AddNode(station("O"));
  const Node* d = g->AddNode(station("D"));
  g->AddEdge(edge(o, d, 700));
  auto routes = g->FindRoutesPareto("O", "D", opts(5), ClosedStations{}, nullptr);
  ASSERT_EQ(routes.size(), 6u);
  for (const auto& r : routes) {
    EXPECT_EQ(r, routes[0]);
    EXPECT_EQ(path(r), "O>D");
  }
}

TEST(Pareto, NothingForARouteToItselfOrNoRoute) {
  auto g = NewGraph();
  const Node* o = g->AddNode(station("O"));
  g->AddNode(station("D"));
  g->AddEdge(edge(o, o, 5));
  EXPECT_TRUE(g->FindRoutesPareto("O", "O", opts(5), ClosedStations{}, nullptr).empty());
  EXPECT_TRUE(g->FindRoutesPareto("O", "D", opts(5), ClosedStations{}, nullptr).empty());
  EXPECT_TRUE(g->FindRoutesPareto("X", "D", opts(-1), ClosedStations{}, nullptr).empty());
}

Itinerary route(std::int64_t duration, std::int64_t transfers, std::int64_t cost, std::string id) {
  Itinerary it;
  it.TotalDuration = duration;
  it.TotalTransfers = transfers;
  it.Cost = cost;
  it.ID = std::move(id);  // only to tell them apart here
  return it;
}

std::vector<std::string> ids(const std::vector<Itinerary>& routes) {
  std::vector<std::string> out;
  for (const auto& r : routes) out.push_back(r.ID);
  return out;
}

TEST(Pareto, RankAndFilter) {
  struct Case {
    std::string mode;
    std::vector<Itinerary> in;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"", {route(900, 0, 0, "B"), route(600, 1, 0, "A")}, {"A", "B"}},
      {"fewest_transfers", {route(600, 1, 0, "A"), route(900, 0, 0, "B")}, {"B", "A"}},
      {"", {route(600, 2, 0, "C"), route(600, 1, 0, "A")}, {"A"}},
      {"cheapest", {route(600, 1, 50, "A"), route(700, 1, 20, "D")}, {"D", "A"}},
      {"Cheapest", {route(600, 1, 50, "A"), route(700, 1, 20, "D")}, {"A", "D"}},
      // Equal routes do not dominate each other; all are kept, in the order found.
      {"", {route(600, 1, 5, "x"), route(600, 1, 5, "y"), route(600, 1, 6, "z")}, {"x", "y"}},
      {"cheapest", {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ids(rankRoutes(c.in, c.mode)), c.want) << c.mode;
  }
}

}  // namespace
}  // namespace orvanta::routing
