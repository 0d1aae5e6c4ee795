#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "internal/platform/assert.hpp"
#include "internal/platform/huge_pages.hpp"

namespace orvanta::routing {

// An outgoing edge as the search reads it: 8 bytes, next to its siblings, so
// that an expanded state's edges take one or two cache lines. The duration is
// held here when it is short enough (every timetabled one is); any other
// reads as kWide, and the edge's own record holds it.
struct OutEdge {
  static constexpr std::uint32_t kTransfer = 1;  // the edge is a transfer
  static constexpr std::uint32_t kArrival = 2;   // the edge's Arrival is non-empty
  static constexpr std::uint32_t kFlagBits = 2;
  static constexpr std::uint32_t kWide = (std::uint32_t{1} << (32 - kFlagBits)) - 1;
  static constexpr std::uint32_t kMaxEdges = std::uint32_t{1} << 30;

  std::uint32_t to = 0;  // slot of the edge's To node's ID
  // The duration (or kWide) << kFlagBits | flags.
  std::uint32_t packed = 0;

  static OutEdge make(std::uint32_t to, std::int64_t duration, bool transfer, bool arrival) {
    const std::uint32_t held =
        duration >= 0 && duration < kWide ? static_cast<std::uint32_t>(duration) : kWide;
    return OutEdge{
        .to = to,
        .packed = held << kFlagBits | (transfer ? kTransfer : 0) | (arrival ? kArrival : 0)};
  }

  std::uint32_t flags() const { return packed & ((1u << kFlagBits) - 1); }
  bool transfer() const { return (packed & kTransfer) != 0; }
  bool arrival() const { return (packed & kArrival) != 0; }
  // The duration, or kWide when the edge record is to be read for it.
  std::uint32_t heldDuration() const { return packed >> kFlagBits; }
  bool wide() const { return heldDuration() == kWide; }
};
static_assert(sizeof(OutEdge) == 8);

// An entry as it is added: the edge as the search reads it, and its index in
// the graph's edge list (kept apart from the compact array: a search reads it
// only for the route it returns).
struct IndexedOutEdge {
  OutEdge out;
  std::uint32_t edge = 0;
};

// The outgoing edges of every slot in edge insertion order. Most edges sit in
// one compact array grouped by slot (as a search walks them); edges added since
// it was last rebuilt sit in small per-slot lists after them. The array is
// rebuilt once the recent edges reach a quarter of it, so the total work stays
// linear in the number of edges.
//
// A reference names one edge of a slot while the index does not change: its
// place in the compact array, or the array's size plus its place in the slot's
// recent list. It is below the number of edges indexed.
class OutEdgeIndex {
 public:
  void addSlot() {
    recent_.emplace_back();
    if (recent_.size() > 64 * hasRecent_.size()) hasRecent_.push_back(0);
  }

  void add(std::uint32_t slot, const IndexedOutEdge& e) {
    ORVANTA_ASSERT(slot < recent_.size());
    recent_[slot].push_back(e);
    hasRecent_[slot / 64] |= std::uint64_t{1} << (slot % 64);
    if (++recentCount_ > std::max<std::size_t>(4096, base_.size() / 4)) compact();
  }

  // Indexes a whole batch of edges at once, in two linear passes instead of
  // one list append per edge: edge i of the batch leaves slot from[i] and is
  // outEdgeOf(i) (an IndexedOutEdge). Gives the same index as adding them one
  // by one after the edges already indexed.
  template <class OutEdgeOf>
  void addBatch(std::span<const std::uint32_t> from, OutEdgeOf&& outEdgeOf) {
    compact();
    const std::size_t slots = recent_.size();
    platform::HugePageVector<std::uint32_t> offset(slots + 1, 0);
    for (const std::uint32_t s : from) {
      ORVANTA_ASSERT(s < slots);
      ++offset[s + 1];
    }
    for (std::size_t s = 0; s < slots; ++s) {
      offset[s + 1] +=
          offset[s] + static_cast<std::uint32_t>(older(static_cast<std::uint32_t>(s)).size());
    }
    platform::HugePageVector<OutEdge> base(offset[slots]);
    platform::HugePageVector<std::uint32_t> baseEdge(offset[slots]);
    std::vector<std::uint32_t> next(offset.begin(), offset.end() - 1);
    for (std::size_t s = 0; s < slots; ++s) {
      for (std::uint32_t r = offset_[s]; r < offset_[s + 1]; ++r) {
        base[next[s]] = base_[r];
        baseEdge[next[s]++] = baseEdge_[r];
      }
    }
    for (std::size_t i = 0; i < from.size(); ++i) {
      const IndexedOutEdge e = outEdgeOf(i);
      base[next[from[i]]] = e.out;
      baseEdge[next[from[i]]++] = e.edge;
    }
    base_ = std::move(base);
    baseEdge_ = std::move(baseEdge);
    offset_ = std::move(offset);
  }

  // The edges of a slot: those of the compact array, then the recent ones.
  std::span<const OutEdge> older(std::uint32_t slot) const {
    if (slot + 1 >= offset_.size()) return {};
    return {base_.data() + offset_[slot], base_.data() + offset_[slot + 1]};
  }
  // A bit per slot tells whether it has recent edges, so that a search over a
  // large graph, where most slots have none, does not read every slot's list.
  std::span<const IndexedOutEdge> newer(std::uint32_t slot) const {
    if ((hasRecent_[slot / 64] >> (slot % 64) & 1) == 0) return {};
    return recent_[slot];
  }

  // The references of older(slot)[0] and newer(slot)[0]; an edge of older()
  // also has its distance from compactData() as reference.
  std::uint32_t olderRef(std::uint32_t slot) const {
    return slot + 1 < offset_.size() ? offset_[slot] : 0;
  }
  std::uint32_t newerRef() const { return static_cast<std::uint32_t>(base_.size()); }
  const OutEdge* compactData() const { return base_.data(); }

  // The index (in the graph's edge list) of the slot's edge with reference
  // `ref`.
  std::uint32_t edgeAt(std::uint32_t slot, std::uint32_t ref) const {
    if (ref < baseEdge_.size()) return baseEdge_[ref];
    return recent_[slot][ref - baseEdge_.size()].edge;
  }

  // Starts fetching the first of the slot's compact edges.
  void prefetchEdges(std::uint32_t slot) const {
    if (slot + 1 < offset_.size()) __builtin_prefetch(base_.data() + offset_[slot]);
  }

  // f(out-edge, edge index) for each edge of the slot.
  template <class F>
  void forEach(std::uint32_t slot, F&& f) const {
    const auto old = older(slot);
    for (std::size_t i = 0; i < old.size(); ++i) f(old[i], baseEdge_[olderRef(slot) + i]);
    for (const IndexedOutEdge& e : newer(slot)) f(e.out, e.edge);
  }

 private:
  void compact() {
    const std::size_t slots = recent_.size();
    platform::HugePageVector<std::uint32_t> offset(slots + 1, 0);
    for (std::size_t s = 0; s < slots; ++s) {
      offset[s + 1] =
          offset[s] + static_cast<std::uint32_t>(older(static_cast<std::uint32_t>(s)).size() +
                                                 recent_[s].size());
    }
    platform::HugePageVector<OutEdge> base;
    platform::HugePageVector<std::uint32_t> baseEdge;
    base.reserve(offset[slots]);
    baseEdge.reserve(offset[slots]);
    for (std::size_t s = 0; s < slots; ++s) {
      if (s + 1 < offset_.size()) {
        base.insert(base.end(), base_.begin() + offset_[s], base_.begin() + offset_[s + 1]);
        baseEdge.insert(baseEdge.end(), baseEdge_.begin() + offset_[s],
                        baseEdge_.begin() + offset_[s + 1]);
      }
      for (const IndexedOutEdge& e : recent_[s]) {
        base.push_back(e.out);
        baseEdge.push_back(e.edge);
      }
      std::vector<IndexedOutEdge>().swap(recent_[s]);
    }
    base_ = std::move(base);
    baseEdge_ = std::move(baseEdge);
    offset_ = std::move(offset);
    recentCount_ = 0;
    std::fill(hasRecent_.begin(), hasRecent_.end(), 0);
  }

  // On huge pages: a search on a large graph reads them at random. offset_:
  // slot -> start in base_, with one more entry at the end; baseEdge_: the
  // edge index of each entry of base_.
  platform::HugePageVector<std::uint32_t> offset_;
  platform::HugePageVector<OutEdge> base_;
  platform::HugePageVector<std::uint32_t> baseEdge_;
  std::vector<std::vector<IndexedOutEdge>> recent_;
  std::vector<std::uint64_t> hasRecent_;  // bit s % 64 of word s / 64: slot s has recent edges
  std::size_t recentCount_ = 0;
};

}  // namespace orvanta::routing
