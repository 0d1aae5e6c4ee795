#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace orvanta::platform {

// A cancellation context handed down from a request to the calls it makes: it
// ends when cancel() is called on any copy (the client went away) or when its
// deadline passes. A default-made Context never ends.
class Context {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  Context() = default;

  // A context that can be cancelled, optionally with a deadline.
  static Context cancellable(std::optional<TimePoint> deadline = std::nullopt) {
    Context c;
    c.cancelled_ = std::make_shared<std::atomic<bool>>(false);
    c.deadline_ = deadline;
    return c;
  }

  void cancel() const {
    if (cancelled_) cancelled_->store(true, std::memory_order_relaxed);
  }
  bool cancelled() const { return cancelled_ && cancelled_->load(std::memory_order_relaxed); }
  std::optional<TimePoint> deadline() const { return deadline_; }
  bool deadline_passed(TimePoint now = std::chrono::steady_clock::now()) const {
    return deadline_ && now >= *deadline_;
  }

 private:
  std::shared_ptr<std::atomic<bool>> cancelled_;
  std::optional<TimePoint> deadline_;
};

}  // namespace orvanta::platform
