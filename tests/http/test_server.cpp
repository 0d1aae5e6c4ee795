/*
 * Listens before starting the serving thread, so a failed listen throws with no thread left to
 * join; destruction stops the server, then joins.
 */
#include "tests/http/test_server.hpp"

#include <stdexcept>

namespace orvanta::testing {

TestServer::TestServer(const platform::http::ServeMux& mux, platform::http::ServerOptions options)
    : server_(mux, options) {
  auto st = server_.listen("127.0.0.1:0");
  if (!st) throw std::runtime_error(st.error().text());
  thread_ = std::thread([this] { (void)server_.serve(); });
}

TestServer::~TestServer() {
  server_.stop();
  thread_.join();
}

}  // namespace orvanta::testing
