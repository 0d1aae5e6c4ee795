// Many threads searching one network through the bounded searcher pool (more
// threads than searchers, so they wait and reuse scratch) give the answers
// one thread gives.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

#include "cmd/api/v2/service.hpp"
#include "internal/journeys/search.hpp"
#include "tests/journeys/random_feed.hpp"

namespace orvanta::journeys {
namespace {

std::vector<std::pair<std::int64_t, int>> summary(const std::vector<Journey>& js) {
  std::vector<std::pair<std::int64_t, int>> out;
  for (const auto& j : js) out.emplace_back(j.arrival, j.Transfers());
  return out;
}

TEST(JourneysConcurrency, PooledSearchersAgreeWithOneThread) {
  std::mt19937 rng(99);
  auto f = testing::MakeRandomFeed(rng);
  while (f.places.size() < 4) f = testing::MakeRandomFeed(rng);
  auto net = Network::Build(f.tt);
  ASSERT_TRUE(net);
  struct Case {
    Query q;
    std::vector<std::pair<std::int64_t, int>> want;
  };
  std::vector<Case> cases;
  Searcher one(*net);
  for (std::size_t a = 0; a < f.places.size(); ++a) {
    for (std::size_t b = 0; b < f.places.size(); ++b) {
      if (a == b) continue;
      for (int h = 0; h < 4; ++h) {
        Query q{.origins = f.platforms[a],
                .destinations = f.platforms[b],
                .depart_at = net->Zones().front().ServiceDayOrigin(f.tt.first_day + 1) + h * 21600,
                .window = h % 2 ? 7200 : 0,
                .by_price = h == 3};
        cases.push_back({q, summary(one.Run(q))});
      }
    }
  }
  ASSERT_TRUE(
      std::any_of(cases.begin(), cases.end(), [](const Case& c) { return !c.want.empty(); }));
  api::v2::SearcherPool pool(*net, 3);
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        for (std::size_t i = t; i < cases.size(); i += 3) {
          auto s = pool.Acquire();
          if (summary(s->Run(cases[i].q)) != cases[i].want) ++wrong[t];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int w : wrong) EXPECT_EQ(w, 0);
}

}  // namespace
}  // namespace orvanta::journeys
