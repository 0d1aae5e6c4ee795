/*
 * Checks the cache store from key building up to concurrent updates. The first tests turn CacheKey
 * values into Redis key strings with no server; the store tests run against the fixture's Redis,
 * using the raw connection to plant values and inspect results, and the metrics to see which reads
 * were counted. Reads that get an answer count as a hit or a miss, while failed reads and plain
 * writes count nothing. Later tests use a second connection or extra threads to create conflicts
 * at a chosen moment.
 */
#include "internal/cache/store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/cache/fixture.hpp"

namespace orvanta::cache {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Arguments follow the order in which CacheKey is initialised, so a swapped pair of strings would
// compile and build a different key.
CacheKey key(std::string kind, std::string code = "", std::string from = "", std::string to = "",
             std::string date = "", std::string request = "") {
  return CacheKey{std::move(kind), std::move(code), std::move(from),
                  std::move(to),   std::move(date), std::move(request)};
}

TEST(KeyStringTest, Families) {
  struct Case {
    CacheKey key;
    std::string want;
  };
  // The city family needs an exact, case-sensitive Kind, which is why City and cityx end up as
  // unknown. For the two prefs families only the prefix of Kind matters and the rest comes from
  // the code: Kind prefs:saved_city:whatever with code a:b gives prefs:saved_city:a_colon_b. A
  // search key uses the two places and the date, and ignores code and request.
  const Case cases[] = {
      {key("prefs:saved_city:u1", "u1"), "prefs:saved_city:u1"},
      {key("prefs:saved_city:whatever", "a:b"), "prefs:saved_city:a_colon_b"},
      {key("prefs:search_history:", ""), "prefs:search_history:"},
      {key("prefs:search_history:x y", "x y"), "prefs:search_history:x_y"},
      {key("city", "MOW"), "cities:MOW"},
      {key("station", "s 1/2"), "stations:s_1_slash_2"},
      {key("search", "ignored", "MOW", "LED", "2024-05-01", "ignored too"),
       "search:MOW:LED:2024-05-01"},
      {key("search", "", "a:b", "c/d", "e f"), "search:a_colon_b:c_slash_d:e_f"},
      {key("City", "MOW"), "unknown:City"},
      {key("prefs:saved_city", "u1"), "unknown:prefs_colon_saved_city"},
      {key(""), "unknown:"},
      {key("cityx"), "unknown:cityx"},
  };
  for (const auto& c : cases) EXPECT_EQ(keyString(c.key), c.want) << "Kind=" << c.key.Kind;
}

TEST(KeyStringTest, Sanitising) {
  EXPECT_EQ(sanitizeKeyComponent("a\tb\nc\rd"), "a_tab_b_newline_c_cr_d");
  EXPECT_EQ(sanitizeKeyComponent(":/ \t\n\r"), "_colon__slash___tab__newline__cr_");
  EXPECT_EQ(sanitizeKeyComponent(std::string("\0*\xff", 3)), std::string("\0*\xff", 3));
  // Not reversible: these give the same component.
  EXPECT_EQ(sanitizeKeyComponent("a b"), sanitizeKeyComponent("a_b"));
  EXPECT_EQ(sanitizeKeyComponent(":"), sanitizeKeyComponent("_colon_"));
}

using StoreTest = CacheFixture;

TEST_F(StoreTest, GetCountsHitsAndMisses) {
  const CacheKey k = key("city", "MOW");
  auto missing = store->Get(ctx, k);
  ASSERT_TRUE(missing) << missing.error().text();
  EXPECT_FALSE(missing->has_value());
  EXPECT_EQ(
      metrics_json(),
      R"({"api_quota_remaining":0,"avg_search_duration_ms":0,"cache_hit_rate":0,"cache_hits":{},)"
      R"("cache_misses":{"cache":1},"circuit_breaker_trips":0,"layer_ttls":{},"search_count":0})");

  // Eight bytes including a zero and one that is not valid UTF-8, to show that values travel by
  // length and are neither cut short nor re-encoded.
  const std::string bytes("v\0\xff<&>\r\n", 8);
  raw.run({"SET", "cities:MOW", bytes});
  for (int i = 0; i < 3; ++i) {
    auto found = store->Get(ctx, k);
    ASSERT_TRUE(found);
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ(**found, bytes);
  }
  // An empty value is found, not missing.
  raw.run({"SET", "stations:S", ""});
  auto empty = store->Get(ctx, key("station", "S"));
  ASSERT_TRUE(empty && empty->has_value());
  EXPECT_EQ(**empty, "");
  // Three reads of the city and one of the empty station make 4 hits; with the earlier miss the
  // rate is 4 / (4 + 1) = 0.8.
  EXPECT_EQ(
      metrics_json(),
      R"({"api_quota_remaining":0,"avg_search_duration_ms":0,"cache_hit_rate":0.8,"cache_hits":{"cache":4},)"
      R"("cache_misses":{"cache":1},"circuit_breaker_trips":0,"layer_ttls":{},"search_count":0})");
}

TEST_F(StoreTest, SetSendsTheExpiryAsExOrPx) {
  const std::string value("[1,\"\0\"]", 7);
  ASSERT_TRUE(store->Set(ctx, key("city", "A"), value, PreferenceTTL));
  EXPECT_EQ(raw.get("cities:A"), value);
  EXPECT_EQ(raw.ttl("cities:A"), 604800);

  // 1500 ms is not a whole number of seconds. A remaining time above 1000 shows that it was not
  // cut down to one second.
  ASSERT_TRUE(store->Set(ctx, key("city", "B"), "b", 1500ms));
  long long pttl = raw.run({"PTTL", "cities:B"}).integer;
  EXPECT_GT(pttl, 1000);
  EXPECT_LE(pttl, 1500);

  ASSERT_TRUE(store->Set(ctx, key("city", "C"), "c", 0ns));
  EXPECT_EQ(raw.ttl("cities:C"), -1);  // no expiry

  // Less than a millisecond still expires (PX 1), rather than never.
  ASSERT_TRUE(store->Set(ctx, key("city", "D"), "d", 10us));
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(raw.exists("cities:D"));

  // Writes count nothing.
  EXPECT_EQ(
      metrics->GetMetricsJSON().cache_hits.size() + metrics->GetMetricsJSON().cache_misses.size(),
      0u);
}

TEST_F(StoreTest, DeleteExistsAndCounters) {
  const CacheKey k = key("station", "X");
  ASSERT_TRUE(store->Delete(ctx, k));  // a missing key is no error
  EXPECT_FALSE(*store->Exists(ctx, k));
  EXPECT_EQ(*store->Increment(ctx, k), 1);
  EXPECT_EQ(*store->Increment(ctx, k), 2);
  EXPECT_EQ(*store->Decrement(ctx, k), 1);
  EXPECT_TRUE(*store->Exists(ctx, k));
  ASSERT_TRUE(store->Delete(ctx, k));
  EXPECT_FALSE(raw.exists("stations:X"));
  EXPECT_EQ(*store->Decrement(ctx, k), -1);

  raw.run({"SET", "stations:X", "not a number"});
  auto bad = store->Increment(ctx, k);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "ERR value is not an integer or out of range");
}

TEST_F(StoreTest, ServerErrorsOnRead) {
  raw.run({"RPUSH", "cities:L", "x"});
  auto r = store->Get(ctx, key("city", "L"));
  ASSERT_FALSE(r);
  // rfind with position 0 only tests the start of the text. The store puts its own prefix before
  // the server's message, and cause() still gives that message without it.
  EXPECT_EQ(r.error().text().rfind("cache get: WRONGTYPE", 0), 0u) << r.error().text();
  ASSERT_NE(r.error().cause(), nullptr);
  EXPECT_EQ(r.error().cause()->text().rfind("WRONGTYPE", 0), 0u);
  // The quotes matter: they match the layer name cache as a JSON key, and not cache_hits or
  // cache_misses, which the report also contains.
  EXPECT_EQ(metrics_json().find("\"cache\""), std::string::npos) << "a failed read counts nothing";
}

TEST_F(StoreTest, StoppedServerFailsQuicklyAndRecovers) {
  ASSERT_TRUE(store->Set(ctx, key("city", "K"), "v", PreferenceTTL));
  server.stop();
  const std::string cause =
      "redis 127.0.0.1:" + std::to_string(server.port()) + ": connect: Connection refused";
  auto start = Clock::now();
  auto got = store->Get(ctx, key("city", "K"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "cache get: " + cause);
  ASSERT_NE(got.error().cause(), nullptr);
  EXPECT_EQ(got.error().cause()->text(), cause);
  auto set = store->Set(ctx, key("city", "K"), "w", PreferenceTTL);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().text(), cause);
  auto del = store->Delete(ctx, key("city", "K"));
  ASSERT_FALSE(del);
  EXPECT_EQ(del.error().text(), cause);
  EXPECT_LT(Clock::now() - start, 1s);
  EXPECT_EQ(metrics_json().find("\"cache\""), std::string::npos) << "failures count nothing";

  server.start();  // empty again: nothing is persisted
  ASSERT_TRUE(store->Set(ctx, key("city", "K"), "again", PreferenceTTL));
  auto back = store->Get(ctx, key("city", "K"));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(**back, "again");
}

TEST_F(StoreTest, UpdateWritesDeletesOrLeavesTheValue) {
  const CacheKey k = key("city", "U");
  std::vector<std::optional<std::string>> seen;
  auto append =
      [&](const std::optional<std::string>& cur) -> platform::Result<std::optional<std::string>> {
    seen.push_back(cur);
    return cur.value_or("") + "x";
  };
  ASSERT_TRUE(store->Update(ctx, k, append, PreferenceTTL));
  // The second update finds x, writes xx and replaces the expiry as well, so the seven days become
  // 90 seconds.
  ASSERT_TRUE(store->Update(ctx, k, append, 90s));
  EXPECT_EQ(raw.get("cities:U"), "xx");
  EXPECT_EQ(raw.ttl("cities:U"), 90);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(seen[0].has_value());
  EXPECT_EQ(seen[1], "x");

  // An error from the callback is returned as it stands and stops the write, leaving both the
  // value and its expiry untouched.
  auto refuse =
      [](const std::optional<std::string>&) -> platform::Result<std::optional<std::string>> {
    return platform::fail("json: no good");
  };
  auto r = store->Update(ctx, k, refuse, PreferenceTTL);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "json: no good");
  EXPECT_EQ(raw.get("cities:U"), "xx");
  EXPECT_EQ(raw.ttl("cities:U"), 90);

  auto remove =
      [](const std::optional<std::string>&) -> platform::Result<std::optional<std::string>> {
    // An empty optional in a successful result means delete the key, unlike the failed result
    // above, which means keep it.
    return std::optional<std::string>();
  };
  ASSERT_TRUE(store->Update(ctx, k, remove, PreferenceTTL));
  EXPECT_FALSE(raw.exists("cities:U"));
  // One read each: the first and last found nothing.
  auto report = metrics->GetMetricsJSON();
  // Four updates made four reads: the first found no key, the next three found x, xx and xx. That
  // is one miss and three hits, and the refused update counts because its read succeeded.
  EXPECT_EQ(report.cache_misses["cache"], 1);
  EXPECT_EQ(report.cache_hits["cache"], 3);

  raw.run({"RPUSH", "cities:U", "x"});
  r = store->Update(ctx, k, append, PreferenceTTL);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text().rfind("cache get: WRONGTYPE", 0), 0u) << r.error().text();
}

TEST_F(StoreTest, UpdateStartsOverWhenTheKeyChangesUnderIt) {
  const CacheKey k = key("city", "C");
  raw.run({"SET", "cities:C", "a"});
  // The rival writes go through a connection of their own, so to Redis they come from another
  // client.
  testing::RawRedis other(server.port());
  int calls = 0;
  auto change =
      [&](const std::optional<std::string>& cur) -> platform::Result<std::optional<std::string>> {
    // The first call sees a, and the rival stores b before the write. The update then reads again
    // and calls the function with b, giving b+mine; a callback must therefore be able to run more
    // than once.
    if (++calls == 1) other.run({"SET", "cities:C", "b"});  // another writer gets in between
    return *cur + "+mine";
  };
  ASSERT_TRUE(store->Update(ctx, k, change, PreferenceTTL));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(raw.get("cities:C"), "b+mine");
  EXPECT_EQ(metrics->GetMetricsJSON().cache_hits["cache"], 2);

  // A key that changes on every attempt: give up after a bounded number.
  calls = 0;
  auto always =
      [&](const std::optional<std::string>&) -> platform::Result<std::optional<std::string>> {
    ++calls;
    other.run({"SET", "cities:C", "theirs" + std::to_string(calls)});
    return std::optional<std::string>("mine");
  };
  auto r = store->Update(ctx, k, always, PreferenceTTL);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "too many concurrent changes, try again");
  EXPECT_EQ(calls, redisClient::kUpdateAttempts);
  EXPECT_EQ(raw.get("cities:C"), "theirs" + std::to_string(calls));
  // Abandoned attempts must give their connections back, or the count would grow past the pool
  // size.
  EXPECT_LE(client.open_connections(), kPool);
}

TEST_F(StoreTest, UpdateWithTheServerStopped) {
  server.stop();
  int calls = 0;
  auto change =
      [&](const std::optional<std::string>&) -> platform::Result<std::optional<std::string>> {
    ++calls;
    return std::optional<std::string>("v");
  };
  auto r = store->Update(ctx, key("city", "S"), change, PreferenceTTL);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "cache get: redis 127.0.0.1:" + std::to_string(server.port()) +
                                  ": connect: Connection refused");
  EXPECT_EQ(calls, 0);
}

// A failure after the read (here: the server goes away before the write) is
// the client's own error, without the read's prefix, and nothing is written.
TEST_F(StoreTest, UpdateWriteFailureIsTheClientsError) {
  auto change =
      [&](const std::optional<std::string>&) -> platform::Result<std::optional<std::string>> {
    // Stopping inside the callback places the failure exactly between a finished read and the
    // write.
    server.stop();
    return std::optional<std::string>("v");
  };
  auto r = store->Update(ctx, key("city", "W"), change, PreferenceTTL);
  ASSERT_FALSE(r);
  const std::string prefix = "redis 127.0.0.1:" + std::to_string(server.port()) + ": ";
  EXPECT_EQ(r.error().text().rfind(prefix, 0), 0u) << r.error().text();
  EXPECT_EQ(r.error().cause(), nullptr);
  EXPECT_EQ(metrics->GetMetricsJSON().cache_misses["cache"], 1);
  EXPECT_EQ(client.open_connections(), 0u);  // the broken connection was dropped
  server.start();
  EXPECT_FALSE(testing::RawRedis(server.port()).exists("cities:W"));
  ASSERT_TRUE(store->Set(ctx, key("city", "W"), "after", PreferenceTTL));
}

// Updates of one key from this process take turns; a turn that does not
// move for the command time-out (500 ms here) makes the next one give up,
// and other keys are not held up.
TEST_F(StoreTest, UpdatesOfOneKeyTakeTurns) {
  // Set by the holder thread once it is inside its callback; the main thread waits for it, as
  // otherwise its own updates could take the turn first.
  std::atomic<bool> inside{false};
  auto slow =
      [&](const std::optional<std::string>&) -> platform::Result<std::optional<std::string>> {
    inside = true;
    // Longer than the 500 ms limit, so the waiting update below gives up while this one still
    // holds the turn.
    std::this_thread::sleep_for(800ms);
    return std::optional<std::string>("slow");
  };
  auto quick =
      [](const std::optional<std::string>&) -> platform::Result<std::optional<std::string>> {
    return std::optional<std::string>("quick");
  };
  std::thread holder(
      [&] { EXPECT_TRUE(store->Update(ctx, key("city", "T"), slow, PreferenceTTL)); });
  while (!inside) std::this_thread::sleep_for(1ms);

  auto start = Clock::now();
  ASSERT_TRUE(store->Update(ctx, key("city", "other"), quick, PreferenceTTL));
  EXPECT_LT(Clock::now() - start, 300ms);

  // The cancel comes after about 50 ms, well before the turn time-out, so the error shows which of
  // the two ended the wait.
  auto cancelled = platform::Context::cancellable();
  std::thread canceller([&] {
    std::this_thread::sleep_for(50ms);
    cancelled.cancel();
  });
  auto c = store->Update(cancelled, key("city", "T"), quick, PreferenceTTL);
  canceller.join();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text(), "context canceled");

  // This wait starts some 50 ms in and lasts about 500 ms, ending near 550 ms, before the holder's
  // 800 ms are over. The 450 ms bound is measured from before the cancelled wait.
  auto r = store->Update(ctx, key("city", "T"), quick, PreferenceTTL);
  auto waited = Clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "too many concurrent changes, try again");
  EXPECT_GE(waited, 450ms);
  // Joining first makes sure the slow write has landed before it is read; afterwards the key's
  // turn is free again.
  holder.join();
  EXPECT_EQ(raw.get("cities:T"), "slow");
  ASSERT_TRUE(store->Update(ctx, key("city", "T"), quick, PreferenceTTL));
  EXPECT_EQ(raw.get("cities:T"), "quick");
}

TEST(CacheAsideTest, HoldsTheSharedStore) {
  auto m = metrics::New();
  // Default options are enough, since creating the client and the stores opens no connection.
  platform::redis::Client c(platform::redis::Options{});
  auto store = NewCacheStore(c, *m);
  auto aside = NewCacheAside(*store, *m);
  EXPECT_EQ(aside->store, store.get());
  EXPECT_EQ(aside->metrics, m.get());
  EXPECT_EQ(c.open_connections(), 0u);  // nothing was sent
}

}  // namespace
}  // namespace orvanta::cache
