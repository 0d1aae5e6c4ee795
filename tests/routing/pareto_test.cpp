// The ranked search over several transfer limits.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>

#include "helpers.hpp"
#include "internal/routing/graph.hpp"
#include "internal/routing/routing_internal.hpp"
#include "tests/support/case_count.hpp"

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

// The ranking written out step by step: drop every route that some route of
// the input dominates, then bubble-sort the rest by the mode's keys, swapping
// only strictly greater neighbours (so ties keep their order).
std::vector<Itinerary> literalRank(std::vector<Itinerary> in, const std::string& mode) {
  auto better = [](const Itinerary& a, const Itinerary& b) {
    return a.TotalDuration <= b.TotalDuration && a.TotalTransfers <= b.TotalTransfers &&
           a.Cost <= b.Cost &&
           (a.TotalDuration < b.TotalDuration || a.TotalTransfers < b.TotalTransfers ||
            a.Cost < b.Cost);
  };
  std::vector<Itinerary> out;
  for (const Itinerary& r : in) {
    bool dominated = false;
    for (const Itinerary& other : in) dominated = dominated || better(other, r);
    if (!dominated) out.push_back(r);
  }
  auto key = [&](const Itinerary& r) {
    if (mode == "fewest_transfers") return std::tuple(r.TotalTransfers, r.TotalDuration, r.Cost);
    if (mode == "cheapest") return std::tuple(r.Cost, r.TotalDuration, r.TotalTransfers);
    return std::tuple(r.TotalDuration, r.TotalTransfers, r.Cost);
  };
  for (std::size_t pass = 0; pass < out.size(); ++pass) {
    for (std::size_t i = 0; i + 1 < out.size(); ++i) {
      if (key(out[i + 1]) < key(out[i])) std::swap(out[i], out[i + 1]);
    }
  }
  return out;
}

TEST(Pareto, RankMatchesTheLiteralRankingOnRandomRoutes) {
  std::mt19937 rng(16);
  const std::string modes[] = {"", "fastest", "fewest_transfers", "cheapest", "Cheapest"};
  for (int c = 0; c < orvanta::testing::CaseCount(20000); ++c) {
    // Few distinct values, so that ties and dominance are common; now and
    // then more routes than are sorted in place.
    std::vector<Itinerary> in(c % 10 == 0 ? rng() % 40 : rng() % 9);
    for (std::size_t i = 0; i < in.size(); ++i) {
      in[i] = route(static_cast<std::int64_t>(rng() % 4) * 100, rng() % 3, rng() % 4,
                    std::to_string(i));
    }
    const std::string& mode = modes[rng() % std::size(modes)];
    ASSERT_EQ(ids(rankRoutes(in, mode)), ids(literalRank(in, mode))) << "case " << c;
  }
}

}  // namespace
}  // namespace orvanta::routing
