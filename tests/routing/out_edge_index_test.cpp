// The out-edge index: a batch indexed at once gives what adding its edges one
// by one gives.

#include "internal/routing/out_edge_index.hpp"

#include <gtest/gtest.h>

#include <random>
#include <tuple>
#include <vector>

namespace orvanta::routing {
namespace {

using Listed = std::vector<std::tuple<std::uint32_t, std::uint32_t, std::int64_t>>;

Listed listed(const OutEdgeIndex& index, std::uint32_t slot) {
  Listed out;
  index.forEach(slot, [&](const OutEdge& e) { out.emplace_back(e.to, e.bits, e.duration); });
  return out;
}

TEST(OutEdgeIndex, BatchesIndexAsSingleAdditions) {
  std::mt19937 rng(5);
  for (int round = 0; round < 200; ++round) {
    OutEdgeIndex single, batched;
    std::uint32_t slots = 0, edges = 0;
    std::vector<std::uint32_t> from;
    std::vector<OutEdge> batch;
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
      const OutEdge e{.to = static_cast<std::uint32_t>(rng() % slots),
                      .bits = edges++ << 2 | static_cast<std::uint32_t>(rng() % 4),
                      .duration = static_cast<std::int64_t>(rng() % 1000)};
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

}  // namespace
}  // namespace orvanta::routing
