#include "internal/platform/http/server.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cctype>
#include <charconv>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/ascii.hpp"
#include "internal/platform/hardware.hpp"
#include "internal/platform/http/file_server.hpp"
#include "internal/platform/http/forms.hpp"
#include "internal/platform/http/text.hpp"
#include "internal/platform/log.hpp"
#include "internal/platform/settings.hpp"

namespace orvanta::platform::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kReadChunk = 16 * 1024;
constexpr std::int64_t kFileChunk = 256 * 1024;
constexpr auto kLingerTime = std::chrono::milliseconds(500);
constexpr std::size_t kLingerBytes = 4 << 20;

// "Address already in use" -> "address already in use", as errors read here.
std::string os_error_text(int err) {
  std::string s = std::strerror(err);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && (s.size() < 2 || !(s[1] >= 'A' && s[1] <= 'Z'))) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

// The Date header value, formatted at most once a second per thread.
const std::string& current_date() {
  thread_local std::time_t cached_second = -1;
  thread_local std::string cached;
  std::time_t now = std::time(nullptr);
  if (now != cached_second) {
    cached_second = now;
    cached = http_date(now);
  }
  return cached;
}

bool is_token_char(unsigned char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Appends one header line. A name that is not a token is dropped and line
// breaks or NUL in a value become spaces, so that no handler can split the
// response with text that came from a client.
void append_field(std::string& out, std::string_view name, std::string_view value) {
  if (name.empty()) return;
  for (char c : name) {
    if (!is_token_char(static_cast<unsigned char>(c))) return;
  }
  out += name;
  out += ": ";
  for (char c : value) out.push_back(c == '\r' || c == '\n' || c == '\0' ? ' ' : c);
  out += "\r\n";
}

bool body_allowed(int status) { return status >= 200 && status != 204 && status != 304; }

// The pool that runs handlers which may block. Idle workers wait each on
// their own semaphore, most recently idle first, so that handing over a task
// wakes exactly one thread (and a warm one) rather than contending on one
// condition variable.
class WorkerPool {
 public:
  using Task = std::move_only_function<void()>;

  explicit WorkerPool(std::size_t n) {
    workers_.reserve(n);
    for (std::size_t i = 0; i < n; ++i) workers_.push_back(std::make_unique<Worker>());
    for (auto& w : workers_) w->thread = std::thread([this, me = w.get()] { run(me); });
  }
  ~WorkerPool() { join(); }

  void post(Task task) {
    Worker* wake = nullptr;
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(task));
      if (!idle_.empty()) {
        wake = idle_.back();
        idle_.pop_back();
      }
    }
    if (wake != nullptr) wake->sem.release();
  }

  // Runs what is queued, then ends every worker.
  void join() {
    std::vector<Worker*> wake;
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      stopping_ = true;
      wake.swap(idle_);
    }
    for (Worker* w : wake) w->sem.release();
    for (auto& w : workers_) {
      if (w->thread.joinable()) w->thread.join();
    }
  }

 private:
  struct Worker {
    std::counting_semaphore<> sem{0};
    std::thread thread;
  };

  void run(Worker* me) {
    while (true) {
      Task task;
      {
        std::lock_guard lock(mu_);
        if (!queue_.empty()) {
          task = std::move(queue_.front());
          queue_.pop_front();
        } else if (stopping_) {
          return;
        } else {
          idle_.push_back(me);
        }
      }
      if (task) {
        task();
      } else {
        me->sem.acquire();
      }
    }
  }

  std::mutex mu_;
  std::deque<Task> queue_;
  std::vector<Worker*> idle_;
  bool stopping_ = false;
  std::vector<std::unique_ptr<Worker>> workers_;
};

struct IoThread {
  asio::io_context ioc{1};
  std::optional<tcp::acceptor> acceptor;
  std::optional<asio::steady_timer> retry;
};

}  // namespace

struct Server::Impl {
  const ServeMux& mux;
  ServerOptions opt;
  std::vector<std::unique_ptr<IoThread>> ios;
  std::optional<WorkerPool> pool;
  std::string address;
  std::uint16_t bound_port = 0;
  std::atomic<bool> stopping{false};
  std::mutex mu;
  std::optional<platform::Error> accept_error;

  Impl(const ServeMux& m, ServerOptions o) : mux(m), opt(o) {}

  // Contexts of the requests running on workers, cancelled when the server
  // stops so that handlers waiting on them return.
  std::mutex running_mu;
  std::list<Context> running;

  std::list<Context>::iterator track(const Context& ctx) {
    std::lock_guard lock(running_mu);
    if (stopping.load()) ctx.cancel();
    return running.insert(running.end(), ctx);
  }
  void untrack(std::list<Context>::iterator it) {
    std::lock_guard lock(running_mu);
    running.erase(it);
  }

  void accept(IoThread& io);
  void stop_all() {
    for (auto& io : ios) io->ioc.stop();
    std::lock_guard lock(running_mu);
    for (const auto& ctx : running) ctx.cancel();
  }
};

namespace {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Server::Impl& server, IoThread& io, tcp::socket socket)
      : server_(server), io_(io), sock_(std::move(socket)), timer_(io.ioc) {}

  ~Connection() { context_.cancel(); }

  void start() {
    boost::system::error_code ec;
    sock_.set_option(tcp::no_delay(true), ec);
    begin_request(true);
  }

 private:
  enum class Phase { idle, header, body, handler, writing, closing, closed };

  // --- Deadlines: one timer per connection, moved forward lazily. ---

  void set_deadline(Clock::time_point d) {
    deadline_ = d;
    if (d == Clock::time_point::max()) return;
    if (timer_waiting_ && timer_at_ <= d) return;  // it fires first and re-arms
    timer_at_ = d;
    timer_waiting_ = true;
    timer_.expires_at(d);
    timer_.async_wait(
        [self = shared_from_this(), d](boost::system::error_code ec) { self->on_timer(ec, d); });
  }

  void set_timeout(std::chrono::milliseconds t) { set_deadline(Clock::now() + t); }
  void clear_deadline() { deadline_ = Clock::time_point::max(); }

  void on_timer(boost::system::error_code ec, Clock::time_point armed_for) {
    if (ec || armed_for != timer_at_) return;  // replaced by an earlier deadline
    timer_waiting_ = false;
    if (phase_ == Phase::closed || deadline_ == Clock::time_point::max()) return;
    if (Clock::now() >= deadline_) {
      close();
      return;
    }
    set_deadline(deadline_);
  }

  // --- Reading a request ---

  void begin_request(bool first) {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(
        std::min<std::size_t>(server_.opt.max_header_bytes, UINT32_MAX)));
    parser_->body_limit(server_.opt.max_body_bytes);
    parser_->eager(false);
    header_seen_ = false;
    if (buf_.size() == 0 && buf_.capacity() > 64 * 1024) buf_.shrink_to_fit();
    if (first || buf_.size() > 0) {
      phase_ = Phase::header;
      set_timeout(server_.opt.header_timeout);
    } else {
      phase_ = Phase::idle;
      set_timeout(server_.opt.idle_timeout);
    }
    if (buf_.size() > 0) {
      parse();
    } else {
      read();
    }
  }

  void read() {
    sock_.async_read_some(buf_.prepare(kReadChunk),
                          [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
                            self->buf_.commit(n);
                            self->on_read(ec);
                          });
  }

  void on_read(boost::system::error_code ec) {
    if (phase_ == Phase::closed) return;
    if (ec) {
      close();
      return;
    }
    if (phase_ == Phase::idle) {
      phase_ = Phase::header;
      set_timeout(server_.opt.header_timeout);
    }
    parse();
  }

  void parse() {
    while (true) {
      if (parser_->is_header_done() && !header_seen_) {
        header_seen_ = true;
        if (!on_header()) return;
      }
      if (parser_->is_done()) {
        dispatch();
        return;
      }
      if (buf_.size() == 0) {
        read();
        return;
      }
      boost::system::error_code ec;
      std::size_t n = 0;
      try {
        n = parser_->put(buf_.data(), ec);
      } catch (const std::length_error&) {
        // Beast keeps field names and values in 16-bit lengths and throws
        // for a longer one, whatever the head limit says.
        ec = bhttp::error::header_limit;
      }
      buf_.consume(n);
      if (ec == bhttp::error::need_more) {
        read();
        return;
      }
      if (ec) {
        fail_request(ec);
        return;
      }
    }
  }

  // Checks the head before the body is read; false when it answered already
  // (or is writing "100 Continue" and will resume parsing itself).
  bool on_header() {
    auto& head = parser_->get();
    if (head.version() >= 11 && head.count(bhttp::field::host) != 1) {
      send_error(400, "400 Bad Request: missing required Host header");
      return false;
    }
    if (head.find(bhttp::field::transfer_encoding) != head.end() && !parser_->chunked()) {
      // Only chunked framing is understood; anything else leaves the body's
      // end unknown.
      send_error(501, "unsupported transfer encoding");
      return false;
    }
    parser_->eager(true);
    if (!parser_->is_done()) {
      phase_ = Phase::body;
      set_timeout(server_.opt.body_timeout);
    }
    auto expect = head.find(bhttp::field::expect);
    if (expect == head.end()) return true;
    if (!ascii::iequals(expect->value(), "100-continue")) {
      send_error(417, "417 Expectation Failed");
      return false;
    }
    if (head.version() < 11 || parser_->is_done()) return true;
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    asio::async_write(sock_, asio::buffer(kContinue.data(), kContinue.size()),
                      [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                        if (self->phase_ == Phase::closed) return;
                        if (ec) {
                          self->close();
                          return;
                        }
                        self->parse();
                      });
    return false;
  }

  void fail_request(boost::system::error_code ec) {
    if (ec == bhttp::error::body_limit) {
      send_error(413, "request body too large");
    } else if (ec == bhttp::error::header_limit) {
      send_error(431, "431 Request Header Fields Too Large");
    } else {
      send_error(400, "400 Bad Request");
    }
  }

  // An answer of the server itself, after which the connection closes.
  void send_error(int status, std::string_view message) {
    ResponseWriter w;
    Error(w, status, message);
    close_after_ = true;
    write_response(w, "GET", false);
  }

  // --- Running the handler ---

  void dispatch() {
    auto msg = parser_->release();
    auto req = std::make_shared<Request>();
    req->method.assign(msg.method_string().data(), msg.method_string().size());
    std::string_view target(msg.target().data(), msg.target().size());
    bool keep_alive = msg.keep_alive();
    if (!set_target(*req, target)) {
      if (target == "*" && req->method == "OPTIONS") {
        ResponseWriter w;
        w.header().set("Content-Length", "0");
        w.WriteHeader(200);
        finish(w, req->method, keep_alive);
        return;
      }
      send_error(400, "400 Bad Request");
      return;
    }
    for (const auto& f : msg) {
      req->headers.add(std::string_view(f.name_string().data(), f.name_string().size()),
                       std::string_view(f.value().data(), f.value().size()));
    }
    req->body = std::move(msg.body());
    context_ = Context::cancellable();
    req->context = context_;
    http10_ = msg.version() < 11;

    phase_ = Phase::handler;
    clear_deadline();
    ServeMux::Match match = server_.mux.match(*req);
    if (match.handler != nullptr && match.run == Run::on_worker) {
      watch_client();
      server_.pool->post(
          [self = shared_from_this(), req, match = std::move(match), keep_alive]() mutable {
            auto w = std::make_shared<ResponseWriter>();
            auto tracked = self->server_.track(req->context);
            run_handler(match, *w, *req);
            self->server_.untrack(tracked);
            asio::post(self->io_.ioc, [self, w, method = std::move(req->method), keep_alive] {
              self->finish(*w, method, keep_alive);
            });
          });
      return;
    }
    ResponseWriter w;
    run_handler(match, w, *req);
    finish(w, req->method, keep_alive);
  }

  static void run_handler(const ServeMux::Match& match, ResponseWriter& w, const Request& req) {
    try {
      ServeMux::answer(match, w, req);
    } catch (...) {
      w = ResponseWriter();
      w.header().set("Connection", "close");
      Error(w, 500, "500 Internal Server Error");
    }
  }

  // While a worker runs the handler, notice a client that hangs up.
  void watch_client() {
    watching_ = true;
    sock_.async_wait(
        tcp::socket::wait_read, [self = shared_from_this()](boost::system::error_code ec) {
          if (ec || !self->watching_ || self->phase_ != Phase::handler) return;
          char c;
          ssize_t n = ::recv(self->sock_.native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
          if (n > 0) return;  // the next request is already arriving: the client is there
          if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            self->watch_client();
            return;
          }
          self->context_.cancel();
          self->close_after_ = true;
        });
  }

  void finish(ResponseWriter& w, const std::string& method, bool keep_alive) {
    if (phase_ == Phase::closed) return;
    context_.cancel();
    if (watching_) {
      watching_ = false;
      boost::system::error_code ec;
      sock_.cancel(ec);
    }
    if (!keep_alive || server_.stopping.load(std::memory_order_relaxed)) close_after_ = true;
    write_response(w, method, keep_alive);
  }

  // --- Writing the response ---

  void write_response(ResponseWriter& w, std::string_view method, bool keep_alive) {
    int status = w.status();
    Headers& h = w.sent_headers();
    std::string& body = w.body();
    bool head_only = method == "HEAD";
    if (ascii::iequals(h.get("Connection"), "close")) close_after_ = true;

    head_.clear();
    head_ += "HTTP/1.1 ";
    head_ += std::to_string(status);
    head_.push_back(' ');
    std::string_view reason = status_text(status);
    if (reason.empty()) {
      head_ += "status code " + std::to_string(status);
    } else {
      head_ += reason;
    }
    head_ += "\r\n";

    bool allowed = body_allowed(status);
    if (!allowed || !head_only || h.get("Content-Length").empty()) h.remove("Content-Length");
    h.remove("Transfer-Encoding");
    h.remove("Connection");
    if (allowed && !body.empty() && !h.has("Content-Type")) {
      h.set("Content-Type", sniff_content_type(std::string_view(body).substr(0, 512)));
    }
    for (const auto& f : h) append_field(head_, f.name, f.value);
    if (!h.has("Date")) {
      head_ += "Date: ";
      head_ += current_date();
      head_ += "\r\n";
    }
    file_.reset();
    if (allowed && !head_only && w.file_part()) file_ = *w.file_part();
    if (allowed && (!head_only || !h.has("Content-Length"))) {
      std::int64_t length = static_cast<std::int64_t>(body.size());
      if (file_) {
        length += file_->length;
      } else if (head_only && w.file_part()) {
        length += w.file_part()->length;
      }
      head_ += "Content-Length: ";
      head_ += std::to_string(length);
      head_ += "\r\n";
    }
    if (close_after_) {
      head_ += "Connection: close\r\n";
    } else if (http10_ && keep_alive) {
      head_ += "Connection: keep-alive\r\n";
    }
    head_ += "\r\n";

    if (allowed && !head_only) {
      body_ = std::move(body);
    } else {
      body_.clear();
    }
    phase_ = Phase::writing;
    set_timeout(server_.opt.write_timeout);
    std::array<asio::const_buffer, 2> bufs{asio::buffer(head_), asio::buffer(body_)};
    asio::async_write(sock_, bufs,
                      [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                        self->on_written(ec);
                      });
  }

  void on_written(boost::system::error_code ec) {
    if (phase_ == Phase::closed) return;
    if (ec) {
      close();
      return;
    }
    if (file_) {
      send_file_chunk();
      return;
    }
    if (body_.capacity() > 64 * 1024) std::string().swap(body_);
    if (close_after_) {
      linger();
      return;
    }
    begin_request(false);
  }

  // The next piece of a file body; the connection ends when the file cannot
  // deliver the length already announced.
  void send_file_chunk() {
    auto n = static_cast<std::size_t>(std::min<std::int64_t>(file_->length, kFileChunk));
    body_.resize(n);
    std::size_t done = 0;
    while (done < n) {
      ssize_t got = ::pread(*file_->fd, body_.data() + done, n - done,
                            static_cast<off_t>(file_->offset + static_cast<std::int64_t>(done)));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        close();
        return;
      }
      done += static_cast<std::size_t>(got);
    }
    file_->offset += static_cast<std::int64_t>(n);
    file_->length -= static_cast<std::int64_t>(n);
    if (file_->length == 0) file_.reset();
    set_timeout(server_.opt.write_timeout);
    asio::async_write(sock_, asio::buffer(body_),
                      [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                        self->on_written(ec);
                      });
  }

  // --- Closing ---

  // Stops sending, then reads and drops what the client still sends for a
  // moment, so that the answer is not lost to a reset caused by unread data.
  void linger() {
    phase_ = Phase::closing;
    boost::system::error_code ec;
    sock_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) {
      close();
      return;
    }
    set_deadline(Clock::now() + kLingerTime);
    buf_.clear();
    drain();
  }

  void drain() {
    sock_.async_read_some(buf_.prepare(kReadChunk),
                          [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
                            if (self->phase_ == Phase::closed) return;
                            self->drained_ += n;
                            if (ec || self->drained_ > kLingerBytes) {
                              self->close();
                              return;
                            }
                            self->drain();
                          });
  }

  void close() {
    if (phase_ == Phase::closed) return;
    phase_ = Phase::closed;
    context_.cancel();
    boost::system::error_code ec;
    sock_.close(ec);
    timer_.cancel();
    file_.reset();
  }

  Server::Impl& server_;
  IoThread& io_;
  tcp::socket sock_;
  asio::steady_timer timer_;
  Clock::time_point deadline_ = Clock::time_point::max();
  Clock::time_point timer_at_{};
  bool timer_waiting_ = false;

  Phase phase_ = Phase::header;
  beast::flat_buffer buf_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  bool header_seen_ = false;
  bool http10_ = false;
  bool close_after_ = false;
  bool watching_ = false;
  std::size_t drained_ = 0;
  Context context_;
  std::string head_;
  std::string body_;
  std::optional<ResponseWriter::FilePart> file_;
};

bool temporary_accept_error(const boost::system::error_code& ec) {
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case EINTR:
    case EAGAIN:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

}  // namespace

void Server::Impl::accept(IoThread& io) {
  io.acceptor->async_accept(io.ioc, [this, &io](boost::system::error_code ec, tcp::socket socket) {
    if (stopping.load()) return;
    if (ec == asio::error::operation_aborted) return;
    if (ec) {
      if (ec.category() == boost::system::system_category() && temporary_accept_error(ec)) {
        // Out of descriptors or a connection that died in the queue: try
        // again shortly rather than give up serving.
        io.retry.emplace(io.ioc, std::chrono::milliseconds(50));
        io.retry->async_wait([this, &io](boost::system::error_code) {
          if (!stopping.load()) accept(io);
        });
        return;
      }
      {
        std::lock_guard lock(mu);
        if (!accept_error)
          accept_error = platform::Error("accept tcp " + address + ": " + ec.message());
      }
      stopping.store(true);
      stop_all();
      return;
    }
    std::make_shared<Connection>(*this, io, std::move(socket))->start();
    accept(io);
  });
}

namespace {

struct ListenAddr {
  std::string host;
  std::uint16_t port = 0;
};

Result<ListenAddr> split_address(std::string_view address) {
  std::string prefix = "listen tcp " + std::string(address) + ": ";
  std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    return fail(prefix + "address " + std::string(address) + ": missing port in address");
  }
  ListenAddr a;
  std::string_view host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return fail(prefix + "address " + std::string(address) + ": too many colons in address");
  }
  a.host = std::string(host);
  std::string_view port = address.substr(colon + 1);
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || ec != std::errc{} || end != port.data() + port.size() || value > 65535) {
    return fail(prefix + "address " + std::string(port) + ": invalid port");
  }
  a.port = static_cast<std::uint16_t>(value);
  return a;
}

// The endpoint to bind: every address (IPv6 and IPv4 where the host has
// IPv6, else IPv4) for an empty host, else the host's first address,
// preferring IPv4.
Result<tcp::endpoint> resolve(const ListenAddr& a, const std::string& prefix) {
  if (a.host.empty()) {
    int probe = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe >= 0) {
      ::close(probe);
      return tcp::endpoint(tcp::v6(), a.port);
    }
    return tcp::endpoint(tcp::v4(), a.port);
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(a.host.c_str(), nullptr, &hints, &res);
  if (rc != 0) {
    std::string text = ::gai_strerror(rc);
    if (!text.empty())
      text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return fail(prefix + "lookup " + a.host + ": " + text);
  }
  std::optional<tcp::endpoint> chosen;
  for (addrinfo* p = res; p != nullptr; p = p->ai_next) {
    tcp::endpoint ep;
    if (p->ai_family == AF_INET) {
      std::memcpy(ep.data(), p->ai_addr, sizeof(sockaddr_in));
      ep.port(a.port);
      chosen = ep;
      break;
    }
    if (p->ai_family == AF_INET6 && !chosen) {
      std::memcpy(ep.data(), p->ai_addr, sizeof(sockaddr_in6));
      ep.port(a.port);
      chosen = ep;
    }
  }
  ::freeaddrinfo(res);
  if (!chosen) return fail(prefix + "lookup " + a.host + ": no suitable address");
  return *chosen;
}

// Whether something else listens on the endpoint: our own sockets share the
// port through SO_REUSEPORT, which would also let them share it silently with
// another process that set it, so a plain socket binds there first.
Status probe_free(const tcp::endpoint& ep, const std::string& prefix) {
  int fd = ::socket(ep.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(prefix + "socket: " + os_error_text(errno));
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (ep.protocol() == tcp::v6()) {
    int zero = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  }
  int rc = ::bind(fd, ep.data(), static_cast<socklen_t>(ep.size()));
  int err = errno;
  ::close(fd);
  if (rc != 0) return fail(prefix + "bind: " + os_error_text(err));
  return {};
}

// Runs an I/O loop until it has no more work. An exception that escapes a
// connection's step drops that connection (its state goes with the handler
// that threw) and is logged; the loop and every other connection go on.
void run_loop(asio::io_context& ioc) {
  while (true) {
    try {
      ioc.run();
      return;
    } catch (const std::exception& e) {
      log_line(std::string("http: connection dropped after an internal error: ") + e.what());
    } catch (...) {
      log_line("http: connection dropped after an internal error");
    }
  }
}

}  // namespace

Result<ServerOptions> ServerOptions::from_env() {
  ServerOptions o;
  auto count = [](const char* name, std::size_t& out) -> Status {
    auto v = env_positive_int(name, 0);
    if (!v) return fail(v.error());
    if (*v > 0) out = static_cast<std::size_t>(*v);
    return {};
  };
  auto millis = [](const char* name, std::chrono::milliseconds& out) -> Status {
    auto v = env_positive_int(name, out.count());
    if (!v) return fail(v.error());
    out = std::chrono::milliseconds(*v);
    return {};
  };
  for (auto st : {count("ORVANTA_IO_THREADS", o.io_threads),
                  count("ORVANTA_WORKER_THREADS", o.worker_threads),
                  count("ORVANTA_MAX_BODY_BYTES", o.max_body_bytes),
                  count("ORVANTA_MAX_HEADER_BYTES", o.max_header_bytes),
                  millis("ORVANTA_HEADER_TIMEOUT_MS", o.header_timeout),
                  millis("ORVANTA_BODY_TIMEOUT_MS", o.body_timeout),
                  millis("ORVANTA_IDLE_TIMEOUT_MS", o.idle_timeout),
                  millis("ORVANTA_WRITE_TIMEOUT_MS", o.write_timeout)}) {
    if (!st) return fail(st.error());
  }
  return o;
}

Server::Server(const ServeMux& mux, ServerOptions options)
    : impl_(std::make_unique<Impl>(mux, options)) {
  auto& o = impl_->opt;
  if (o.io_threads == 0) o.io_threads = usable_cpus();
  if (o.worker_threads == 0) o.worker_threads = std::max<std::size_t>(4, 4 * usable_cpus());
}

Server::~Server() {
  stop();
  if (impl_->pool) impl_->pool->join();
  impl_->pool.reset();
  impl_->ios.clear();
}

Status Server::listen(std::string_view address) {
  Impl& s = *impl_;
  if (!s.ios.empty()) return fail("listen tcp " + std::string(address) + ": already listening");
  std::string prefix = "listen tcp " + std::string(address) + ": ";
  auto parts = split_address(address);
  if (!parts) return fail(parts.error());
  auto endpoint = resolve(*parts, prefix);
  if (!endpoint) return fail(endpoint.error());
  tcp::endpoint ep = *endpoint;
  if (ep.port() != 0) {
    if (auto st = probe_free(ep, prefix); !st) return st;
  }

  std::vector<std::unique_ptr<IoThread>> ios;
  for (std::size_t i = 0; i < s.opt.io_threads; ++i) {
    auto io = std::make_unique<IoThread>();
    boost::system::error_code ec;
    tcp::acceptor acc(io->ioc);
    acc.open(ep.protocol(), ec);
    if (ec) return fail(prefix + "socket: " + os_error_text(ec.value()));
    int one = 1;
    ::setsockopt(acc.native_handle(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(acc.native_handle(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    if (ep.protocol() == tcp::v6()) {
      int zero = 0;
      ::setsockopt(acc.native_handle(), IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    }
    acc.bind(ep, ec);
    if (ec) return fail(prefix + "bind: " + os_error_text(ec.value()));
    acc.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail(prefix + "listen: " + os_error_text(ec.value()));
    if (ep.port() == 0) ep.port(acc.local_endpoint().port());
    io->acceptor.emplace(std::move(acc));
    ios.push_back(std::move(io));
  }
  s.ios = std::move(ios);
  s.address = std::string(address);
  s.bound_port = ep.port();
  return {};
}

std::uint16_t Server::port() const { return impl_->bound_port; }

Status Server::serve() {
  Impl& s = *impl_;
  if (s.ios.empty()) return fail("serve: not listening");
  if (!s.pool) s.pool.emplace(s.opt.worker_threads);
  for (auto& io : s.ios) s.accept(*io);
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < s.ios.size(); ++i) {
    threads.emplace_back([&io = *s.ios[i]] { run_loop(io.ioc); });
  }
  if (!s.stopping.load()) run_loop(s.ios[0]->ioc);
  for (auto& t : threads) t.join();
  std::lock_guard lock(s.mu);
  if (s.accept_error) return fail(*s.accept_error);
  return {};
}

void Server::stop() {
  impl_->stopping.store(true);
  impl_->stop_all();
}

}  // namespace orvanta::platform::http
