// The search against the step-by-step reference on many random small
// timetables: every journey must be one a traveller can make, and the
// (departure, arrival, transfers) sets must be equal.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "internal/journeys/search.hpp"
#include "tests/journeys/random_feed.hpp"
#include "tests/journeys/reference.hpp"
#include "tests/support/case_count.hpp"

namespace orvanta::journeys {
namespace {

using reference::Triple;

std::string show(const std::vector<Triple>& set) {
  std::string s;
  for (const auto& t : set) s += fmt::format("({} {} {}) ", t.departure, t.arrival, t.transfers);
  return s;
}

std::string showQuads(const std::vector<reference::Quad>& set) {
  std::string s;
  for (const auto& t : set) {
    s += fmt::format("({} {} {} {}) ", t.departure, t.arrival, t.transfers, t.cost);
  }
  return s;
}

TEST(JourneysDifferential, SameParetoSetsAsTheReference) {
  std::mt19937 rng(20270105);
  int compared = 0, withJourneys = 0, ranged = 0, changing = 0, priced = 0, pricedSeveral = 0;
  const int feeds = orvanta::testing::CaseCount(2000);
  for (int feed = 0; feed < feeds; ++feed) {
    auto f = testing::MakeRandomFeed(rng);
    auto net = Network::Build(f.tt);
    ASSERT_TRUE(net) << net.error().text();
    const auto changes = reference::LiteralChanges(f.tt);
    Searcher searcher(*net);
    for (int query = 0; query < 8; ++query) {
      const auto pickPlace = [&] {
        return std::uniform_int_distribution<std::size_t>(0, f.places.size() - 1)(rng);
      };
      const std::size_t from = pickPlace();
      std::size_t to = pickPlace();
      if (to == from) to = (to + 1) % f.places.size();
      std::vector<StopIdx> closed;
      if (rng() % 4 == 0) closed.push_back(f.places[pickPlace()]);
      Query q{.origins = f.platforms[from],
              .destinations = f.platforms[to],
              .depart_at = net->Zones().front().ServiceDayOrigin(f.tt.first_day +
                                                                 static_cast<int>(rng() % 4)) +
                           static_cast<std::int64_t>(rng() % (30 * 12)) * 300,
              .window = rng() % 2 ? 0 : static_cast<std::int32_t>(rng() % 48 + 1) * 300,
              .max_transfers = static_cast<int>(rng() % 4),
              .min_change = std::array{0, 60, 300, 600}[rng() % 4],
              .horizon = static_cast<Seconds>(rng() % 3 + 1) * 8 * 3600,
              .closed_stations = closed,
              .modes = rng() % 5 == 0 ? ModeBitOf("train") : ~0u,
              .by_price = rng() % 2 == 0};
      const auto journeys = searcher.Run(q);
      if (q.by_price && f.tt.fares.size() > 0) {
        std::vector<reference::Quad> got;
        for (const auto& j : journeys) {
          ASSERT_EQ(reference::Check(*net, q, j), "") << "feed " << feed << " query " << query;
          got.push_back({q.window ? j.departure : q.depart_at, j.arrival, j.Transfers(),
                         reference::JourneyCost(*net, j)});
        }
        std::sort(got.begin(), got.end());
        const auto want = reference::ParetoSetWithPrice(*net, changes, q);
        ASSERT_EQ(showQuads(got), showQuads(want))
            << "feed " << feed << " query " << query << " window " << q.window;
        ++priced;
        pricedSeveral += want.size() > 1;
        continue;
      }
      std::vector<Triple> got;
      for (const auto& j : journeys) {
        const std::string problem = reference::Check(*net, q, j);
        ASSERT_EQ(problem, "") << "feed " << feed << " query " << query << " depart " << q.depart_at
                               << " window " << q.window << " journey " << j.departure << "-"
                               << j.arrival << " rides " << j.rides.size();
        got.push_back({q.window ? j.departure : q.depart_at, j.arrival, j.Transfers()});
      }
      std::vector<Triple> want = reference::ParetoSet(*net, changes, q);
      std::sort(got.begin(), got.end());
      ASSERT_EQ(show(got), show(want)) << "feed " << feed << " query " << query << " window "
                                       << q.window << " depart " << q.depart_at;
      ++compared;
      withJourneys += !want.empty();
      ranged += q.window > 0 && want.size() > 1;
      changing +=
          std::any_of(want.begin(), want.end(), [](const Triple& t) { return t.transfers > 0; });
    }
  }
  // The random cases must exercise the search, not only find nothing.
  std::printf(
      "compared %d, with journeys %d, windows with several %d, with changes %d; by price %d, "
      "with several %d\n",
      compared, withJourneys, ranged, changing, priced, pricedSeveral);
  EXPECT_GT(pricedSeveral, priced / 40);
  EXPECT_GT(withJourneys, compared / 5);
  EXPECT_GT(ranged, compared / 80);
  EXPECT_GT(changing, compared / 40);
}

}  // namespace
}  // namespace orvanta::journeys
