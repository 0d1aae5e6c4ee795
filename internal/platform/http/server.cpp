/*
 * Runs the server as a set of listeners, one per I/O thread, that share one ServerState and two
 * worker pools. listen() must come first: it opens every listener on the same port, and serve()
 * then runs them and blocks until all have returned. A fatal listener error is recorded under mu
 * and stops all listeners, so serve() can return it after joining its threads.
 */
#include "internal/platform/http/server.hpp"

#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "internal/platform/hardware.hpp"
#include "internal/platform/http/listen_address.hpp"
#include "internal/platform/http/listener.hpp"
#include "internal/platform/http/session.hpp"
#include "internal/platform/http/worker_pool.hpp"
#include "internal/platform/settings.hpp"

namespace orvanta::platform::http {

namespace {

constexpr std::size_t kQueuedPerThread = 64;

// Fills in counts left at 0: on 2 usable CPUs that gives 2 I/O, 8 worker and 2 compute threads.
ServerOptions resolved(ServerOptions o) {
  std::size_t cpus = usable_cpus();
  if (o.io_threads == 0) o.io_threads = cpus;
  if (o.worker_threads == 0) o.worker_threads = std::max<std::size_t>(4, 4 * cpus);
  if (o.compute_threads == 0) o.compute_threads = cpus;
  return o;
}

// With the limit left at 0, 8 threads get 64 * 8 = 512 waiting places; a set limit applies to each
// pool separately.
std::size_t queue_limit(const ServerOptions& o, std::size_t threads) {
  return o.queue_limit != 0 ? o.queue_limit : kQueuedPerThread * threads;
}

}  // namespace

struct Server::Impl {
  ServerOptions opt;
  WorkerPool blocking;
  WorkerPool compute;
  ServerState state;
  std::vector<std::unique_ptr<Listener>> listeners;
  std::string address;
  std::uint16_t bound_port = 0;
  std::mutex mu;
  std::optional<platform::Error> accept_error;

  // Members are initialised in declaration order, so opt must stay first: the pools and state read
  // the resolved counts from it.
  Impl(const ServeMux& mux, const ServerOptions& o)
      : opt(resolved(o)),
        blocking(opt.worker_threads, queue_limit(opt, opt.worker_threads)),
        compute(opt.compute_threads, queue_limit(opt, opt.compute_threads)),
        state(mux, opt, blocking, compute) {}

  void stop_all() {
    state.stop();
    for (auto& l : listeners) l->stop();
  }

  void on_fatal(const platform::Error& e) {
    {
      std::lock_guard lock(mu);
      // More than one listener may fail; the first error is kept for serve().
      if (!accept_error) accept_error = e;
    }
    stop_all();
  }
};

Result<ServerOptions> ServerOptions::from_env() {
  ServerOptions o;
  auto count = [](const char* name, std::size_t& out) -> Status {
    auto v = env_positive_int(name, 0);
    if (!v) return fail(v.error());
    if (*v > 0) out = static_cast<std::size_t>(*v);
    return {};
  };
  auto millis = [](const char* name, std::chrono::milliseconds& out) -> Status {
    auto v = env_positive_int(name, out.count());
    if (!v) return fail(v.error());
    out = std::chrono::milliseconds(*v);
    return {};
  };
  // The whole list is evaluated before the loop starts, and the first failure in this order is the
  // one returned.
  for (auto st : {count("ORVANTA_IO_THREADS", o.io_threads),
                  count("ORVANTA_WORKER_THREADS", o.worker_threads),
                  count("ORVANTA_COMPUTE_THREADS", o.compute_threads),
                  count("ORVANTA_QUEUE_LIMIT", o.queue_limit),
                  count("ORVANTA_MAX_BODY_BYTES", o.max_body_bytes),
                  count("ORVANTA_MAX_HEADER_BYTES", o.max_header_bytes),
                  millis("ORVANTA_HEADER_TIMEOUT_MS", o.header_timeout),
                  millis("ORVANTA_BODY_TIMEOUT_MS", o.body_timeout),
                  millis("ORVANTA_IDLE_TIMEOUT_MS", o.idle_timeout),
                  millis("ORVANTA_WRITE_TIMEOUT_MS", o.write_timeout),
                  millis("ORVANTA_HANDLER_BUDGET_MS", o.handler_budget)}) {
    if (!st) return fail(st.error());
  }
  return o;
}

Server::Server(const ServeMux& mux, ServerOptions options)
    : impl_(std::make_unique<Impl>(mux, options)) {}

// The pools are joined before the listeners go, because a finishing task still posts its answer to
// its session's event loop.
Server::~Server() {
  stop();
  // Handlers still running finish first (their contexts are cancelled);
  // what they hand back dies with the listeners' loops.
  impl_->blocking.join();
  impl_->compute.join();
  impl_->listeners.clear();
}

Status Server::listen(std::string_view address) {
  Impl& s = *impl_;
  std::string addr(address);
  if (!s.listeners.empty()) return fail("listen tcp " + addr + ": already listening");
  auto endpoint = resolve_listen_address(address);
  if (!endpoint) return fail(endpoint.error());
  auto ep = *endpoint;
  if (ep.port() != 0) {
    if (auto st = probe_free(ep, address); !st) return st;
  }
  // Kept local until every open() has succeeded: an early return drops the listeners opened so far
  // and leaves s.listeners empty, so listen() can be called again.
  std::vector<std::unique_ptr<Listener>> listeners;
  for (std::size_t i = 0; i < s.opt.io_threads; ++i) {
    auto l = std::make_unique<Listener>(s.state, [&s](const platform::Error& e) { s.on_fatal(e); });
    if (auto st = l->open(ep, addr); !st) return st;
    if (ep.port() == 0) ep.port(l->port());  // the others share the port the first one got
    listeners.push_back(std::move(l));
  }
  s.listeners = std::move(listeners);
  s.address = addr;
  s.bound_port = ep.port();
  return {};
}

std::uint16_t Server::port() const { return impl_->bound_port; }

Status Server::serve() {
  Impl& s = *impl_;
  if (s.listeners.empty()) return fail("serve: not listening");
  std::vector<std::thread> threads;
  // Listener 0 runs on the calling thread, so 4 listeners need 3 new threads.
  for (std::size_t i = 1; i < s.listeners.size(); ++i) {
    threads.emplace_back([&l = *s.listeners[i]] { l.run(); });
  }
  if (!s.state.stopping()) s.listeners[0]->run();
  for (auto& t : threads) t.join();
  std::lock_guard lock(s.mu);
  if (s.accept_error) return fail(*s.accept_error);
  return {};
}

void Server::stop() { impl_->stop_all(); }

// The shared state changes before the listeners are told, so an answer finished in between already
// closes its connection.
void Server::drain() {
  impl_->state.begin_drain();
  for (auto& l : impl_->listeners) l->drain();
}

void Server::observe(AnswerObserver observer) { impl_->state.observer = std::move(observer); }

ServerStats Server::stats() const { return impl_->state.stats(); }

}  // namespace orvanta::platform::http
