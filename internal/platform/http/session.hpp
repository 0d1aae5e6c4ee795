#pragma once

#include <atomic>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "internal/platform/context.hpp"
#include "internal/platform/event_loop.hpp"
#include "internal/platform/http/mux.hpp"
#include "internal/platform/http/server.hpp"
#include "internal/platform/http/worker_pool.hpp"

// Private to the server: one HTTP/1.1 connection, and what all connections of
// a server share.
namespace orvanta::platform::http {

// The server's side that every connection reads: the router, the limits,
// the pools, the contexts of running handlers and the refusal counters.
class ServerState {
 public:
  ServerState(const ServeMux& mux, const ServerOptions& options, WorkerPool& blocking,
              WorkerPool& compute)
      : mux(mux), options(options), blocking(blocking), compute(compute) {}

  const ServeMux& mux;
  const ServerOptions& options;
  WorkerPool& blocking;  // Run::on_worker
  WorkerPool& compute;   // Run::compute

  // Called for every answer when set; set before serving.
  AnswerObserver observer;

  bool stopping() const { return stopping_.load(std::memory_order_relaxed); }
  // A graceful end has begun: every connection closes after its answer.
  bool draining() const { return draining_.load(std::memory_order_relaxed); }
  void begin_drain() { draining_.store(true); }
  // Marks the server stopping and cancels every running handler's context,
  // so that handlers waiting on it return.
  void stop();

  // Keeps `ctx` while a worker runs its handler, for stop() to cancel.
  using Tracked = std::list<Context>::iterator;
  Tracked track(const Context& ctx);
  void untrack(Tracked it);

  // Counts one refused request and logs the totals, at most every few seconds.
  void count_refusal(bool queue_full);
  ServerStats stats() const;

 private:
  std::atomic<bool> stopping_{false};
  std::atomic<bool> draining_{false};
  std::mutex running_mu_;
  std::list<Context> running_;
  std::atomic<std::uint64_t> queue_full_{0};
  std::atomic<std::uint64_t> over_budget_{0};
  std::atomic<std::int64_t> last_refusal_log_{0};  // steady clock, seconds
};

// The connections of one I/O thread, used only on that thread: what a
// graceful end tells to finish.
class SessionSet {
 public:
  class Member {
   public:
    // Closes the connection now when it waits for a request, else after
    // the answer in progress.
    virtual void drain() = 0;

   protected:
    ~Member() = default;
  };
  void add(Member* m) { members_.insert(m); }
  void remove(Member* m) { members_.erase(m); }
  void drain_all();

 private:
  std::unordered_set<Member*> members_;
};

// Serves HTTP/1.1 on `stream` (a TCP socket, or one end of a socket pair in
// tests and fuzzing) from `loop`, until the connection ends. The result
// expires once the connection and everything it started (handlers on
// workers included) are gone.
using Stream = boost::asio::generic::stream_protocol::socket;
// `sessions`, when given, holds the session while it lives.
std::weak_ptr<void> start_session(ServerState& server, EventLoop& loop, Stream stream,
                                  SessionSet* sessions = nullptr);

}  // namespace orvanta::platform::http
