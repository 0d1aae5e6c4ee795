// HTTP request parsing through the real connection code: the input is what a
// client sends on one connection (then it ends its side), served by the
// server's own session over one end of a socket pair, with handlers inline,
// on the worker pool and on the compute pool. Whatever the bytes, the
// connection ends (no hang), nothing escapes it, and what comes back is HTTP.
//
// Input: the first byte sets the size of the pieces (1 + 16 x byte, at most
// 16 pieces, the last taking what remains) the rest is sent in a second time,
// the session running after each, so that bytes also arrive while a request is
// parsed or handled: the answers must be the same as when the bytes came at
// once.
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "internal/platform/http/forms.hpp"
#include "internal/platform/http/mux.hpp"
#include "internal/platform/http/server.hpp"
#include "internal/platform/http/session.hpp"
#include "internal/platform/http/worker_pool.hpp"
#include "internal/platform/log.hpp"

namespace asio = boost::asio;
namespace http = orvanta::platform::http;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void echo(http::ResponseWriter& w, const http::Request& r) {
  w.header().set("X-Method", r.method);
  w.header().set("X-Path", r.path);
  w.header().set("X-Key", r.headers.get("X-Admin-Api-Key"));
  w.Write(r.body);
}

// What every connection of the server shares, made once.
struct Service {
  http::ServeMux mux;
  http::ServerOptions options;
  http::WorkerPool blocking{1, 4};
  http::WorkerPool compute{1, 4};
  http::ServerState state{mux, options, blocking, compute};

  Service() {
    check(mux.handle("/inline", echo, http::Run::inline_io).has_value());
    check(mux.handle("/worker/", echo, http::Run::on_worker).has_value());
    check(mux.handle("/compute", echo, http::Run::compute).has_value());
    check(mux.handle(
                 "/throw",
                 [](http::ResponseWriter&, const http::Request&) -> void {
                   throw std::runtime_error("handler failed");
                 },
                 http::Run::inline_io)
              .has_value());
    check(mux.handle("/json", [](http::ResponseWriter& w,
                                 const http::Request&) { http::WriteJSON(w, R"({"ok":true})"); })
              .has_value());
    orvanta::platform::set_log_sink([](std::string_view) {});  // handlers that throw log a line
  }
};

// Serves `input` on one connection, sent in pieces of `piece` bytes (at most
// kMaxPieces), and returns everything the server sent back.
std::string serve(Service& service, std::string_view input, std::size_t piece) {
  asio::io_context ioc(1);
  orvanta::platform::EventLoop loop(ioc);
  asio::local::stream_protocol::socket client(ioc), served(ioc);
  asio::local::connect_pair(client, served);
  auto session = http::start_session(service.state, loop, http::Stream(std::move(served)));

  std::string output;
  bool client_done = false;
  asio::async_read(client, asio::dynamic_buffer(output),
                   [&](boost::system::error_code, std::size_t) { client_done = true; });

  constexpr std::size_t kMaxPieces = 16;
  for (std::size_t i = 1; !input.empty(); ++i) {
    std::size_t n = i == kMaxPieces ? input.size() : std::min(piece, input.size());
    bool written = false;
    asio::async_write(client, asio::buffer(input.substr(0, n)),
                      [&](boost::system::error_code, std::size_t) { written = true; });
    input.remove_prefix(n);
    while (!written) {
      ioc.restart();
      ioc.run_one();
    }
    // The session takes the piece in, and what it handed to a pool comes
    // back, before the next piece is sent.
    do {
      ioc.restart();
      ioc.poll();
    } while (service.blocking.busy() + service.compute.busy() > 0);
    ioc.restart();
    ioc.poll();
  }
  boost::system::error_code ec;
  client.shutdown(asio::socket_base::shutdown_send, ec);

  // The session ends by itself once the client's bytes are used up; a
  // connection still open long after that is a hang.
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!client_done || !session.expired()) {
    check(std::chrono::steady_clock::now() < give_up);
    ioc.restart();
    ioc.run_one_for(std::chrono::milliseconds(5));
  }
  return output;
}

// The answers without what may differ with the way the bytes arrived: the
// Date values, interim "100 Continue" answers (sent only when the body had
// not come with the head), and which 4xx error ends the connection at a
// broken request (the parser finds some faults of a head early when it
// sees much of it at once, and others only at its end).
std::string comparable(std::string out) {
  static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  for (std::size_t at; (at = out.find(kContinue)) != std::string::npos;)
    out.erase(at, kContinue.size());
  for (std::size_t at = 0; (at = out.find("\r\nDate: ", at)) != std::string::npos;) {
    std::size_t end = out.find("\r\n", at + 2);
    check(end != std::string::npos);
    out.erase(at + 2, end - at);
  }
  std::size_t last = out.rfind("HTTP/1.1 4");
  if (last != std::string::npos && (last == 0 || out.compare(last - 1, 1, "\n") == 0) &&
      out.find("\r\nConnection: close\r\n", last) != std::string::npos) {
    out.replace(last, std::string::npos, "<4xx, connection closed>");
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Service service;
  if (size == 0) return 0;
  std::size_t piece = 1 + 16 * std::size_t{data[0]};
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::string whole = serve(service, input, input.size());
  check(whole.empty() || whole.starts_with("HTTP/1.1 "));
  // How the bytes were cut into pieces changes nothing in the answers.
  std::string pieces = comparable(serve(service, input, piece));
  if (pieces != comparable(whole)) {
    std::fprintf(stderr, "answers at once:\n%s\nanswers in pieces of %zu:\n%s\n",
                 comparable(whole).c_str(), piece, pieces.c_str());
    std::abort();
  }
  return 0;
}
