#pragma once

// Internals of the route graph shared by the files of this library (the
// search pass, the route finder stages, the graph file loader, the schedule
// expansion stage) and by its tests. Not for use elsewhere.

#include <cstdint>
#include <deque>
#include <pthread.h>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/routing/graph.hpp"

namespace orvanta::routing {

// Durations above this (about 35,000 years) might overflow a sum of 64-bit
// seconds along a route; the search then takes its careful path.
inline constexpr std::int64_t kSafeDurationLimit = std::int64_t{1} << 40;

// The graph's reader-writer lock. It prefers writers: once a change waits, new
// readers queue behind it. (std::shared_mutex on glibc prefers readers, and
// with searches holding it shared back to back a change could wait for a
// long time: measured, a writer got it 159 times in 2 s against four busy
// readers, and 3 million times with this kind.) Not recursive: a thread must
// never take it twice.
class GraphMutex {
 public:
  GraphMutex() {
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&rw_, &attr);
    pthread_rwlockattr_destroy(&attr);
  }
  ~GraphMutex() { pthread_rwlock_destroy(&rw_); }
  GraphMutex(const GraphMutex&) = delete;
  GraphMutex& operator=(const GraphMutex&) = delete;

  void lock() { pthread_rwlock_wrlock(&rw_); }
  void unlock() { pthread_rwlock_unlock(&rw_); }
  void lock_shared() { pthread_rwlock_rdlock(&rw_); }
  void unlock_shared() { pthread_rwlock_unlock(&rw_); }

 private:
  pthread_rwlock_t rw_;
};

// An outgoing edge as the search reads it: compact, next to its siblings.
struct OutEdge {
  std::uint32_t edge = 0;  // index into GraphImpl::edges
  std::uint32_t to = 0;    // slot of the edge's To node's ID
  std::int64_t duration = 0;
  bool transfer = false;
  bool arrival = false;  // the edge's Arrival is non-empty
};

// Every distinct node ID has a slot: the first node added with that ID and the
// outgoing edges of every node with that ID, in edge insertion order. This is
// exactly what a scan of the node list and a rebuilt adjacency list would
// give, since the graph only grows and look-ups take the first match.
namespace detail {

struct GraphImpl {
  mutable GraphMutex mu;

  std::deque<Node> nodeStore;  // deque: addresses stay put as it grows
  std::deque<Edge> edgeStore;
  std::vector<const Node*> nodes;
  std::vector<const Edge*> edges;

  std::vector<const Node*> slotFirst;
  std::vector<std::vector<OutEdge>> slotOut;
  std::unordered_map<std::string_view, std::uint32_t> slotByID;  // views into nodeStore IDs
  std::unordered_map<const Node*, std::uint32_t> slotOfNode;

  // Some edge has a negative duration, or one too large to add up safely.
  bool unsafeDurations = false;

  std::unordered_map<std::string, std::vector<storage::StationNeighbor>> stationNeighbors;

  // The functions below expect the caller to hold `mu`: shared for the
  // look-ups, exclusive for the additions.
  const Node* addNode(Node node);
  const Edge* addEdge(Edge edge);
  const Node* findNode(std::string_view id) const;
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
  explicit ExclusiveGraph(Graph& g)
      : impl_(detail::GraphAccess::impl(g)), lock_(impl_.mu) {}
  const Node* NodesByID(std::string_view id) const { return impl_.findNode(id); }
  const Node* AddNode(Node node) { return impl_.addNode(std::move(node)); }
  const Edge* AddEdge(Edge edge) { return impl_.addEdge(std::move(edge)); }
  GraphImpl& impl() { return impl_; }

 private:
  GraphImpl& impl_;
  std::unique_lock<GraphMutex> lock_;
};

}  // namespace orvanta::routing
