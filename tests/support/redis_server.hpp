#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orvanta::testing {

// A private redis-server for tests: started on a free port of 127.0.0.1 in a
// fresh temporary directory, with no persistence (--save "" --appendonly no).
// start() returns once the server answers PING. It can be stopped and
// started again on the same port (to test failures and recovery), and is
// stopped and its directory removed when the object goes away. If the test
// process dies, the kernel ends the server too (so start, stop and restart
// it from a thread that lives as long as the server, such as the test's main
// thread). Failures throw std::runtime_error with the server's log.
class RedisServer {
 public:
  // Starts the server; `extra_args` are added to its command line (such as
  // "--replicaof 127.0.0.1 <port>").
  explicit RedisServer(std::vector<std::string> extra_args = {});
  ~RedisServer();
  RedisServer(const RedisServer&) = delete;
  RedisServer& operator=(const RedisServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "127.0.0.1:<port>", the form ORVANTA_REDIS_ADDR takes.
  std::string address() const;
  const std::filesystem::path& dir() const { return dir_; }
  bool running() const { return pid_ > 0; }

  // Ends the server at once (SIGKILL: nothing is persisted) and waits for it,
  // so its port refuses connections afterwards. Does nothing when it is not running.
  void stop();
  // Starts it again on the same port; waits until it answers PING.
  void start();
  void restart() {
    stop();
    start();
  }

 private:
  enum class Launch { ready, exited, stuck };
  Launch launch();
  std::string log_text() const;

  std::filesystem::path dir_;
  std::vector<std::string> extra_args_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace orvanta::testing
