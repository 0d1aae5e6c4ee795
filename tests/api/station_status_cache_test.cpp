// The closed-stations snapshot over Redis: what one instance keeps, it shows at
// once and every other instance within the bound; concurrent changes and reads
// settle on what Redis holds; with Redis gone, the last set read stays.

#include "cmd/api/station_status_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "tests/redis/raw_redis.hpp"
#include "tests/support/redis_server.hpp"

namespace orvanta::api {
namespace {

using namespace std::chrono_literals;

platform::redis::Options optionsFor(std::uint16_t port) {
  platform::redis::Options o;
  o.address.host = "127.0.0.1";
  o.address.port = port;
  o.pool_size = 8;
  o.connect_timeout = 500ms;
  o.command_timeout = 500ms;
  return o;
}

// Compares by id only: the mapped values are ignored, and the set makes the order of the map
// irrelevant.
std::set<std::string> idsOf(const stations::ClosedStationsProvider& p) {
  std::set<std::string> out;
  const auto snapshot = p.Snapshot();  // held: the loop walks what it owns
  for (const auto& [id, closed] : snapshot->map()) out.insert(id);
  return out;
}

// Polls until `p` shows `want`; false when it did not within `limit`.
bool showsWithin(const stations::ClosedStationsProvider& p, const std::set<std::string>& want,
                 std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (idsOf(p) == want) return true;
    std::this_thread::sleep_for(5ms);
  }
  // One last look, so that a change arriving during the final sleep still counts.
  return idsOf(p) == want;
}

// Two clients on one server stand for two instances of the service. Members are built in the order
// declared, so the server must come first for its port to be known, and each client before its
// store.
class StationStatusCacheTest : public ::testing::Test {
 protected:
  testing::RedisServer server;
  platform::redis::Client clientA{optionsFor(server.port())};
  platform::redis::Client clientB{optionsFor(server.port())};
  cache::StationStatuses storeA{clientA};
  cache::StationStatuses storeB{clientB};
  platform::Context ctx;
};

TEST_F(StationStatusCacheTest, OwnChangeAtOnceOtherInstanceWithinTheBound) {
  StationStatusCache a(storeA, kClosedStationsRefresh);
  StationStatusCache b(storeB, kClosedStationsRefresh);
  ASSERT_TRUE(a.Keep(ctx, "s1", "closed", "manual"));
  EXPECT_EQ(idsOf(a), std::set<std::string>{"s1"});
  EXPECT_TRUE(showsWithin(b, {"s1"}, 1s));
  // Reopening goes through the other instance: b must drop s1 although a closed it.
  ASSERT_TRUE(b.Keep(ctx, "s1", "active", "manual"));
  ASSERT_TRUE(b.Keep(ctx, "s2", "closed", "manual"));
  EXPECT_EQ(idsOf(b), std::set<std::string>{"s2"});
  EXPECT_TRUE(showsWithin(a, {"s2"}, 1s));
}

TEST_F(StationStatusCacheTest, ConcurrentChangesAndReadsSettleOnWhatRedisHolds) {
  StationStatusCache a(storeA, 5ms);
  StationStatusCache b(storeB, 5ms);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(t);
      // Odd threads write through a and even ones through b, so changes to one station collide
      // both within an instance and across the two.
      StationStatusCache& via = t % 2 ? a : b;
      for (int i = 0; i < 100; ++i) {
        // Only six ids for 400 changes, which makes collisions frequent.
        const std::string id = "s" + std::to_string(rng() % 6);
        EXPECT_TRUE(via.Keep(ctx, id, rng() % 2 ? "closed" : "active", "manual"));
      }
    });
  }
  std::atomic<int> reads{0};
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      while (!stop.load()) {
        // Each snapshot can hold at most the six ids s0 to s5, hence 12 for both.
        EXPECT_LE(a.Snapshot()->size() + b.Snapshot()->size(), 12u);
        ++reads;
      }
    });
  }
  for (int t = 0; t < 4; ++t) threads[t].join();
  stop = true;
  for (std::size_t t = 4; t < threads.size(); ++t) threads[t].join();
  EXPECT_GT(reads.load(), 0);

  // Read only after the writers are joined, when the set no longer changes. It is taken from Redis
  // because the order in which colliding writes landed cannot be known here.
  auto kept = storeA.ClosedIDs(ctx);
  ASSERT_TRUE(kept);
  const std::set<std::string> want(kept->begin(), kept->end());
  EXPECT_TRUE(showsWithin(a, want, 1s));
  EXPECT_TRUE(showsWithin(b, want, 1s));
}

TEST_F(StationStatusCacheTest, WithRedisGoneTheLastSetStaysAndNothingIsTakenForKept) {
  StationStatusCache a(storeA, 5ms);
  ASSERT_TRUE(a.Keep(ctx, "s1", "closed", "manual"));
  server.stop();
  // A change that did not reach Redis must be reported as failed and must not enter the local set,
  // as the check for s1 alone confirms below.
  EXPECT_FALSE(a.Keep(ctx, "s2", "closed", "manual"));
  std::this_thread::sleep_for(50ms);  // several failed reads
  EXPECT_EQ(idsOf(a), std::set<std::string>{"s1"});
  server.start();  // empty: the test server keeps nothing on disk
  // A successful read of an empty set clears s1, whereas the failed reads before it left the set
  // as it was.
  EXPECT_TRUE(showsWithin(a, {}, 1s));
}

}  // namespace
}  // namespace orvanta::api
