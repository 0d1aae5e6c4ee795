/*
 * Observes the running service and ends it in order: it counts and times answered requests, offers
 * metrics and readiness on a separate operator listener, and turns SIGTERM or SIGINT into a
 * drained shutdown. Signals are blocked before threads start; then Start, WatchClients, MarkLoaded
 * and Serve follow as the service comes up. Serve blocks its caller while a second thread waits
 * for signals. The two share serving_done_ and by_signal_, and SIGUSR2 wakes the waiting thread
 * when serving is over.
 */
#include "cmd/api/operations.hpp"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "cmd/api/ops_routes.hpp"
#include "internal/platform/log.hpp"
#include "internal/platform/redis/client.hpp"
#include "internal/platform/settings.hpp"
#include "internal/routing/graph.hpp"
#include "internal/timetable/timetable.hpp"
#include "internal/yandex/client.hpp"

#ifndef ORVANTA_VERSION
// Used when the build defines no version; the value becomes the version label of
// orvanta_build_info.
#define ORVANTA_VERSION "dev"
#endif

namespace orvanta::api {
namespace {

namespace http = platform::http;
namespace prom = platform::prometheus;

// SIGUSR2 only wakes the watcher when serving has ended on its own.
sigset_t watched_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGUSR2);
  return set;
}

// Splits into whole seconds and the nanoseconds left over: 1500 ms becomes 1 s and 500000000 ns.
timespec to_timespec(std::chrono::nanoseconds d) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  return {static_cast<std::time_t>(secs.count()), static_cast<long>((d - secs).count())};
}

// The label of a request that no route answered (the server's own 400s,
// the router's 404s): raw paths never become label values.
constexpr std::string_view kUnrouted = "unrouted";

// Compares route patterns, not raw paths. A new search route has to be added here to appear in the
// search histogram.
bool is_search(std::string_view route) {
  return route == "/v1/routes/search" || route == "/v2/journeys";
}

}  // namespace

platform::Result<OpsSettings> OpsSettings::from_env() {
  OpsSettings s;
  if (auto addr = platform::env("ORVANTA_OPS_ADDR")) {
    s.address = *addr;
    // Remembers that the address was chosen by the operator, which makes a failure to listen on it
    // fatal in Start.
    s.address_set = true;
  }
  auto timeout =
      platform::env_positive_int("ORVANTA_SHUTDOWN_TIMEOUT_MS", s.shutdown_timeout.count());
  if (!timeout) return platform::fail(timeout.error());
  s.shutdown_timeout = std::chrono::milliseconds(*timeout);
  auto format = http::parse_access_log_format(platform::env_or("ORVANTA_ACCESS_LOG", "off"));
  if (!format) return platform::fail(format.error());
  s.access_log = *format;
  return s;
}

// Blocks the same set that watch_signals waits for, since sigwait needs its signals blocked. The
// mask covers the calling thread and the threads it creates afterwards, so this has to run before
// any other thread exists.
void BlockShutdownSignals() {
  sigset_t set = watched_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// The readiness probe sends Redis a PING with a deadline of one second, so a stalled Redis counts
// as a failed probe. The access log reads settings_ and not the parameter, which has been moved
// from by then. Callbacks capture this, so the object must stay at one address.
Operations::Operations(OpsSettings settings, platform::redis::Client& redis)
    : settings_(std::move(settings)),
      readiness_([&redis] {
        auto ctx = platform::Context::cancellable(std::chrono::steady_clock::now() +
                                                  std::chrono::seconds(1));
        return redis.command(ctx, {"PING"}).has_value();
      }),
      access_log_(settings_.access_log),
      requests_(registry_.counter("orvanta_http_requests_total",
                                  "HTTP requests answered, by route pattern, method and status.",
                                  {"route", "method", "code"})),
      durations_(registry_.histogram(
          "orvanta_http_request_duration_seconds",
          "Time from a request's first byte to its answer, by route pattern.", {"route"})),
      searches_(registry_.histogram("orvanta_search_duration_seconds",
                                    "Time to answer a route search or a journey search.",
                                    {"route"})) {
  // The value is a constant 1; the information is in the label.
  registry_.gauge("orvanta_build_info", "The running build.", {"version"})
      .with({ORVANTA_VERSION})
      .set(1);
  registry_.counter_callback("orvanta_access_log_dropped_total",
                             "Access log lines dropped because the output was too slow.",
                             [this] { return static_cast<double>(access_log_.dropped()); });
  RegisterOpsRoutes(ops_mux_, readiness_, registry_);
}

// Stopping the server lets serve() return in the operator thread, which is then joined, because
// destroying a joinable std::thread terminates the process. Both steps are skipped when Start
// opened no listener.
Operations::~Operations() {
  if (ops_server_) ops_server_->stop();
  if (ops_thread_.joinable()) ops_thread_.join();
}

platform::Status Operations::Start() {
  // An empty address turns the operator listener off, and that counts as success.
  if (settings_.address.empty()) return {};
  http::ServerOptions options;
  // One thread of each kind, apart from the main server's own threads, so a busy main server does
  // not take the threads that answer the operator.
  options.io_threads = 1;
  options.worker_threads = 1;
  options.compute_threads = 1;
  ops_server_ = std::make_unique<http::Server>(ops_mux_, options);
  if (auto st = ops_server_->listen(settings_.address); !st) {
    ops_server_.reset();
    std::string text = "operator listener: " + st.error().text();
    if (settings_.address_set) return platform::fail(text);
    // Said once serving begins: a start-up that fails says only why.
    start_warning_ = text + " (serving without it)";
    return {};
  }
  // An error while serving is only logged, so losing the operator listener does not stop the main
  // service.
  ops_thread_ = std::thread([this] {
    if (auto st = ops_server_->serve(); !st)
      platform::log_line("operator listener: " + st.error().text());
  });
  return {};
}

void Operations::WatchClients(const platform::redis::Client& redis,
                              const yandex::Client& schedule) {
  // Makes one reader for each error kind from a pointer to the matching Stats field. The count is
  // fetched when the callback runs, not when it is registered.
  auto redis_count = [&redis](std::uint64_t platform::redis::Client::Stats::*field) {
    return [&redis, field] { return static_cast<double>(redis.stats().*field); };
  };
  registry_.counter_callback(
      "orvanta_redis_errors_total", "Redis calls that failed, by kind.", "kind",
      {{"connect", redis_count(&platform::redis::Client::Stats::connect_errors)},
       {"io", redis_count(&platform::redis::Client::Stats::io_errors)},
       {"reply", redis_count(&platform::redis::Client::Stats::reply_errors)}});
  registry_.gauge_callback("orvanta_redis_pool_in_use", "Redis connections held by callers now.",
                           [&redis] { return static_cast<double>(redis.stats().in_use); });
  registry_.counter_callback(
      "orvanta_schedule_attempts_total", "Exchanges with the schedule service started.",
      [&schedule] { return static_cast<double>(schedule.stats().attempts); });
  registry_.counter_callback("orvanta_schedule_retries_total",
                             "Exchanges with the schedule service repeated after a failure.",
                             [&schedule] { return static_cast<double>(schedule.stats().retries); });
  registry_.gauge_callback(
      "orvanta_schedule_breaker_state",
      "The schedule service's circuit breaker: 0 closed, 1 open, 2 half-open.",
      [&schedule] { return static_cast<double>(static_cast<int>(schedule.stats().breaker)); });
}

void Operations::MarkLoaded(const routing::Graph& graph, const timetable::Timetable* timetable) {
  registry_.gauge_callback("orvanta_graph_nodes", "Nodes of the route graph.",
                           [&graph] { return static_cast<double>(graph.NodeCount()); });
  registry_.gauge_callback("orvanta_graph_edges", "Edges of the route graph.",
                           [&graph] { return static_cast<double>(graph.EdgeCount()); });
  // Taken once as a number, so the callback does not hold on to the timetable pointer; without a
  // timetable the gauge shows 0.
  std::size_t stop_times = timetable != nullptr ? timetable->StopTimeCount() : 0;
  registry_.gauge_callback("orvanta_timetable_stop_times", "Stop times of the loaded timetable.",
                           [stop_times] { return static_cast<double>(stop_times); });
  // Comes last, after the graph and timetable gauges have been registered.
  readiness_.set_loaded();
}

// Runs for each answer the server reports. An unrouted request with method FOO and status 404 is
// counted under unrouted, other and 404, which keeps the number of label combinations bounded,
// while the access log still gets the method, route and path as they came.
void Operations::record(const http::AnswerRecord& a) {
  std::string_view route = a.route.empty() ? kUnrouted : a.route;
  std::string code = std::to_string(a.status);
  // Methods outside the common set would be client-chosen label values.
  static constexpr std::string_view kMethods[] = {"GET",    "HEAD",    "POST", "PUT",
                                                  "DELETE", "OPTIONS", "PATCH"};
  std::string_view method = "other";
  for (std::string_view m : kMethods) {
    if (a.method == m) method = m;
  }
  requests_.with({route, method, code}).inc();
  // Prometheus durations are in seconds, so 250 ms is observed as 0.25.
  double seconds = std::chrono::duration<double>(a.duration).count();
  durations_.with({route}).observe(seconds);
  // A search is observed in both histograms, the general one and its own.
  if (is_search(route)) searches_.with({route}).observe(seconds);
  // The logged time is when the answer is recorded, not when the request arrived.
  access_log_.record({.time = std::chrono::system_clock::now(),
                      .remote = a.remote,
                      .method = a.method,
                      .route = a.route,
                      .path = a.path,
                      .status = a.status,
                      .bytes = a.bytes,
                      .duration = a.duration});
}

// Blocks until the server stops serving, then reports how it ended and whether a signal caused it.
// The observer is attached before serve() starts, so the first answers are counted too.
Operations::Served Operations::Serve(http::Server& server) {
  server.observe([this](const http::AnswerRecord& a) { record(a); });
  registry_.counter_callback("orvanta_http_refused_queue_full_total",
                             "Requests answered 503 because the work queue was full.", [&server] {
                               return static_cast<double>(server.stats().refused_queue_full);
                             });
  registry_.counter_callback(
      "orvanta_http_refused_over_budget_total",
      "Requests answered 503 because their handler ran past its budget.",
      [&server] { return static_cast<double>(server.stats().refused_over_budget); });
  registry_.gauge_callback("orvanta_worker_queue_depth", "Blocking handlers queued or running now.",
                           [&server] { return static_cast<double>(server.stats().worker_busy); });
  registry_.gauge_callback("orvanta_compute_queue_depth",
                           "CPU-bound handlers (searches) queued or running now.",
                           [&server] { return static_cast<double>(server.stats().compute_busy); });

  if (!start_warning_.empty()) platform::log_line(start_warning_);
  std::thread watcher([this, &server] { watch_signals(server); });
  platform::Status st = server.serve();
  // The flag must be set before the signal is sent. In the other order the watcher could wake,
  // still read false, take SIGUSR2 for a stray one and wait again, and join() would never return.
  serving_done_.store(true);
  pthread_kill(watcher.native_handle(), SIGUSR2);
  watcher.join();
  // by_signal_ is read after the join, when the watcher can no longer change it.
  return {st, by_signal_.load()};
}

// Waits in two phases: first for a signal that starts the shutdown, then for the drain to finish,
// the time-out to pass or a second signal to arrive.
void Operations::watch_signals(http::Server& server) {
  sigset_t set = watched_signals();
  int sig = 0;
  do {
    if (sigwait(&set, &sig) != 0) return;
    // Serving had already ended on its own, so by_signal_ stays false even if the signal just
    // taken was SIGTERM.
    if (serving_done_.load()) return;
  } while (sig == SIGUSR2);

  // Set before the drain, so it is already true when serve() returns because of it. Readiness is
  // withdrawn before the drain as well, so probes can see the shutdown while requests finish.
  by_signal_.store(true);
  readiness_.begin_shutdown();
  platform::log_line("shutting down: finishing requests in progress (at most " +
                     std::to_string(settings_.shutdown_timeout.count()) + " ms)");
  server.drain();

  auto deadline = std::chrono::steady_clock::now() + settings_.shutdown_timeout;
  bool dropped = false;
  while (!serving_done_.load()) {
    auto left = deadline - std::chrono::steady_clock::now();
    // Reached at most once, since dropped is set below. With a time-out of 5000 ms, the first wait
    // lasts up to about 5 s; if serving has not ended by then, the remaining connections are
    // closed.
    if (left <= std::chrono::nanoseconds::zero() && !dropped) {
      platform::log_line("shutdown time-out: closing the connections left");
      server.stop();
      dropped = true;
    }
    // After the time-out left is no longer positive, so the loop waits in steps of one second
    // instead of passing a negative time.
    timespec wait = to_timespec(dropped ? std::chrono::seconds(1) : left);
    // Waiting on signals instead of sleeping lets the SIGUSR2 from Serve end the wait at once. A
    // time-out or an interrupted wait returns -1 and just goes round the loop again.
    int got = sigtimedwait(&set, nullptr, &wait);
    if (got == SIGTERM || got == SIGINT) {
      platform::log_line("second signal: exiting at once");
      // Skips destructors and exit handlers, which could wait for the very requests that are
      // holding up the shutdown.
      std::_Exit(1);
    }
  }
}

}  // namespace orvanta::api
