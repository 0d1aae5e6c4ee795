#include <mutex>
#include <utility>

#include "internal/routing/graph_impl.hpp"
#include "internal/routing/routing_internal.hpp"
#include "internal/storage/neighbors.hpp"

namespace orvanta::routing {

const Node* GraphImpl::addNode(Node node) {
  Node& stored = nodeStore.emplace_back(std::move(node));
  nodes.push_back(&stored);
  auto [it, inserted] =
      slotByID.try_emplace(std::string_view(stored.ID), static_cast<std::uint32_t>(slotFirst.size()));
  if (inserted) {
    slotFirst.push_back(&stored);
    slotOut.emplace_back();
  }
  slotOfNode.emplace(&stored, it->second);
  return &stored;
}

const Edge* GraphImpl::addEdge(Edge edge) {
  if (edge.From == nullptr || edge.To == nullptr) return nullptr;
  auto from = slotOfNode.find(edge.From);
  auto to = slotOfNode.find(edge.To);
  if (from == slotOfNode.end() || to == slotOfNode.end()) return nullptr;
  if (edge.Duration < 0 || edge.Duration > kSafeDurationLimit) unsafeDurations = true;
  Edge& stored = edgeStore.emplace_back(std::move(edge));
  const auto index = static_cast<std::uint32_t>(edges.size());
  edges.push_back(&stored);
  slotOut[from->second].push_back(OutEdge{.edge = index,
                                          .to = to->second,
                                          .duration = stored.Duration,
                                          .transfer = stored.IsTransfer,
                                          .arrival = !stored.Arrival.empty()});
  return &stored;
}

const Node* GraphImpl::findNode(std::string_view id) const {
  auto it = slotByID.find(id);
  return it == slotByID.end() ? nullptr : slotFirst[it->second];
}

std::optional<std::uint32_t> GraphImpl::slotOf(std::string_view id) const {
  auto it = slotByID.find(id);
  if (it == slotByID.end()) return std::nullopt;
  return it->second;
}

bool GraphImpl::hasEdgeByID(std::string_view a, std::string_view b) const {
  auto from = slotOf(a);
  auto to = slotOf(b);
  if (!from || !to) return false;
  for (const OutEdge& oe : slotOut[*from]) {
    if (oe.to == *to) return true;
  }
  return false;
}

bool GraphImpl::hasIdenticalEdge(const Edge& e) const {
  if (e.From == nullptr) return false;
  auto from = slotOfNode.find(e.From);
  if (from == slotOfNode.end()) return false;
  for (const OutEdge& oe : slotOut[from->second]) {
    if (*edges[oe.edge] == e) return true;
  }
  return false;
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

std::vector<const Node*> Graph::Nodes() const {
  std::shared_lock lock(impl_->mu);
  return impl_->nodes;
}

std::vector<const Edge*> Graph::Edges() const {
  std::shared_lock lock(impl_->mu);
  return impl_->edges;
}

const Node* Graph::NodesByID(std::string_view id) const {
  std::shared_lock lock(impl_->mu);
  return impl_->findNode(id);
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
}

std::optional<std::vector<storage::StationNeighbor>> Graph::StationNeighbors(
    std::string_view stationID) const {
  std::shared_lock lock(impl_->mu);
  auto it = impl_->stationNeighbors.find(std::string(stationID));
  if (it == impl_->stationNeighbors.end()) return std::nullopt;
  return it->second;
}

std::unique_ptr<Graph> NewGraph() { return std::make_unique<Graph>(); }

std::unordered_map<std::string, std::vector<const Edge*>> buildAdjacencyList(const Graph& g) {
  const GraphImpl& impl = detail::GraphAccess::impl(g);
  std::shared_lock lock(impl.mu);
  std::unordered_map<std::string, std::vector<const Edge*>> adj;
  for (const Edge* e : impl.edges) adj[e->From->ID].push_back(e);
  return adj;
}

std::int64_t getMCTForTransfer(std::int64_t optsMCT, const Graph& /*g*/) {
  return optsMCT > 0 ? optsMCT : storage::DefaultMCT;
}

}  // namespace orvanta::routing
