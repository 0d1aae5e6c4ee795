#include "internal/platform/http/server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "internal/platform/http/file_server.hpp"
#include "internal/platform/http/forms.hpp"
#include "internal/platform/http/text.hpp"
#include "internal/platform/log.hpp"
#include "tests/http/test_server.hpp"
#include "tests/support/log_lines.hpp"

namespace orvanta::platform::http {
namespace {

using orvanta::testing::exchange;
using orvanta::testing::RawConn;
using orvanta::testing::RawResponse;
using orvanta::testing::TestServer;
using namespace std::chrono_literals;

ServerOptions small_options() {
  ServerOptions o;
  o.io_threads = 2;
  o.worker_threads = 4;
  o.max_body_bytes = 1024;
  return o;
}

// A gate a test opens to let a blocked handler finish.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  std::atomic<bool> open{false};
  void release() {
    std::lock_guard l(mu);
    open.store(true);
    cv.notify_all();
  }
  bool wait(std::chrono::milliseconds limit = 10s) {
    std::unique_lock l(mu);
    return cv.wait_for(l, limit, [&] { return open.load(); });
  }
};

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mux_.handle(
        "/json", [](ResponseWriter& w, const Request&) { WriteJSON(w, R"({"ok":true})"); },
        Run::inline_io));
    ASSERT_TRUE(mux_.handle("/echo", [](ResponseWriter& w, const Request& r) {
      w.header().set("Content-Type", "text/plain");
      w.header().set("X-Method", r.method);
      w.header().set("X-Path", r.path);
      w.header().set("X-Query-Q", r.query("q").value_or("<none>"));
      w.Write(r.body);
    }));
    ASSERT_TRUE(mux_.handle("/fail", [](ResponseWriter& w, const Request&) {
      w.header().set("Content-Type", "application/json");
      Error(w, 500, "failed to encode response");
    }));
    ASSERT_TRUE(mux_.handle(
        "/throw", [](ResponseWriter&, const Request&) -> void { throw std::runtime_error("x"); }));
    ASSERT_TRUE(mux_.handle("/nothing", [](ResponseWriter&, const Request&) {}));
    ASSERT_TRUE(mux_.handle("/close", [](ResponseWriter& w, const Request&) {
      w.header().set("Connection", "close");
      w.Write("bye");
    }));
    ASSERT_TRUE(mux_.handle("/block", [this](ResponseWriter& w, const Request& r) {
      blocked_.release();
      // Waits until the test lets go or the client leaves.
      for (int i = 0; i < 1000 && !r.context.cancelled() && !unblock_.open.load(); ++i)
        std::this_thread::sleep_for(10ms);
      saw_cancel_.store(r.context.cancelled());
      handler_done_.release();
      w.Write("unblocked");
    }));
    ASSERT_TRUE(mux_.handle("/tree/", [](ResponseWriter& w, const Request&) { w.Write("tree"); }));
    ASSERT_TRUE(mux_.handle("/header", [](ResponseWriter& w, const Request& r) {
      w.header().set("X-Echo", r.query("v").value_or(""));
      w.header().set("Bad Name", "dropped");
      w.Write("ok");
    }));
  }

  RawResponse must(std::optional<RawResponse> r) {
    EXPECT_TRUE(r.has_value());
    return r.value_or(RawResponse{});
  }

  ServeMux mux_;
  Gate blocked_, unblock_, handler_done_;
  std::atomic<bool> saw_cancel_{false};
};

TEST_F(ServerTest, JSONAnswerExactBytes) {
  TestServer s(mux_, small_options());
  RawResponse r = must(exchange(s.port(), "GET /json HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(r.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(r.names(), (std::vector<std::string>{"Content-Type", "Date", "Content-Length"}));
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.header("Content-Length"), "12");
  EXPECT_EQ(r.body, "{\"ok\":true}\n");
  auto date = parse_http_date(r.header("Date").value_or(""));
  ASSERT_TRUE(date.has_value());
  EXPECT_LE(std::abs(*date - std::time(nullptr)), 5);
}

TEST_F(ServerTest, ErrorFormExactBytes) {
  TestServer s(mux_, small_options());
  RawResponse r = must(exchange(s.port(), "GET /fail HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::string want_head =
      "HTTP/1.1 500 Internal Server Error\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "Date: " +
      r.header("Date").value_or("?") +
      "\r\n"
      "Content-Length: 26\r\n\r\n";
  EXPECT_EQ(r.head, want_head);
  EXPECT_EQ(r.body, "failed to encode response\n");

  RawResponse nf = must(exchange(s.port(), "GET /missing HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(nf.status, 404);
  EXPECT_EQ(nf.body, "404 page not found\n");
}

TEST_F(ServerTest, RequestPartsReachTheHandler) {
  TestServer s(mux_, small_options());
  RawResponse r = must(exchange(
      s.port(), "PATCH /ec%68o?q=a+b%21 HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("X-Method"), "PATCH");
  EXPECT_EQ(r.header("X-Path"), "/echo");
  EXPECT_EQ(r.header("X-Query-Q"), "a b!");
  EXPECT_EQ(r.body, "abc");
  // Absolute-form targets work too.
  RawResponse abs =
      must(exchange(s.port(), "GET http://example.com/echo?q=1 HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(abs.header("X-Query-Q"), "1");
}

TEST_F(ServerTest, HandlerWithoutOutputAndThrowingHandler) {
  TestServer s(mux_, small_options());
  RawResponse empty = must(exchange(s.port(), "GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.header("Content-Length"), "0");
  EXPECT_FALSE(empty.header("Content-Type").has_value());

  std::vector<std::string> logged;
  std::mutex log_mu;
  set_log_sink([&](std::string_view l) {
    std::lock_guard lock(log_mu);
    logged.emplace_back(l);
  });
  RawConn c(s.port());
  c.send("GET /throw HTTP/1.1\r\nHost: x\r\n\r\n");
  RawResponse t = must(c.read_response());
  EXPECT_EQ(t.status, 500);
  EXPECT_EQ(t.body, "500 Internal Server Error\n");
  EXPECT_EQ(t.header("Connection"), "close");
  EXPECT_TRUE(c.wait_closed());
  set_log_sink({});
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(orvanta::testing::is_log_line(logged[0], "http: handler failed, answered 500: x"))
      << logged[0];
  // The service goes on.
  EXPECT_EQ(must(exchange(s.port(), "GET /json HTTP/1.1\r\nHost: x\r\n\r\n")).status, 200);
}

TEST_F(ServerTest, RouterRedirectOverTheWire) {
  TestServer s(mux_, small_options());
  RawResponse r = must(exchange(s.port(), "GET /tree?a=1 HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(r.status_line, "HTTP/1.1 307 Temporary Redirect");
  EXPECT_EQ(r.header("Location"), "/tree/?a=1");
  RawResponse clean = must(exchange(s.port(), "GET /a/..//tree/x HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(clean.status, 307);
  EXPECT_EQ(clean.header("Location"), "/tree/x");
}

TEST_F(ServerTest, KeepAliveTwoRequestsOneConnection) {
  TestServer s(mux_, small_options());
  RawConn c(s.port());
  c.send("GET /json HTTP/1.1\r\nHost: x\r\n\r\n");
  RawResponse first = must(c.read_response());
  EXPECT_EQ(first.body, "{\"ok\":true}\n");
  EXPECT_FALSE(first.header("Connection").has_value());
  c.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
  RawResponse second = must(c.read_response());
  EXPECT_EQ(second.body, "hello");
  // Pipelined: two requests in one write, answered in order.
  c.send("GET /echo?q=1 HTTP/1.1\r\nHost: x\r\n\r\nGET /echo?q=2 HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(must(c.read_response()).header("X-Query-Q"), "1");
  EXPECT_EQ(must(c.read_response()).header("X-Query-Q"), "2");
}

TEST_F(ServerTest, ConnectionCloseRules) {
  TestServer s(mux_, small_options());
  {
    RawConn c(s.port());
    c.send("GET /json HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    RawResponse r = must(c.read_response());
    EXPECT_EQ(r.header("Connection"), "close");
    EXPECT_TRUE(c.wait_closed());
  }
  {
    RawConn c(s.port());
    c.send("GET /json HTTP/1.0\r\n\r\n");
    RawResponse r = must(c.read_response());
    EXPECT_EQ(r.status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(r.header("Connection"), "close");
    EXPECT_TRUE(c.wait_closed());
  }
  {
    RawConn c(s.port());
    c.send("GET /json HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(must(c.read_response()).header("Connection"), "keep-alive");
    c.send("GET /json HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(must(c.read_response()).status, 200);
  }
  {
    RawConn c(s.port());
    c.send("GET /close HTTP/1.1\r\nHost: x\r\n\r\n");
    RawResponse r = must(c.read_response());
    EXPECT_EQ(r.body, "bye");
    EXPECT_EQ(r.header("Connection"), "close");
    EXPECT_TRUE(c.wait_closed());
  }
}

TEST_F(ServerTest, HeadHasGetHeadersWithoutBody) {
  TestServer s(mux_, small_options());
  RawConn c(s.port());
  c.send("HEAD /json HTTP/1.1\r\nHost: x\r\n\r\n");
  RawResponse head = must(c.read_response(true));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Type"), "application/json");
  EXPECT_EQ(head.header("Content-Length"), "12");
  // Had a body been sent, it would be read as the next response's start.
  c.send("GET /json HTTP/1.1\r\nHost: x\r\n\r\n");
  RawResponse get = must(c.read_response());
  EXPECT_EQ(get.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(get.body, "{\"ok\":true}\n");
}

TEST_F(ServerTest, ChunkedRequestBody) {
  TestServer s(mux_, small_options());
  RawConn c(s.port());
  c.send("POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n");
  c.send("6;ext=1\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n");
  RawResponse r = must(c.read_response());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "hello world");
  c.send("GET /json HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(must(c.read_response()).status, 200);
}

TEST_F(ServerTest, ExpectContinue) {
  TestServer s(mux_, small_options());
  RawConn c(s.port());
  c.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
  RawResponse cont = must(c.read_response());
  EXPECT_EQ(cont.head, "HTTP/1.1 100 Continue\r\n\r\n");
  c.send("body");
  RawResponse r = must(c.read_response());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "body");

  // Too large: refused at once, without "100 Continue".
  RawConn big(s.port());
  big.send(
      "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\nExpect: 100-continue\r\n\r\n");
  RawResponse refused = must(big.read_response());
  EXPECT_EQ(refused.status, 413);
  EXPECT_EQ(refused.body, "request body too large\n");
  EXPECT_TRUE(big.wait_closed());

  RawConn odd(s.port());
  odd.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nExpect: something\r\n\r\n");
  EXPECT_EQ(must(odd.read_response()).status, 417);
}

TEST_F(ServerTest, BodyTooLarge) {
  TestServer s(mux_, small_options());
  {
    RawConn c(s.port());
    c.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2000\r\n\r\n" +
           std::string(2000, 'a'));
    RawResponse r = must(c.read_response());
    EXPECT_EQ(r.status_line, "HTTP/1.1 413 Request Entity Too Large");
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.header("Connection"), "close");
    EXPECT_TRUE(r.header("Date").has_value());
    EXPECT_EQ(r.body, "request body too large\n");
    EXPECT_TRUE(c.wait_closed());
  }
  {
    RawConn c(s.port());
    c.send("POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
    c.send("400\r\n" + std::string(1024, 'a') + "\r\n");  // exactly at the limit so far
    c.send("1\r\nb\r\n0\r\n\r\n");
    RawResponse r = must(c.read_response());
    EXPECT_EQ(r.status, 413);
    EXPECT_TRUE(c.wait_closed());
  }
  {  // At the limit is fine.
    RawConn c(s.port());
    c.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1024\r\n\r\n" +
           std::string(1024, 'z'));
    RawResponse r = must(c.read_response());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.size(), 1024u);
  }
}

TEST_F(ServerTest, MalformedRequestsGet400AndClose) {
  TestServer s(mux_, small_options());
  for (std::string bad : {
           std::string("GARBAGE\r\n\r\n"),
           std::string("GET /x HTTP/1.1 extra\r\nHost: x\r\n\r\n"),
           std::string("GET /bad%zz HTTP/1.1\r\nHost: x\r\n\r\n"),
           std::string("GET relative HTTP/1.1\r\nHost: x\r\n\r\n"),
           std::string("GET / HTTP/1.1\r\nBad Header\r\n\r\n"),
           std::string("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: "
                       "2\r\n\r\nab"),
           std::string("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n"),
           std::string(
               "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"),
       }) {
    RawConn c(s.port());
    c.send(bad);
    RawResponse r = must(c.read_response());
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(r.header("Connection"), "close") << bad;
    EXPECT_TRUE(r.header("Date").has_value()) << bad;
    EXPECT_TRUE(c.wait_closed()) << bad;
  }
  for (std::string bad : {std::string("GET /json HTTP/1.1\r\n\r\n"),
                          std::string("GET /json HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n")}) {
    RawResponse r = must(exchange(s.port(), bad));
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(r.body, "400 Bad Request: missing required Host header\n");
  }
  // Framing other than chunked leaves the body's end unknown: refused.
  RawConn gz(s.port());
  gz.send(
      "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\nGET /json "
      "HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(must(gz.read_response()).status, 501);
  EXPECT_TRUE(gz.wait_closed());
  // Content-Length together with chunked framing is refused, not guessed at.
  RawResponse both = must(exchange(s.port(),
                                   "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: "
                                   "3\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"));
  EXPECT_EQ(both.status, 400);

  RawResponse star = must(exchange(s.port(), "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(star.status, 200);
  EXPECT_EQ(star.header("Content-Length"), "0");
}

// A request cut short by the client's end of stream is answered 400, whether
// the head or the body is missing; a connection ended with nothing sent gets
// nothing.
TEST_F(ServerTest, RequestCutShortByTheClientsEndGets400) {
  TestServer s(mux_, small_options());
  for (std::string partial : {std::string("GET /json HTTP/1.1\r\nHost: x\r\n"),
                              std::string("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: "
                                          "10\r\n\r\nhello"),
                              std::string("GET /json HTTP/1.1\r\nHost: x\r\n\r\nGET /js")}) {
    RawConn c(s.port());
    c.send(partial);
    c.shutdown_send();
    if (partial.ends_with("/js")) {
      EXPECT_EQ(must(c.read_response()).status, 200);
    }
    RawResponse r = must(c.read_response());
    EXPECT_EQ(r.status, 400) << partial;
    EXPECT_TRUE(c.wait_closed()) << partial;
  }
  RawConn quiet(s.port());
  quiet.shutdown_send();
  EXPECT_TRUE(quiet.wait_closed());
  EXPECT_EQ(quiet.leftover(), "");
}

TEST_F(ServerTest, HeaderTooLarge) {
  ServerOptions o = small_options();
  o.max_header_bytes = 2048;
  TestServer s(mux_, o);
  RawConn c(s.port());
  c.send("GET /json HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(4096, 'h') + "\r\n\r\n");
  RawResponse r = must(c.read_response());
  EXPECT_EQ(r.status, 431);
  EXPECT_TRUE(c.wait_closed());
}

// A single field of 64 KiB or more is past what the parser can hold, however
// large the head limit: the request gets 431 and the server goes on serving.
TEST_F(ServerTest, FieldTooLargeForTheParserGets431) {
  TestServer s(mux_, small_options());
  const std::string huge(70 * 1024, 'v');
  for (const std::string& request : {
           "GET /json HTTP/1.1\r\nHost: x\r\nCookie: " + huge + "\r\n\r\n",
           "GET /json HTTP/1.1\r\nHost: x\r\nX-" + huge + ": 1\r\n\r\n",
           "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
           "1\r\na\r\n0\r\nX-Trailer: " +
               huge + "\r\n\r\n",
       }) {
    RawConn c(s.port());
    c.send(request);
    RawResponse r = must(c.read_response());
    EXPECT_EQ(r.status, 431);
    EXPECT_TRUE(c.wait_closed());
  }
  EXPECT_EQ(must(exchange(s.port(), "GET /json HTTP/1.1\r\nHost: x\r\n\r\n")).status, 200);
}

// A graceful end: the request in progress is answered (and its connection
// then closed), an idle kept-alive connection is closed at once, new
// connections are refused, and serve() returns on its own.
TEST_F(ServerTest, DrainFinishesWorkInProgressThenServeReturns) {
  Server server(mux_, small_options());
  ASSERT_TRUE(server.listen("127.0.0.1:0"));
  std::promise<Status> served;
  std::thread serving([&] { served.set_value(server.serve()); });
  std::uint16_t port = server.port();

  RawConn idle(port);
  idle.send("GET /json HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(must(idle.read_response()).status, 200);
  RawConn busy(port);
  busy.send("GET /block HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(blocked_.wait());

  server.drain();
  EXPECT_TRUE(idle.wait_closed());
  // The listeners close on their own threads; a loaded machine may take a
  // while to run them, so wait up to a few seconds.
  bool refused = false;
  for (int i = 0; i < 500 && !refused; ++i) {
    try {
      RawConn late(port);
      std::this_thread::sleep_for(10ms);
    } catch (const std::runtime_error&) {
      refused = true;
    }
  }
  EXPECT_TRUE(refused);

  unblock_.release();
  RawResponse r = must(busy.read_response());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "unblocked");
  EXPECT_EQ(r.header("Connection"), "close");
  EXPECT_TRUE(busy.wait_closed());
  auto done = served.get_future();
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(done.get());
  serving.join();
}

// Connections keep arriving while the server drains: a listener that accepts
// one just as the drain begins must still close its socket, or the port keeps
// taking connections that nothing will serve.
TEST_F(ServerTest, DrainClosesEveryListenerWhileConnectionsArrive) {
  ServerOptions o = small_options();
  o.io_threads = 8;
  for (int round = 0; round < 20; ++round) {
    Server server(mux_, o);
    ASSERT_TRUE(server.listen("127.0.0.1:0"));
    std::uint16_t port = server.port();
    std::thread serving([&] { EXPECT_TRUE(server.serve()); });
    ASSERT_TRUE(exchange(port, "GET /json HTTP/1.1\r\nHost: x\r\n\r\n").has_value());

    std::atomic<bool> refused{false};
    std::thread arriving([&] {
      while (!refused.load()) {
        try {
          RawConn c(port);
          c.send("GET /json HTTP/1.1\r\nHost: x\r\n\r\n");
          c.read_response(false, 1s);
        } catch (const std::runtime_error&) {
          refused.store(true);
        }
      }
    });
    std::this_thread::sleep_for(5ms);
    server.drain();
    for (int i = 0; i < 500 && !refused.load(); ++i) std::this_thread::sleep_for(10ms);
    bool closed = refused.load();
    refused.store(true);
    arriving.join();
    serving.join();
    ASSERT_TRUE(closed) << "round " << round;
  }
}

TEST_F(ServerTest, ObserverSeesEveryAnswer) {
  std::mutex mu;
  std::vector<std::string> seen;
  Server server(mux_, small_options());
  server.observe([&](const AnswerRecord& a) {
    std::lock_guard l(mu);
    seen.push_back(std::string(a.method) + " " + std::string(a.route) + " " + std::string(a.path) +
                   " " + std::to_string(a.status) + " " + std::to_string(a.bytes) +
                   (a.remote.starts_with("127.0.0.1:") ? " local" : " ?"));
  });
  ASSERT_TRUE(server.listen("127.0.0.1:0"));
  std::thread serving([&] { (void)server.serve(); });
  RawConn c(server.port());
  c.send("GET /json?secret=1 HTTP/1.1\r\nHost: x\r\n\r\n");
  must(c.read_response());
  c.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc");
  must(c.read_response());
  c.send("HEAD /json HTTP/1.1\r\nHost: x\r\n\r\n");
  must(c.read_response(true));
  c.send("GET /missing HTTP/1.1\r\nHost: x\r\n\r\n");
  must(c.read_response());
  c.send("BROKEN\r\n\r\n");
  must(c.read_response());
  server.stop();
  serving.join();
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "GET /json /json 200 12 local",
                      "POST /echo /echo 200 3 local",
                      "HEAD /json /json 200 0 local",
                      "GET  /missing 404 19 local",
                      "   400 16 local",
                  }));
}

TEST_F(ServerTest, TimeOutsCutSlowClients) {
  ServerOptions o = small_options();
  o.header_timeout = 200ms;
  o.body_timeout = 200ms;
  o.idle_timeout = 300ms;
  TestServer s(mux_, o);
  {  // Half a header, then silence.
    RawConn c(s.port());
    c.send("GET /json HTTP/1.1\r\nHost: x\r\n");
    EXPECT_TRUE(c.wait_closed(5s));
    EXPECT_EQ(c.leftover(), "");
  }
  {  // Connected, nothing sent.
    RawConn c(s.port());
    EXPECT_TRUE(c.wait_closed(5s));
  }
  {  // A header trickled byte by byte still ends at the header time-out.
    RawConn c(s.port());
    bool closed = false;
    for (int i = 0; i < 100 && !closed; ++i) {
      c.send("X");
      closed = c.wait_closed(20ms);
    }
    EXPECT_TRUE(closed || c.wait_closed(5s));
  }
  {  // Half a body.
    RawConn c(s.port());
    c.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc");
    EXPECT_TRUE(c.wait_closed(5s));
  }
  {  // Idle after one answered request.
    RawConn c(s.port());
    c.send("GET /json HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(must(c.read_response()).status, 200);
    EXPECT_TRUE(c.wait_closed(5s));
  }
}

TEST_F(ServerTest, ContextCancelledWhenTheConnectionBreaks) {
  ServerOptions o = small_options();
  o.handler_budget = 60s;  // only the broken connection can end the handler
  TestServer s(mux_, o);
  RawConn c(s.port());
  c.send("GET /block HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(blocked_.wait());
  c.reset();  // the client can no longer take an answer
  ASSERT_TRUE(handler_done_.wait());
  EXPECT_TRUE(saw_cancel_.load());
}

// A client that ends its side after a complete request still reads: the
// request runs to its end and is answered.
TEST_F(ServerTest, HalfCloseAfterARequestIsNotAHangUp) {
  ServerOptions o = small_options();
  o.handler_budget = 60s;
  TestServer s(mux_, o);
  RawConn c(s.port());
  c.send("GET /block HTTP/1.1\r\nHost: x\r\n\r\n");
  c.shutdown_send();
  ASSERT_TRUE(blocked_.wait());
  // The handler would return at once if its context were cancelled.
  EXPECT_FALSE(handler_done_.wait(300ms));
  unblock_.release();
  RawResponse r = must(c.read_response());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "unblocked");
  EXPECT_FALSE(saw_cancel_.load());
  EXPECT_TRUE(c.wait_closed());
}

// Every complete request sent before the client's end of stream is answered,
// in order, whether its handler runs on a worker or inline.
TEST_F(ServerTest, PipelinedRequestsBeforeAHalfCloseAreAllAnswered) {
  TestServer s(mux_, small_options());
  RawConn c(s.port());
  constexpr int kRequests = 200;
  std::string all;
  for (int i = 0; i < kRequests; ++i) {
    all += i % 2 == 0 ? "GET /echo?q=" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n"
                      : std::string("GET /json HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  c.send(all);
  c.shutdown_send();
  for (int i = 0; i < kRequests; ++i) {
    auto r = c.read_response();
    ASSERT_TRUE(r.has_value()) << "answer " << i << " missing";
    ASSERT_EQ(r->status, 200);
    if (i % 2 == 0) {
      EXPECT_EQ(r->header("X-Query-Q"), std::to_string(i));
    } else {
      EXPECT_EQ(r->body, "{\"ok\":true}\n");
    }
  }
  EXPECT_TRUE(c.wait_closed());
  EXPECT_EQ(c.leftover(), "");
}

// Bytes that arrive while an answer is pending, and after it, join the next
// request in order: a body split over the hand-off, and a large request
// followed by a small one on the same connection.
TEST_F(ServerTest, ReadAheadKeepsTheNextRequestIntact) {
  ServerOptions o = small_options();
  o.max_body_bytes = 1 << 20;
  TestServer s(mux_, o);
  RawConn c(s.port());
  c.send(
      "GET /block HTTP/1.1\r\nHost: x\r\n\r\n"
      "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nhello");
  ASSERT_TRUE(blocked_.wait());
  unblock_.release();
  EXPECT_EQ(must(c.read_response()).body, "unblocked");
  std::this_thread::sleep_for(50ms);  // the rest comes after the next request was parsed in part
  c.send("world");
  EXPECT_EQ(must(c.read_response()).body, "helloworld");

  std::string large(200 * 1024, 'x');
  c.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(large.size()) +
         "\r\n\r\n" + large);
  EXPECT_EQ(must(c.read_response()).body.size(), large.size());
  std::this_thread::sleep_for(50ms);
  c.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\n");
  std::this_thread::sleep_for(50ms);
  c.send("abc");
  EXPECT_EQ(must(c.read_response()).body, "abc");
}

// A request cut anywhere, its second part sent after the server has read
// the first, on a connection kept alive across many requests.
TEST_F(ServerTest, RequestsArrivingInPiecesAreReassembled) {
  TestServer s(mux_, small_options());
  RawConn c(s.port());
  const std::string request = "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nbody";
  for (std::size_t cut = 1; cut < request.size(); ++cut) {
    c.send(request.substr(0, cut));
    std::this_thread::sleep_for(2ms);  // the server reads the first part alone
    c.send(request.substr(cut));
    ASSERT_EQ(must(c.read_response()).body, "body") << "cut at " << cut;
  }
}

// A kept-alive connection's next request and the client's end of stream
// that reach the server together, while its only I/O thread is busy, come
// as one readiness event: the read that takes the request must not be the
// last look at the socket, or the end is never seen and the connection
// stays open after its answer.
TEST_F(ServerTest, RequestAndEndOfStreamArrivingTogetherAreBothSeen) {
  ASSERT_TRUE(mux_.handle(
      "/busy",
      [](ResponseWriter& w, const Request&) {
        std::this_thread::sleep_for(200ms);  // holds the only I/O thread
        w.Write("done");
      },
      Run::inline_io));
  ServerOptions o = small_options();
  o.io_threads = 1;
  TestServer s(mux_, o);
  RawConn kept(s.port());
  kept.send("GET /json HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_EQ(must(kept.read_response()).status, 200);  // now waiting for its next request

  RawConn busy(s.port());
  busy.send("GET /busy HTTP/1.1\r\nHost: x\r\n\r\n");
  std::this_thread::sleep_for(50ms);  // the I/O thread is in the handler
  kept.send("GET /json HTTP/1.1\r\nHost: x\r\n\r\n");
  kept.shutdown_send();
  EXPECT_EQ(must(busy.read_response()).body, "done");
  RawResponse last = must(kept.read_response());
  EXPECT_EQ(last.body, "{\"ok\":true}\n");
  EXPECT_TRUE(kept.wait_closed());
}

// Fields of a chunked body's trailer are not headers: a key sent there must
// not pass for one sent in the head.
TEST_F(ServerTest, TrailerFieldsNeverBecomeHeaders) {
  ASSERT_TRUE(mux_.handle("/key", [](ResponseWriter& w, const Request& r) {
    w.header().set("X-Saw-Key", r.headers.has("X-Admin-Api-Key") ? "yes" : "no");
    w.header().set("X-Saw-Close", r.headers.get("Connection"));
    w.Write(r.body);
  }));
  TestServer s(mux_, small_options());
  RawConn c(s.port());
  c.send(
      "POST /key HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
      "3\r\nabc\r\n0\r\nX-Admin-Api-Key: secret\r\nConnection: close\r\n\r\n");
  RawResponse r = must(c.read_response());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("X-Saw-Key"), "no");
  EXPECT_EQ(r.header("X-Saw-Close"), "");
  EXPECT_EQ(r.body, "abc");
  EXPECT_FALSE(r.header("Connection").has_value());  // the trailer did not close it
  c.send("GET /json HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(must(c.read_response()).status, 200);
}

// Work for a connection that broke while the work waited for a worker never
// starts, and a full queue is answered at once.
TEST_F(ServerTest, BusyServerRefusesInsteadOfQueueingForever) {
  std::atomic<int> counted{0};
  ASSERT_TRUE(mux_.handle("/count", [&](ResponseWriter& w, const Request&) {
    counted.fetch_add(1);
    w.Write("counted");
  }));
  ServerOptions o = small_options();
  o.worker_threads = 1;
  o.queue_limit = 1;
  o.handler_budget = 60s;
  TestServer s(mux_, o);
  RawConn busy(s.port());
  busy.send("GET /block HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(blocked_.wait());  // the one worker is taken

  RawConn gone(s.port());
  gone.send("GET /count HTTP/1.1\r\nHost: x\r\n\r\n");  // queued
  std::this_thread::sleep_for(100ms);
  RawConn refused(s.port());
  refused.send("GET /count HTTP/1.1\r\nHost: x\r\n\r\n");
  RawResponse r = must(refused.read_response());
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "server busy, try again\n");
  EXPECT_EQ(r.header("Retry-After"), "1");
  EXPECT_EQ(s.stats().refused_queue_full, 1u);

  gone.reset();
  std::this_thread::sleep_for(100ms);  // the server notices the reset
  unblock_.release();
  EXPECT_EQ(must(busy.read_response()).body, "unblocked");
  // The one worker takes the abandoned work next; until it has, the queue is
  // still full (on a loaded machine that takes a while after the answer).
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (s.stats().worker_busy != 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(s.stats().worker_busy, 0u);
  // The pool is first in, first out: by now the abandoned one has had its
  // turn.
  refused.send("GET /count HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(must(refused.read_response()).body, "counted");
  EXPECT_EQ(counted.load(), 1);
}

// A handler past its budget is answered 503 and its context ends, so it stops
// at its next check; the connection goes on.
TEST_F(ServerTest, HandlerPastItsBudgetIsAnswered503AndCancelled) {
  ServerOptions o = small_options();
  o.handler_budget = 200ms;
  TestServer s(mux_, o);
  RawConn c(s.port());
  c.send("GET /block HTTP/1.1\r\nHost: x\r\n\r\n");
  RawResponse r = must(c.read_response());
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "server busy, try again\n");
  EXPECT_EQ(r.header("Retry-After"), "1");
  ASSERT_TRUE(handler_done_.wait());
  EXPECT_TRUE(saw_cancel_.load());
  EXPECT_EQ(s.stats().refused_over_budget, 1u);
  c.send("GET /json HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(must(c.read_response()).status, 200);
}

TEST_F(ServerTest, BlockingHandlerLeavesIOThreadFree) {
  ServerOptions o = small_options();
  o.io_threads = 1;
  TestServer s(mux_, o);
  RawConn slow(s.port());
  slow.send("GET /block HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(blocked_.wait());
  // The one I/O thread still answers other connections meanwhile.
  RawResponse quick = must(exchange(s.port(), "GET /json HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(quick.status, 200);
  EXPECT_FALSE(handler_done_.open.load());
  unblock_.release();
  RawResponse r = must(slow.read_response());
  EXPECT_EQ(r.body, "unblocked");
  EXPECT_FALSE(saw_cancel_.load());
}

TEST_F(ServerTest, HeaderValuesCannotSplitTheResponse) {
  TestServer s(mux_, small_options());
  RawResponse r = must(
      exchange(s.port(),
               "GET /header?v=a%0D%0AX-Injected:%201%0D%0A%0D%0Abody HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(r.header("X-Echo"), "a  X-Injected: 1    body");
  EXPECT_FALSE(r.header("X-Injected").has_value());
  EXPECT_FALSE(r.header("Bad Name").has_value());
  EXPECT_EQ(r.body, "ok");
}

TEST_F(ServerTest, StopCancelsRunningHandlers) {
  auto s = std::make_unique<TestServer>(mux_, small_options());
  RawConn c(s->port());
  c.send("GET /block HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(blocked_.wait());
  s.reset();  // returns once the handler has seen its context end
  EXPECT_TRUE(handler_done_.open.load());
  EXPECT_TRUE(saw_cancel_.load());
}

TEST(ServerFiles, LargeFilesAreStreamedWhole) {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/orvanta-large-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  fs::path dir = tmpl;
  std::string content(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  std::ofstream(dir / "big.bin", std::ios::binary) << content;

  ServeMux mux;
  ASSERT_TRUE(mux.handle("/static/", StaticHandler("/static/", dir.string()), Run::inline_io));
  TestServer s(mux, small_options());
  RawConn c(s.port());
  c.send("GET /static/big.bin HTTP/1.1\r\nHost: x\r\n\r\n");
  auto whole = c.read_response(false, 20s);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->header("Content-Length"), std::to_string(content.size()));
  EXPECT_TRUE(whole->body == content);

  c.send("GET /static/big.bin HTTP/1.1\r\nHost: x\r\nRange: bytes=1000-2500000\r\n\r\n");
  auto part = c.read_response(false, 20s);
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->header("Content-Range"), "bytes 1000-2500000/" + std::to_string(content.size()));
  EXPECT_TRUE(part->body == content.substr(1000, 2500000 - 1000 + 1));

  c.send("HEAD /static/big.bin HTTP/1.1\r\nHost: x\r\n\r\n");
  auto head = c.read_response(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->header("Content-Length"), std::to_string(content.size()));
  c.send("GET /static/missing HTTP/1.1\r\nHost: x\r\n\r\n");
  auto next = c.read_response();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status_line, "HTTP/1.1 404 Not Found");
  fs::remove_all(dir);
}

TEST(ServerListen, AddressesAndErrors) {
  ServeMux mux;
  ASSERT_TRUE(mux.handle("/", [](ResponseWriter& w, const Request&) { w.Write("hi"); }));

  // Something else holds a port.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string taken = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  {
    Server server(mux, ServerOptions{.io_threads = 2, .worker_threads = 1});
    auto st = server.listen(taken);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "listen tcp " + taken + ": bind: address already in use");
  }
  ::close(fd);

  struct Case {
    const char* address;
    const char* error;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"8080", "listen tcp 8080: address 8080: missing port in address"},
           {":99999", "listen tcp :99999: address 99999: invalid port"},
           {":http", "listen tcp :http: address http: invalid port"},
       }) {
    Server server(mux, ServerOptions{.io_threads = 1, .worker_threads = 1});
    auto st = server.listen(c.address);
    ASSERT_FALSE(st) << c.address;
    EXPECT_EQ(st.error().text(), c.error);
  }

  // Port 0 on every address: the bound port is reported and answers.
  Server server(mux, ServerOptions{.io_threads = 2, .worker_threads = 1});
  ASSERT_TRUE(server.listen(":0"));
  EXPECT_NE(server.port(), 0);
  std::thread t([&] { EXPECT_TRUE(server.serve()); });
  auto r = exchange(server.port(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "hi");
  server.stop();
  t.join();
}

}  // namespace
}  // namespace orvanta::platform::http
