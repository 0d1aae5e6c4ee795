// Search scratch ownership: the Pareto set the marks and the ranking keep,
// and the pool of scratches lent to callers that bring none.

#include <gtest/gtest.h>

#include <vector>

#include "internal/routing/pareto_set.hpp"
#include "internal/routing/scratch_pool.hpp"

namespace orvanta::routing {
namespace {

// Pairs compared in both values; (a, b) dominates (c, d) when no worse in
// both.
struct Pair {
  int a = 0, b = 0;
  friend bool dominates(const Pair& x, const Pair& y) { return x.a <= y.a && x.b <= y.b; }
  friend bool operator==(const Pair&, const Pair&) = default;
};

TEST(ParetoSet, KeepsOnlyTheUndominatedInTheOrderAdded) {
  struct Step {
    Pair add;
    bool added;
    std::vector<Pair> after;
  };
  // Inline room for one element: the cases cross into the overflow vector.
  ParetoSet<Pair, 1> set;
  const Step steps[] = {
      {{5, 5}, true, {{5, 5}}},
      {{6, 6}, false, {{5, 5}}},                 // dominated
      {{5, 5}, false, {{5, 5}}},                 // equal counts as dominated here
      {{3, 7}, true, {{5, 5}, {3, 7}}},          // a trade-off
      {{7, 3}, true, {{5, 5}, {3, 7}, {7, 3}}},  // another
      {{4, 4}, true, {{3, 7}, {7, 3}, {4, 4}}},  // drops (5,5) only
      {{1, 1}, true, {{1, 1}}},                  // drops everything
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(::testing::Message() << "add (" << s.add.a << "," << s.add.b << ")");
    EXPECT_EQ(set.add(s.add), s.added);
    std::vector<Pair> now;
    for (std::size_t i = 0; i < set.size(); ++i) now.push_back(set[i]);
    EXPECT_EQ(now, s.after);
  }
  EXPECT_TRUE(set.dominated({2, 1}));
  EXPECT_FALSE(set.dominated({0, 5}));
  set.clear();
  EXPECT_TRUE(set.empty());
  EXPECT_FALSE(set.dominated({9, 9}));
}

TEST(ScratchPool, KeepsAtMostItsBoundForReuse) {
  ScratchPool pool(2);
  {
    // Five searches at once.
    auto a = pool.lease(), b = pool.lease(), c = pool.lease(), d = pool.lease(), e = pool.lease();
    EXPECT_EQ(pool.idle(), 0u);
  }
  EXPECT_EQ(pool.idle(), 2u);  // three of the five were freed
  {
    auto lease = pool.lease();
    EXPECT_EQ(pool.idle(), 1u);  // taken from the pool, not made anew
  }
  EXPECT_EQ(pool.idle(), 2u);
}

}  // namespace
}  // namespace orvanta::routing
