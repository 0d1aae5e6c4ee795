// One search pass: the cases its rules are most easily got wrong on.

#include <gtest/gtest.h>

#include <limits>

#include "helpers.hpp"
#include "internal/routing/graph.hpp"
#include "internal/routing/routing_internal.hpp"
#include "internal/routing/search_pass_internal.hpp"
#include "oracle.hpp"

namespace orvanta::routing {
namespace {

using testing::edge;
using testing::kTransfer;
using testing::path;
using testing::station;

constexpr std::int64_t kNoLimit = -1;

class SearchPass : public ::testing::Test {
 protected:
  const Node* add(const std::string& id) { return g->AddNode(station(id)); }
  // Runs the fast pass and checks the step-by-step one agrees.
  std::optional<Itinerary> pass(const std::string& from, const std::string& to,
                                std::int64_t limit = kNoLimit, std::int64_t mct = 1800,
                                PassRule rule = PassRule::First) {
    auto fast = runSearchPass(*g, from, to, limit, mct, rule, scratch);
    EXPECT_EQ(fast, testing::literalPass(*g, from, to, limit, mct, rule));
    return fast;
  }
  std::unique_ptr<Graph> g = NewGraph();
  SearchScratch scratch;
};

TEST_F(SearchPass, OriginEqualToDestinationGivesAnEmptyRoute) {
  const Node* o = add("O");
  g->AddEdge(edge(o, add("X"), 5));
  auto r = pass("O", "O");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Legs.empty());
  EXPECT_EQ(r->TotalDuration, 0);
  EXPECT_EQ(r->TotalTransfers, 0);
  EXPECT_EQ(r->Cost, 0);
}

TEST_F(SearchPass, NothingWhenTheDestinationCannotBeReached) {
  const Node* o = add("O");
  const Node* x = add("X");
  add("D");
  EXPECT_FALSE(pass("O", "D"));  // no outgoing edges
  g->AddEdge(edge(o, x, 5));
  g->AddEdge(edge(x, o, 5));
  EXPECT_FALSE(pass("O", "D"));
  EXPECT_FALSE(pass("O", "nowhere"));
}

TEST_F(SearchPass, OfEqualArrivalsTheOneQueuedFirstIsKept) {
  const Node* o = add("O");
  const Node* d = add("D");
  const Node* x = add("X");
  g->AddEdge(edge(o, d, 500));
  g->AddEdge(edge(o, x, 200));
  g->AddEdge(edge(x, d, 300));
  auto r = pass("O", "D");
  ASSERT_TRUE(r);
  EXPECT_EQ(path(*r), "O>D");
  EXPECT_EQ(r->TotalDuration, 500);
}

// States of equal duration and transfers leave the queue in the order they
// were queued: A1, A2, A3, then B. A2's arrival is queued first.
TEST_F(SearchPass, EqualStatesLeaveInQueueOrder) {
  const Node* o = add("O");
  const Node* a1 = add("A1");
  const Node* a2 = add("A2");
  const Node* a3 = add("A3");
  const Node* b = add("B");
  const Node* d = add("D");
  g->AddEdge(edge(o, a1, 1));
  g->AddEdge(edge(o, a2, 1));
  g->AddEdge(edge(o, a3, 1));
  g->AddEdge(edge(a1, b, 1));
  g->AddEdge(edge(a3, d, 2));
  g->AddEdge(edge(a2, d, 2));
  g->AddEdge(edge(b, d, 1));
  auto r = pass("O", "D");
  ASSERT_TRUE(r);
  EXPECT_EQ(path(*r), "O>A2>D");
}

TEST_F(SearchPass, FewerTransfersWinAtEqualDuration) {
  const Node* o = add("O");
  const Node* d = add("D");
  const Node* y = add("Y");
  g->AddEdge(edge(o, d, 100, kTransfer));
  g->AddEdge(edge(o, y, 60));
  g->AddEdge(edge(y, d, 40));
  auto r = pass("O", "D");
  ASSERT_TRUE(r);
  EXPECT_EQ(path(*r), "O>Y>D");
  EXPECT_EQ(r->TotalTransfers, 0);
}

TEST_F(SearchPass, TransferLimit) {
  const Node* o = add("O");
  const Node* d = add("D");
  const Node* y = add("Y");
  g->AddEdge(edge(o, d, 100, kTransfer));
  g->AddEdge(edge(o, y, 300));
  g->AddEdge(edge(y, d, 300));
  struct Case {
    std::int64_t limit;
    std::string path;
  };
  for (const Case& c : {Case{0, "O>Y>D"}, Case{1, "O>D"}, Case{kNoLimit, "O>D"}}) {
    auto r = pass("O", "D", c.limit);
    ASSERT_TRUE(r) << c.limit;
    EXPECT_EQ(path(*r), c.path) << c.limit;
  }
  g->AddEdge(edge(add("P"), d, 5, kTransfer));
  EXPECT_FALSE(pass("P", "D", 0));
}

TEST_F(SearchPass, ConnectionTimeFollowsAnEdgeWithAnArrival) {
  const Node* o = add("O");
  const Node* a = add("A");
  const Node* d = add("D");
  const Node* o2 = add("O2");
  g->AddEdge(edge(o, a, 600, false, "12:00"));
  g->AddEdge(edge(a, d, 300));
  g->AddEdge(edge(o2, a, 600));
  auto r = pass("O", "D");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->TotalDuration, 2700);
  ASSERT_EQ(r->Legs.size(), 2u);
  EXPECT_EQ(r->Legs[0].Duration, 600);
  EXPECT_EQ(r->Legs[1].Duration, 300);
  EXPECT_TRUE(r->Legs[0].Departure.empty() && r->Legs[0].Arrival.empty());
  r = pass("O2", "D");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->TotalDuration, 900);
  // Charged on the next edge only, never for the last leg.
  r = pass("O", "A");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->TotalDuration, 600);
}

// A state that arrived over an edge with an Arrival pays the connection time
// on its next edge, so an equal-duration state without one must still be
// expanded even though it was queued later.
TEST_F(SearchPass, PendingConnectionTimeCountsWhenComparingStates) {
  const Node* o = add("O");
  const Node* q = add("Q");
  const Node* x = add("X");
  const Node* d = add("D");
  g->AddEdge(edge(o, x, 10, false, "09:30"));  // at X after 10 s, owes the connection time
  g->AddEdge(edge(o, q, 5));
  g->AddEdge(edge(q, x, 5));  // at X after 10 s too, owes nothing
  g->AddEdge(edge(x, d, 1));
  auto r = pass("O", "D", kNoLimit, 7);
  ASSERT_TRUE(r);
  EXPECT_EQ(path(*r), "O>Q>X>D");
  EXPECT_EQ(r->TotalDuration, 11);
}

// The first state at V owes the connection time, the second (equal in
// duration and transfers, queued later) does not and displaces the first
// one's mark; the first still leaves the queue first and must be expanded:
// its edge to W sets W's visited entry to 0 transfers before U's transfer
// edge is tried, which is then refused. Skipping it would let the
// one-transfer route through U win.
TEST_F(SearchPass, StateDisplacedByAnEqualOneQueuedLaterIsStillExpanded) {
  const Node* o = add("O");
  const Node* v = add("V");
  const Node* u = add("U");
  const Node* w = add("W");
  const Node* d = add("D");
  g->AddEdge(edge(o, v, 5, false, "09:30"));
  g->AddEdge(edge(o, u, 5));
  g->AddEdge(edge(o, v, 5));
  g->AddEdge(edge(v, w, 100));
  g->AddEdge(edge(u, w, 1, kTransfer));
  g->AddEdge(edge(w, d, 1));
  auto r = pass("O", "D");
  ASSERT_TRUE(r);
  EXPECT_EQ(path(*r), "O>V>W>D");
  EXPECT_EQ(r->TotalDuration, 106);
  EXPECT_EQ(r->TotalTransfers, 0);
}

TEST_F(SearchPass, AdmissionThresholdDiffersBetweenPasses) {
  const Node* o = add("O");
  const Node* x = add("X");
  const Node* y = add("Y");
  const Node* d = add("D");
  g->AddEdge(edge(o, x, 500, kTransfer));
  g->AddEdge(edge(o, y, 10, kTransfer));
  g->AddEdge(edge(y, x, 10));
  g->AddEdge(edge(x, d, 10));
  for (std::int64_t limit : {kNoLimit, std::int64_t{1}, std::int64_t{3}}) {
    auto first = pass("O", "D", limit, 1800, PassRule::First);
    ASSERT_TRUE(first);
    EXPECT_EQ(path(*first), "O>Y>X>D");
    EXPECT_EQ(first->TotalDuration, 30);
    EXPECT_EQ(first->TotalTransfers, 1);
    auto later = pass("O", "D", limit, 1800, PassRule::Later);
    ASSERT_TRUE(later);
    EXPECT_EQ(path(*later), "O>X>D");
    EXPECT_EQ(later->TotalDuration, 510);
    EXPECT_EQ(later->TotalTransfers, 1);
  }
}

TEST_F(SearchPass, LegsAndCost) {
  const Node* o = add("O");
  const Node* a = add("A");
  const Node* d = add("D");
  g->AddEdge(edge(o, a, 100, kTransfer, "", 40, "bus"));
  g->AddEdge(edge(a, d, 50, false, "", 2, "plane"));
  auto r = pass("O", "D");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Cost, 42);
  ASSERT_EQ(r->Legs.size(), 2u);
  const RouteLeg want0{o, a, "", "", 100, "bus", true, 0};
  const RouteLeg want1{a, d, "", "", 50, "plane", false, 0};
  EXPECT_EQ(r->Legs[0], want0);
  EXPECT_EQ(r->Legs[1], want1);
  EXPECT_TRUE(r->ID.empty());
  EXPECT_EQ(r->LastChecked, 0);
  EXPECT_FALSE(r->NeedsReSearch);
}

// With two nodes of one ID the first leg starts at the first of them, and
// each later leg starts where the previous one ended.
TEST_F(SearchPass, LegsStartAtTheFirstNodeOfTheOriginID) {
  const Node* o1 = add("O");
  const Node* o2 = add("O");
  const Node* d = add("D");
  g->AddEdge(edge(o2, d, 5));
  auto r = pass("O", "D");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Legs[0].From, o1);
  EXPECT_EQ(r->Legs[0].To, d);
  (void)o2;
}

// With no negative duration the first arrival taken from the queue is final;
// the pass stops there instead of running the whole queue.
TEST_F(SearchPass, StopsAtTheFirstArrival) {
  const Node* o = add("O");
  const Node* d = add("D");
  g->AddEdge(edge(o, d, 10));
  const Node* at = o;
  for (int i = 0; i < 200; ++i) {
    const Node* next = add("c" + std::to_string(i));
    g->AddEdge(edge(at, next, 1));
    at = next;
  }
  ASSERT_TRUE(pass("O", "D"));
  EXPECT_FALSE(lastPassStats(scratch).careful);
  EXPECT_LE(lastPassStats(scratch).expanded, 12u);
  // A negative duration anywhere: the whole queue is run.
  g->AddEdge(edge(at, at, -1));
  ASSERT_TRUE(pass("O", "D"));
  ASSERT_TRUE(runSearchPass(*g, "O", "D", kNoLimit, 1800, PassRule::First, scratch));
  EXPECT_TRUE(lastPassStats(scratch).careful);
  EXPECT_GT(lastPassStats(scratch).expanded, 200u);
}

// Thousands of states queued at once, so the queue outgrows its first
// memory, and each middle node reached twice, the second time sooner and
// owing no connection time: the second state takes the first one's place in
// the queue. The best route is worked out by hand.
TEST_F(SearchPass, ManyStatesQueuedAtOnce) {
  const Node* o = add("O");
  const Node* d = add("D");
  constexpr int kMiddle = 3000;
  std::int64_t best = std::numeric_limits<std::int64_t>::max();
  int bestVia = -1;
  for (int i = 0; i < kMiddle; ++i) {
    const Node* x = add("X" + std::to_string(i));
    const std::int64_t first = 100 + i % 50;
    const std::int64_t last = 5000 + (std::int64_t{i} * 7919) % kMiddle;
    g->AddEdge(edge(o, x, first + 1, false, "09:30"));
    g->AddEdge(edge(o, x, first));
    g->AddEdge(edge(x, d, last));
    if (first + last < best) {
      best = first + last;
      bestVia = i;
    }
  }
  auto r = runSearchPass(*g, "O", "D", kNoLimit, 1800, PassRule::First, scratch);
  ASSERT_TRUE(r);
  EXPECT_EQ(path(*r), "O>X" + std::to_string(bestVia) + ">D");
  EXPECT_EQ(r->TotalDuration, best);
  EXPECT_GT(lastPassStats(scratch).queued, 2u * kMiddle);
}

// K states reach N that no other one is no worse than (K - k transfers,
// duration k + 2, in that order, each owing the connection time), so N keeps
// more marks than its own record holds; a last one (no transfer, duration K,
// owing nothing) then drops the two slowest and is the fastest to D.
TEST_F(SearchPass, NodesWithManyTradeOffs) {
  for (const int k : {3, 4, 5, 8, 9, 17}) {
    SCOPED_TRACE(k);
    g = NewGraph();
    const Node* o = add("O");
    const Node* n = add("N");
    for (int chain = 0; chain < k; ++chain) {
      const Node* at = o;
      for (int step = 0; step < k - chain; ++step) {
        const Node* next = add("C" + std::to_string(chain) + "_" + std::to_string(step));
        g->AddEdge(edge(at, next, step == 0 ? chain : 0, kTransfer));
        at = next;
      }
      g->AddEdge(edge(at, n, 2, false, "09:00"));
    }
    const Node* z = add("Z");
    g->AddEdge(edge(o, z, k - 1));
    g->AddEdge(edge(z, n, 1));
    g->AddEdge(edge(n, add("D"), 1000));
    auto r = pass("O", "D");
    ASSERT_TRUE(r);
    EXPECT_EQ(path(*r), "O>Z>N>D");
    EXPECT_EQ(r->TotalDuration, k + 1000);
    EXPECT_EQ(r->TotalTransfers, 0);
    EXPECT_GE(lastPassStats(scratch).queued, static_cast<std::uint64_t>(k * (k + 1) / 2));
  }
}

// Durations each within the safe range whose sums along a route outgrow
// what the pass keeps in its queue's compact keys: the answers stay those of
// the step-by-step pass, without the careful path.
TEST_F(SearchPass, LongRoutesOfLargeSafeDurations) {
  constexpr std::int64_t kBig = std::int64_t{1} << 40;
  const Node* o = add("O");
  const Node* a = add("A");
  const Node* b = add("B");
  const Node* c = add("C");
  const Node* d = add("D");
  g->AddEdge(edge(o, a, kBig, false, "09:00"));
  g->AddEdge(edge(o, a, kBig, kTransfer));
  g->AddEdge(edge(a, b, kBig - 1, kTransfer));
  g->AddEdge(edge(a, b, kBig, false, "10:00"));
  g->AddEdge(edge(b, c, kBig));
  g->AddEdge(edge(c, d, kBig - 2, kTransfer));
  g->AddEdge(edge(b, d, kBig));
  for (const std::int64_t mct : {std::int64_t{0}, std::int64_t{1800}, kBig}) {
    for (PassRule rule : {PassRule::First, PassRule::Later}) {
      for (const std::int64_t limit :
           {kNoLimit, std::int64_t{0}, std::int64_t{1}, std::int64_t{2}}) {
        SCOPED_TRACE(::testing::Message() << mct << " " << limit);
        pass("O", "D", limit, mct, rule);
        EXPECT_FALSE(lastPassStats(scratch).careful);
      }
    }
  }
  auto r = pass("O", "D", kNoLimit, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(path(*r), "O>A>B>D");
  EXPECT_EQ(r->TotalDuration, 3 * kBig - 1);
  EXPECT_EQ(r->TotalTransfers, 1);
}

TEST_F(SearchPass, EndsOnCyclesOfNonTransferEdges) {
  const Node* o = add("O");
  const Node* a = add("A");
  const Node* b = add("B");
  const Node* d = add("D");
  g->AddEdge(edge(o, a, 0));
  g->AddEdge(edge(a, b, 0));
  g->AddEdge(edge(b, a, 0));
  g->AddEdge(edge(b, o, 0));
  g->AddEdge(edge(a, a, 0));
  g->AddEdge(edge(b, d, 4));
  for (PassRule rule : {PassRule::First, PassRule::Later}) {
    auto r = pass("O", "D", kNoLimit, 1800, rule);
    ASSERT_TRUE(r);
    EXPECT_EQ(path(*r), "O>A>B>D");
    EXPECT_FALSE(pass("O", "nowhere", kNoLimit, 1800, rule));
  }
}

// A cycle whose durations add up below zero would be taken again and again;
// the pass still ends and finds the plain route.
TEST_F(SearchPass, EndsOnNegativeCycles) {
  const Node* o = add("O");
  const Node* a = add("A");
  const Node* b = add("B");
  const Node* d = add("D");
  g->AddEdge(edge(o, a, 5));
  g->AddEdge(edge(a, b, -10));
  g->AddEdge(edge(b, a, 1));
  g->AddEdge(edge(b, d, 3));
  auto r = runSearchPass(*g, "O", "D", kNoLimit, 1800, PassRule::First, scratch);
  ASSERT_TRUE(r);
  EXPECT_EQ(path(*r), "O>A>B>D");
  EXPECT_EQ(r->TotalDuration, -2);
}

// Sums of extreme durations wrap instead of overflowing; the pass ends.
TEST_F(SearchPass, ExtremeDurationsDoNotOverflow) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const Node* o = add("O");
  const Node* a = add("A");
  const Node* d = add("D");
  g->AddEdge(edge(o, a, kMax, false, "x"));
  g->AddEdge(edge(a, a, kMax));
  g->AddEdge(edge(a, d, kMax));
  g->AddEdge(edge(o, d, std::numeric_limits<std::int64_t>::min()));
  for (PassRule rule : {PassRule::First, PassRule::Later}) {
    EXPECT_TRUE(pass("O", "D", kNoLimit, kMax, rule));
  }
}

}  // namespace
}  // namespace orvanta::routing
