#pragma once

#include <cstdint>
#include <thread>

#include "internal/platform/http/mux.hpp"
#include "internal/platform/http/server.hpp"
#include "tests/support/http_client.hpp"

namespace orvanta::testing {

// A Server on 127.0.0.1, a free port, serving on a thread of its own.
class TestServer {
 public:
  TestServer(const platform::http::ServeMux& mux, platform::http::ServerOptions options);
  ~TestServer();
  std::uint16_t port() const { return server_.port(); }
  platform::http::ServerStats stats() const { return server_.stats(); }

 private:
  platform::http::Server server_;
  std::thread thread_;
};

}  // namespace orvanta::testing
