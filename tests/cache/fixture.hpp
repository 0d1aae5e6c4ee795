#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "internal/cache/preferences.hpp"
#include "internal/cache/store.hpp"
#include "internal/metrics/metrics.hpp"
#include "internal/platform/json/writer.hpp"
#include "internal/platform/redis/client.hpp"
#include "tests/redis/raw_redis.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/redis_server.hpp"

namespace orvanta::cache {

// A private redis-server, a raw connection to look at it, and the store and
// preferences over a small pool, as start-up wires them.
class CacheFixture : public ::testing::Test {
 protected:
  static constexpr std::size_t kPool = 4;
  // The fake clock's start, 2026-01-01 00:00:00 UTC, in Unix seconds.
  static constexpr std::int64_t kStart = 1767225600;

  static platform::redis::Options options_for(std::uint16_t port) {
    platform::redis::Options o;
    o.address.host = "127.0.0.1";
    o.address.port = port;
    o.pool_size = kPool;
    o.connect_timeout = std::chrono::milliseconds(500);
    o.command_timeout = std::chrono::milliseconds(500);
    return o;
  }

  // The /metrics document as the registry reports it now.
  std::string metrics_json() const { return *platform::json::encode(metrics->GetMetricsJSON()); }

  testing::RedisServer server;
  testing::RawRedis raw{server.port()};
  std::unique_ptr<metrics::Metrics> metrics = metrics::New();
  platform::redis::Client client{options_for(server.port())};
  std::unique_ptr<Cache> store = NewCacheStore(client, *metrics);
  testing::FakeClock clock;
  std::unique_ptr<Preferences> prefs = NewPreferences(*store, clock);
  platform::Context ctx;
};

}  // namespace orvanta::cache
