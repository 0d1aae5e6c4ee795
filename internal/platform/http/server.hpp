#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "internal/platform/error.hpp"
#include "internal/platform/http/mux.hpp"

namespace orvanta::platform::http {

// The server's limits and thread counts. Zero thread counts mean "size from
// the CPUs this process may use".
struct ServerOptions {
  std::size_t io_threads = 0;       // 0: usable_cpus()
  std::size_t worker_threads = 0;   // Run::on_worker; 0: 4 x usable_cpus(), at least 4
  std::size_t compute_threads = 0;  // Run::compute; 0: usable_cpus()
  // Most requests waiting for a thread of one pool; a request that finds its
  // pool's queue full is answered 503 "server busy, try again" at once.
  // 0: 64 per thread of the pool (work that waited past handler_budget is
  // dropped unrun, so a long queue drains fast).
  std::size_t queue_limit = 0;
  std::size_t max_body_bytes = 1 << 20;
  std::size_t max_header_bytes = 1 << 20;
  // From a connection's start (or a keep-alive request's first byte) until
  // the request head is complete.
  std::chrono::milliseconds header_timeout{10000};
  // From the end of the request head until the body is complete.
  std::chrono::milliseconds body_timeout{30000};
  // A kept-alive connection waiting for its next request.
  std::chrono::milliseconds idle_timeout{60000};
  // Sending one response to a client that does not read it.
  std::chrono::milliseconds write_timeout{60000};
  // From handing a request to a pool until its handler has answered; past
  // it the request is answered 503 "server busy, try again" and the
  // handler's context is cancelled, so its work stops at its next check.
  std::chrono::milliseconds handler_budget{5000};

  // The defaults above, overridden by the settings ORVANTA_IO_THREADS,
  // ORVANTA_WORKER_THREADS, ORVANTA_COMPUTE_THREADS, ORVANTA_QUEUE_LIMIT,
  // ORVANTA_MAX_BODY_BYTES, ORVANTA_MAX_HEADER_BYTES,
  // ORVANTA_HEADER_TIMEOUT_MS, ORVANTA_BODY_TIMEOUT_MS,
  // ORVANTA_IDLE_TIMEOUT_MS, ORVANTA_WRITE_TIMEOUT_MS and
  // ORVANTA_HANDLER_BUDGET_MS (positive integers).
  static Result<ServerOptions> from_env();
};

// What the server tells an observer of each answer it gives (see
// Server::observe). The views live only during the call.
struct AnswerRecord {
  std::string_view remote;  // "address:port" of the client, or "" off TCP
  std::string_view method;
  std::string_view route;  // the route pattern that answered; "" for the server's own answers
  std::string_view path;   // the decoded path, without the query; "" when unreadable
  int status = 0;
  std::uint64_t bytes = 0;  // body bytes of the answer
  // From the first byte of the request to the answer being ready to send.
  std::chrono::nanoseconds duration{0};
};
using AnswerObserver = std::function<void(const AnswerRecord&)>;

// Requests the server refused because it was busy, since it started.
struct ServerStats {
  std::uint64_t refused_queue_full = 0;   // the pool's queue was full
  std::uint64_t refused_over_budget = 0;  // the handler ran past its budget
  std::size_t worker_busy = 0;            // Run::on_worker tasks queued or running now
  std::size_t compute_busy = 0;           // Run::compute tasks queued or running now
};

// The HTTP/1.1 server: one event loop per I/O thread, each accepting on its
// own socket bound to the same port, a worker pool for handlers that may
// block and a compute pool for CPU-bound ones. For each request it reads the
// head and the whole body (chunked or not, answering "Expect: 100-continue";
// trailer fields are read and dropped), routes it through the ServeMux and
// runs the handler on a pool (Run::on_worker, Run::compute) or right on the
// I/O thread (Run::inline_io), then sends the buffered response with
// Content-Length and Date. Keep-alive and pipelining as HTTP/1.1 says: a
// client that ends its side still gets an answer to every complete request
// it sent before; a handler's context is cancelled only when the connection
// breaks. HEAD gets a GET's headers without body. A malformed request gets
// 400, a body over the limit 413 "request body too large", a head field too
// long 431, and the connection is closed. A handler that throws gets 500 and
// one log line; busy refusals are logged at most every few seconds.
//
//   Server server(mux, *ServerOptions::from_env());
//   if (auto st = server.listen(":8080"); !st) { /* st.error().text() */ }
//   auto st = server.serve();  // blocks
class Server {
 public:
  // `mux` must outlive the server and not change while it serves.
  explicit Server(const ServeMux& mux, ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens on `address`: "host:port", ":port" for every local
  // address, port 0 for any free port. The error text reads like
  // "listen tcp :8080: bind: address already in use".
  Status listen(std::string_view address);

  // The port listened on (useful after listening on port 0); 0 before listen().
  std::uint16_t port() const;

  // Serves until stop(); fails when accepting fails for good. Call listen()
  // first.
  Status serve();

  // Ends serve() from any thread: stops accepting and drops open connections
  // once running handlers have finished.
  void stop();

  // Begins a graceful end, from any thread: stops accepting (new
  // connections are refused), closes idle kept-alive connections, and lets
  // every request in progress be answered (with "Connection: close") before
  // its connection closes. serve() returns once the last connection has
  // closed; call stop() to end sooner.
  void drain();

  // Calls `observer` on the connection's I/O thread for every answer, the
  // server's own (400, 404, 503, ...) included. Keep it short: it runs
  // before the answer is sent. Set it before serve().
  void observe(AnswerObserver observer);

  ServerStats stats() const;

  struct Impl;  // the Asio side, private to server.cpp

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvanta::platform::http
