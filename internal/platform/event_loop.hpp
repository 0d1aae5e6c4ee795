#pragma once

#include <boost/asio/io_context.hpp>
#include <memory>
#include <utility>
#include <vector>

// Private to the platform (it names Asio): one I/O thread's event loop as the
// HTTP server and the Redis client share it.
namespace orvanta::platform {

// An I/O thread's io_context together with the objects that live on that
// thread for as long as its loop does (a Redis client's connections of this
// thread). Used only from its own thread; the kept objects go before the
// io_context does, since their sockets and timers belong to it.
class EventLoop {
 public:
  // Something kept on the loop.
  class Local {
   public:
    virtual ~Local() = default;
    // The server is ending gracefully: stop holding the loop open (close
    // connections) as soon as nothing is in flight.
    virtual void drain() = 0;
  };

  explicit EventLoop(boost::asio::io_context& ioc) : ioc_(ioc) {}
  ~EventLoop() {
    // Last in, first out, one at a time: a local may still look up others.
    while (!locals_.empty()) {
      auto last = std::move(locals_.back().second);
      locals_.pop_back();
      last.reset();
    }
  }
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  boost::asio::io_context& io_context() { return ioc_; }

  // The object `owner` keeps here, or nullptr.
  Local* find(const void* owner) const {
    for (const auto& [who, local] : locals_) {
      if (who == owner) return local.get();
    }
    return nullptr;
  }
  // Keeps `local` for `owner` until the loop ends; told at once when the
  // loop is draining already.
  Local& keep(const void* owner, std::unique_ptr<Local> local) {
    Local& kept = *local;
    locals_.emplace_back(owner, std::move(local));
    if (draining_) kept.drain();
    return kept;
  }

  void drain() {
    draining_ = true;
    for (auto& [who, local] : locals_) local->drain();
  }
  bool draining() const { return draining_; }

 private:
  boost::asio::io_context& ioc_;
  std::vector<std::pair<const void*, std::unique_ptr<Local>>> locals_;
  bool draining_ = false;
};

}  // namespace orvanta::platform
