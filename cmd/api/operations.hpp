#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "cmd/api/readiness.hpp"
#include "internal/platform/error.hpp"
#include "internal/platform/http/access_log.hpp"
#include "internal/platform/http/mux.hpp"
#include "internal/platform/http/server.hpp"
#include "internal/platform/prometheus/registry.hpp"

namespace orvanta::platform::redis {
class Client;
}
namespace orvanta::routing {
class Graph;
}
namespace orvanta::yandex {
class Client;
}
namespace orvanta::timetable {
struct Timetable;
}

namespace orvanta::api {

// The operator side's settings: ORVANTA_OPS_ADDR (default "127.0.0.1:9090",
// empty: no operator listener), ORVANTA_SHUTDOWN_TIMEOUT_MS (default 10000)
// and ORVANTA_ACCESS_LOG ("off", "text" or "json").
struct OpsSettings {
  std::string address = "127.0.0.1:9090";
  // The address was set: failing to listen there stops start-up. The
  // default only warns, so that several instances on one host still start.
  bool address_set = false;
  std::chrono::milliseconds shutdown_timeout{10000};
  platform::http::AccessLogFormat access_log = platform::http::AccessLogFormat::off;
  static platform::Result<OpsSettings> from_env();
};

// Keeps SIGTERM and SIGINT from every thread started after this call, so
// that only Operations::Serve's watcher takes them. Call first in main.
void BlockShutdownSignals();

// What an operator sees and does: the operator listener (health, readiness,
// Prometheus metrics), the access log, the request metrics of the public
// server, and the graceful end on SIGTERM or SIGINT.
class Operations {
 public:
  Operations(OpsSettings settings, platform::redis::Client& redis);
  ~Operations();
  Operations(const Operations&) = delete;
  Operations& operator=(const Operations&) = delete;

  // Starts the operator listener on a thread of its own; /readyz answers
  // 503 until MarkLoaded().
  platform::Status Start();

  // The outside services' clients join the metrics: Redis errors by kind and
  // connections in use; schedule-service attempts, retries and breaker state.
  void WatchClients(const platform::redis::Client& redis, const yandex::Client& schedule);

  // The network is loaded: its sizes join the metrics and /readyz may say ready.
  void MarkLoaded(const routing::Graph& graph, const timetable::Timetable* timetable);

  // Serves `server` with request metrics and the access log until it fails
  // or a signal ends it: the first SIGTERM/SIGINT turns /readyz to 503 and
  // drains the server, which gets the shutdown time-out before the
  // connections left are dropped; a second signal exits at once (status 1).
  // Returns serve()'s result and whether a signal ended it.
  struct Served {
    platform::Status status;
    bool by_signal = false;
  };
  Served Serve(platform::http::Server& server);

  platform::prometheus::Registry& registry() { return registry_; }

 private:
  void watch_signals(platform::http::Server& server);
  void record(const platform::http::AnswerRecord& a);

  OpsSettings settings_;
  platform::prometheus::Registry registry_;
  Readiness readiness_;
  platform::http::AccessLog access_log_;
  platform::prometheus::Family<platform::prometheus::Counter>& requests_;
  platform::prometheus::Family<platform::prometheus::Histogram>& durations_;
  platform::prometheus::Family<platform::prometheus::Histogram>& searches_;

  platform::http::ServeMux ops_mux_;
  std::unique_ptr<platform::http::Server> ops_server_;
  std::string start_warning_;
  std::thread ops_thread_;

  std::atomic<bool> serving_done_{false};
  std::atomic<bool> by_signal_{false};
};

}  // namespace orvanta::api
