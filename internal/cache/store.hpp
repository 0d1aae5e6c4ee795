#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/metrics/metrics.hpp"
#include "internal/platform/context.hpp"
#include "internal/platform/error.hpp"
#include "internal/platform/redis/client.hpp"

namespace orvanta::cache {

// A structured cache key; keyString turns it into the Redis key.
struct CacheKey {
  std::string Kind;  // key family; for preferences the family prefix and the user ID
  std::string Code;  // city or station code, or the user ID for preferences
  std::string From;
  std::string To;
  std::string Date;
  std::string Request;  // read by no key family
};

// The Redis key of `key`: "prefs:saved_city:<Code>", "prefs:search_history:<Code>",
// "cities:<Code>", "stations:<Code>", "search:<From>:<To>:<Date>" or
// "unknown:<Kind>", every component sanitised. For this module and its tests.
std::string keyString(const CacheKey& key);
// Replaces ":" "/" space tab LF CR by "_colon_" "_slash_" "_" "_tab_"
// "_newline_" "_cr_"; other bytes pass unchanged.
std::string sanitizeKeyComponent(std::string_view text);

inline constexpr std::chrono::nanoseconds CityTTL = std::chrono::hours(24 * 30);
inline constexpr std::chrono::nanoseconds SearchNearTermTTL = std::chrono::hours(3);
inline constexpr std::chrono::nanoseconds SearchFarTermTTL = std::chrono::hours(24 * 7);
inline constexpr std::chrono::nanoseconds PreferenceTTL = std::chrono::hours(24 * 7);

// The change an Update makes, given the value now stored (absent when the key
// is missing): the new value to store, nullopt to delete the key, or an error
// to leave the key as it is.
using UpdateFunc = std::function<platform::Result<std::optional<std::string>>(
    const std::optional<std::string>& current)>;

// What an asynchronous Get calls with its outcome.
using GetCallback = std::move_only_function<void(platform::Result<std::optional<std::string>>)>;

// The key/value store. Keys are never changed by it. A time-to-live that is a
// positive whole number of seconds is sent as EX, another positive span as PX
// (whole milliseconds, at least 1); zero or negative sets no expiry.
class Cache {
 public:
  virtual ~Cache() = default;
  virtual platform::Result<std::int64_t> Decrement(const platform::Context& ctx,
                                                   const CacheKey& key) = 0;
  // Deleting a missing key is no error.
  virtual platform::Status Delete(const platform::Context& ctx, const CacheKey& key) = 0;
  virtual platform::Result<bool> Exists(const platform::Context& ctx, const CacheKey& key) = 0;
  // The stored bytes, or nullopt when the key is missing (no error). Errors
  // read "cache get: <cause>".
  virtual platform::Result<std::optional<std::string>> Get(const platform::Context& ctx,
                                                           const CacheKey& key) = 0;
  // Get without waiting, from `loop`'s I/O thread: `done` runs on that thread
  // with what Get would return. A store that cannot (see AsyncReads) runs
  // Get and answers at once.
  virtual void GetAsync(platform::EventLoop& loop, const platform::Context& ctx,
                        const CacheKey& key, GetCallback done) {
    (void)loop;
    done(Get(ctx, key));
  }
  // True when GetAsync never waits on the calling thread.
  virtual bool AsyncReads() const { return false; }
  virtual platform::Result<std::int64_t> Increment(const platform::Context& ctx,
                                                   const CacheKey& key) = 0;
  virtual platform::Status Set(const platform::Context& ctx, const CacheKey& key,
                               std::string_view value, std::chrono::nanoseconds ttl) = 0;
  // Reads the value as Get does (counted as one hit or miss), asks `change`
  // what to make of it and writes that as Set or Delete would, atomically:
  // when another writer changes the key in between, the write is not made and
  // the whole step runs again on the new value (a bounded number of times,
  // then "too many concurrent changes, try again"). Errors of the read read
  // "cache get: <cause>"; errors of `change` and of the write come unchanged.
  virtual platform::Status Update(const platform::Context& ctx, const CacheKey& key,
                                  const UpdateFunc& change, std::chrono::nanoseconds ttl) = 0;
};

class keyLanes;

// The Redis-backed store: every read counted in the registry under layer
// "cache". Holds no data of its own; safe for concurrent use. Updates of one
// key from this process queue up behind each other (so they never make each
// other start over); WATCH guards against writers elsewhere.
class redisClient {
 public:
  redisClient(platform::redis::Client& client, metrics::Metrics& metrics);
  ~redisClient();
  redisClient(const redisClient&) = delete;
  redisClient& operator=(const redisClient&) = delete;

  platform::Result<std::int64_t> Decrement(const platform::Context& ctx, const CacheKey& key);
  platform::Status Delete(const platform::Context& ctx, const CacheKey& key);
  platform::Result<bool> Exists(const platform::Context& ctx, const CacheKey& key);
  platform::Result<std::optional<std::string>> Get(const platform::Context& ctx,
                                                   const CacheKey& key);
  // Get over the client's connection of `loop`'s I/O thread, pipelined
  // with the other commands of that thread.
  void GetAsync(platform::EventLoop& loop, const platform::Context& ctx, const CacheKey& key,
                GetCallback done);
  bool AsyncReads() const { return client->serves_loops(); }
  platform::Result<std::int64_t> Increment(const platform::Context& ctx, const CacheKey& key);
  platform::Status Set(const platform::Context& ctx, const CacheKey& key, std::string_view value,
                       std::chrono::nanoseconds ttl);
  platform::Status Update(const platform::Context& ctx, const CacheKey& key,
                          const UpdateFunc& change, std::chrono::nanoseconds ttl);

  // Attempts of one Update before it gives up.
  static constexpr int kUpdateAttempts = 16;

 private:
  platform::Status updateOnce(const platform::Context& ctx, const std::string& key,
                              const UpdateFunc& change, std::chrono::nanoseconds ttl,
                              bool& conflict);

  platform::redis::Client* client;  // not owned
  metrics::Metrics* metrics;        // not owned
  std::unique_ptr<keyLanes> lanes;  // keys being updated from this process
};

// The Cache handle's value: forwards every operation to its redisClient.
class cacheStore final : public Cache {
 public:
  explicit cacheStore(std::unique_ptr<redisClient> client) : client(std::move(client)) {}

  platform::Result<std::int64_t> Decrement(const platform::Context& ctx,
                                           const CacheKey& key) override {
    return client->Decrement(ctx, key);
  }
  platform::Status Delete(const platform::Context& ctx, const CacheKey& key) override {
    return client->Delete(ctx, key);
  }
  platform::Result<bool> Exists(const platform::Context& ctx, const CacheKey& key) override {
    return client->Exists(ctx, key);
  }
  platform::Result<std::optional<std::string>> Get(const platform::Context& ctx,
                                                   const CacheKey& key) override {
    return client->Get(ctx, key);
  }
  void GetAsync(platform::EventLoop& loop, const platform::Context& ctx, const CacheKey& key,
                GetCallback done) override {
    client->GetAsync(loop, ctx, key, std::move(done));
  }
  bool AsyncReads() const override { return client->AsyncReads(); }
  platform::Result<std::int64_t> Increment(const platform::Context& ctx,
                                           const CacheKey& key) override {
    return client->Increment(ctx, key);
  }
  platform::Status Set(const platform::Context& ctx, const CacheKey& key, std::string_view value,
                       std::chrono::nanoseconds ttl) override {
    return client->Set(ctx, key, value, ttl);
  }
  platform::Status Update(const platform::Context& ctx, const CacheKey& key,
                          const UpdateFunc& change, std::chrono::nanoseconds ttl) override {
    return client->Update(ctx, key, change, ttl);
  }

 private:
  std::unique_ptr<redisClient> client;
};

std::unique_ptr<redisClient> NewRedisClient(platform::redis::Client& client,
                                            metrics::Metrics& metrics);
// The store over `client`, counting reads in `metrics`; neither is owned.
std::unique_ptr<Cache> NewCacheStore(platform::redis::Client& client, metrics::Metrics& metrics);

// The cache-aside layer: holds the shared store and the registry. It has no
// operations yet.
struct CacheAside {
  Cache* store;               // not owned
  metrics::Metrics* metrics;  // not owned
};

std::unique_ptr<CacheAside> NewCacheAside(Cache& store, metrics::Metrics& metrics);

}  // namespace orvanta::cache
