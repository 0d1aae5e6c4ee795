// The fast search pass against the step-by-step one on thousands of random
// small graphs: both must return the same whole itinerary. And one pass for
// several limits against a pass per limit.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <vector>

#include "internal/routing/graph.hpp"
#include "internal/routing/routing_internal.hpp"
#include "oracle.hpp"
#include "tests/support/case_count.hpp"

namespace orvanta::routing {
namespace {

struct Flavour {
  bool negative = false;  // some durations below zero
  bool transfers = true;  // transfer edges at all
  bool arrivals = true;   // non-empty Arrival texts
  bool ties = false;      // durations of 0 and 1 only, so that many keys are equal
  int maxNodes = 7;
  bool synthetic = false;  // some edges of Kind synthetic
};

struct RandomGraph {
  std::unique_ptr<Graph> graph = NewGraph();
  std::vector<std::string> ids;
  std::string text;  // how to rebuild it, for failure messages
};

RandomGraph makeGraph(std::mt19937_64& rng, const Flavour& f) {
  RandomGraph r;
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
  const int nodeCount = 2 + pick(f.maxNodes - 1);
  std::vector<const Node*> nodes;
  std::ostringstream text;
  for (int i = 0; i < nodeCount; ++i) {
    // Now and then a second node with an ID already used.
    std::string id = (i > 1 && pick(8) == 0) ? r.ids[pick(i)] : "n" + std::to_string(i);
    Node n;
    n.ID = id;
    n.Name = id;
    nodes.push_back(r.graph->AddNode(std::move(n)));
    r.ids.push_back(id);
    text << "node " << id << "\n";
  }
  static const std::int64_t kDurations[] = {0, 0, 1, 2, 3, 5, 10, 10};
  static const std::int64_t kNegative[] = {-1, -4};
  const int edgeCount = pick(3 * nodeCount + 4);
  std::vector<Edge> made;
  for (int i = 0; i < edgeCount; ++i) {
    Edge e;
    if (!made.empty() && pick(6) == 0) {
      e = made[pick(static_cast<int>(made.size()))];  // an exact duplicate
    } else {
      e.From = nodes[pick(nodeCount)];
      e.To = nodes[pick(nodeCount)];
      e.Duration = (f.negative && pick(5) == 0) ? kNegative[pick(2)]
                   : f.ties                     ? pick(2)
                                                : kDurations[pick(8)];
      e.Transport = pick(2) ? "train" : "bus";
      e.IsTransfer = f.transfers && pick(3) == 0;
      e.Arrival = (f.arrivals && pick(3) == 0) ? "10:00" : "";
      e.Cost = pick(4);
      if (f.synthetic && pick(3) == 0) {
        e.Kind = EdgeKindSynthetic;
        e.Synthetic = true;
      }
    }
    made.push_back(e);
    r.graph->AddEdge(e);
    text << "edge " << e.From->ID << "->" << e.To->ID << " d=" << e.Duration
         << " tr=" << e.IsTransfer << " arr=" << !e.Arrival.empty() << " cost=" << e.Cost
         << " syn=" << (e.Kind == EdgeKindSynthetic) << "\n";
  }
  r.text = text.str();
  return r;
}

// Whether some cycle consists only of non-transfer edges.
bool hasNonTransferCycle(const Graph& g) {
  const auto adj = testing::buildAdjacencyList(g);
  std::map<std::string, int> colour;  // 0 new, 1 on stack, 2 done
  std::function<bool(const std::string&)> dfs = [&](const std::string& id) {
    colour[id] = 1;
    if (auto it = adj.find(id); it != adj.end()) {
      for (const Edge* e : it->second) {
        if (e->IsTransfer) continue;
        const int c = colour[e->To->ID];
        if (c == 1 || (c == 0 && dfs(e->To->ID))) return true;
      }
    }
    colour[id] = 2;
    return false;
  };
  for (const Node* n : g.Nodes()) {
    if (colour[n->ID] == 0 && dfs(n->ID)) return true;
  }
  return false;
}

std::string describe(const std::optional<Itinerary>& it) {
  if (!it) return "none";
  std::ostringstream o;
  o << "d=" << it->TotalDuration << " t=" << it->TotalTransfers << " c=" << it->Cost << " :";
  for (const RouteLeg& l : it->Legs) {
    o << " " << l.From->ID << "(" << l.From << ")->" << l.To->ID << "(" << l.To << ") "
      << l.Duration << (l.IsTransfer ? "T" : "") << " " << l.Transport << ";";
  }
  return o.str();
}

// A route the pass could have returned: its legs join up from the origin's
// first node to the destination, and its transfers are within the limit.
void expectWellFormed(const Graph& g, const std::string& origin, const std::string& dest,
                      std::int64_t limit, const Itinerary& it) {
  const Node* at = g.NodesByID(origin);
  std::int64_t transfers = 0;
  for (const RouteLeg& leg : it.Legs) {
    EXPECT_EQ(leg.From, at);
    at = leg.To;
    transfers += leg.IsTransfer ? 1 : 0;
  }
  if (!it.Legs.empty()) {
    EXPECT_EQ(at->ID, dest);
  }
  EXPECT_EQ(transfers, it.TotalTransfers);
  if (limit >= 0) {
    EXPECT_LE(transfers, limit);
  }
}

int rounds(int fallback) {
  if (const char* v = std::getenv("ORVANTA_DIFFERENTIAL_ROUNDS")) return std::atoi(v);
  return orvanta::testing::CaseCount(fallback);
}

struct Tally {
  int compared = 0;
  int found = 0;
  int freeOnly = 0;  // negative graphs with a non-transfer cycle: checked for shape only
  int freeMismatch = 0;
  ~Tally() {
    if (std::getenv("ORVANTA_DIFF_DEBUG")) {
      std::printf("compared %d found %d free %d free-mismatch %d\n", compared, found, freeOnly,
                  freeMismatch);
    }
  }
};

void runFlavour(std::uint64_t seed, const Flavour& f, int graphs, Tally& tally) {
  std::mt19937_64 rng(seed);
  // One scratch for every graph: what a pass leaves in it must never leak
  // into the next pass, on the same graph or another.
  SearchScratch scratch;
  for (int round = 0; round < graphs; ++round) {
    RandomGraph r = makeGraph(rng, f);
    // Every other graph is searched fetching ahead, as a large one is.
    if (round % 2 == 1) setPrefetchFromSlots(*r.graph, 0);
    const bool exact = !(f.negative && hasNonTransferCycle(*r.graph));
    for (int q = 0; q < 3; ++q) {
      const std::string origin = r.ids[rng() % r.ids.size()];
      const std::string dest = (rng() % 10 == 0) ? "absent" : r.ids[rng() % r.ids.size()];
      const std::int64_t mct = (rng() % 2) ? 1 : 7;
      // One pass for several limits at once gives what a pass per limit
      // gives: consecutive limits (as the ranked search asks for) and others.
      static const std::vector<std::int64_t> kLimitSets[] = {{0, 1, 2}, {1, 3}};
      for (const std::vector<std::int64_t>& limits : kLimitSets) {
        for (PassRule rule : {PassRule::First, PassRule::Later}) {
          const auto together =
              runSearchPassLimits(*r.graph, origin, dest, limits, mct, rule, scratch);
          for (std::size_t i = 0; i < limits.size(); ++i) {
            ASSERT_EQ(together[i],
                      runSearchPass(*r.graph, origin, dest, limits[i], mct, rule, scratch))
                << "seed " << seed << " round " << round << " limit " << limits[i] << "\n"
                << r.text;
          }
        }
      }
      for (std::int64_t limit : {-1, 0, 1, 2}) {
        for (PassRule rule : {PassRule::First, PassRule::Later}) {
          const auto fast = runSearchPass(*r.graph, origin, dest, limit, mct, rule, scratch);
          if (!exact) {
            ++tally.freeOnly;
            if (std::getenv("ORVANTA_DIFF_DEBUG")) {
              const auto slow = testing::literalPass(*r.graph, origin, dest, limit, mct, rule);
              if (!(slow == fast)) ++tally.freeMismatch;
            }
            if (fast) expectWellFormed(*r.graph, origin, dest, limit, *fast);
            continue;
          }
          const auto slow = testing::literalPass(*r.graph, origin, dest, limit, mct, rule);
          ++tally.compared;
          tally.found += slow ? 1 : 0;
          ASSERT_EQ(fast, slow) << "seed " << seed << " round " << round << " origin " << origin
                                << " dest " << dest << " limit " << limit << " mct " << mct
                                << " rule " << (rule == PassRule::First ? "first" : "later")
                                << "\nfast: " << describe(fast) << "\nslow: " << describe(slow)
                                << "\n"
                                << r.text;
        }
      }
    }
  }
}

TEST(SearchPassDifferential, AgreesWithStepByStepPassOnRandomGraphs) {
  Tally tally;
  const int n = rounds(1500);
  runFlavour(1, Flavour{}, n, tally);
  runFlavour(
      2,
      Flavour{
          .negative = false, .transfers = false, .arrivals = true, .ties = false, .maxNodes = 7},
      n / 3, tally);
  runFlavour(
      3,
      Flavour{
          .negative = false, .transfers = true, .arrivals = false, .ties = false, .maxNodes = 7},
      n / 3, tally);
  // Larger graphs with many equal keys: the order among equal states matters.
  runFlavour(
      6,
      Flavour{.negative = false, .transfers = true, .arrivals = true, .ties = true, .maxNodes = 12},
      n / 3, tally);
  EXPECT_GT(tally.found, tally.compared / 4);  // the cases are not all "no route"
}

TEST(SearchPassDifferential, AgreesWithStepByStepPassWithNegativeDurations) {
  Tally tally;
  const int n = rounds(1500);
  runFlavour(
      4,
      Flavour{.negative = true, .transfers = true, .arrivals = true, .ties = false, .maxNodes = 7},
      n, tally);
  // Without transfer edges every cycle is a non-transfer cycle; with transfers
  // everywhere, there are more graphs free of them.
  runFlavour(
      5,
      Flavour{.negative = true, .transfers = true, .arrivals = false, .ties = false, .maxNodes = 7},
      n / 3, tally);
  EXPECT_GT(tally.compared, n * 2 / 3);
  EXPECT_GT(tally.found, tally.compared / 4);
}

// The graph as a pass that avoids `closed` may use it, written out: every
// edge into a closed station goes, except a synthetic one into the
// destination; every edge out of one goes, except a synthetic one out of the
// origin. Nodes are copied in order, so node i of the copy stands for node i
// of the original.
struct Avoiding {
  std::unique_ptr<Graph> graph = NewGraph();
  std::map<const Node*, const Node*> copyOf;
};

Avoiding withoutClosed(const Graph& g, const std::set<std::string>& closed,
                       const std::string& origin, const std::string& dest) {
  Avoiding out;
  for (const Node* n : g.Nodes()) out.copyOf[n] = out.graph->AddNode(*n);
  for (const Edge* e : g.Edges()) {
    const bool synthetic = e->Kind == EdgeKindSynthetic;
    if (closed.contains(e->To->ID) && !(e->To->ID == dest && synthetic)) continue;
    if (closed.contains(e->From->ID) && !(e->From->ID == origin && synthetic)) continue;
    Edge copy = *e;
    copy.From = out.copyOf.at(e->From);
    copy.To = out.copyOf.at(e->To);
    out.graph->AddEdge(copy);
  }
  return out;
}

TEST(SearchPassDifferential, ClosedStationsAreAvoidedAsIfTheirEdgesWereGone) {
  std::mt19937_64 rng(7);
  const Flavour f{.negative = false,
                  .transfers = true,
                  .arrivals = true,
                  .ties = false,
                  .maxNodes = 8,
                  .synthetic = true};
  SearchScratch scratch;
  int found = 0;
  int changed = 0;  // cases where closing made a difference
  const int n = rounds(1500);
  for (int round = 0; round < n; ++round) {
    RandomGraph r = makeGraph(rng, f);
    for (int q = 0; q < 3; ++q) {
      const std::string origin = r.ids[rng() % r.ids.size()];
      const std::string dest = r.ids[rng() % r.ids.size()];
      // Often the ends themselves, sometimes an ID no node has.
      ClosedStations closed;
      std::set<std::string> closedSet;
      for (const std::string& id : r.ids) {
        if (rng() % 3 == 0) {
          closed[id] = true;
          closedSet.insert(id);
        } else if (rng() % 4 == 0 && !closedSet.contains(id)) {
          closed[id] = false;  // marked open: the same as no entry
        }
      }
      if (rng() % 4 == 0) {
        closed["absent"] = true;
        closedSet.insert("absent");
      }
      Avoiding copy = withoutClosed(*r.graph, closedSet, origin, dest);
      for (std::int64_t limit : {-1, 0, 2}) {
        for (PassRule rule : {PassRule::First, PassRule::Later}) {
          auto fast = runSearchPass(*r.graph, origin, dest, limit, 7, rule, scratch, &closed);
          const auto slow = testing::literalPass(*copy.graph, origin, dest, limit, 7, rule);
          const auto open = runSearchPass(*r.graph, origin, dest, limit, 7, rule, scratch);
          found += slow ? 1 : 0;
          changed += (open.has_value() != slow.has_value() ||
                      (open && slow && open->TotalDuration != slow->TotalDuration))
                         ? 1
                         : 0;
          if (fast) {
            for (RouteLeg& leg : fast->Legs) {
              leg.From = copy.copyOf.at(leg.From);
              leg.To = copy.copyOf.at(leg.To);
            }
          }
          std::string closedText;
          for (const std::string& id : closedSet) closedText += " " + id;
          ASSERT_EQ(fast, slow) << "round " << round << " origin " << origin << " dest " << dest
                                << " limit " << limit << " closed" << closedText
                                << "\nfast: " << describe(fast) << "\nslow: " << describe(slow)
                                << "\n"
                                << r.text;
        }
      }
    }
  }
  EXPECT_GT(found, n);
  EXPECT_GT(changed, n / 2);
}

}  // namespace
}  // namespace orvanta::routing
