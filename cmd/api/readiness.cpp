/*
 * A background thread stamps each successful ping, and readers judge readiness from atomics alone,
 * never waiting for a ping.
 */
#include "cmd/api/readiness.hpp"

namespace orvanta::api {

using std::chrono::steady_clock;

Readiness::Readiness(Ping ping, std::chrono::milliseconds ping_every,
                     std::chrono::milliseconds fresh_for)
    : ping_(std::move(ping)), ping_every_(ping_every), fresh_for_(fresh_for) {
  pinger_ = std::thread([this] { run(); });
}

Readiness::~Readiness() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  stop_cv_.notify_one();
  pinger_.join();
}

std::optional<std::string> Readiness::not_ready_reason() const {
  if (shutting_down_.load()) return "shutting down";
  if (!loaded_.load()) return "loading the network";
  steady_clock::time_point pong{steady_clock::duration(last_pong_.load())};
  // min() is tested first because subtracting it from now() would overflow. With the default 3 s,
  // a pong 2 s old still counts.
  if (pong == steady_clock::time_point::min() || steady_clock::now() - pong > fresh_for_) {
    return "redis not answering";
  }
  return std::nullopt;
}

void Readiness::run() {
  std::unique_lock lock(mu_);
  while (!stop_) {
    lock.unlock();
    if (ping_()) last_pong_.store(steady_clock::now().time_since_epoch().count());
    lock.lock();
    // The predicate catches a stop set during the unlocked ping, when the notify found no waiter.
    stop_cv_.wait_for(lock, ping_every_, [this] { return stop_; });
  }
}

}  // namespace orvanta::api
