// The baseline for the load script: a plain Boost.Beast server with the same
// threading (one io_context per thread, each with its own SO_REUSEPORT
// acceptor, TCP_NODELAY) that answers the same bytes as our stack for
// /json and /static/<file>, with no router, no forms and no file-server
// logic: a fixed document, and a file read per request.
//
//   http_bench_bare <port> <static dir> <json document file>
// prints the bound port on standard output once it listens.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/hardware.hpp"
#include "internal/platform/settings.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// Each accepted connection becomes a Session that alternates one read and one write until an error
// or a request without keep-alive ends it. main gives every io_context its own acceptor and
// thread, accept() keeps one accept pending on each, and a session's handlers run on the context
// that accepted it, so sessions take no locks. The Config is filled before the threads start and
// only read afterwards; sessions hold a reference to it, so it must outlive them.
std::string http_date(std::time_t t) {
  char buf[64];
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

struct Config {
  std::string root;
  std::string json;
};

// Each pending handler holds a shared_ptr to the session, which keeps the stream, buffer and
// messages alive while Asio uses them. Once a handler returns without starting another operation,
// the session is destroyed and its socket closes.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket s, const Config& cfg) : stream_(std::move(s)), cfg_(cfg) {}
  void run() {
    stream_.socket().set_option(tcp::no_delay(true));
    read();
  }

 private:
  void read() {
    // A fresh message keeps fields of the last request out of this one. buf_ is not cleared: it
    // may already hold the start of the next request.
    req_ = {};
    bhttp::async_read(stream_, buf_, req_,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec) return self->close();
                        self->answer();
                      });
  }

  void answer() {
    res_ = {};
    res_.version(11);
    res_.keep_alive(req_.keep_alive());
    std::string_view target(req_.target().data(), req_.target().size());
    if (target == "/json") {
      res_.result(bhttp::status::ok);
      res_.set(bhttp::field::content_type, "application/json");
      res_.body() = cfg_.json;
    } else if (target.starts_with("/static/")) {
      // Dropping 7 characters keeps the slash: "/static/a.css" under root "/srv" gives
      // "/srv/a.css".
      std::string path = cfg_.root + std::string(target.substr(7));
      int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      struct stat st {};
      // A directory can be opened read-only too, so the S_ISREG test is what turns it into a 404.
      if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        res_.result(bhttp::status::ok);
        res_.set(bhttp::field::accept_ranges, "bytes");
        res_.set(bhttp::field::content_type, "text/css; charset=utf-8");
        res_.set(bhttp::field::last_modified, http_date(st.st_mtim.tv_sec));
        res_.body().resize(static_cast<std::size_t>(st.st_size));
        ssize_t n = ::pread(fd, res_.body().data(), res_.body().size(), 0);
        // A short read shrinks the body, so the length sent matches the bytes held.
        res_.body().resize(n > 0 ? static_cast<std::size_t>(n) : 0);
      } else {
        res_.result(bhttp::status::not_found);
      }
      if (fd >= 0) ::close(fd);
    } else {
      res_.result(bhttp::status::not_found);
    }
    res_.set(bhttp::field::date, http_date(std::time(nullptr)));
    // Sets Content-Length from the body, so it has to come after the last change to it.
    res_.prepare_payload();
    bhttp::async_write(stream_, res_,
                       [self = shared_from_this()](beast::error_code ec, std::size_t) {
                         // The next read starts only once this write is done, so res_ is never
                         // reset while in use and answers keep the order of the requests.
                         if (ec || !self->res_.keep_alive()) return self->close();
                         self->read();
                       });
  }

  void close() {
    // Taking the error code keeps shutdown from throwing when the peer has already gone.
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  beast::tcp_stream stream_;
  const Config& cfg_;
  beast::flat_buffer buf_;
  bhttp::request<bhttp::string_body> req_;
  bhttp::response<bhttp::string_body> res_;
};

// Starts one accept, whose handler starts the next, also after a failed one. The handler keeps
// references, so all three arguments must outlive the io_context's run.
void accept(tcp::acceptor& acc, asio::io_context& ioc, const Config& cfg) {
  acc.async_accept(ioc, [&acc, &ioc, &cfg](beast::error_code ec, tcp::socket s) {
    if (!ec) std::make_shared<Session>(std::move(s), cfg)->run();
    accept(acc, ioc, cfg);
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <port> <static dir> <json document file>\n", argv[0]);
    return 2;
  }
  Config cfg;
  cfg.root = argv[2];
  std::ifstream in(argv[3], std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  cfg.json = ss.str();

  auto threads = orvanta::platform::env_positive_int("ORVANTA_IO_THREADS", 0);
  // Zero, an unset variable or a failed parse all fall back to the usable CPU count.
  std::size_t n = threads && *threads > 0 ? static_cast<std::size_t>(*threads)
                                          : orvanta::platform::usable_cpus();
  // Held by pointer so that the references given to accept() stay valid while the vectors grow.
  std::vector<std::unique_ptr<asio::io_context>> iocs;
  std::vector<std::unique_ptr<tcp::acceptor>> accs;
  unsigned short port = static_cast<unsigned short>(std::stoi(argv[1]));
  for (std::size_t i = 0; i < n; ++i) {
    iocs.push_back(std::make_unique<asio::io_context>(1));
    auto acc = std::make_unique<tcp::acceptor>(*iocs.back());
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
    acc->open(ep.protocol());
    // Both options must be set before bind; SO_REUSEPORT is what lets the n sockets share one
    // port.
    int one = 1;
    ::setsockopt(acc->native_handle(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(acc->native_handle(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    acc->bind(ep);
    acc->listen(asio::socket_base::max_listen_connections);
    // With port 0 the first bind picks a free port, and the later acceptors then bind to that same
    // one.
    port = acc->local_endpoint().port();
    accept(*acc, *iocs.back(), cfg);
    accs.push_back(std::move(acc));
  }
  std::printf("%u\n", static_cast<unsigned>(port));
  // Output to a pipe is buffered and run() blocks, so without the flush a waiting script would not
  // see the port.
  std::fflush(stdout);
  std::vector<std::thread> ts;
  for (std::size_t i = 1; i < n; ++i) ts.emplace_back([&, i] { iocs[i]->run(); });
  iocs[0]->run();
  for (auto& t : ts) t.join();
}
