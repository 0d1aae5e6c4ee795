// The route finder's stages: closed-station bypass, station-city links and
// the passes between them.

#include <gtest/gtest.h>

#include "helpers.hpp"
#include "internal/routing/graph.hpp"
#include "internal/routing/routing_internal.hpp"

namespace orvanta::routing {
namespace {

using testing::city;
using testing::edge;
using testing::kTransfer;
using testing::path;
using testing::station;

// Sets only the transfer limit and leaves the other options at their defaults. 0 forbids transfer
// edges, which the added links are, so limit(0) lets a test watch the additions without a route
// using them; -1 means no limit.
SearchOptions limit(std::int64_t maxTransfers) {
  SearchOptions o;
  o.MaxTransfers = maxTransfers;
  return o;
}

storage::StationNeighbor neighbour(const std::string& id) {
  return storage::StationNeighbor{id, "N " + id, "c1", "manual", false};
}

// The edges added after the first `from` edges, as "A>B" strings.
std::vector<std::string> addedSince(const Graph& g, std::size_t from) {
  std::vector<std::string> out;
  // Relies on Edges() listing edges in the order they were added, so a count taken earlier also
  // serves as the index of the first new edge.
  const auto edges = g.Edges();
  for (std::size_t i = from; i < edges.size(); ++i) {
    out.push_back(edges[i]->From->ID + ">" + edges[i]->To->ID);
  }
  return out;
}

// Each test gets a fresh graph, so edge counts and indexes start from zero. The empty map stands
// for a search with no closures.
class FindRouteTest : public ::testing::Test {
 protected:
  std::unique_ptr<Graph> g = NewGraph();
  ClosedStations none;
};

// A has both a listed neighbour and a city node with its code, so a later stage would have
// something to work on. The count staying at 1 shows that the search returned straight after the
// first pass.
TEST_F(FindRouteTest, FirstPassRouteNeedsNoAdditions) {
  const Node* a = g->AddNode(station("A", "c1"));
  const Node* b = g->AddNode(station("B", "c2"));
  g->AddNode(city("C1", "c1"));
  g->AddEdge(edge(a, b, 600));
  NeighborLists lists{{"A", {neighbour("X")}}};
  auto r = g->FindRoute("A", "B", limit(5), none, &lists);
  ASSERT_TRUE(r);
  EXPECT_EQ(path(*r), "A>B");
  EXPECT_EQ(g->EdgeCount(), 1u);
}

// A shares its code with the city node C1, so a search that went on to link stations to cities
// could add edges here. An unknown ID at either end has to stop it before that; the one edge left
// is the A>A loop.
TEST_F(FindRouteTest, MissingEndsGiveNothingAndAddNothing) {
  const Node* a = g->AddNode(station("A", "c1"));
  g->AddNode(city("C1", "c1"));
  g->AddEdge(edge(a, a, 1));
  EXPECT_FALSE(g->FindRoute("nowhere", "A", limit(5), none, nullptr));
  EXPECT_FALSE(g->FindRoute("A", "nowhere", limit(5), none, nullptr));
  EXPECT_EQ(g->EdgeCount(), 1u);
}

TEST_F(FindRouteTest, ClosedOriginWithNoEntryUsesTheStationsOfItsCity) {
  const Node* s = g->AddNode(station("S", "c1"));
  g->AddNode(station("T1", "c1"));
  g->AddNode(city("C1", "c1"));  // a city node is not a neighbour
  g->AddNode(station("U", "c2"));
  g->AddNode(station("T2", "c1"));
  const Node* d = g->AddNode(station("D", "c2"));
  (void)s;
  (void)d;
  // With no transfers allowed, none of the added links can be ridden, so the search fails its
  // first pass, goes on to the second and leaves both sets of additions to inspect.
  EXPECT_FALSE(g->FindRoute("S", "D", limit(0), ClosedStations{{"S", true}}, nullptr));
  const auto edges = g->Edges();
  ASSERT_GE(edges.size(), 4u);
  // The bypass pairs, then the station-city pair of the second pass.
  EXPECT_EQ(addedSince(*g, 0),
            (std::vector<std::string>{"S>T1", "T1>S", "S>T2", "T2>S", "S>C1", "C1>S"}));
  // Only the first four edges are bypass links. The S>C1 pair behind them takes its duration and
  // transport from the city code, which StationCityEdgesByCityCode checks.
  for (std::size_t i = 0; i < 4; ++i) {
    const Edge& e = *edges[i];
    EXPECT_EQ(e.Kind, EdgeKindSynthetic);
    EXPECT_EQ(e.Duration, StationToStation);
    EXPECT_EQ(e.Transport, "train");
    EXPECT_EQ(e.TransportType, "");
    EXPECT_TRUE(e.IsTransfer);
    EXPECT_TRUE(e.Synthetic);
    EXPECT_TRUE(e.Departure.empty() && e.Arrival.empty());
    EXPECT_EQ(e.Cost, 0);
  }
  // The city lookup leaves out S itself and the city node, keeps node order and marks its results
  // "geo", unlike the "manual" entries of the lists passed in.
  auto geo = getStationNeighbors("S", *g);
  ASSERT_EQ(geo.size(), 2u);
  EXPECT_EQ(geo[0], (storage::StationNeighbor{"T1", "Station T1", "c1", "geo", false}));
}

TEST_F(FindRouteTest, NeighbourSourcesInOrderOfPreference) {
  g->AddNode(station("S", "c1"));
  g->AddNode(station("T", "c1"));
  // M is in another city than S, so an S>M link can only come from the caller's list. T shares the
  // city of S and must stay unlinked, because the list replaces the city lookup instead of adding
  // to it.
  g->AddNode(station("M", "c9"));
  g->AddNode(station("D", "c2"));
  NeighborLists lists{{"S", {neighbour("M")}}};
  const ClosedStations closed{{"S", true}};

  // The caller's list comes before the city's stations.
  g->FindRoute("S", "D", limit(0), closed, &lists);
  EXPECT_EQ(addedSince(*g, 0), (std::vector<std::string>{"S>M", "M>S"}));

  // The graph's own entry comes first, even when empty.
  auto h = NewGraph();
  h->AddNode(station("S", "c1"));
  h->AddNode(station("T", "c1"));
  h->AddNode(station("D", "c2"));
  // An empty list still counts as an entry. If it were treated as missing, the search would fall
  // back and link S to T, which shares its city.
  h->SetStationNeighbors("S", {});
  h->FindRoute("S", "D", limit(0), closed, &lists);
  EXPECT_EQ(h->EdgeCount(), 0u);
}

TEST_F(FindRouteTest, NoBypassWhenNothingIsClosed) {
  g->AddNode(station("S", "c1"));
  g->AddNode(station("T", "c1"));
  g->AddNode(station("D", "c2"));
  NeighborLists lists{{"S", {neighbour("T")}}};
  // An entry set to false must act like no entry at all. T is a neighbour both by the list and by
  // the city, so a bypass started by mistake would show up in the edge count.
  g->FindRoute("S", "D", limit(0), ClosedStations{{"S", false}, {"D", false}}, &lists);
  g->FindRoute("S", "D", limit(0), none, &lists);
  EXPECT_EQ(g->EdgeCount(), 0u);
}

TEST_F(FindRouteTest, ExistingEdgeEitherWayBlocksTheBypassPair) {
  const Node* s = g->AddNode(station("S", "c1"));
  const Node* t = g->AddNode(station("T", "c1"));
  const Node* u = g->AddNode(station("U", "c1"));
  g->AddNode(station("D", "c2"));
  // One edge in the reverse direction is enough to hold back the whole pair: neither S>T nor a
  // second T>S is added. This edge has index 0, hence the count from 1 below.
  g->AddEdge(edge(t, s, 50));  // T>S only
  NeighborLists lists{{"S", {neighbour("T"), neighbour("S"), neighbour("U"), neighbour("U")}}};
  g->FindRoute("S", "D", limit(0), ClosedStations{{"S", true}}, &lists);
  // Nothing for T, nor for S itself; one pair for U although it is listed twice.
  EXPECT_EQ(addedSince(*g, 1), (std::vector<std::string>{"S>U", "U>S"}));
  (void)u;
}

TEST_F(FindRouteTest, BothEndsClosedOriginFirst) {
  g->AddNode(station("S", "c1"));
  g->AddNode(station("T", "c1"));
  g->AddNode(station("D", "c2"));
  g->AddNode(station("E", "c2"));
  // The transfer limit of 5 leaves room for both bypasses, yet nothing joins city c1 to c2, so the
  // result is still no route. The order of the added edges shows that the origin is handled before
  // the destination.
  auto r = g->FindRoute("S", "D", limit(5), ClosedStations{{"S", true}, {"D", true}}, nullptr);
  EXPECT_EQ(addedSince(*g, 0), (std::vector<std::string>{"S>T", "T>S", "D>E", "E>D"}));
  EXPECT_FALSE(r);
}

TEST_F(FindRouteTest, BypassPairsWithAMissingEndAreSkipped) {
  g->AddNode(station("S", "c1"));
  g->AddNode(station("T", "c1"));
  g->AddNode(station("D", "c2"));
  // The unknown "ghost" comes before T to show that a bad entry is skipped without giving up on
  // the rest of the list. "gone" has a list but no node of its own, the opposite case.
  NeighborLists lists{{"S", {neighbour("ghost"), neighbour("T")}}, {"gone", {neighbour("T")}}};
  g->FindRoute("S", "D", limit(0), ClosedStations{{"S", true}}, &lists);
  EXPECT_EQ(addedSince(*g, 0), (std::vector<std::string>{"S>T", "T>S"}));
  // A closed station that is not a node links to nothing.
  g->FindRoute("gone", "D", limit(0), ClosedStations{{"gone", true}}, &lists);
  EXPECT_EQ(g->EdgeCount(), 2u);
  for (const Edge* e : g->Edges()) ASSERT_TRUE(e->From && e->To);
}

TEST_F(FindRouteTest, BypassLetsARouteUseTheNeighbour) {
  g->AddNode(station("S", "c1"));
  const Node* t = g->AddNode(station("T", "c1"));
  const Node* d = g->AddNode(station("D", "c2"));
  g->AddEdge(edge(t, d, 1000));
  // The search without closures fails and adds nothing, since T has the only edge to D and no city
  // node exists. Closing S is what creates the S>T link that the next search rides.
  EXPECT_FALSE(g->FindRoute("S", "D", limit(5), none, nullptr));
  auto r = g->FindRoute("S", "D", limit(5), ClosedStations{{"S", true}}, nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(path(*r), "S>T>D");
  // 300 for the S>T bypass leg plus 1000 for T>D. The bypass edge has no arrival text, so no
  // connection time is added between the legs.
  EXPECT_EQ(r->TotalDuration, 1300);
  EXPECT_EQ(r->TotalTransfers, 1);
}

// The way through M takes 200 and the way through N takes 800, so a route by N can only mean that
// M was avoided. Each station has a city code of its own and there are no city nodes, which keeps
// every search here from adding edges.
TEST_F(FindRouteTest, ClosedStationsAreNeverBoardedLeftOrPassed) {
  const Node* a = g->AddNode(station("A", "c1"));
  const Node* m = g->AddNode(station("M", "c2"));
  const Node* n = g->AddNode(station("N", "c3"));
  const Node* b = g->AddNode(station("B", "c4"));
  g->AddEdge(edge(a, m, 100));
  g->AddEdge(edge(m, b, 100));
  g->AddEdge(edge(a, n, 400));
  g->AddEdge(edge(n, b, 400));
  auto open = g->FindRoute("A", "B", limit(5), none, nullptr);
  ASSERT_TRUE(open);
  EXPECT_EQ(path(*open), "A>M>B");
  auto around = g->FindRoute("A", "B", limit(5), ClosedStations{{"M", true}}, nullptr);
  ASSERT_TRUE(around);
  EXPECT_EQ(path(*around), "A>N>B");
  // With both ways closed there is no route; a closed end without neighbours
  // is not left or reached by its timetabled edges either.
  EXPECT_FALSE(g->FindRoute("A", "B", limit(5), ClosedStations{{"M", true}, {"N", true}}, nullptr));
  EXPECT_FALSE(g->FindRoute("A", "B", limit(5), ClosedStations{{"A", true}}, nullptr));
  EXPECT_FALSE(g->FindRoute("A", "B", limit(5), ClosedStations{{"B", true}}, nullptr));
  EXPECT_EQ(g->EdgeCount(), 4u);  // the ends' cities have no other station
}

TEST_F(FindRouteTest, StationsWithoutACityCodeAreNoNeighbours) {
  g->AddNode(station("S"));
  g->AddNode(station("T"));
  g->AddNode(station("D"));
  // Two empty city codes must not count as the same city. Otherwise S would be linked to T and
  // even directly to D, and the closed station would gain a route that does not exist.
  EXPECT_TRUE(getStationNeighbors("S", *g).empty());
  g->FindRoute("S", "D", limit(5), ClosedStations{{"S", true}}, nullptr);
  EXPECT_EQ(g->EdgeCount(), 0u);
}

TEST_F(FindRouteTest, StationCityEdgesByCityCode) {
  struct Case {
    std::string code;
    std::int64_t duration;
    std::string transport;
  };
  for (const Case& c :
       {Case{"c_airport", AirportToCity, "plane"}, Case{"c_bus", CityToStation, "bus"},
        Case{"c_other", CityToStation, "train"}}) {
    auto h = NewGraph();
    const Node* s = h->AddNode(station("S", c.code));
    const Node* cityNode = h->AddNode(city("C", c.code));
    // This city shares the code of D, yet only two edges are expected: the search links the origin
    // to its city and leaves the destination alone.
    h->AddNode(city("Elsewhere", "c_else"));
    h->AddNode(station("D", "c_else"));
    EXPECT_FALSE(h->FindRoute("S", "D", limit(5), none, nullptr));
    const auto edges = h->Edges();
    ASSERT_EQ(edges.size(), 2u) << c.code;
    EXPECT_EQ(edges[0]->From, s);
    EXPECT_EQ(edges[0]->To, cityNode);
    EXPECT_EQ(edges[1]->From, cityNode);
    EXPECT_EQ(edges[1]->To, s);
    for (const Edge* e : edges) {
      EXPECT_EQ(e->Duration, c.duration) << c.code;
      EXPECT_EQ(e->Transport, c.transport);
      EXPECT_EQ(e->TransportType, c.transport);
      EXPECT_EQ(e->Kind, EdgeKindSynthetic);
      EXPECT_TRUE(e->IsTransfer && e->Synthetic);
    }
  }
}

// Repeated searches do not pile up copies of the same station-city pair.
TEST_F(FindRouteTest, RepeatedSearchesLeaveTheGraphSizeUnchanged) {
  const Node* s = g->AddNode(station("S", "c1"));
  const Node* c1 = g->AddNode(city("C1", "c1"));
  g->AddNode(city("C1bis", "c1"));
  g->AddNode(station("D", "c2"));
  // Same ends and duration as the link the search would add, but other fields differ, so it does
  // not count as a duplicate. Bypass pairs are stricter: there an existing edge either way blocks
  // both.
  g->AddEdge(edge(c1, s, CityToStation));  // half of a pair, loaded from elsewhere
  SearchOptions o = limit(5);
  o.MCT = 0;
  EXPECT_FALSE(g->FindRoute("S", "D", o, none, nullptr));
  const std::size_t after = g->EdgeCount();
  EXPECT_EQ(after, 5u);  // 1 + (S>C1; C1>S differs in fields) + S>C1bis + C1bis>S
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(g->FindRoute("S", "D", o, none, nullptr));
  EXPECT_EQ(g->EdgeCount(), after);
  EXPECT_EQ(g->NodeCount(), 4u);
}

TEST_F(FindRouteTest, SyntheticEdgesOnlyForStations) {
  const Node* c = g->AddNode(city("C1", "c1"));
  g->AddNode(city("C1b", "c1"));
  // Called directly, because the node is a city. C1b has the same code and would be linked if the
  // function matched on the code without checking the node's kind.
  addSyntheticEdgesForNode(*g, c);
  EXPECT_EQ(g->EdgeCount(), 0u);
}

// A route that exists only through the city node is found by the second pass.
TEST_F(FindRouteTest, SecondPassUsesTheStationCityEdges) {
  g->AddNode(station("S", "c1"));
  const Node* c = g->AddNode(city("C1", "c1"));
  const Node* d = g->AddNode(station("D", "c2"));
  g->AddEdge(edge(c, d, 100));
  // The S>C1 pair added here stays in the graph although this search fails, so the next call meets
  // links that are already there and only needs a limit that allows them.
  EXPECT_FALSE(g->FindRoute("S", "D", limit(0), none, nullptr));  // the link is a transfer
  auto r = g->FindRoute("S", "D", limit(1), none, nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(path(*r), "S>C1>D");
  EXPECT_EQ(r->TotalDuration, CityToStation + 100);
  EXPECT_EQ(r->TotalTransfers, 1);
}

TEST_F(FindRouteTest, ConnectionTimeDefaultsWhenNotPositive) {
  const Node* a = g->AddNode(station("A"));
  const Node* b = g->AddNode(station("B"));
  const Node* d = g->AddNode(station("D"));
  g->AddEdge(edge(a, b, 10, false, "10:00"));
  g->AddEdge(edge(b, d, 10));
  SearchOptions o = limit(-1);
  // The first leg has an arrival text, so the connection time is added before the second: 10 +
  // 1800 + 10 = 1820 with the default, which 0 and -3 both select, and 10 + 60 + 10 = 80 with an
  // explicit 60.
  const std::pair<std::int64_t, std::int64_t> cases[] = {{0, 1820}, {-3, 1820}, {60, 80}};
  for (auto [mct, want] : cases) {
    o.MCT = mct;
    auto r = g->FindRoute("A", "D", o, none, nullptr);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->TotalDuration, want) << mct;
  }
}

TEST_F(FindRouteTest, AScheduleClientListWithoutAClientIsIgnored) {
  g->AddNode(station("A"));
  g->AddNode(station("B"));
  // The list has one entry and that entry is null, so checking for an empty list is not enough;
  // the entry itself must be tested before use.
  ScheduleSource* clients[] = {nullptr};
  EXPECT_FALSE(g->FindRoute("A", "B", limit(5), none, nullptr, clients));
}

}  // namespace
}  // namespace orvanta::routing

namespace orvanta::routing {
namespace {

// A search whose context is cancelled (its budget ran out, or its client
// left) stops inside its pass, finds nothing and adds nothing to the graph;
// the same search uncancelled finds the long route.
TEST_F(FindRouteTest, CancelledSearchStopsAndAddsNothing) {
  // The chain is long so that a pass has many steps in which to notice the cancellation. All
  // stations share the code of C1, so a search that carried on to the next stage would link S0 to
  // the city and change the edge count.
  constexpr int kStations = 20000;
  std::vector<const Node*> chain;
  for (int i = 0; i < kStations; ++i)
    chain.push_back(g->AddNode(station("S" + std::to_string(i), "c1")));
  g->AddNode(city("C1", "c1"));
  for (int i = 0; i + 1 < kStations; ++i) g->AddEdge(edge(chain[i], chain[i + 1], 60));
  const std::string last = "S" + std::to_string(kStations - 1);

  SearchOptions cancelled = limit(5);
  cancelled.Cancel = platform::Context::cancellable();
  // Cancelled before the search starts, so the outcome does not depend on timing.
  cancelled.Cancel.cancel();
  const std::size_t edges = g->EdgeCount();
  EXPECT_FALSE(g->FindRoute("S0", last, cancelled, none, nullptr));
  EXPECT_TRUE(g->FindRoutesPareto("S0", last, cancelled, none, nullptr).empty());
  EXPECT_EQ(g->EdgeCount(), edges);

  // Same graph and limit without the cancellation, which proves that a route existed all along.
  // Its 19999 legs of 60 give 1199940, and none is a transfer, so the limit of 5 does not matter.
  auto found = g->FindRoute("S0", last, limit(5), none, nullptr);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->TotalDuration, 60 * (kStations - 1));
}

}  // namespace
}  // namespace orvanta::routing
