/*
 * These tests drive the redis client against real server processes and against peers that never
 * answer, and check results, error texts, elapsed times and connection counts. Most build Options
 * with options_for, create a Client and either send single commands, which borrow a pooled
 * connection, or hold one with acquire to pin state such as WATCH or MULTI. A separate RawRedis
 * connection sets up or inspects the server behind the client's back. The settings tests change
 * process-wide environment variables, so they clear them again at the end, and tests sharing a
 * process cannot run in parallel with them.
 */
#include "internal/platform/redis/client.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "internal/platform/hardware.hpp"
#include "tests/redis/raw_redis.hpp"
#include "tests/redis/silent_peers.hpp"
#include "tests/support/ports.hpp"
#include "tests/support/redis_server.hpp"

namespace orvanta::platform::redis {
namespace {

using namespace std::chrono_literals;
using orvanta::testing::FullBacklog;
using orvanta::testing::RawRedis;
using orvanta::testing::RedisServer;
using orvanta::testing::SilentServer;
using Clock = std::chrono::steady_clock;

// Sentinels and wait_replicas keep their defaults here; tests that need them set the fields on the
// returned value before building the Client.
Options options_for(std::uint16_t port, std::size_t pool = 4,
                    std::chrono::milliseconds command = default_command_timeout,
                    std::chrono::milliseconds connect = default_connect_timeout) {
  Options o;
  o.address.host = "127.0.0.1";
  o.address.port = port;
  o.pool_size = pool;
  o.command_timeout = command;
  o.connect_timeout = connect;
  return o;
}

// The views borrow the strings' bytes, so v must stay alive and unchanged until the command has
// returned. Callers keep a named vector for this reason.
std::vector<std::string_view> sv(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

TEST(AddressTest, ParsesHostAndPort) {
  struct Case {
    const char* in;
    const char* host;
    int port;
    const char* text;
  };
  // An empty host falls back to localhost. Brackets are stripped from an IPv6 host but put back by
  // text(), so "[::1]:6380" gives host "::1" and still prints in a form that parses again.
  for (const Case& c :
       {Case{"localhost:6379", "localhost", 6379, "localhost:6379"},
        Case{"127.0.0.1:1", "127.0.0.1", 1, "127.0.0.1:1"},
        Case{"[::1]:6380", "::1", 6380, "[::1]:6380"},
        Case{":6379", "localhost", 6379, "localhost:6379"},
        Case{"redis.internal:65535", "redis.internal", 65535, "redis.internal:65535"}}) {
    auto a = parse_address(c.in);
    ASSERT_TRUE(a) << c.in << ": " << a.error().text();
    EXPECT_EQ(a->host, c.host) << c.in;
    EXPECT_EQ(a->port, c.port) << c.in;
    EXPECT_EQ(a->text(), c.text) << c.in;
  }
  // The port bounds are 1 and 65535, so 0 and 65536 fail on either side. "::1:6379" is refused
  // because without brackets nothing tells the host's colons from the one before the port.
  for (const char* bad : {"", "localhost", "localhost:", "host:0", "host:65536", "host:12a",
                          "host:-1", "::1:6379", "[::1]6379", "[::1:6379"}) {
    auto a = parse_address(bad);
    ASSERT_FALSE(a) << bad;
    EXPECT_NE(a.error().text().find("invalid redis address"), std::string::npos)
        << a.error().text();
  }
}

TEST(OptionsTest, SettingsAndDefaults) {
  ::unsetenv("ORVANTA_REDIS_CONNECT_TIMEOUT_MS");
  ::unsetenv("ORVANTA_REDIS_COMMAND_TIMEOUT_MS");
  ::unsetenv("ORVANTA_REDIS_POOL_SIZE");
  // The variables are cleared first, so values inherited from the shell cannot hide the defaults.
  auto o = options_from_env("localhost:6379");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->connect_timeout, default_connect_timeout);
  EXPECT_EQ(o->command_timeout, default_command_timeout);
  // The default pool grows with the machine: 8 usable CPUs give 32 connections.
  EXPECT_EQ(o->pool_size, 4 * platform::usable_cpus());
  EXPECT_EQ(o->address.text(), "localhost:6379");

  ::setenv("ORVANTA_REDIS_CONNECT_TIMEOUT_MS", "150", 1);
  ::setenv("ORVANTA_REDIS_COMMAND_TIMEOUT_MS", "250", 1);
  ::setenv("ORVANTA_REDIS_POOL_SIZE", "3", 1);
  o = options_from_env("10.1.2.3:7000");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->connect_timeout, 150ms);
  EXPECT_EQ(o->command_timeout, 250ms);
  EXPECT_EQ(o->pool_size, 3u);
  EXPECT_EQ(o->address.port, 7000);

  ::setenv("ORVANTA_REDIS_POOL_SIZE", "0", 1);
  // Zero is an error and not a request for the default, and the message names the variable so that
  // an operator can find it.
  o = options_from_env("localhost:6379");
  ASSERT_FALSE(o);
  EXPECT_NE(o.error().text().find("ORVANTA_REDIS_POOL_SIZE"), std::string::npos);
  EXPECT_FALSE(options_from_env("nope"));
  ::unsetenv("ORVANTA_REDIS_CONNECT_TIMEOUT_MS");
  ::unsetenv("ORVANTA_REDIS_COMMAND_TIMEOUT_MS");
  ::unsetenv("ORVANTA_REDIS_POOL_SIZE");
}

TEST(OptionsTest, SentinelsAndTheirMaster) {
  struct Case {
    const char* sentinels;
    const char* master;
    std::vector<std::string> want;  // the sentinels' addresses; empty with `error` set
    const char* error;              // part of the error text, or nullptr
  };
  // Spaces around an entry and a trailing comma are tolerated: the third row's "a:1, b:2
  // ,[::1]:3," yields exactly three addresses. Sentinels without a master name are refused, as is
  // the whole list when one entry is bad. Empty variables count as no sentinels.
  const Case cases[] = {
      {"", "", {}, nullptr},
      {"127.0.0.1:26379", "mymaster", {"127.0.0.1:26379"}, nullptr},
      {"a:1, b:2 ,[::1]:3,", "m", {"a:1", "b:2", "[::1]:3"}, nullptr},
      {"a:1", "", {}, "ORVANTA_REDIS_MASTER_NAME"},
      {"a:1,b", "m", {}, "ORVANTA_REDIS_SENTINELS: invalid redis address \"b\""},
      {"a:0", "m", {}, "port must be a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sentinels);
    ::setenv("ORVANTA_REDIS_SENTINELS", c.sentinels, 1);
    ::setenv("ORVANTA_REDIS_MASTER_NAME", c.master, 1);
    auto o = options_from_env("localhost:6379");
    if (c.error != nullptr) {
      ASSERT_FALSE(o);
      EXPECT_NE(o.error().text().find(c.error), std::string::npos) << o.error().text();
      // A failed result has no options to look into, so the checks below must be skipped.
      continue;
    }
    ASSERT_TRUE(o) << o.error().text();
    std::vector<std::string> got;
    for (const Address& a : o->sentinels) got.push_back(a.text());
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(o->master_name, c.master);
  }
  ::unsetenv("ORVANTA_REDIS_SENTINELS");
  ::unsetenv("ORVANTA_REDIS_MASTER_NAME");
}

TEST(OptionsTest, WaitForReplicas) {
  struct Case {
    const char* replicas;
    const char* timeout;
    int want;           // wait_replicas, when `error` is nullptr
    const char* error;  // part of the error text
  };
  // The wait must be strictly shorter than the command time-out, which is left at its default
  // here: 1999 passes and 2000 does not. Zero replicas turns waiting off, which is why the second
  // row accepts 5000, while -1 is an error.
  const Case cases[] = {
      {"", "", 0, nullptr},
      {"0", "5000", 0, nullptr},  // off: the time-out is not read against the command's
      {"1", "", 1, nullptr},
      {"2", "1999", 2, nullptr},
      {"1", "2000", 0, "ORVANTA_REDIS_WAIT_TIMEOUT_MS must be less than"},
      {"-1", "", 0, "ORVANTA_REDIS_WAIT_REPLICAS must be a positive integer"},
      {"one", "", 0, "ORVANTA_REDIS_WAIT_REPLICAS must be a positive integer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.replicas) + " / " + c.timeout);
    ::setenv("ORVANTA_REDIS_WAIT_REPLICAS", c.replicas, 1);
    ::setenv("ORVANTA_REDIS_WAIT_TIMEOUT_MS", c.timeout, 1);
    auto o = options_from_env("localhost:6379");
    if (c.error != nullptr) {
      ASSERT_FALSE(o);
      EXPECT_NE(o.error().text().find(c.error), std::string::npos) << o.error().text();
    } else {
      ASSERT_TRUE(o) << o.error().text();
      EXPECT_EQ(o->wait_replicas, c.want);
    }
  }
  ::unsetenv("ORVANTA_REDIS_WAIT_REPLICAS");
  ::unsetenv("ORVANTA_REDIS_WAIT_TIMEOUT_MS");
}

// A server that has become a replica refuses writes; the connection that met
// the refusal is dropped, so that its replacement can go where the sentinels
// now point.
TEST(ClientFailoverTest, ReadOnlyReplyDropsTheConnection) {
  RedisServer master;
  RedisServer replica({"--replicaof", "127.0.0.1", std::to_string(master.port())});
  // The client is pointed straight at the replica, which stands in for a former master that has
  // been demoted.
  Client client(options_for(replica.port()));
  auto r = client.command(Context(), {"SET", "k", "v"});
  ASSERT_FALSE(r);
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(r.error().text().rfind("READONLY", 0), 0u) << r.error().text();
  // Other error replies keep their connection, as the WRONGTYPE test below shows; READONLY is
  // different because the connection itself leads to the wrong server.
  EXPECT_EQ(client.open_connections(), 0u);
  ASSERT_TRUE(client.command(Context(), {"GET", "k"}));  // reads still work, on a new connection
  EXPECT_EQ(client.open_connections(), 1u);
}

// With wait_replicas set, a write is acknowledged once the replicas have it,
// and fails when too few confirm it in time; reads are not held up.
TEST(ClientFailoverTest, WritesWaitForTheirReplicas) {
  RedisServer master;
  RedisServer replica({"--replicaof", "127.0.0.1", std::to_string(master.port())});
  RawRedis raw(replica.port());
  // WAIT counts only the replicas the master has put online, which may come
  // a moment after the replica sees its link up.
  RawRedis on_master(master.port());
  // Polls for up to 200 × 25ms = 5s. Running out is not reported here; the first write below,
  // which needs one replica, would then fail its assertion.
  for (int i = 0; i < 200; ++i) {
    if (on_master.run({"INFO", "replication"}).str.find("state=online") != std::string::npos) {
      break;
    }
    std::this_thread::sleep_for(25ms);
  }
  Options o = options_for(master.port());
  o.wait_replicas = 1;
  o.wait_timeout = 5000ms;  // a write the replica confirms is answered at once
  Client one(o);
  auto first = one.command(Context(), {"SET", "k", "v1"});
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(raw.get("k"), "v1");  // on the replica by the time the write was acknowledged
  auto conn = one.acquire(Context());
  ASSERT_TRUE(conn);
  // Args only refers to these arrays, so they are named locals that outlive the pipeline call.
  const std::string_view multi[] = {"MULTI"}, set[] = {"SET", "k", "v2"}, exec[] = {"EXEC"};
  const Args transaction[] = {multi, set, exec};
  // Writes sent through a pipeline on a held connection must wait for the replicas too, not just
  // those sent with command(). The read on the replica right after it would otherwise be a race.
  ASSERT_TRUE(conn->pipeline(Context(), transaction));
  EXPECT_EQ(raw.get("k"), "v2");

  // Client one keeps its own settings; the changed options take effect only through the new client
  // below.
  o.wait_replicas = 2;  // there is only one
  o.wait_timeout = 100ms;
  Client two(o);
  auto r = two.command(Context(), {"SET", "k", "v3"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "redis " + o.address.text() + ": the write reached 1 of 2 replicas within 100ms");
  auto read = two.command(Context(), {"GET", "k"});  // no WAIT: answered at once
  ASSERT_TRUE(read);
  EXPECT_EQ(read->str, "v3");  // the refused write still happened on the master
}

// The sentinels are asked in turn; one that is down or does not know the
// master is passed over, and an error names every answer.
TEST(ClientFailoverTest, SentinelsThatCannotNameTheMasterAreEachReported) {
  RedisServer notASentinel;  // answers, but not to SENTINEL commands
  // Nothing listens on the plain address either. A client that ignored its sentinels would report
  // a refused connection to that address, and the prefix check below would fail.
  Options o = options_for(orvanta::testing::free_port());
  o.sentinels = {{"127.0.0.1", orvanta::testing::free_port()}, {"127.0.0.1", notASentinel.port()}};
  o.master_name = "mymaster";
  Client client(o);
  auto r = client.command(Context(), {"PING"});
  ASSERT_FALSE(r);
  const std::string& text = r.error().text();
  EXPECT_EQ(text.rfind("redis master \"mymaster\": no sentinel named the master: redis sentinel "
                       "127.0.0.1:",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("connect: Connection refused"), std::string::npos) << text;
  // Answers are joined with "; " in the order of the sentinel list: first the refused connection,
  // then the ERR reply of the plain server.
  EXPECT_NE(text.find("; redis sentinel " + o.sentinels[1].text() + ": ERR"), std::string::npos)
      << text;
  EXPECT_EQ(client.open_connections(), 0u);
}

TEST(ClientTest, CreatingSendsNothingAndARefusedConnectionIsAClearError) {
  std::uint16_t port = orvanta::testing::free_port();  // nothing listens there
  Client client(options_for(port));
  // The constructor does not connect, so a client can be created while its server is down; the
  // failure appears with the first command.
  EXPECT_EQ(client.open_connections(), 0u);
  auto start = Clock::now();
  auto r = client.command(Context(), {"PING"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "redis 127.0.0.1:" + std::to_string(port) + ": connect: Connection refused");
  // A refusal is final at once: the client must not sit out its time-outs or keep retrying.
  EXPECT_LT(Clock::now() - start, 1s);
  EXPECT_EQ(client.open_connections(), 0u);
}

// Each test gets a fresh server, so keys and client counts start from nothing. server must be
// declared before raw, because members are initialised in that order and raw needs the port. raw
// holds a connection of its own, which adds one to the server's client count.
class LiveClientTest : public ::testing::Test {
 protected:
  RedisServer server;
  RawRedis raw{server.port()};
};

TEST_F(LiveClientTest, MissingKeyIsNilAndBytesTravelUnchanged) {
  Client client(options_for(server.port()));
  auto missing = client.command(Context(), {"GET", "nothing-here"});
  ASSERT_TRUE(missing) << missing.error().text();
  EXPECT_TRUE(missing->is_nil());

  // An empty value is a value, not a missing key.
  ASSERT_TRUE(client.command(Context(), {"SET", "empty", ""}));
  auto empty = client.command(Context(), {"GET", "empty"});
  ASSERT_TRUE(empty);
  // The type tells the two apart: a missing key is nil, while an empty value is a string of length
  // zero.
  EXPECT_EQ(empty->type, Reply::Type::string);
  EXPECT_EQ(empty->str, "");

  // Protocol text, spaces, NUL bytes and invalid UTF-8 inside a key or value
  // are data: they cannot add a command or an argument.
  using namespace std::string_literals;
  // The key embeds a complete one-argument FLUSHALL in protocol form. The s suffix keeps the bytes
  // after the NUL, which a plain C string would lose.
  const std::string key = "k \r\n*1\r\n$8\r\nFLUSHALL\r\n\0end"s;
  const std::string value = "v\r\nSET injected 1\r\n\0\xff\xfe\""s;
  // Guards the test data itself: cut at the NUL, the key would have 22 bytes and the NUL case
  // would go untested.
  ASSERT_EQ(key.size(), 26u);
  std::vector<std::string> set = {"SET", key, value};
  auto ok = client.command(Context(), sv(set));
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->type, Reply::Type::status);
  EXPECT_EQ(ok->str, "OK");
  std::vector<std::string> get = {"GET", key};
  auto back = client.command(Context(), sv(get));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->str, value);
  EXPECT_EQ(raw.get(key), value);
  EXPECT_FALSE(raw.exists("injected"));
  // Had the embedded FLUSHALL run, "empty" would be gone; had the embedded SET run, there would be
  // a third key.
  EXPECT_EQ(raw.run({"DBSIZE"}).integer, 2);  // "empty" and the odd key
}

TEST_F(LiveClientTest, ErrorRepliesAreErrorsAndKeepTheConnection) {
  // With a pool of one, the INCR below cannot succeed through some other pooled connection while
  // the first is stuck.
  Client client(options_for(server.port(), 1));
  raw.run({"RPUSH", "a-list", "x"});
  auto r = client.command(Context(), {"GET", "a-list"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text().rfind("WRONGTYPE", 0), 0u) << r.error().text();
  auto n = client.command(Context(), {"INCR", "counter"});
  ASSERT_TRUE(n);
  EXPECT_EQ(n->type, Reply::Type::integer);
  EXPECT_EQ(n->integer, 1);
  EXPECT_EQ(client.open_connections(), 1u);
  // The pooled connection and the fixture's raw one.
  EXPECT_EQ(raw.connected_clients(), 2);
}

TEST_F(LiveClientTest, StoppedServerFailsFastAndARestartedOneServesTheSameClient) {
  Client client(options_for(server.port(), 4, 500ms, 500ms));
  ASSERT_TRUE(client.command(Context(), {"SET", "k", "1"}));
  server.stop();
  // The first round can meet the connection pooled before the stop, later ones have to connect
  // anew; both paths must fail quickly and name the server.
  for (int i = 0; i < 3; ++i) {
    auto start = Clock::now();
    auto r = client.command(Context(), {"GET", "k"});
    ASSERT_FALSE(r);
    EXPECT_LT(Clock::now() - start, 1s) << r.error().text();
    EXPECT_NE(r.error().text().find("redis 127.0.0.1:" + std::to_string(server.port())),
              std::string::npos)
        << r.error().text();
  }
  // The client still holds the old port, so the server has to come back on the same one.
  server.start();
  // The very next command succeeds: stale pooled connections are noticed
  // before use and replaced.
  auto r = client.command(Context(), {"SET", "k", "2"});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(client.command(Context(), {"GET", "k"})->str, "2");
}

TEST_F(LiveClientTest, RestartBetweenUsesOfPooledConnections) {
  Client client(options_for(server.port(), 4));
  {
    // Open several connections, so that every pooled one goes stale.
    std::vector<Connection> held;
    // Holding all four at once is what forces four connections open; returned one by one, a single
    // connection could serve every acquire. They go back to the pool when the vector is destroyed.
    for (int i = 0; i < 4; ++i) held.push_back(std::move(*client.acquire(Context())));
    for (auto& c : held) ASSERT_TRUE(c.command(Context(), {"PING"}));
  }
  EXPECT_EQ(client.open_connections(), 4u);
  server.restart();
  // Twice the pool's size, to give the other stale connections a chance to be handed out after the
  // first.
  for (int i = 0; i < 8; ++i) {
    auto r = client.command(Context(), {"PING"});
    ASSERT_TRUE(r) << i << ": " << r.error().text();
  }
}

TEST_F(LiveClientTest, CommandTimeoutDropsTheConnection) {
  Client client(options_for(server.port(), 2, 200ms));
  auto start = Clock::now();
  // The server would block for 5s, so the client's 200ms limit ends the call. The bounds below
  // leave slack for timers and a busy machine but stay well under 5s.
  auto r = client.command(Context(), {"BLPOP", "never-filled", "5"});
  auto took = Clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "redis 127.0.0.1:" + std::to_string(server.port()) + ": no reply within 200ms");
  EXPECT_GE(took, 150ms);
  EXPECT_LT(took, 1500ms);
  // A connection that is still owed a reply cannot be reused: the next command on it would read
  // the BLPOP's answer as its own.
  EXPECT_EQ(client.open_connections(), 0u);
  // The late BLPOP reply cannot be mistaken for the answer to a later command.
  raw.run({"RPUSH", "never-filled", "late"});
  auto ping = client.command(Context(), {"PING"});
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->str, "PONG");
}

TEST(ClientTimeoutTest, ServerThatNeverAnswers) {
  SilentServer silent;
  // Here the connection is made and only the reply is missing, so the command time-out applies and
  // not the connect one.
  Client client(options_for(silent.port(), 2, 150ms));
  auto start = Clock::now();
  auto r = client.command(Context(), {"PING"});
  ASSERT_FALSE(r);
  EXPECT_LT(Clock::now() - start, 1s);
  EXPECT_NE(r.error().text().find("no reply within 150ms"), std::string::npos) << r.error().text();
  EXPECT_EQ(client.open_connections(), 0u);
}

TEST(ClientTimeoutTest, ConnectTimeout) {
  FullBacklog unanswered;
  // The command time-out is ten times the connect time-out, so finishing under 1s shows that the
  // connect limit ended the attempt. The lower bound of 150ms rules out an immediate refusal.
  Client client(options_for(unanswered.port(), 2, 2000ms, 200ms));
  auto start = Clock::now();
  auto r = client.command(Context(), {"PING"});
  auto took = Clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find(": connect: "), std::string::npos) << r.error().text();
  EXPECT_GE(took, 150ms) << r.error().text();
  EXPECT_LT(took, 1s) << r.error().text();
}

TEST_F(LiveClientTest, ContextEndsCommands) {
  Client client(options_for(server.port(), 2, 2000ms));
  Context cancelled = Context::cancellable();
  cancelled.cancel();
  auto r = client.command(cancelled, {"PING"});
  ASSERT_FALSE(r);
  // A context's own error comes without the "redis host:port" prefix, so callers can tell it from
  // a server failure.
  EXPECT_EQ(r.error().text(), "context canceled");

  // A deadline already in the past fails the same way as one that expires during the wait.
  auto r2 = client.command(Context::cancellable(Clock::now() - 1ms), {"PING"});
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().text(), "context deadline exceeded");

  // A deadline shorter than the command time-out bounds the wait for a reply.
  auto start = Clock::now();
  // Three limits compete: 150ms from the context, 2000ms from the client and 5s from BLPOP. The
  // shortest wins.
  auto r3 =
      client.command(Context::cancellable(Clock::now() + 150ms), {"BLPOP", "empty-list", "5"});
  ASSERT_FALSE(r3);
  EXPECT_EQ(r3.error().text(), "context deadline exceeded");
  EXPECT_LT(Clock::now() - start, 1s);
  // The next command, without a deadline, gets the full command time-out again.
  auto start2 = Clock::now();
  // The push comes after 300ms, past the previous call's 150ms but within 2000ms, so a deadline
  // left over on the connection would make the next command fail. It would also fail if the
  // abandoned BLPOP were still waiting on the server, since the longest-waiting client is served
  // first.
  std::thread pusher([&] {
    std::this_thread::sleep_for(300ms);
    RawRedis other(server.port());
    other.run({"RPUSH", "empty-list", "x"});
  });
  auto r4 = client.command(Context(), {"BLPOP", "empty-list", "5"});
  // Joined before the assertion, because a failed ASSERT returns from the test and destroying a
  // joinable thread ends the process.
  pusher.join();
  ASSERT_TRUE(r4) << r4.error().text();
  EXPECT_GE(Clock::now() - start2, 250ms);
}

TEST_F(LiveClientTest, BusyPoolMakesCallersWaitBoundedByTheCommandTimeout) {
  Client client(options_for(server.port(), 1, 300ms));
  {
    // This takes the only connection, so every other caller has to queue.
    auto held = client.acquire(Context());
    ASSERT_TRUE(held);
    auto start = Clock::now();
    auto r = client.command(Context(), {"PING"});
    auto took = Clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "redis 127.0.0.1:" + std::to_string(server.port()) +
                                    ": all 1 connections busy for 300ms");
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 1s);

    // A caller that waits gets the connection as soon as it is handed back.
    std::atomic<bool> done{false};
    // Starts as a failure, so the assertion after the join cannot pass unless the waiter stored a
    // reply. The main thread reads it only after join, which makes the plain variable free of
    // races.
    Result<Reply> waited = fail("not run");
    std::thread waiter([&] {
      waited = client.command(Context(), {"PING"});
      done = true;
    });
    // Long enough for the waiter to queue, yet well short of the 300ms after which it would give
    // up.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(done);
    held = fail("released");  // hands the connection back
    waiter.join();
    ASSERT_TRUE(waited) << waited.error().text();
  }
  EXPECT_EQ(client.open_connections(), 1u);
}

TEST_F(LiveClientTest, PinnedConnectionIsCleanedBeforeReuse) {
  Client client(options_for(server.port(), 1));
  {
    auto c = client.acquire(Context());
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->command(Context(), {"WATCH", "watched"}));
    // given back while still watching
  }
  // Changed after the connection went back: a WATCH that survived on the server side would now
  // make the next EXEC return nil instead of an array.
  raw.run({"SET", "watched", "changed"});
  {
    auto c = client.acquire(Context());
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->command(Context(), {"MULTI"}));
    ASSERT_TRUE(c->command(Context(), {"SET", "a", "1"}));
    auto exec = c->command(Context(), {"EXEC"});
    ASSERT_TRUE(exec);
    EXPECT_EQ(exec->type, Reply::Type::array) << "the old WATCH aborted a later transaction";
  }
  {
    auto c = client.acquire(Context());
    ASSERT_TRUE(c->command(Context(), {"MULTI"}));
    ASSERT_TRUE(c->command(Context(), {"SET", "b", "1"}));
    // given back inside MULTI
  }
  // In a transaction left open, this GET would answer QUEUED; had the transaction been executed,
  // it would answer "1". Only a discarded one gives nil.
  auto got = client.command(Context(), {"GET", "b"});
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->is_nil()) << "a queued command ran, or the transaction was left open";
  EXPECT_EQ(client.open_connections(), 1u);
}

TEST_F(LiveClientTest, WatchedTransactionAndPipeline) {
  Client client(options_for(server.port(), 2));
  auto c = client.acquire(Context());
  ASSERT_TRUE(c);
  // INCR on text is a deliberate failure. In a pipeline an error reply stays in its own slot and
  // the call succeeds, whereas command() turns it into a failed result.
  std::vector<std::string_view> watch = {"WATCH", "w"}, get = {"GET", "w"}, bad = {"INCR", "w"};
  raw.run({"SET", "w", "text"});
  std::vector<Args> first = {watch, get, bad};
  auto replies = c->pipeline(Context(), first);
  ASSERT_TRUE(replies) << replies.error().text();
  ASSERT_EQ(replies->size(), 3u);
  EXPECT_EQ((*replies)[0].str, "OK");
  EXPECT_EQ((*replies)[1].str, "text");
  EXPECT_EQ((*replies)[2].type, Reply::Type::error);

  raw.run({"SET", "w", "other"});  // someone else changes the watched key
  std::vector<std::string_view> multi = {"MULTI"}, set = {"SET", "w", "mine"}, exec = {"EXEC"};
  std::vector<Args> second = {multi, set, exec};
  // Replies keep the order of the commands: OK for MULTI, QUEUED for SET, then nil because the
  // watched key changed.
  replies = c->pipeline(Context(), second);
  ASSERT_TRUE(replies);
  EXPECT_EQ((*replies)[1].str, "QUEUED");
  EXPECT_TRUE((*replies)[2].is_nil()) << "EXEC must abort";
  EXPECT_EQ(raw.get("w"), "other");

  // EXEC drops all watches even when it aborts, so the key must be watched again. The failing INCR
  // leaves the value alone, and nobody else writes in between, so this time EXEC returns one
  // result per queued command.
  replies = c->pipeline(Context(), first);
  ASSERT_TRUE(replies);
  replies = c->pipeline(Context(), second);
  ASSERT_TRUE(replies);
  ASSERT_EQ((*replies)[2].type, Reply::Type::array);
  EXPECT_EQ((*replies)[2].elements.at(0).str, "OK");
  EXPECT_EQ(raw.get("w"), "mine");
}

// Many threads share a small pool: no connection is shared at once (TSan),
// the pool never opens more than its size, and a restart of the server in
// the middle is survived.
TEST_F(LiveClientTest, ConcurrentUseStaysWithinThePool) {
  constexpr std::size_t pool = 3;
  Client client(options_for(server.port(), pool, 2000ms));
  // Sixteen threads over three connections keep callers queueing for nearly the whole run.
  constexpr int threads = 16;
  std::atomic<int> failures{0};
  std::atomic<long long> most_clients{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      // Four threads share each of four keys, so increments to one key arrive over different
      // connections.
      std::string key = "counter:" + std::to_string(t % 4);
      for (int i = 0; i < 150; ++i) {
        auto r = client.command(Context(), {"INCR", key});
        if (!r) failures++;
        if (i % 50 == 0) {
          auto info = client.command(Context(), {"INFO", "clients"});
          if (info) {
            auto at = info->str.find("connected_clients:");
            // 18 is the length of "connected_clients:"; stoll stops at the line end that follows
            // the number.
            long long n = std::stoll(info->str.substr(at + 18));
            long long seen = most_clients.load();
            // Keeps the maximum without a lock. A failed exchange reloads seen, so the loop ends
            // once this n is stored or another thread has stored one at least as large.
            while (n > seen && !most_clients.compare_exchange_weak(seen, n)) {
            }
          }
        }
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LE(client.open_connections(), pool);
  // The raw connection of the fixture is the one more.
  EXPECT_LE(most_clients.load(), static_cast<long long>(pool) + 1);
  EXPECT_LE(raw.connected_clients(), static_cast<long long>(pool) + 1);
  long long total = 0;
  for (int k = 0; k < 4; ++k) total += std::stoll(raw.get("counter:" + std::to_string(k)));
  // 16 × 150 = 2400. A lower sum would mean a lost increment, a higher one a command sent twice.
  EXPECT_EQ(total, threads * 150);
}

TEST(ClientRestartTest, ConcurrentUseAcrossARestart) {
  RedisServer server;
  Client client(options_for(server.port(), 4, 500ms, 500ms));
  std::atomic<bool> restarted{false};
  std::atomic<bool> stop{false};
  std::atomic<int> ok_after{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t) {
    workers.emplace_back([&] {
      while (!stop) {
        // Read before the command is sent, so a success counts only if the whole command ran after
        // the restart.
        bool after = restarted.load();
        auto r = client.command(Context(), {"PING"});
        if (after && r) ok_after++;
        // Pauses only after a failure, so workers do not spin while the server is down.
        if (!r) std::this_thread::sleep_for(5ms);
      }
    });
  }
  std::this_thread::sleep_for(100ms);
  server.stop();
  std::this_thread::sleep_for(100ms);
  server.start();
  // Set only once start() has returned; failures before this point are expected and not counted.
  restarted = true;
  std::this_thread::sleep_for(200ms);
  stop = true;
  for (auto& w : workers) w.join();
  // More than one success per worker on average, so the pool as a whole has recovered and not just
  // a single lucky call.
  EXPECT_GT(ok_after.load(), 8);
  EXPECT_LE(client.open_connections(), 4u);
}

}  // namespace
}  // namespace orvanta::platform::redis
