#pragma once

// Internals of the route graph shared by the files of this library (the
// search pass, the route finder stages, the graph file loader, the schedule
// expansion stage) and by its tests. Not for use elsewhere.

#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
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

// An outgoing edge as the search reads it: 16 bytes, next to its siblings.
struct OutEdge {
  static constexpr std::uint32_t kTransfer = 1;  // the edge is a transfer
  static constexpr std::uint32_t kArrival = 2;   // the edge's Arrival is non-empty
  static constexpr std::uint32_t kMaxEdges = std::uint32_t{1} << 30;

  std::uint32_t to = 0;    // slot of the edge's To node's ID
  std::uint32_t bits = 0;  // edge index (into GraphImpl::edges) << 2 | flags
  std::int64_t duration = 0;

  std::uint32_t edge() const { return bits >> 2; }
  bool transfer() const { return (bits & kTransfer) != 0; }
  bool arrival() const { return (bits & kArrival) != 0; }
};

// The outgoing edges of every slot in edge insertion order. Most edges sit in
// one compact array grouped by slot (as a search walks them); edges added since
// it was last rebuilt sit in small per-slot lists after them. The array is
// rebuilt once the recent edges reach a quarter of it, so the total work stays
// linear in the number of edges.
class OutEdgeIndex {
 public:
  void addSlot() { recent_.emplace_back(); }

  void add(std::uint32_t slot, const OutEdge& e) {
    recent_[slot].push_back(e);
    if (++recentCount_ > std::max<std::size_t>(4096, base_.size() / 4)) compact();
  }

  // The edges of a slot: those of the compact array, then the recent ones.
  std::span<const OutEdge> older(std::uint32_t slot) const {
    if (slot + 1 >= offset_.size()) return {};
    return {base_.data() + offset_[slot], base_.data() + offset_[slot + 1]};
  }
  std::span<const OutEdge> newer(std::uint32_t slot) const { return recent_[slot]; }

  template <class F>
  void forEach(std::uint32_t slot, F&& f) const {
    for (const OutEdge& e : older(slot)) f(e);
    for (const OutEdge& e : newer(slot)) f(e);
  }

 private:
  void compact() {
    const std::size_t slots = recent_.size();
    std::vector<std::uint32_t> offset(slots + 1, 0);
    for (std::size_t s = 0; s < slots; ++s) {
      offset[s + 1] =
          offset[s] + static_cast<std::uint32_t>(older(static_cast<std::uint32_t>(s)).size() +
                                                 recent_[s].size());
    }
    std::vector<OutEdge> base;
    base.reserve(offset[slots]);
    for (std::size_t s = 0; s < slots; ++s) {
      const auto old = older(static_cast<std::uint32_t>(s));
      base.insert(base.end(), old.begin(), old.end());
      base.insert(base.end(), recent_[s].begin(), recent_[s].end());
      std::vector<OutEdge>().swap(recent_[s]);
    }
    base_ = std::move(base);
    offset_ = std::move(offset);
    recentCount_ = 0;
  }

  std::vector<std::uint32_t> offset_;  // slot -> start in base_; one more entry at the end
  std::vector<OutEdge> base_;
  std::vector<std::vector<OutEdge>> recent_;
  std::size_t recentCount_ = 0;
};

// An open-addressing hash index from a key to a 32-bit value, flat in memory
// (one probe usually reaches the entry); keys are never removed.
template <class Key, class Hash>
class FlatIndex {
 public:
  static constexpr std::uint32_t kAbsent = std::numeric_limits<std::uint32_t>::max();

  std::uint32_t find(const Key& key) const {
    if (entries_.empty()) return kAbsent;
    const std::uint64_t h = Hash{}(key);
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Entry& e = entries_[i];
      if (e.value == kAbsent) return kAbsent;
      if (e.hash == h && e.key == key) return e.value;
    }
  }

  // Stores `value` under `key` unless the key is there already; returns the
  // value now stored under it.
  std::uint32_t insert(const Key& key, std::uint32_t value) {
    if ((size_ + 1) * 2 > entries_.size()) grow();
    const std::uint64_t h = Hash{}(key);
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      Entry& e = entries_[i];
      if (e.value == kAbsent) {
        e = Entry{h, key, value};
        ++size_;
        return value;
      }
      if (e.hash == h && e.key == key) return e.value;
    }
  }

 private:
  struct Entry {
    std::uint64_t hash = 0;
    Key key{};
    std::uint32_t value = kAbsent;
  };

  void grow() {
    std::vector<Entry> old = std::move(entries_);
    entries_.assign(std::max<std::size_t>(16, old.size() * 2), Entry{});
    mask_ = entries_.size() - 1;
    for (const Entry& e : old) {
      if (e.value == kAbsent) continue;
      std::size_t i = e.hash & mask_;
      while (entries_[i].value != kAbsent) i = (i + 1) & mask_;
      entries_[i] = e;
    }
  }

  std::vector<Entry> entries_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

// FlatIndex for text keys (views into strings that outlive the index). Keys
// of up to 16 bytes are also copied into the entry, so that a look-up does not
// have to visit the string itself.
class IdIndex {
 public:
  static constexpr std::uint32_t kAbsent = std::numeric_limits<std::uint32_t>::max();

  std::uint32_t find(std::string_view key) const {
    if (entries_.empty()) return kAbsent;
    const std::uint64_t h = std::hash<std::string_view>{}(key);
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Entry& e = entries_[i];
      if (e.value == kAbsent) return kAbsent;
      if (e.hash == h && e.matches(key)) return e.value;
    }
  }

  std::uint32_t insert(std::string_view key, std::uint32_t value) {
    if ((size_ + 1) * 2 > entries_.size()) grow();
    const std::uint64_t h = std::hash<std::string_view>{}(key);
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      Entry& e = entries_[i];
      if (e.value == kAbsent) {
        e.hash = h;
        e.data = key.data();
        e.size = static_cast<std::uint32_t>(key.size());
        e.value = value;
        if (key.size() <= sizeof e.small) std::memcpy(e.small, key.data(), key.size());
        ++size_;
        return value;
      }
      if (e.hash == h && e.matches(key)) return e.value;
    }
  }

 private:
  struct Entry {
    std::uint64_t hash = 0;
    const char* data = nullptr;
    std::uint32_t size = 0;
    std::uint32_t value = kAbsent;
    char small[16] = {};

    bool matches(std::string_view key) const {
      if (key.size() != size) return false;
      return std::memcmp(size <= sizeof small ? small : data, key.data(), size) == 0;
    }
  };

  void grow() {
    std::vector<Entry> old = std::move(entries_);
    entries_.assign(std::max<std::size_t>(16, old.size() * 2), Entry{});
    mask_ = entries_.size() - 1;
    for (const Entry& e : old) {
      if (e.value == kAbsent) continue;
      std::size_t i = e.hash & mask_;
      while (entries_[i].value != kAbsent) i = (i + 1) & mask_;
      entries_[i] = e;
    }
  }

  std::vector<Entry> entries_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

struct PointerHash {
  std::uint64_t operator()(const void* p) const {
    const auto x = reinterpret_cast<std::uintptr_t>(p) * 0x9E3779B97F4A7C15ull;
    return x ^ (x >> 29);
  }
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
  OutEdgeIndex slotOut;
  IdIndex slotByID;  // views into nodeStore IDs
  FlatIndex<const Node*, PointerHash> slotOfNode;

  // Some edge has a negative duration, or one too large to add up safely.
  bool unsafeDurations = false;

  std::unordered_map<std::string, std::vector<storage::StationNeighbor>> stationNeighbors;

  // Every node of each city code, in insertion order (what a walk over the
  // node list filtered by city code gives).
  std::unordered_map<std::string, std::vector<const Node*>> nodesByCityCode;

  // The functions below expect the caller to hold `mu`: shared for the
  // look-ups, exclusive for the additions.
  const Node* addNode(Node node);
  const Edge* addEdge(Edge edge);
  // addEdge for ends already known to be the first nodes of these slots.
  const Edge* addEdgeBetween(Edge edge, std::uint32_t fromSlot, std::uint32_t toSlot);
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
