#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/redis/client.hpp"

struct redisAsyncContext;

// Private to the Redis client: one non-blocking hiredis connection driven by
// an I/O thread's Asio loop.
namespace orvanta::platform::redis {

// One redisAsyncContext on one io_context, hooked in through hiredis's event
// adapter interface (addRead/delRead/addWrite/delWrite/cleanup) over a
// stream_descriptor, the way hiredis's own adapters hook in libevent or
// libuv. Commands of every caller on the thread go out pipelined, in the
// order sent; their replies come back in that order, so the callbacks wait
// in one queue. Opened on the first command and again after it failed.
//
// Time-outs (this hiredis has no timer hook; an Asio timer keeps them): the
// connect time-out while connecting, and each command's own time-out (the
// command time-out, or less when its caller's deadline is nearer). A command
// without a reply in time drops the connection, as the blocking client does:
// the reply stream is lost, and every command waiting on it fails with that
// command's error. Used only on the io_context's thread.
class AsyncConnection {
 public:
  struct Settings {
    Address address;
    std::string label;  // names the server in errors ("127.0.0.1:6379")
    std::chrono::milliseconds connect_timeout;
    std::chrono::milliseconds command_timeout;
    std::size_t max_pending;  // most commands waiting for replies
    // The addresses of a host name, in the order to try them; getaddrinfo's
    // when unset.
    std::function<std::vector<std::string>(const std::string& host)> resolve;
  };
  // The client's counters this connection adds to.
  struct Counters {
    std::atomic<std::uint64_t>& connect_errors;
    std::atomic<std::uint64_t>& io_errors;
    std::atomic<std::uint64_t>& reply_errors;
    std::atomic<std::size_t>& busy;  // connections with commands in flight
  };

  AsyncConnection(boost::asio::io_context& ioc, Settings settings, Counters counters);
  // Fails what is still waiting ("connection closed").
  ~AsyncConnection();
  AsyncConnection(const AsyncConnection&) = delete;
  AsyncConnection& operator=(const AsyncConnection&) = delete;

  // Queues one command; `done` runs later on this thread with its reply (an
  // error reply as an Error), or at once when it cannot be sent.
  void send(const Context& ctx, Args argv, Client::ReplyCallback done);
  std::size_t pending() const { return pending_.size(); }
  // Closes the connection whenever nothing is in flight from now on.
  void drain();

 private:
  enum class Kind { connect, io };
  struct Waiting {
    Client::ReplyCallback done;
    std::chrono::steady_clock::time_point deadline;
    std::chrono::milliseconds timeout;
    std::optional<Context::TimePoint> caller_deadline;
    // Sent before the connection was up: kept to send again to the host's
    // next address should this one refuse.
    std::vector<std::string> replay;
  };

  std::optional<Error> open();
  std::optional<Error> connect_to_current();
  void issue(Args argv, Waiting w);
  void retry_next_address();
  void connect_failed(std::string reason);
  void close(std::string reason, Kind kind);
  void close_when_idle();

  // hiredis's hooks, `privdata` being this connection.
  static void add_read(void* privdata);
  static void del_read(void* privdata);
  static void add_write(void* privdata);
  static void del_write(void* privdata);
  static void cleanup(void* privdata);
  static void on_connect(const redisAsyncContext* ac, int status);
  static void on_reply(redisAsyncContext* ac, void* reply, void* privdata);

  void wait_readable();
  void wait_writable();
  void write_soon();
  void on_cleanup();
  void on_reply(const redisAsyncContext* ac, const void* reply);

  void arm_timer(std::chrono::steady_clock::time_point at);
  void on_timer();

  boost::asio::io_context& ioc_;
  Settings settings_;
  Counters counters_;
  redisAsyncContext* ac_ = nullptr;
  // The context's socket as Asio sees it; hiredis owns (and closes) the
  // descriptor, so it is released, never closed, here.
  boost::asio::posix::stream_descriptor socket_;
  boost::asio::steady_timer timer_;
  std::chrono::steady_clock::time_point timer_at_{};
  bool timer_armed_ = false;
  // Bumped with each context: waits of an earlier one are ignored.
  std::uint64_t generation_ = 0;
  bool want_read_ = false;
  bool want_write_ = false;
  bool reading_ = false;
  bool writing_ = false;   // a write is posted or waits for the socket
  bool in_write_ = false;  // inside redisAsyncHandleWrite
  bool connected_ = false;
  std::chrono::steady_clock::time_point connect_deadline_{};
  // While a context is being torn down, why its commands failed.
  bool tearing_down_ = false;
  std::string reason_;
  Kind reason_kind_ = Kind::io;
  bool draining_ = false;
  std::deque<Waiting> pending_;  // oldest first
  // The addresses the host name resolved to, the one in use (the last that
  // worked is tried first), and connect failures since one last worked. A
  // refused or timed-out connect moves to the next address, as the
  // blocking connect does, and commands sent meanwhile go there.
  std::vector<std::string> addresses_;
  std::size_t address_ = 0;
  std::size_t failed_in_row_ = 0;
  bool retry_connect_ = false;
  std::deque<Waiting> retry_;
  // Every handler queued on the loop holds a weak reference: once this
  // connection is gone (while the loop still runs) they do nothing.
  std::shared_ptr<char> life_ = std::make_shared<char>();
};

}  // namespace orvanta::platform::redis
