#include "tests/support/redis_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/ports.hpp"

namespace orvanta::testing {

namespace {

using namespace std::chrono_literals;

std::filesystem::path make_temp_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "orvanta-redis-XXXXXX").string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return std::filesystem::path(buf.data());
}

// Sends PING on a fresh connection and reads the answer, within a short time.
bool answers_ping(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const char ping[] = "PING\r\n";
    if (::send(fd, ping, sizeof ping - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof ping - 1)) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 1000) == 1) {
        char buf[16] = {};
        ssize_t n = ::recv(fd, buf, sizeof buf - 1, 0);
        ok = n >= 5 && std::string_view(buf, 5) == "+PONG";
      }
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

RedisServer::RedisServer(std::vector<std::string> extra_args)
    : dir_(make_temp_dir()), extra_args_(std::move(extra_args)) {
  // A port that was free a moment ago may be taken by the time the server
  // binds it; then try another.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = free_port();
    switch (launch()) {
      case Launch::ready:
        return;
      case Launch::exited:
        continue;
      case Launch::stuck: {
        std::string log = log_text();
        stop();
        std::filesystem::remove_all(dir_);
        throw std::runtime_error("redis-server did not get ready:\n" + log);
      }
    }
  }
  std::string log = log_text();
  std::filesystem::remove_all(dir_);
  throw std::runtime_error("redis-server could not start:\n" + log);
}

RedisServer::~RedisServer() {
  stop();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string RedisServer::address() const { return "127.0.0.1:" + std::to_string(port_); }

void RedisServer::start() {
  if (running()) return;
  // The old process has exited; its port may still be held for a moment.
  for (int attempt = 0; attempt < 50; ++attempt) {
    Launch r = launch();
    if (r == Launch::ready) return;
    if (r == Launch::stuck) break;
    std::this_thread::sleep_for(20ms);
  }
  std::string log = log_text();
  stop();
  throw std::runtime_error("redis-server did not start again on port " + std::to_string(port_) +
                           ":\n" + log);
}

RedisServer::Launch RedisServer::launch() {
  std::string port = std::to_string(port_);
  std::string dir = dir_.string();
  std::string log = (dir_ / "redis.log").string();
  std::error_code ec;
  std::filesystem::remove(log, ec);  // readiness is read from a fresh log
  std::vector<std::string> args = {
      "redis-server", "--port", port,          "--bind", "127.0.0.1", "--dir", dir, "--save", "",
      "--appendonly", "no",     "--daemonize", "no",     "--logfile", log};
  // A master starts a replica's first sync at once: by default Redis waits
  // 5 s for more replicas first, as long as the tests wait for the link.
  args.insert(args.end(), {"--repl-diskless-sync-delay", "0"});
  args.insert(args.end(), extra_args_.begin(), extra_args_.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::execvp("redis-server", argv.data());
    ::_exit(127);
  }
  pid_ = pid;
  // Ready when our own server has logged that it accepts connections and
  // answers PING; a server that cannot bind its port exits at once. (Another
  // server holding the port could answer PING, hence the log.)
  auto give_up = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < give_up) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return Launch::exited;
    }
    if (log_text().find("Ready to accept connections") != std::string::npos &&
        answers_ping(port_)) {
      return Launch::ready;
    }
    std::this_thread::sleep_for(5ms);
  }
  return Launch::stuck;
}

void RedisServer::stop() {
  if (pid_ <= 0) return;
  // Nothing is persisted, so there is nothing to save: end it at once (a
  // SIGTERM waits for the server's next 100 ms housekeeping tick).
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

std::string RedisServer::log_text() const {
  std::ifstream in(dir_ / "redis.log");
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace orvanta::testing
