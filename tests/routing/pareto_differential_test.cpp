// The ranked search in one go against the form it replaces (the route finder
// called once per transfer limit, then ranked) and against the same loop over
// the step-by-step pass, on thousands of random small graphs with cities,
// station-city links, closed stations and duplicate IDs: the same routes in
// the same order, and the same additions to the graph; and the same search
// with its first pass split over two threads.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>

#include "internal/routing/graph.hpp"
#include "internal/routing/routing_internal.hpp"
#include "oracle.hpp"
#include "tests/support/case_count.hpp"

namespace orvanta::routing {
namespace {

// A graph as a list of steps, so that identical copies can be made.
struct Recipe {
  struct NodeStep {
    std::string id;
    NodeType type;
    std::string code;
  };
  struct EdgeStep {
    int from, to;
    std::int64_t duration;
    bool transfer;
    bool arrival;
    std::int64_t cost;
  };
  std::vector<NodeStep> nodes;
  std::vector<EdgeStep> edges;
  std::vector<std::string> ids;

  std::unique_ptr<Graph> make() const {
    auto g = NewGraph();
    std::vector<const Node*> made;
    for (const NodeStep& n : nodes) {
      made.push_back(
          g->AddNode(Node{.ID = n.id, .Type = n.type, .Name = n.id, .CityCode = n.code}));
    }
    for (const EdgeStep& e : edges) {
      g->AddEdge(Edge{.From = made[e.from],
                      .To = made[e.to],
                      .Duration = e.duration,
                      .Transport = "train",
                      .IsTransfer = e.transfer,
                      .Arrival = e.arrival ? "10:00" : "",
                      .Cost = e.cost});
    }
    return g;
  }

  std::string text() const {
    std::ostringstream o;
    for (const NodeStep& n : nodes)
      o << "node " << n.id << " t=" << n.type << " c=" << n.code << "\n";
    for (const EdgeStep& e : edges) {
      o << "edge " << e.from << "->" << e.to << " d=" << e.duration << " tr=" << e.transfer
        << " arr=" << e.arrival << " cost=" << e.cost << "\n";
    }
    return o.str();
  }
};

Recipe makeRecipe(std::mt19937_64& rng, bool negative) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
  static const char* kCodes[] = {"c1", "c2", "c_airport", "c_bus", ""};
  Recipe r;
  const int count = 2 + pick(7);
  for (int i = 0; i < count; ++i) {
    std::string id = (i > 1 && pick(8) == 0) ? r.ids[pick(i)] : "n" + std::to_string(i);
    const NodeType type = pick(4) == 0 ? NodeTypeCity : NodeTypeStation;
    r.nodes.push_back({id, type, kCodes[pick(5)]});
    r.ids.push_back(id);
  }
  static const std::int64_t kDurations[] = {0, 1, 2, 3, 5, 10, 10, 300};
  const int edgeCount = pick(3 * count + 2);
  for (int i = 0; i < edgeCount; ++i) {
    if (!r.edges.empty() && pick(6) == 0) {
      r.edges.push_back(r.edges[pick(static_cast<int>(r.edges.size()))]);
      continue;
    }
    r.edges.push_back({pick(count), pick(count),
                       negative && pick(6) == 0 ? -3 : kDurations[pick(8)], pick(3) == 0,
                       pick(3) == 0, pick(4)});
  }
  return r;
}

// The routes by their content, nodes named by their place in the node list
// (copies of a graph share no addresses).
std::string describe(const Graph& g, const std::vector<Itinerary>& routes) {
  std::map<const Node*, std::size_t> place;
  const auto nodes = g.Nodes();
  for (std::size_t i = 0; i < nodes.size(); ++i) place[nodes[i]] = i;
  std::ostringstream o;
  for (const Itinerary& it : routes) {
    o << "[d=" << it.TotalDuration << " t=" << it.TotalTransfers << " c=" << it.Cost << ":";
    for (const RouteLeg& l : it.Legs) {
      o << " " << place.at(l.From) << ">" << place.at(l.To) << " " << l.Duration
        << (l.IsTransfer ? "T" : "") << " " << l.Transport;
    }
    o << "] ";
  }
  return o.str() + "edges=" + std::to_string(g.EdgeCount());
}

std::vector<std::int64_t> limitsOf(std::int64_t maxTransfers) {
  if (maxTransfers < 0) return {5};
  std::vector<std::int64_t> out;
  for (std::int64_t k = 0; k <= maxTransfers; ++k) out.push_back(k);
  return out;
}

// How the ranked search was made before: the route finder once per limit.
std::vector<Itinerary> callPerLimit(Graph& g, const std::string& o, const std::string& d,
                                    const SearchOptions& opts, const ClosedStations& closed) {
  std::vector<Itinerary> collected;
  SearchScratch scratch;
  for (std::int64_t limit : limitsOf(opts.MaxTransfers)) {
    SearchOptions each = opts;
    each.MaxTransfers = limit;
    auto route = g.FindRoute(o, d, each, closed, nullptr, {}, &scratch);
    if (route && route->TotalDuration > 0) collected.push_back(std::move(*route));
  }
  return rankRoutes(std::move(collected), opts.RankingMode);
}

// The same loop with the stages written out over the step-by-step pass (no
// closed stations).
std::vector<Itinerary> literalPerLimit(Graph& g, const std::string& o, const std::string& d,
                                       const SearchOptions& opts) {
  std::vector<Itinerary> collected;
  for (std::int64_t limit : limitsOf(opts.MaxTransfers)) {
    const Node* start = g.NodesByID(o);
    if (start == nullptr || g.NodesByID(d) == nullptr) continue;
    auto route = testing::literalPass(g, o, d, limit, 1800, PassRule::First);
    if (!route) {
      addSyntheticEdgesForNode(g, start);
      route = testing::literalPass(g, o, d, limit, 1800, PassRule::Later);
    }
    if (route && route->TotalDuration > 0) collected.push_back(std::move(*route));
  }
  return rankRoutes(std::move(collected), opts.RankingMode);
}

void run(std::uint64_t seed, int graphs, bool negative, int& found) {
  std::mt19937_64 rng(seed);
  static const char* kModes[] = {"", "cheapest", "fewest_transfers"};
  static const std::int64_t kMax[] = {-1, 0, 1, 2, 5};
  SearchScratch scratch;
  SearchScratch splitScratch;
  for (int round = 0; round < graphs; ++round) {
    const Recipe recipe = makeRecipe(rng, negative);
    for (int q = 0; q < 2; ++q) {
      const std::string o = recipe.ids[rng() % recipe.ids.size()];
      const std::string d = rng() % 12 == 0 ? "absent" : recipe.ids[rng() % recipe.ids.size()];
      SearchOptions opts;
      opts.MaxTransfers = kMax[rng() % 5];
      opts.RankingMode = kModes[rng() % 3];
      ClosedStations closed;
      if (rng() % 4 == 0) closed[o] = true;
      if (rng() % 4 == 0) closed[d] = true;

      auto one = recipe.make();
      auto each = recipe.make();
      std::vector<Itinerary> routes = one->FindRoutesPareto(o, d, opts, closed, nullptr, &scratch);
      const std::string got = describe(*one, routes);
      const std::string want = describe(*each, callPerLimit(*each, o, d, opts, closed));
      const std::string context = "seed " + std::to_string(seed) + " round " +
                                  std::to_string(round) + " " + o + "->" + d + " max " +
                                  std::to_string(opts.MaxTransfers) + " mode '" + opts.RankingMode +
                                  "'\n" + recipe.text();
      ASSERT_EQ(got, want) << context;
      found += got.rfind("[", 0) == 0 ? 1 : 0;
      // The first pass split over two threads, as on a large graph.
      auto split = recipe.make();
      setSplitFromSlots(*split, 0);
      ASSERT_EQ(got, describe(*split,
                              split->FindRoutesPareto(o, d, opts, closed, nullptr, &splitScratch)))
          << "split\n"
          << context;
      // Totals alone: the same totals in the same order, the same graph after.
      auto bare = recipe.make();
      std::vector<Itinerary> totals;
      for (const RouteTotals& t :
           bare->FindRouteTotalsPareto(o, d, opts, closed, nullptr, &scratch)) {
        totals.push_back(
            {.TotalDuration = t.TotalDuration, .TotalTransfers = t.TotalTransfers, .Cost = t.Cost});
      }
      for (Itinerary& it : routes) it.Legs.clear();
      ASSERT_EQ(describe(*bare, totals), describe(*one, routes)) << context;
      if (negative || !closed.empty()) continue;
      auto literal = recipe.make();
      ASSERT_EQ(got, describe(*literal, literalPerLimit(*literal, o, d, opts))) << context;
    }
  }
}

TEST(ParetoDifferential, OneGoGivesWhatOneCallPerLimitGives) {
  int found = 0;
  run(11, orvanta::testing::CaseCount(3000), false, found);
  run(12, orvanta::testing::CaseCount(1000), true, found);
  EXPECT_GT(found, orvanta::testing::CaseCount(1000));  // the cases are not all "no route"
}

}  // namespace
}  // namespace orvanta::routing
