// The graph records and operations: look-ups, snapshots, the adjacency list
// and the incremental indexes that stand in for the linear scans.

#include "internal/routing/graph.hpp"

#include <gtest/gtest.h>

#include <random>

#include "helpers.hpp"
#include "internal/routing/routing_internal.hpp"
#include "oracle.hpp"

namespace orvanta::routing {
namespace {

using testing::edge;
using testing::station;

// A look-up that finds nothing gives null, on an empty graph too. Adding a node with a used ID
// succeeds and creates a separate record, but leaves the look-up on the earlier one.
TEST(Graph, NodesByIDFindsTheFirstNodeWithTheID) {
  auto g = NewGraph();
  EXPECT_EQ(g->NodesByID("A"), nullptr);
  const Node* first = g->AddNode(station("A"));
  Node twin = station("A");
  twin.Name = "second";
  const Node* second = g->AddNode(twin);
  EXPECT_NE(first, second);
  EXPECT_EQ(g->NodesByID("A"), first);
  EXPECT_EQ(g->NodesByID("a"), nullptr);  // case-sensitive
  EXPECT_EQ(g->NodesByID("B"), nullptr);
  EXPECT_EQ(g->NodeCount(), 2u);
}

// The lists are copies of pointers, so they keep their length as the graph grows, while the
// records they point to stay valid.
TEST(Graph, SnapshotsDoNotSeeLaterAdditions) {
  auto g = NewGraph();
  const Node* a = g->AddNode(station("A"));
  const Node* b = g->AddNode(station("B"));
  g->AddEdge(edge(a, b, 10));
  const auto nodes = g->Nodes();
  const auto edges = g->Edges();
  const Node* c = g->AddNode(station("C"));
  g->AddEdge(edge(b, c, 10));
  EXPECT_EQ(nodes, (std::vector<const Node*>{a, b}));
  ASSERT_EQ(edges.size(), 1u);
  EXPECT_EQ(edges[0]->To, b);
  EXPECT_EQ(g->Nodes().size(), 3u);
  EXPECT_EQ(g->Edges().size(), 2u);
  EXPECT_EQ(g->EdgeCount(), 2u);
}

// Ends are judged by identity, not by ID. A null end, a node of another graph and a node never
// added are each refused with a null result, and the edge count stays at 0. An edge from a node to
// itself is accepted.
TEST(Graph, AddEdgeRefusesEndsThatAreNotNodesOfTheGraph) {
  auto g = NewGraph();
  auto other = NewGraph();
  const Node* a = g->AddNode(station("A"));
  const Node* foreign = other->AddNode(station("B"));
  Node loose = station("C");
  EXPECT_EQ(g->AddEdge(edge(a, nullptr, 1)), nullptr);
  EXPECT_EQ(g->AddEdge(edge(nullptr, a, 1)), nullptr);
  EXPECT_EQ(g->AddEdge(edge(a, foreign, 1)), nullptr);
  EXPECT_EQ(g->AddEdge(edge(&loose, a, 1)), nullptr);
  EXPECT_EQ(g->EdgeCount(), 0u);
  const Edge* ok = g->AddEdge(edge(a, a, 1));
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->From, a);
  // Duplicates are separate edges.
  EXPECT_NE(g->AddEdge(edge(a, a, 1)), ok);
  EXPECT_EQ(g->EdgeCount(), 2u);
}

TEST(Graph, AdjacencyListGroupsEdgesByFromIDInInsertionOrder) {
  auto g = NewGraph();
  const Node* a = g->AddNode(station("A"));
  const Node* b = g->AddNode(station("B"));
  const Node* c = g->AddNode(station("C"));
  const Node* d = g->AddNode(station("D"));
  const Edge* ab = g->AddEdge(edge(a, b, 1));
  // Added between the two edges of A to show that grouping keeps their relative order even when
  // they are not adjacent.
  const Edge* cd = g->AddEdge(edge(c, d, 1));
  const Edge* ac = g->AddEdge(edge(a, c, 1));
  const auto adj = testing::buildAdjacencyList(*g);
  EXPECT_EQ(adj.size(), 2u);
  EXPECT_EQ(adj.at("A"), (std::vector<const Edge*>{ab, ac}));
  EXPECT_EQ(adj.at("C"), (std::vector<const Edge*>{cd}));
  // A node without outgoing edges has no entry at all, so callers must look it up with find or
  // contains; B is only ever a destination here.
  EXPECT_FALSE(adj.contains("B"));
  EXPECT_FALSE(adj.contains("D"));
}

TEST(Graph, ConnectionTimeFallsBackToTheDefault) {
  auto g = NewGraph();
  // Zero and negative values count as unset and give 1800; any positive value, even 1, is used as
  // it is.
  const std::pair<std::int64_t, std::int64_t> cases[] = {{0, 1800}, {-5, 1800}, {1, 1}, {900, 900}};
  for (auto [in, want] : cases) EXPECT_EQ(getMCTForTransfer(in, *g), want) << in;
}

// The search reads the graph through incremental indexes; with duplicate IDs
// (edges leaving either node of an ID belong to that ID) they must answer as
// the plain scans do.
TEST(Graph, IndexesAnswerAsTheLinearScans) {
  std::mt19937 rng(7);
  auto g = NewGraph();
  std::vector<const Node*> nodes;
  // 300 nodes share 120 possible IDs, so duplicates are certain. Edges are added between node
  // additions, which makes the indexes grow step by step instead of being filled once all nodes
  // exist.
  for (int i = 0; i < 300; ++i) {
    nodes.push_back(g->AddNode(station("s" + std::to_string(rng() % 120))));
    for (int k = 0; k < 3; ++k) {
      g->AddEdge(edge(nodes[rng() % nodes.size()], nodes[rng() % nodes.size()],
                      static_cast<std::int64_t>(rng() % 50), rng() % 2 == 0));
    }
  }
  const auto adj = testing::buildAdjacencyList(*g);
  // Runs past the last possible ID, s119, so that s120 to s129 check the answer for an ID no node
  // has.
  for (int i = 0; i < 130; ++i) {
    const std::string id = "s" + std::to_string(i);
    const Node* scanned = nullptr;
    for (const Node* n : g->Nodes()) {
      if (n->ID == id) {
        scanned = n;
        break;
      }
    }
    EXPECT_EQ(g->NodesByID(id), scanned) << id;
    // A one-edge search from each ID reaches exactly its adjacency list's ends.
    std::vector<const Edge*> out;
    // Matches on the ID and not on the node pointer, so edges leaving any of several nodes with
    // one ID are gathered together, in insertion order.
    for (const Edge* e : g->Edges()) {
      if (e->From->ID == id) out.push_back(e);
    }
    auto it = adj.find(id);
    // An ID missing from the adjacency list counts as an empty list, which is what the scan gives
    // for it.
    EXPECT_EQ(it == adj.end() ? std::vector<const Edge*>{} : it->second, out) << id;
  }
}

// No entry and an empty entry are different answers: the first has no value, the second has a
// value that is an empty list. Neither the station nor its neighbour needs to be a node of the
// graph.
TEST(Graph, StationNeighborsEntriesAreKeptAsGiven) {
  auto g = NewGraph();
  EXPECT_FALSE(g->StationNeighbors("A").has_value());
  g->SetStationNeighbors("A", {});
  ASSERT_TRUE(g->StationNeighbors("A").has_value());
  EXPECT_TRUE(g->StationNeighbors("A")->empty());
  g->SetStationNeighbors("B", {storage::StationNeighbor{"C", "Gamma", "c1", "manual", false}});
  EXPECT_EQ(g->StationNeighbors("B")->at(0).StationID, "C");
}

}  // namespace
}  // namespace orvanta::routing
