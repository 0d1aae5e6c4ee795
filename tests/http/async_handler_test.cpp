// Asynchronous handlers (Run::async_io): they run on the connection's I/O
// thread and answer later through their Responder, on that thread.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "internal/platform/event_loop.hpp"
#include "internal/platform/http/cors.hpp"
#include "internal/platform/http/forms.hpp"
#include "internal/platform/http/mux.hpp"
#include "internal/platform/http/server.hpp"
#include "internal/platform/log.hpp"
#include "tests/http/test_server.hpp"

namespace orvanta::platform::http {
namespace {

namespace asio = boost::asio;
using orvanta::testing::exchange;
using orvanta::testing::RawConn;
using orvanta::testing::RawResponse;
using orvanta::testing::TestServer;
using namespace std::chrono_literals;

// Answers "?ms=N" milliseconds later from a timer of the connection's loop,
// with the query's "body" as the body; "?ms=-1" never answers but keeps the
// Responder alive past the budget, "?drop=1" drops it unanswered.
void later(const Request& r, Responder respond) {
  if (r.query("drop")) return;
  const int ms = std::stoi(r.query("ms").value_or("0"));
  const std::string body = r.query("body").value_or("later");
  if (ms == 0) {
    respond.writer().Write(body);
    return respond.send();
  }
  auto timer = std::make_shared<asio::steady_timer>(respond.loop().io_context());
  timer->expires_after(std::chrono::milliseconds(ms < 0 ? 600 : ms));
  timer->async_wait([timer, body, respond = std::move(respond)](boost::system::error_code) mutable {
    respond.writer().Write(body);
    respond.send();
  });
}

RawResponse must(std::optional<RawResponse> r) {
  EXPECT_TRUE(r.has_value());
  return r.value_or(RawResponse{});
}

class AsyncHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_log_sink([this](std::string_view line) {
      std::lock_guard lock(log_mu_);
      log_lines_ += std::string(line) + "\n";
    });
    ASSERT_TRUE(mux_.handle(
        "/later", [](ResponseWriter& w, const Request&) { w.Write("blocking form"); }, later,
        ServeMux::RequestChooser(
            [](const Request& r) { return r.method == "GET" ? Run::async_io : Run::on_worker; })));
    ASSERT_TRUE(mux_.handle(
        "/json", [](ResponseWriter& w, const Request&) { WriteJSON(w, R"({"ok":true})"); },
        Run::inline_io));
  }
  void TearDown() override { set_log_sink(nullptr); }

  static ServerOptions options() {
    ServerOptions o;
    o.io_threads = 1;
    o.worker_threads = 2;
    o.handler_budget = 300ms;
    return o;
  }

  std::string logged() {
    std::lock_guard lock(log_mu_);
    return log_lines_;
  }

  ServeMux mux_;
  std::mutex log_mu_;
  std::string log_lines_;
};

// Answered at once, later, or (for another method) by the blocking form; a
// later answer never holds the one I/O thread.
TEST_F(AsyncHandlerTest, AnswersNowLaterAndThroughTheBlockingForm) {
  TestServer s(mux_, options());
  struct Case {
    std::string request;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"GET /later?ms=0&body=now HTTP/1.1\r\nHost: x\r\n\r\n", 200, "now"},
      {"GET /later?ms=50 HTTP/1.1\r\nHost: x\r\n\r\n", 200, "later"},
      {"POST /later HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 200, "blocking form"},
      {"GET /later?drop=1 HTTP/1.1\r\nHost: x\r\n\r\n", 500, "500 Internal Server Error\n"},
  };
  for (const Case& c : cases) {
    RawResponse r = must(exchange(s.port(), c.request));
    EXPECT_EQ(r.status, c.status) << c.request;
    EXPECT_EQ(r.body, c.body) << c.request;
  }
  EXPECT_NE(logged().find("the handler gave no answer"), std::string::npos) << logged();

  RawConn slow(s.port());
  slow.send("GET /later?ms=250 HTTP/1.1\r\nHost: x\r\n\r\n");
  std::this_thread::sleep_for(50ms);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(must(exchange(s.port(), "GET /json HTTP/1.1\r\nHost: x\r\n\r\n")).status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_EQ(must(slow.read_response()).body, "later");
}

// Pipelined requests to an asynchronous route are answered in order, each
// with its own answer, whichever completes first.
TEST_F(AsyncHandlerTest, PipelinedRequestsKeepTheirOrder) {
  TestServer s(mux_, options());
  RawConn c(s.port());
  c.send(
      "GET /later?ms=120&body=first HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /later?ms=0&body=second HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /later?ms=30&body=third HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(must(c.read_response()).body, "first");
  EXPECT_EQ(must(c.read_response()).body, "second");
  EXPECT_EQ(must(c.read_response()).body, "third");
}

// Past the budget the server answers 503 itself; the late answer is dropped
// and the connection's next request gets its own answer.
TEST_F(AsyncHandlerTest, LateAnswerAfterTheBudgetIsDropped) {
  TestServer s(mux_, options());
  RawConn c(s.port());
  c.send("GET /later?ms=-1 HTTP/1.1\r\nHost: x\r\n\r\n");
  RawResponse busy = must(c.read_response());
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.body, "server busy, try again\n");
  EXPECT_EQ(s.stats().refused_over_budget, 1u);
  std::this_thread::sleep_for(400ms);  // the late answer comes and goes
  c.send("GET /later?ms=0&body=next HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(must(c.read_response()).body, "next");
}

// A client that leaves while the answer is pending: the late answer goes
// nowhere and the server goes on.
TEST_F(AsyncHandlerTest, ClientGoneBeforeTheAnswer) {
  TestServer s(mux_, options());
  {
    RawConn c(s.port());
    c.send("GET /later?ms=100 HTTP/1.1\r\nHost: x\r\n\r\n");
    c.reset();
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(must(exchange(s.port(), "GET /later?ms=10 HTTP/1.1\r\nHost: x\r\n\r\n")).body, "later");
}

TEST(AsyncHandlerCors, ListedOriginsGetTheHeadersOnTheLaterAnswer) {
  CorsPolicy policy;
  policy.origins = {"https://app.example"};
  ServeMux mux;
  ASSERT_TRUE(mux.handle(
      "/later", with_cors(policy, Handler([](ResponseWriter& w, const Request&) { w.Write("b"); })),
      with_cors(policy, AsyncHandler(later)),
      ServeMux::RequestChooser([](const Request&) { return Run::async_io; })));
  ServerOptions o;
  o.io_threads = 1;
  TestServer s(mux, o);
  RawResponse r = must(exchange(s.port(),
                                "GET /later?ms=20 HTTP/1.1\r\nHost: x\r\n"
                                "Origin: https://app.example\r\n\r\n"));
  EXPECT_EQ(r.body, "later");
  EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "https://app.example");
  RawResponse other = must(exchange(s.port(),
                                    "GET /later?ms=20 HTTP/1.1\r\nHost: x\r\n"
                                    "Origin: https://elsewhere.example\r\n\r\n"));
  EXPECT_FALSE(other.header("Access-Control-Allow-Origin").has_value());
}

}  // namespace
}  // namespace orvanta::platform::http
