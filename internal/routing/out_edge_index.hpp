#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "internal/platform/assert.hpp"

namespace orvanta::routing {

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
  void addSlot() {
    recent_.emplace_back();
    if (recent_.size() > 64 * hasRecent_.size()) hasRecent_.push_back(0);
  }

  void add(std::uint32_t slot, const OutEdge& e) {
    ORVANTA_ASSERT(slot < recent_.size());
    recent_[slot].push_back(e);
    hasRecent_[slot / 64] |= std::uint64_t{1} << (slot % 64);
    if (++recentCount_ > std::max<std::size_t>(4096, base_.size() / 4)) compact();
  }

  // Indexes a whole batch of edges at once, in two linear passes instead of
  // one list append per edge: edge i of the batch leaves slot from[i] and is
  // outEdgeOf(i). Gives the same index as adding them one by one after the
  // edges already indexed.
  template <class OutEdgeOf>
  void addBatch(std::span<const std::uint32_t> from, OutEdgeOf&& outEdgeOf) {
    compact();
    const std::size_t slots = recent_.size();
    std::vector<std::uint32_t> offset(slots + 1, 0);
    for (const std::uint32_t s : from) {
      ORVANTA_ASSERT(s < slots);
      ++offset[s + 1];
    }
    for (std::size_t s = 0; s < slots; ++s) {
      offset[s + 1] +=
          offset[s] + static_cast<std::uint32_t>(older(static_cast<std::uint32_t>(s)).size());
    }
    std::vector<OutEdge> base(offset[slots]);
    std::vector<std::uint32_t> next(offset.begin(), offset.end() - 1);
    for (std::size_t s = 0; s < slots; ++s) {
      for (const OutEdge& e : older(static_cast<std::uint32_t>(s))) base[next[s]++] = e;
    }
    for (std::size_t i = 0; i < from.size(); ++i) base[next[from[i]]++] = outEdgeOf(i);
    base_ = std::move(base);
    offset_ = std::move(offset);
  }

  // The edges of a slot: those of the compact array, then the recent ones.
  std::span<const OutEdge> older(std::uint32_t slot) const {
    if (slot + 1 >= offset_.size()) return {};
    return {base_.data() + offset_[slot], base_.data() + offset_[slot + 1]};
  }
  // A bit per slot tells whether it has recent edges, so that a search over a
  // large graph, where most slots have none, does not read every slot's list.
  std::span<const OutEdge> newer(std::uint32_t slot) const {
    if ((hasRecent_[slot / 64] >> (slot % 64) & 1) == 0) return {};
    return recent_[slot];
  }

  // Starts fetching where older() finds the slot's edges.
  void prefetch(std::uint32_t slot) const {
    if (slot + 1 < offset_.size()) __builtin_prefetch(&offset_[slot]);
  }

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
    std::fill(hasRecent_.begin(), hasRecent_.end(), 0);
  }

  std::vector<std::uint32_t> offset_;  // slot -> start in base_; one more entry at the end
  std::vector<OutEdge> base_;
  std::vector<std::vector<OutEdge>> recent_;
  std::vector<std::uint64_t> hasRecent_;  // bit s % 64 of word s / 64: slot s has recent edges
  std::size_t recentCount_ = 0;
};

}  // namespace orvanta::routing
