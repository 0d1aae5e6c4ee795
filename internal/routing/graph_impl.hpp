#pragma once

// The route graph's own state, shared by the files of this library (the
// search pass, the route finder stages, the graph file loader, the schedule
// expansion stage). Not for use elsewhere.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/platform/hardware.hpp"
#include "internal/routing/graph.hpp"
#include "internal/routing/graph_mutex.hpp"
#include "internal/routing/node_indexes.hpp"
#include "internal/routing/out_edge_index.hpp"
#include "internal/routing/routing_internal.hpp"
#include "internal/routing/scratch_pool.hpp"
#include "internal/routing/search_threads.hpp"
#include "internal/routing/segmented_store.hpp"

namespace orvanta::routing {

// Durations above this (about 35,000 years) might overflow a sum of 64-bit
// seconds along a route; the search then takes its careful path.
inline constexpr std::int64_t kSafeDurationLimit = std::int64_t{1} << 40;

// Every distinct node ID has a slot: the first node added with that ID and the
// outgoing edges of every node with that ID, in edge insertion order. This is
// exactly what a scan of the node list and a rebuilt adjacency list would
// give, since the graph only grows and look-ups take the first match.
namespace detail {

// A process-wide counter: a graph's generations never repeat another's.
std::uint64_t nextGeneration();

struct GraphImpl {
  mutable GraphMutex mu;

  // In insertion order; addresses stay put as they grow.
  SegmentedStore<Node> nodes;
  SegmentedStore<Edge> edges;

  std::vector<const Node*> slotFirst;
  OutEdgeIndex slotOut;
  IdIndex slotByID;                       // views into the IDs of `nodes`
  std::vector<std::uint32_t> slotOfNode;  // node index (in `nodes`) -> its slot

  // Which state the graph is in: a new value, unique in the process, after
  // every change, so that (any graph, generation) names one state.
  std::uint64_t generation = nextGeneration();

  // Some edge has a negative duration, or one too large to add up safely.
  bool unsafeDurations = false;

  std::unordered_map<std::string, std::vector<storage::StationNeighbor>> stationNeighbors;

  // Scratches for searches whose caller brings none.
  ScratchPool scratchPool{platform::usable_cpus()};

  // The threads searching this graph, and from how many slots on the ranked
  // search splits its first pass over two of them when a CPU is free (0: it
  // always does, whatever the load; for tests). Below the default a whole
  // ranked search takes a few milliseconds.
  SearchThreads searchThreads{platform::usable_cpus()};
  std::size_t splitFromSlots = 50'000;
  // From how many slots on a search pass fetches ahead what the next states
  // and successors need. Below, the per-node records (16 bytes each) stay in
  // the caches, and the extra walks over each node's edges cost more than the
  // misses they would hide: on the generated city graphs, side by side
  // (BM_FetchAhead, two runs), a pass fetching ahead took 13 % more time at
  // 1,000 stations, about as much at 10,000 (-2 %, +4 %) and 20,000 (-3 %,
  // 0 %), and 4-5 %, 7-8 % and 7-9 % less at 40,000, 60,000 and 100,000.
  std::size_t prefetchFromSlots = kPrefetchFromSlots;

  // Every node of each city code, in insertion order (what a walk over the
  // node list filtered by city code gives).
  std::unordered_map<std::string, std::vector<const Node*>> nodesByCityCode;

  // The functions below expect the caller to hold `mu`: shared for the
  // look-ups, exclusive for the additions.
  const Node* addNode(Node node);
  const Edge* addEdge(Edge edge);
  // addEdge for ends already known to be the first nodes of these slots.
  const Edge* addEdgeBetween(Edge edge, std::uint32_t fromSlot, std::uint32_t toSlot);
  // Appends the edge to `edges` and nothing else; null once the graph is
  // full. The caller indexes it (slotOut, with outEdge) and moves
  // `generation` on before anyone else can see the graph.
  const Edge* storeEdge(Edge edge);
  // The out-edge index entry of edges[index], which leads to slot `toSlot`.
  IndexedOutEdge outEdge(std::uint32_t index, std::uint32_t toSlot) const;
  const Node* findNode(std::string_view id) const;
  // The slot of a node of this graph; kNoSlot for any other pointer.
  static constexpr std::uint32_t kNoSlot = IdIndex::kAbsent;
  std::uint32_t slotOfNodeAt(const Node* node) const;
  std::optional<std::uint32_t> slotOf(std::string_view id) const;
  // True when some edge leads from a node with ID a to one with ID b.
  bool hasEdgeByID(std::string_view a, std::string_view b) const;
  // True when the graph already holds an edge equal to `e` in every field.
  bool hasIdenticalEdge(const Edge& e) const;
};

}  // namespace detail

using detail::GraphImpl;

namespace detail {

// Gives the library's own files access to a graph's internals.
struct GraphAccess {
  static GraphImpl& impl(Graph& g) { return *g.impl_; }
  static const GraphImpl& impl(const Graph& g) { return *g.impl_; }
};

}  // namespace detail

// Holds a graph's lock exclusively: look-ups and additions made through it form
// one step that no other access to the graph overlaps.
class ExclusiveGraph {
 public:
  explicit ExclusiveGraph(Graph& g) : impl_(detail::GraphAccess::impl(g)), lock_(impl_.mu) {}
  const Node* NodesByID(std::string_view id) const { return impl_.findNode(id); }
  const Node* AddNode(Node node) { return impl_.addNode(std::move(node)); }
  const Edge* AddEdge(Edge edge) { return impl_.addEdge(std::move(edge)); }
  GraphImpl& impl() { return impl_; }

 private:
  GraphImpl& impl_;
  std::unique_lock<GraphMutex> lock_;
};

}  // namespace orvanta::routing
