/*
 * Puts a live test server under parallel load from raw socket clients and checks that answers are
 * neither lost nor mixed up. Client threads send requests and compare the replies with what they
 * expect, adding mismatches to a shared atomic counter. The main thread reads that counter only
 * after joining the clients, so the totals are final by then. One test keeps connections open and
 * alternates between two handler kinds; the other mixes dropped, stalled and normal connections.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/http/file_server.hpp"
#include "internal/platform/http/forms.hpp"
#include "internal/platform/http/server.hpp"
#include "tests/http/test_server.hpp"

namespace orvanta::platform::http {
namespace {

using orvanta::testing::RawConn;
using orvanta::testing::TestServer;

// Many clients at once, each with its own keep-alive connection, against
// inline and worker handlers: every answer must be the one its request asked
// for, on the right connection, in order.
TEST(ServerConcurrency, ManyClientsKeepAlive) {
  std::atomic<int> served{0};
  ServeMux mux;
  ASSERT_TRUE(mux.handle(
      "/inline",
      [&](ResponseWriter& w, const Request& r) {
        served.fetch_add(1, std::memory_order_relaxed);
        WriteJSON(w, "{\"n\":\"" + r.query("n").value_or("") + "\"}");
      },
      Run::inline_io));
  ASSERT_TRUE(mux.handle("/worker", [&](ResponseWriter& w, const Request& r) {
    served.fetch_add(1, std::memory_order_relaxed);
    std::this_thread::yield();
    w.Write(r.query("n").value_or("") + ":" + r.body);
  }));
  ServerOptions o;
  o.io_threads = 3;
  o.worker_threads = 4;
  TestServer s(mux, o);

  constexpr int kClients = 24;
  constexpr int kRequests = 40;
  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      RawConn conn(s.port());
      for (int i = 0; i < kRequests; ++i) {
        // The tag is unique across clients and requests, such as "3-17", so an answer that lands
        // on another connection or out of order can't match.
        std::string n = std::to_string(c) + "-" + std::to_string(i);
        // Adding c shifts the pattern: client 0 starts with the inline route and client 1 with the
        // worker route, so both kinds are in flight together.
        bool inline_req = (i + c) % 2 == 0;
        if (inline_req) {
          conn.send("GET /inline?n=" + n + " HTTP/1.1\r\nHost: x\r\n\r\n");
        } else {
          conn.send("POST /worker?n=" + n + " HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                    std::to_string(n.size()) + "\r\n\r\n" + n);
        }
        auto r = conn.read_response();
        // The inline answer ends in a newline that its handler doesn't pass in: WriteJSON adds it.
        std::string want = inline_req ? "{\"n\":\"" + n + "\"}\n" : n + ":" + n;
        if (!r || r->status != 200 || r->body != want) wrong.fetch_add(1);
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(wrong.load(), 0);
  // 24 clients times 40 requests is 960 handler calls; a request run twice or never would show
  // here even if the replies looked right.
  EXPECT_EQ(served.load(), kClients * kRequests);
}

// Connections that open and close at once, slow half-requests and normal
// clients mixed: the normal ones are all answered.
TEST(ServerConcurrency, ChurnAndSlowClients) {
  ServeMux mux;
  ASSERT_TRUE(mux.handle("/", [](ResponseWriter& w, const Request&) { w.Write("ok"); }));
  ServerOptions o;
  o.io_threads = 2;
  o.worker_threads = 2;
  o.header_timeout = std::chrono::milliseconds(300);
  TestServer s(mux, o);

  std::vector<std::unique_ptr<RawConn>> slow;
  for (int i = 0; i < 20; ++i) {
    slow.push_back(std::make_unique<RawConn>(s.port()));
    // The header block stops in the middle of a name and is never finished, so only the 300 ms
    // header timeout can end these connections.
    slow.back()->send("GET / HTTP/1.1\r\nHo");
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 30; ++i) {
        { RawConn drop(s.port()); }
        RawConn c(s.port());
        c.send("GET /x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        auto r = c.read_response();
        if (!r || r->body != "ok") wrong.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  // Checked after the normal clients are done: the server itself must have closed the stalled
  // connections.
  for (auto& c : slow) EXPECT_TRUE(c->wait_closed());
}

}  // namespace
}  // namespace orvanta::platform::http
