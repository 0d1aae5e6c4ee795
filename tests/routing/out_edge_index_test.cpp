// The out-edge index: a batch indexed at once gives what adding its edges one
// by one gives; an out-edge holds what the search reads of its edge.

#include "internal/routing/out_edge_index.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <tuple>
#include <vector>

namespace orvanta::routing {
namespace {

using Listed = std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>>;

// The slot's edges as a search reads them: the out-edges in order, each with
// the edge index its reference names.
Listed listed(const OutEdgeIndex& index, std::uint32_t slot) {
  Listed out;
  const auto older = index.older(slot);
  for (std::uint32_t i = 0; i < older.size(); ++i) {
    out.emplace_back(older[i].to, older[i].packed, index.edgeAt(slot, index.olderRef(slot) + i));
  }
  const auto newer = index.newer(slot);
  for (std::uint32_t i = 0; i < newer.size(); ++i) {
    out.emplace_back(newer[i].out.to, newer[i].out.packed,
                     index.edgeAt(slot, index.newerRef() + i));
  }
  return out;
}

TEST(OutEdgeIndex, BatchesIndexAsSingleAdditions) {
  std::mt19937 rng(5);
  for (int round = 0; round < 200; ++round) {
    OutEdgeIndex single, batched;
    std::uint32_t slots = 0, edges = 0;
    std::vector<std::uint32_t> from;
    std::vector<IndexedOutEdge> batch;
    const auto flush = [&] {
      batched.addBatch(from, [&](std::size_t i) { return batch[i]; });
      from.clear();
      batch.clear();
    };
    // A mix of new slots, single additions, batches, and batches big enough
    // to follow a compaction (5000 edges).
    const int steps = round % 10 == 0 ? 6000 : static_cast<int>(rng() % 60);
    for (int step = 0; step < steps; ++step) {
      const auto what = rng() % 10;
      if (slots == 0 || what == 0) {
        single.addSlot();
        batched.addSlot();
        ++slots;
        continue;
      }
      const IndexedOutEdge e{.out = OutEdge::make(static_cast<std::uint32_t>(rng() % slots),
                                                  static_cast<std::int64_t>(rng() % 1000),
                                                  rng() % 2 == 0, rng() % 2 == 0),
                             .edge = edges++};
      const auto s = static_cast<std::uint32_t>(rng() % slots);
      single.add(s, e);
      if (what == 1 && from.empty()) {
        batched.add(s, e);
      } else {
        from.push_back(s);
        batch.push_back(e);
        if (what == 2) flush();
      }
    }
    flush();
    for (std::uint32_t s = 0; s < slots; ++s) {
      ASSERT_EQ(listed(batched, s), listed(single, s)) << "round " << round << " slot " << s;
    }
  }
}

// An out-edge holds its duration when it fits, else says the edge record has
// it; its flags survive either way.
TEST(OutEdge, HoldsShortDurationsAndMarksOthersWide) {
  constexpr std::int64_t kWide = OutEdge::kWide;
  const struct {
    std::int64_t duration;
    bool held;
  } cases[] = {{0, true},
               {1, true},
               {kWide - 1, true},
               {kWide, false},
               {kWide + 1, false},
               {-1, false},
               {std::int64_t{1} << 40, false},
               {std::numeric_limits<std::int64_t>::min(), false}};
  for (const auto& c : cases) {
    for (const bool transfer : {false, true}) {
      for (const bool arrival : {false, true}) {
        const OutEdge e = OutEdge::make(7, c.duration, transfer, arrival);
        EXPECT_EQ(e.to, 7u);
        EXPECT_EQ(e.transfer(), transfer) << c.duration;
        EXPECT_EQ(e.arrival(), arrival) << c.duration;
        EXPECT_EQ(e.wide(), !c.held) << c.duration;
        if (c.held) {
          EXPECT_EQ(std::int64_t{e.heldDuration()}, c.duration);
        }
      }
    }
  }
}

}  // namespace
}  // namespace orvanta::routing
