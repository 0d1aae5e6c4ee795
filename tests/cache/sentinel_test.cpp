// Preference writes through a Sentinel-watched Redis while its master is
// killed: the pool finds the promoted replica on its own, and the writes
// acknowledged after that are all kept. What the failover itself loses is
// reported (replication is asynchronous, so writes the old master
// acknowledged but had not passed on yet are gone).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/cache/preferences.hpp"
#include "internal/cache/store.hpp"
#include "internal/metrics/metrics.hpp"
#include "internal/platform/redis/client.hpp"
#include "tests/redis/sentinel_group.hpp"

namespace orvanta::cache {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One acknowledged write: whose, and when it was sent.
struct Ack {
  std::string user;
  Clock::time_point sent;
};

TEST(SentinelFailover, WritesGoToThePromotedReplicaAndNoneAcknowledgedAfterwardsIsLost) {
  testing::SentinelGroup group;
  ::setenv("ORVANTA_REDIS_SENTINELS", group.sentinel_list().c_str(), 1);
  ::setenv("ORVANTA_REDIS_MASTER_NAME", testing::SentinelGroup::kMasterName, 1);
  ::setenv("ORVANTA_REDIS_CONNECT_TIMEOUT_MS", "200", 1);
  ::setenv("ORVANTA_REDIS_COMMAND_TIMEOUT_MS", "500", 1);
  auto options = platform::redis::options_from_env("127.0.0.1:1");  // the address is not used
  for (const char* name :
       {"ORVANTA_REDIS_SENTINELS", "ORVANTA_REDIS_MASTER_NAME", "ORVANTA_REDIS_CONNECT_TIMEOUT_MS",
        "ORVANTA_REDIS_COMMAND_TIMEOUT_MS"}) {
    ::unsetenv(name);
  }
  ASSERT_TRUE(options) << options.error().text();
  options->pool_size = 8;
  platform::redis::Client client(*options);
  auto registry = metrics::New();
  auto store = NewCacheStore(client, *registry);
  auto prefs = NewPreferences(*store);

  constexpr int kWriters = 4;
  std::mutex mu;
  std::vector<Ack> acks;
  std::atomic<int> failed{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; !stop.load(); ++i) {
        const std::string user = "u" + std::to_string(w) + "-" + std::to_string(i);
        const auto sent = Clock::now();
        if (prefs->AddSavedCity(platform::Context{}, user, "LED", "Saint Petersburg")) {
          std::lock_guard lock(mu);
          acks.push_back({user, sent});
        } else {
          failed.fetch_add(1);
          std::this_thread::sleep_for(10ms);
        }
      }
    });
  }
  auto ackCount = [&] {
    std::lock_guard lock(mu);
    return acks.size();
  };
  auto lastSent = [&] {
    std::lock_guard lock(mu);
    Clock::time_point last{};
    for (const Ack& a : acks) last = std::max(last, a.sent);
    return last;
  };

  while (ackCount() < 500) std::this_thread::sleep_for(5ms);
  const int oldMaster = group.master().port();
  const auto killed = Clock::now();
  group.master().stop();

  // Answered again: a write sent after the kill was acknowledged (by the
  // new master: the old one is gone).
  const auto giveUp = killed + 30s;
  while (lastSent() <= killed && Clock::now() < giveUp) std::this_thread::sleep_for(5ms);
  ASSERT_GT(lastSent(), killed) << "no write succeeded within 30 s of the master's end";
  const std::size_t recoveredAt = ackCount();
  while (ackCount() < recoveredAt + 500) std::this_thread::sleep_for(5ms);
  stop = true;
  for (auto& t : writers) t.join();

  EXPECT_EQ(group.reported_master_port(), group.replica().port());
  EXPECT_NE(group.reported_master_port(), oldMaster);

  Clock::time_point recovered = Clock::time_point::max();
  std::size_t lostBefore = 0, lostAfter = 0, before = 0;
  for (const Ack& a : acks) {
    if (a.sent > killed) recovered = std::min(recovered, a.sent);
    auto cities = prefs->GetSavedCities(platform::Context{}, a.user);
    ASSERT_TRUE(cities) << cities.error().text();
    const bool kept = cities->size() == 1 && (*cities)[0].CityCode == "LED";
    if (a.sent < killed) {
      ++before;
      lostBefore += kept ? 0 : 1;
    } else {
      lostAfter += kept ? 0 : 1;
    }
  }
  EXPECT_EQ(lostAfter, 0u);
  const double seconds = std::chrono::duration<double>(recovered - killed).count();
  std::printf(
      "sentinel failover: answered again %.2f s after the master was killed; %zu writes "
      "acknowledged before the kill, %zu of them lost; %zu after, %zu lost; %d writes refused "
      "meanwhile\n",
      seconds, before, lostBefore, acks.size() - before, lostAfter, failed.load());
  RecordProperty("recovery_seconds", std::to_string(seconds));
  RecordProperty("lost_acknowledged_writes", static_cast<int>(lostBefore));
}

}  // namespace
}  // namespace orvanta::cache
