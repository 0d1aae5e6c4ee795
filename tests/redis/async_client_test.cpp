// The client's asynchronous commands on I/O-thread loops: pipelining, the same
// error texts and time-outs as the blocking form, recovery after a restart,
// and the loop's graceful end.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/event_loop.hpp"
#include "internal/platform/redis/async_connection.hpp"
#include "internal/platform/redis/client.hpp"
#include "tests/redis/raw_redis.hpp"
#include "tests/redis/silent_peers.hpp"
#include "tests/support/ports.hpp"
#include "tests/support/redis_server.hpp"

namespace orvanta::platform::redis {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using orvanta::testing::FullBacklog;
using orvanta::testing::RawRedis;
using orvanta::testing::RedisServer;
using Clock = std::chrono::steady_clock;
using Command = std::vector<std::string>;

Options async_options(std::uint16_t port, std::chrono::milliseconds command = 2000ms,
                      std::chrono::milliseconds connect = 1000ms) {
  Options o;
  o.address.host = "127.0.0.1";
  o.address.port = port;
  o.pool_size = 2;
  o.command_timeout = command;
  o.connect_timeout = connect;
  return o;
}

// One I/O thread's loop, run on a thread of its own as the server runs it.
class LoopThread {
 public:
  LoopThread() : thread_([this] { ioc_.run(); }) {}
  ~LoopThread() {
    // What is kept on the loop goes on the loop's thread, then the loop ends.
    asio::post(ioc_, [this] { loop_.reset(); });
    work_.reset();
    thread_.join();
  }

  // Sends every command at once, from one turn of the loop (as concurrent
  // requests of one I/O thread do), and waits for all the replies.
  std::vector<Result<Reply>> batch(Client& client, std::vector<Command> commands,
                                   Context ctx = {}) {
    auto results = std::make_shared<std::vector<std::optional<Result<Reply>>>>(commands.size());
    auto left = std::make_shared<std::size_t>(commands.size());
    auto all = std::make_shared<std::promise<void>>();
    auto done = all->get_future();
    // The commands live with the sending step: a reply given at once may
    // end the wait below before the last is sent.
    auto owned = std::make_shared<std::vector<Command>>(std::move(commands));
    asio::post(ioc_, [this, &client, ctx, owned, results, left, all] {
      for (std::size_t i = 0; i < owned->size(); ++i) {
        std::vector<std::string_view> argv((*owned)[i].begin(), (*owned)[i].end());
        client.command_async(*loop_, ctx, Args(argv), [results, left, all, i](Result<Reply> r) {
          (*results)[i] = std::move(r);
          if (--*left == 0) all->set_value();
        });
      }
    });
    done.wait();
    std::vector<Result<Reply>> out;
    for (auto& r : *results) out.push_back(std::move(*r));
    return out;
  }
  Result<Reply> call(Client& client, Command command, Context ctx = {}) {
    return std::move(batch(client, {std::move(command)}, ctx)[0]);
  }

 private:
  asio::io_context ioc_{1};
  std::optional<EventLoop> loop_{std::in_place, ioc_};
  asio::executor_work_guard<asio::io_context::executor_type> work_{ioc_.get_executor()};
  std::thread thread_;
};

// The server's client count once it has seen connections closed on our side
// (it notices each close a little later): waits up to 5 s for at most `most`.
long long clients_after_closes(RawRedis& raw, long long most) {
  const auto until = Clock::now() + 5s;
  while (raw.connected_clients() > most && Clock::now() < until) std::this_thread::sleep_for(10ms);
  return raw.connected_clients();
}

std::string label(std::uint16_t port) { return "redis 127.0.0.1:" + std::to_string(port); }

TEST(AsyncClientTest, PipelinedCommandsOfConcurrentCallersGetTheirOwnReplies) {
  RedisServer server;
  RawRedis raw(server.port());
  Client client(async_options(server.port()));
  LoopThread loop;
  constexpr int kCallers = 500;
  std::vector<Command> sets, gets;
  for (int i = 0; i < kCallers; ++i) {
    // Values of different sizes, bytes that are protocol text included.
    std::string value = "v" + std::to_string(i) + "\r\n*1\r\n" + std::string(i % 97, 'x');
    sets.push_back({"SET", "key:" + std::to_string(i), value});
    gets.push_back({"GET", "key:" + std::to_string(i)});
  }
  gets.push_back({"GET", "missing"});
  gets.push_back({"HGET", "key:0", "f"});  // an error reply in the middle of the stream
  gets.push_back({"GET", "key:1"});
  for (const auto& r : loop.batch(client, sets)) ASSERT_TRUE(r) << r.error().text();
  auto replies = loop.batch(client, gets);
  for (int i = 0; i < kCallers; ++i) {
    ASSERT_TRUE(replies[i]) << replies[i].error().text();
    EXPECT_EQ(replies[i]->str, sets[i][2]) << i;
  }
  ASSERT_TRUE(replies[kCallers]);
  EXPECT_TRUE(replies[kCallers]->is_nil());
  ASSERT_FALSE(replies[kCallers + 1]);
  EXPECT_EQ(replies[kCallers + 1].error().text().rfind("WRONGTYPE", 0), 0u);
  ASSERT_TRUE(replies[kCallers + 2]);
  EXPECT_EQ(replies[kCallers + 2]->str, sets[1][2]);
  // All of it went over one connection, and none is held now.
  EXPECT_EQ(raw.connected_clients(), 2);
  EXPECT_EQ(client.open_connections(), 0u);
  const Client::Stats stats = client.stats();
  EXPECT_EQ(stats.in_use, 0u);
  EXPECT_EQ(stats.reply_errors, 1u);
  EXPECT_EQ(stats.io_errors + stats.connect_errors, 0u);
}

// Each failure reads as the blocking form's, within the same bounds, and is
// counted under the same kind.
TEST(AsyncClientTest, FailuresReadAsTheBlockingFormsDo) {
  FullBacklog unanswered;
  struct Case {
    std::string name;
    std::uint16_t port;
    std::chrono::milliseconds connect;
    std::string text;  // "" when only the prefix is fixed
    bool connect_kind;
  };
  const std::uint16_t nobody = orvanta::testing::free_port();
  const std::vector<Case> cases = {
      {"refused", nobody, 500ms, label(nobody) + ": connect: Connection refused", true},
      {"connect time-out", unanswered.port(), 200ms, "", true},
  };
  for (const Case& c : cases) {
    Client blocking(async_options(c.port, 2000ms, c.connect));
    Client async(async_options(c.port, 2000ms, c.connect));
    LoopThread loop;
    auto start = Clock::now();
    auto r = loop.call(async, {"GET", "k"});
    auto took = Clock::now() - start;
    auto expected = blocking.command(Context(), {"GET", "k"});
    ASSERT_FALSE(r) << c.name;
    ASSERT_FALSE(expected) << c.name;
    EXPECT_EQ(r.error().text(), expected.error().text()) << c.name;
    if (!c.text.empty()) {
      EXPECT_EQ(r.error().text(), c.text) << c.name;
    }
    EXPECT_EQ(r.error().text().rfind(label(c.port) + ": connect: ", 0), 0u) << c.name;
    EXPECT_LT(took, c.connect + 800ms) << c.name;
    EXPECT_EQ(async.stats().connect_errors, 1u) << c.name;
  }
}

// A command without a reply in time fails as the blocking one does, the
// connection is dropped (a late reply cannot answer a later command), and
// the context's deadline shortens the wait.
TEST(AsyncClientTest, CommandTimeOutDropsTheConnection) {
  RedisServer server;
  RawRedis raw(server.port());
  Client client(async_options(server.port(), 200ms));
  LoopThread loop;
  auto start = Clock::now();
  auto r = loop.call(client, {"BLPOP", "never-filled", "5"});
  auto took = Clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), label(server.port()) + ": no reply within 200ms");
  EXPECT_GE(took, 150ms);
  EXPECT_LT(took, 1500ms);
  EXPECT_EQ(client.stats().io_errors, 1u);
  raw.run({"RPUSH", "never-filled", "late"});
  auto ping = loop.call(client, {"PING"});
  ASSERT_TRUE(ping) << ping.error().text();
  EXPECT_EQ(ping->str, "PONG");

  Context soon = Context::cancellable(Clock::now() + 100ms);
  start = Clock::now();
  auto cut = loop.call(client, {"BLPOP", "never-filled-either", "5"}, soon);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().text(), "context deadline exceeded");
  EXPECT_LT(Clock::now() - start, 190ms + 500ms);

  Context cancelled = Context::cancellable();
  cancelled.cancel();
  auto refused = loop.call(client, {"PING"}, cancelled);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "context canceled");
}

// The server goes away with commands in flight: each of them fails at once
// with the server's name, and the next command after the restart succeeds
// on a new connection.
TEST(AsyncClientTest, RestartMidPipeline) {
  RedisServer server;
  Client client(async_options(server.port(), 2000ms, 500ms));
  LoopThread loop;
  ASSERT_TRUE(loop.call(client, {"SET", "k", "1"}));
  std::vector<Command> stuck;
  for (int i = 0; i < 5; ++i) stuck.push_back({"BLPOP", "never", "5"});
  stuck.push_back({"GET", "k"});  // queued behind them on the same connection
  std::thread killer([&] {
    std::this_thread::sleep_for(100ms);
    server.stop();
  });
  auto start = Clock::now();
  auto failed = loop.batch(client, stuck);
  killer.join();
  EXPECT_LT(Clock::now() - start, 1500ms);
  for (const auto& r : failed) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text().rfind(label(server.port()) + ": ", 0), 0u) << r.error().text();
  }
  EXPECT_EQ(client.stats().io_errors, stuck.size());
  EXPECT_EQ(client.stats().in_use, 0u);

  auto down = loop.call(client, {"GET", "k"});
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().text(), label(server.port()) + ": connect: Connection refused");
  server.start();
  auto back = loop.call(client, {"SET", "k", "2"});
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(loop.call(client, {"GET", "k"})->str, "2");
}

// A draining loop closes its connection once nothing is in flight, so that
// the loop's run() can return.
TEST(AsyncClientTest, DrainLetsTheLoopEnd) {
  RedisServer server;
  RawRedis raw(server.port());
  Client client(async_options(server.port()));
  asio::io_context ioc(1);
  EventLoop loop(ioc);
  std::optional<Result<Reply>> got;
  asio::post(ioc, [&] {
    const std::string_view argv[] = {"PING"};
    client.command_async(loop, Context(), Args(argv), [&](Result<Reply> r) {
      got = std::move(r);
      loop.drain();
    });
  });
  auto start = Clock::now();
  ioc.run_for(5s);
  EXPECT_LT(Clock::now() - start, 500ms);
  ASSERT_TRUE(got.has_value());
  ASSERT_TRUE(*got);
  EXPECT_EQ((*got)->str, "PONG");
  EXPECT_EQ(clients_after_closes(raw, 1), 1);
}

// A host name with several addresses: a refused connect moves on to the
// next address, and the commands sent meanwhile are answered there, as the
// blocking connect tries each address; when every address refuses, they fail
// with the refusal. (A Redis on 127.0.0.1 only: 127.0.0.2 refuses.)
TEST(AsyncConnectionTest, RefusedAddressGivesWayToTheNext) {
  RedisServer server;
  struct Case {
    std::vector<std::string> addresses;
    bool answered;
  };
  const Case cases[] = {
      {{"127.0.0.2", "127.0.0.1"}, true},
      {{"127.0.0.1", "127.0.0.2"}, true},
      {{"127.0.0.2", "127.0.0.3"}, false},
  };
  for (const Case& c : cases) {
    std::atomic<std::uint64_t> connect_errors{0}, io_errors{0}, reply_errors{0};
    std::atomic<std::size_t> busy{0};
    asio::io_context ioc(1);
    AsyncConnection connection(ioc,
                               {.address = {.host = "redis.test", .port = server.port()},
                                .label = "redis.test:" + std::to_string(server.port()),
                                .connect_timeout = 1000ms,
                                .command_timeout = 2000ms,
                                .max_pending = 16,
                                .resolve =
                                    [&](const std::string& host) {
                                      EXPECT_EQ(host, "redis.test");
                                      return c.addresses;
                                    }},
                               {connect_errors, io_errors, reply_errors, busy});
    std::vector<Result<Reply>> replies;
    asio::post(ioc, [&] {
      for (int i = 0; i < 3; ++i) {
        const std::string_view argv[] = {"PING"};
        connection.send(Context(), Args(argv),
                        [&](Result<Reply> r) { replies.push_back(std::move(r)); });
      }
    });
    while (replies.size() < 3 && ioc.run_one_for(3s) > 0) {
    }
    ASSERT_EQ(replies.size(), 3u) << c.addresses[0];
    for (const auto& r : replies) {
      if (c.answered) {
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->str, "PONG");
      } else {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "redis redis.test:" + std::to_string(server.port()) +
                                        ": connect: Connection refused");
      }
    }
    EXPECT_EQ(connect_errors.load(), c.answered ? 0u : 3u) << c.addresses[0];
    EXPECT_EQ(busy.load(), 0u);
  }
}

// Several I/O threads at once, each with its own pipelined connection, beside
// blocking callers of the same client; the counters stay consistent.
TEST(AsyncClientTest, LoopsOnManyThreadsShareOneClient) {
  RedisServer server;
  RawRedis raw(server.port());
  Client client(async_options(server.port()));
  constexpr int kLoops = 4;
  constexpr int kRounds = 20;
  std::vector<std::unique_ptr<LoopThread>> loops;
  for (int i = 0; i < kLoops; ++i) loops.push_back(std::make_unique<LoopThread>());
  std::atomic<int> failures{0};
  std::vector<std::thread> users;
  for (int t = 0; t < kLoops; ++t) {
    users.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        std::vector<Command> commands;
        for (int i = 0; i < 20; ++i) commands.push_back({"INCR", "counter:" + std::to_string(t)});
        for (const auto& r : loops[t]->batch(client, commands)) failures += r ? 0 : 1;
        (void)client.stats();
      }
    });
    users.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        failures += client.command(Context(), {"INCR", "blocking:" + std::to_string(t)}) ? 0 : 1;
      }
    });
  }
  for (auto& u : users) u.join();
  EXPECT_EQ(failures.load(), 0);
  for (int t = 0; t < kLoops; ++t) {
    EXPECT_EQ(raw.get("counter:" + std::to_string(t)), std::to_string(kRounds * 20));
    EXPECT_EQ(raw.get("blocking:" + std::to_string(t)), std::to_string(kRounds));
  }
  EXPECT_EQ(client.stats().in_use, 0u);
  loops.clear();
  EXPECT_LE(clients_after_closes(raw, 1 + 2), 1 + 2);  // the raw one and the blocking pool
}

}  // namespace
}  // namespace orvanta::platform::redis
