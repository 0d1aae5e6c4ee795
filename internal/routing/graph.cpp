/*
 * Keeps the graph's nodes and edges and an index over them. Nodes with the same ID share one slot,
 * numbered in order of first appearance, and outgoing edges are listed per slot, so edge look-ups
 * work on slot numbers instead of strings. The GraphImpl methods take no lock; the public Graph
 * methods and passEnds take the graph's lock around them. Additions and neighbour changes draw a
 * new generation under the exclusive lock, so readers can tell one state from another.
 */
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "internal/platform/assert.hpp"
#include "internal/routing/graph_impl.hpp"
#include "internal/routing/routing_internal.hpp"
#include "internal/storage/neighbors.hpp"

namespace orvanta::routing {

// The counter is shared by all graphs and starts handing out at 1. Relaxed order is enough because
// only the uniqueness of the numbers matters; the graph's lock orders the data.
std::uint64_t detail::nextGeneration() {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Adding IDs "A", "B", "A" gives slots 0, 1, 0: the third node is stored too, but slotFirst keeps
// two entries and still points at the first "A".
const Node* GraphImpl::addNode(Node node) {
  Node& stored = nodes.emplace_back(std::move(node));
  const auto next = static_cast<std::uint32_t>(slotFirst.size());
  const std::uint32_t slot = slotByID.insert(std::string_view(stored.ID), next);
  if (slot == next) {
    slotFirst.push_back(&stored);
    slotOut.addSlot();
  }
  // One entry per node, duplicates included, so it stays parallel to nodes.
  slotOfNode.push_back(slot);
  nodesByCityCode[stored.CityCode].push_back(&stored);
  generation = nextGeneration();
  return &stored;
}

const Edge* GraphImpl::addEdge(Edge edge) {
  if (edge.From == nullptr || edge.To == nullptr) return nullptr;
  const std::uint32_t from = slotOfNodeAt(edge.From);
  const std::uint32_t to = slotOfNodeAt(edge.To);
  if (from == kNoSlot || to == kNoSlot) return nullptr;
  return addEdgeBetween(std::move(edge), from, to);
}

// The ends are checked by ID rather than by pointer, since an edge may name a later node that
// shares its slot with the first.
const Edge* GraphImpl::addEdgeBetween(Edge edge, std::uint32_t fromSlot, std::uint32_t toSlot) {
  ORVANTA_ASSERT(fromSlot < slotFirst.size() && toSlot < slotFirst.size());
  ORVANTA_ASSERT(slotFirst[fromSlot]->ID == edge.From->ID && slotFirst[toSlot]->ID == edge.To->ID);
  // Storing comes first: outEdge reads the edge back by its index, the last one.
  const Edge* stored = storeEdge(std::move(edge));
  if (stored == nullptr) return nullptr;
  slotOut.add(fromSlot, outEdge(static_cast<std::uint32_t>(edges.size() - 1), toSlot));
  generation = nextGeneration();
  return stored;
}

const Edge* GraphImpl::storeEdge(Edge edge) {
  if (edges.size() >= OutEdge::kMaxEdges) return nullptr;
  // Such an edge is still stored; the flag only records that one exists.
  if (edge.Duration < 0 || edge.Duration > kSafeDurationLimit) unsafeDurations = true;
  return &edges.emplace_back(std::move(edge));
}

// The index sits above two flag bits: edge 5 gives 20 before the flags are added. This is why the
// number of edges is capped.
OutEdge GraphImpl::outEdge(std::uint32_t index, std::uint32_t toSlot) const {
  const Edge& e = edges[index];
  return OutEdge{.to = toSlot,
                 .bits = index << 2 | (e.IsTransfer ? OutEdge::kTransfer : 0) |
                         (e.Arrival.empty() ? 0 : OutEdge::kArrival),
                 .duration = e.Duration};
}

const Node* GraphImpl::findNode(std::string_view id) const {
  const std::uint32_t slot = slotByID.find(id);
  return slot == slotByID.kAbsent ? nullptr : slotFirst[slot];
}

// A pointer that is not in this graph's store gives kNoSlot.
std::uint32_t GraphImpl::slotOfNodeAt(const Node* node) const {
  const auto index = nodes.indexOf(node);
  return index ? slotOfNode[*index] : kNoSlot;
}

std::optional<std::uint32_t> GraphImpl::slotOf(std::string_view id) const {
  const std::uint32_t slot = slotByID.find(id);
  if (slot == slotByID.kAbsent) return std::nullopt;
  return slot;
}

// Looks from a to b only, and counts edges of any nodes sharing those IDs.
bool GraphImpl::hasEdgeByID(std::string_view a, std::string_view b) const {
  auto from = slotOf(a);
  auto to = slotOf(b);
  if (!from || !to) return false;
  bool found = false;
  slotOut.forEach(*from, [&](const OutEdge& oe) { found = found || oe.to == *to; });
  return found;
}

bool GraphImpl::hasIdenticalEdge(const Edge& e) const {
  if (e.From == nullptr) return false;
  const std::uint32_t from = slotOfNodeAt(e.From);
  if (from == kNoSlot) return false;
  bool found = false;
  // The slot's list may hold edges of other nodes with this ID; the comparison tells them apart by
  // pointer.
  slotOut.forEach(from, [&](const OutEdge& oe) { found = found || edges[oe.edge()] == e; });
  return found;
}

Graph::Graph() : impl_(std::make_unique<GraphImpl>()) {}
Graph::~Graph() = default;

const Node* Graph::AddNode(Node node) {
  std::unique_lock lock(impl_->mu);
  return impl_->addNode(std::move(node));
}

const Edge* Graph::AddEdge(Edge edge) {
  std::unique_lock lock(impl_->mu);
  return impl_->addEdge(std::move(edge));
}

namespace {

// The caller must hold the lock, so that the size taken first matches the elements walked.
template <class T>
std::vector<const T*> addressesOf(const SegmentedStore<T>& store) {
  std::vector<const T*> out(store.size());
  const T** next = out.data();
  store.forEach([&](const T& element) { *next++ = &element; });
  return out;
}

}  // namespace

std::vector<const Node*> Graph::Nodes() const {
  std::shared_lock lock(impl_->mu);
  return addressesOf(impl_->nodes);
}

std::vector<const Edge*> Graph::Edges() const {
  std::shared_lock lock(impl_->mu);
  return addressesOf(impl_->edges);
}

const Node* Graph::NodesByID(std::string_view id) const {
  std::shared_lock lock(impl_->mu);
  return impl_->findNode(id);
}

// Reads everything under one lock, so the slots, their count and the generation describe the same
// state.
std::optional<PassEnds> passEnds(const Graph& graph, std::string_view originID,
                                 std::string_view destID) {
  const GraphImpl& g = detail::GraphAccess::impl(graph);
  std::shared_lock lock(g.mu);
  const auto origin = g.slotOf(originID);
  if (!origin) return std::nullopt;
  const auto dest = g.slotOf(destID);
  if (!dest) return std::nullopt;
  return PassEnds{.origin = *origin,
                  .dest = *dest,
                  .graphSlots = g.slotFirst.size(),
                  .graphGeneration = g.generation};
}

std::uint64_t Graph::Generation() const {
  std::shared_lock lock(impl_->mu);
  return impl_->generation;
}

std::size_t Graph::NodeCount() const {
  std::shared_lock lock(impl_->mu);
  return impl_->nodes.size();
}

std::size_t Graph::EdgeCount() const {
  std::shared_lock lock(impl_->mu);
  return impl_->edges.size();
}

void Graph::SetStationNeighbors(const std::string& stationID,
                                std::vector<storage::StationNeighbor> neighbors) {
  std::unique_lock lock(impl_->mu);
  impl_->stationNeighbors[stationID] = std::move(neighbors);
  impl_->generation = detail::nextGeneration();
}

// Returns a copy, usable after the lock is released. An empty list and nullopt differ: the first
// means an entry was set.
std::optional<std::vector<storage::StationNeighbor>> Graph::StationNeighbors(
    std::string_view stationID) const {
  std::shared_lock lock(impl_->mu);
  auto it = impl_->stationNeighbors.find(std::string(stationID));
  if (it == impl_->stationNeighbors.end()) return std::nullopt;
  return it->second;
}

std::unique_ptr<Graph> NewGraph() { return std::make_unique<Graph>(); }

std::int64_t getMCTForTransfer(std::int64_t optsMCT, const Graph& /*g*/) {
  return optsMCT > 0 ? optsMCT : storage::DefaultMCT;
}

}  // namespace orvanta::routing
