#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <functional>
#include <string>

#include "internal/platform/error.hpp"
#include "internal/platform/event_loop.hpp"
#include "internal/platform/http/session.hpp"

// Private to the server: one I/O thread's event loop and listening socket.
namespace orvanta::platform::http {

// Accepts connections on its own socket (sharing the port with the other I/O
// threads' listeners) and starts a session for each, all on its own
// io_context. Accept errors that pass (out of descriptors, a connection that
// died in the queue) are retried shortly; any other ends serving through
// `on_fatal`.
class Listener {
 public:
  using FatalHandler = std::function<void(const platform::Error&)>;

  Listener(ServerState& server, FatalHandler on_fatal);

  // Binds and listens on `ep`; `address` is the configured text, for errors.
  Status open(const boost::asio::ip::tcp::endpoint& ep, const std::string& address);
  std::uint16_t port() const;

  // Accepts and serves until stop(); blocks the calling thread.
  void run();
  // From any thread.
  void stop() { ioc_.stop(); }
  // From any thread: stops accepting and tells every connection (and what
  // is kept on the loop) to finish; run() returns once the last has closed.
  void drain();

 private:
  void do_accept();
  void on_accept(boost::system::error_code ec, boost::asio::ip::tcp::socket socket);
  void do_retry();

  ServerState& server_;
  FatalHandler on_fatal_;
  std::string address_;
  // Before the loop: sessions still alive when the loop is destroyed leave
  // the set in their destructors.
  SessionSet sessions_;
  boost::asio::io_context ioc_{1};
  // Keeps run() going until the drain has closed the socket: an accept that
  // completes as the drain begins does not ask for the next one, and a loop
  // left without work would return before running the posted close, leaving
  // the port taking connections nobody serves.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> until_drained_{
      ioc_.get_executor()};
  // After the io_context: what is kept on the loop goes first.
  EventLoop loop_{ioc_};
  boost::asio::ip::tcp::acceptor acceptor_{ioc_};
  boost::asio::steady_timer retry_{ioc_};
};

}  // namespace orvanta::platform::http
