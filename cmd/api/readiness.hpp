#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace orvanta::api {

// Whether this instance should get traffic: its data is loaded, Redis
// answered a PING a moment ago, and it is not shutting down. A thread of its
// own pings Redis every `ping_every`; a success counts for `fresh_for`.
class Readiness {
 public:
  using Ping = std::function<bool()>;

  explicit Readiness(Ping ping, std::chrono::milliseconds ping_every = std::chrono::seconds(1),
                     std::chrono::milliseconds fresh_for = std::chrono::seconds(3));
  ~Readiness();
  Readiness(const Readiness&) = delete;
  Readiness& operator=(const Readiness&) = delete;

  void set_loaded() { loaded_.store(true); }
  void begin_shutdown() { shutting_down_.store(true); }

  // Nothing when ready, else why not, in a few words.
  std::optional<std::string> not_ready_reason() const;

 private:
  void run();

  const Ping ping_;
  const std::chrono::milliseconds ping_every_;
  const std::chrono::milliseconds fresh_for_;
  std::atomic<bool> loaded_{false};
  std::atomic<bool> shutting_down_{false};
  // steady_clock ticks of the last successful PING; min() before the first.
  std::atomic<std::chrono::steady_clock::rep> last_pong_{
      std::chrono::steady_clock::time_point::min().time_since_epoch().count()};
  std::mutex mu_;
  std::condition_variable stop_cv_;
  bool stop_ = false;
  std::thread pinger_;
};

}  // namespace orvanta::api
