#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/context.hpp"
#include "internal/platform/error.hpp"

namespace orvanta::platform {
class EventLoop;
}

namespace orvanta::platform::redis {

// A TCP address of a Redis server.
struct Address {
  std::string host = "localhost";
  int port = 6379;

  // "host:port", with an IPv6 host in brackets.
  std::string text() const;
};

// Parses "host:port" ("[::1]:6379" for an IPv6 host; an empty host means
// localhost). The port must be 1 to 65535.
Result<Address> parse_address(std::string_view text);

// The time-outs used when none (or one not above zero) is given.
inline constexpr std::chrono::milliseconds default_connect_timeout{1000};
inline constexpr std::chrono::milliseconds default_command_timeout{2000};
// How long a write waits for its replicas to confirm it (see wait_replicas).
inline constexpr std::chrono::milliseconds default_wait_timeout{500};

struct Options {
  Address address;
  // Bounds opening one connection.
  std::chrono::milliseconds connect_timeout = default_connect_timeout;
  // Bounds one command (sending it and reading its reply), and also how long
  // a caller waits for a free connection when all are busy.
  std::chrono::milliseconds command_timeout = default_command_timeout;
  // Most connections open at once; 0 means 4 per usable CPU.
  std::size_t pool_size = 0;
  // A Sentinel group that knows where the master named `master_name` is.
  // When set, `address` is not used: every new connection asks the sentinels
  // for the master's address (the one that answered last is asked first)
  // and checks that the server there is a master, so that after a failover
  // connections go to the promoted replica without a restart.
  std::vector<Address> sentinels;
  std::string master_name;
  // When above 0, a write is acknowledged only once this many replicas have
  // it: each write (and each pipeline holding one) is followed by WAIT, and
  // fails when fewer replicas confirm it within `wait_timeout` (the write may
  // then still have happened on the master, as with any time-out). Narrows
  // what a failover can lose; replication stays asynchronous otherwise.
  int wait_replicas = 0;
  // Must be shorter than the command time-out; longer ones are cut to half of it.
  std::chrono::milliseconds wait_timeout = default_wait_timeout;
};

// Options for the server at `address` ("host:port") with the settings
// ORVANTA_REDIS_CONNECT_TIMEOUT_MS and ORVANTA_REDIS_COMMAND_TIMEOUT_MS (in
// milliseconds; the defaults above when unset) and ORVANTA_REDIS_POOL_SIZE
// (default 4 per usable CPU); or, when ORVANTA_REDIS_SENTINELS lists sentinels
// ("host:port,host:port,..."), for the master named ORVANTA_REDIS_MASTER_NAME
// that they watch; with ORVANTA_REDIS_WAIT_REPLICAS (default 0) and
// ORVANTA_REDIS_WAIT_TIMEOUT_MS (default default_wait_timeout, less than the
// command time-out) for `wait_replicas`. Fails on a malformed address or a
// setting that is not a positive integer, and on sentinels without a master
// name.
Result<Options> options_from_env(std::string_view address);

// One reply of the server. Top-level error replies of Client::command and
// Connection::command come back as an Error instead; inside arrays (EXEC) and
// in pipelines they stay replies of type `error`.
struct Reply {
  enum class Type { nil, string, status, integer, array, error };
  Type type = Type::nil;
  std::string str;  // bytes of a string, text of a status or an error
  std::int64_t integer = 0;
  std::vector<Reply> elements;

  bool is_nil() const { return type == Type::nil; }
};

// One command as its argument vector. Every argument goes to the server as
// its exact bytes, so no byte of a key or value can change the command.
using Args = std::span<const std::string_view>;

class Client;
struct Slot;

// A connection pinned to one caller (for WATCH/MULTI/EXEC or pipelines).
// Move-only; going out of scope hands it back to the pool: a connection left
// in a transaction or with keys watched is cleaned (DISCARD or UNWATCH)
// first, and a broken one is closed. Must not outlive its Client.
class Connection {
 public:
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Sends one command and reads its reply; an error reply is an Error.
  Result<Reply> command(const Context& ctx, Args argv);
  Result<Reply> command(const Context& ctx, std::initializer_list<std::string_view> argv) {
    return command(ctx, Args(argv.begin(), argv.size()));
  }
  // Sends every command in one write and reads all their replies, in order;
  // error replies stay in the list.
  Result<std::vector<Reply>> pipeline(const Context& ctx, std::span<const Args> commands);

  // False once an I/O error or time-out has made this connection unusable;
  // it is then closed instead of being pooled again.
  bool usable() const;

 private:
  friend class Client;
  Connection(Client* owner, std::unique_ptr<Slot> slot);
  void release();
  // WAIT for the configured replicas after a write.
  Status confirm_replicas(const Context& ctx);

  Client* owner_ = nullptr;
  std::unique_ptr<Slot> slot_;
};

// A Redis client over a pool of hiredis connections, safe for concurrent use.
// Creating it sends nothing: connections are opened on first use, one per
// concurrent caller up to the pool size. Each connection serves one caller at
// a time; one that fails (I/O error, time-out, closed by the server) is
// dropped and replaced on a later use, so the client recovers on its own when
// the server comes back. When every connection is busy, callers wait for one
// (at most the command time-out) rather than opening more.
class Client {
 public:
  explicit Client(Options options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Runs one command on a pooled connection; an error reply is an Error
  // carrying the server's text (for example "WRONGTYPE ...").
  Result<Reply> command(const Context& ctx, Args argv);
  Result<Reply> command(const Context& ctx, std::initializer_list<std::string_view> argv) {
    return command(ctx, Args(argv.begin(), argv.size()));
  }

  // Takes one connection for the caller's exclusive use.
  Result<Connection> acquire(const Context& ctx);

  // What an asynchronous command calls with its outcome.
  using ReplyCallback = std::move_only_function<void(Result<Reply>)>;

  // Sends one command that writes nothing (no WAIT follows it) without
  // waiting for it, on this client's connection of `loop`'s I/O thread:
  // the commands of every caller on that thread go out pipelined on it.
  // `done` runs on that thread with the reply, an error reply as an Error
  // as command() gives it, or at once when the command cannot be sent. The
  // same time-outs and error texts as command(); the connection is opened
  // on first use and again after it failed, so the client recovers from a
  // restart of the server on its own. At most kAsyncPendingPerThread
  // commands wait for replies on one thread. Call on `loop`'s thread only;
  // the client must outlive the loop. Not with Sentinel: see serves_loops().
  void command_async(EventLoop& loop, const Context& ctx, Args argv, ReplyCallback done);
  // False with a Sentinel group, whose master is found with blocking calls:
  // callers use command() from a thread that may wait instead.
  bool serves_loops() const { return options_.sentinels.empty(); }
  static constexpr std::size_t kAsyncPendingPerThread = 4096;

  const Options& options() const { return options_; }
  // Connections open right now, idle and in use.
  std::size_t open_connections() const;

  // What went wrong since the client was made, by kind, and how many
  // connections callers hold now: for the operator metrics.
  struct Stats {
    std::uint64_t connect_errors = 0;  // no connection could be had (refused, busy pool, ...)
    std::uint64_t io_errors = 0;       // a command's I/O failed or timed out
    std::uint64_t reply_errors = 0;    // the server answered with an error
    std::size_t in_use = 0;  // pooled connections held, and loops' connections awaiting replies
  };
  Stats stats() const;

 private:
  friend class Connection;
  struct Pool;
  void give_back(std::unique_ptr<Slot> slot);
  // A new connection to the server, or to the master the sentinels name.
  Result<std::unique_ptr<Slot>> open();
  Result<Address> locate_master();

  Options options_;
  std::string addr_text_;
  std::unique_ptr<Pool> pool_;
  std::atomic<std::size_t> preferred_sentinel_{0};  // the one that answered last
  mutable std::atomic<std::uint64_t> connect_errors_{0};
  mutable std::atomic<std::uint64_t> io_errors_{0};
  mutable std::atomic<std::uint64_t> reply_errors_{0};
  std::atomic<std::size_t> async_busy_{0};
};

}  // namespace orvanta::platform::redis
