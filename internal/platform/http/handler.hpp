#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "internal/platform/http/request.hpp"
#include "internal/platform/http/response_writer.hpp"

namespace orvanta::platform {
class EventLoop;
}

namespace orvanta::platform::http {

// An HTTP handler: its whole answer is what it writes to the ResponseWriter.
// Handlers run concurrently with each other and with themselves.
using Handler = std::function<void(ResponseWriter&, const Request&)>;

// Where the answer of an asynchronous handler goes. The handler runs on the
// connection's I/O thread and returns at once; what it started (I/O on that
// same thread's loop) fills writer() and calls send() later, on that thread,
// once. A Responder dropped without send() answers 500, so no request is
// left without an answer. An answer that comes after the server gave its own
// (the time budget ran out) or after the connection closed is dropped.
class Responder {
 public:
  // The connection's side.
  class Sink {
   public:
    virtual void respond(std::uint64_t request, ResponseWriter& w) = 0;
    virtual void abandoned(std::uint64_t request) = 0;
    virtual EventLoop& loop() = 0;

   protected:
    ~Sink() = default;
  };

  Responder(std::shared_ptr<Sink> sink, std::uint64_t request)
      : sink_(std::move(sink)), request_(request) {}
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) = delete;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  // The answer to fill before send(); wrappers (CORS) may have set headers.
  ResponseWriter& writer() { return writer_; }
  void send();
  // The loop of the connection's I/O thread, where the work runs; ask for
  // it before send(), which hands the connection back.
  EventLoop& loop() const { return sink_->loop(); }

 private:
  std::shared_ptr<Sink> sink_;
  std::uint64_t request_ = 0;
  ResponseWriter writer_;
};

// An asynchronous handler (Run::async_io): `request` lives only during the
// call, so the handler keeps what it needs of it.
using AsyncHandler = std::function<void(const Request& request, Responder respond)>;

}  // namespace orvanta::platform::http
