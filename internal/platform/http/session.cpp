#include "internal/platform/http/session.hpp"

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "internal/platform/ascii.hpp"
#include "internal/platform/event_loop.hpp"
#include "internal/platform/http/forms.hpp"
#include "internal/platform/http/read_at.hpp"
#include "internal/platform/http/response_head.hpp"
#include "internal/platform/http/text.hpp"
#include "internal/platform/log.hpp"
#include "internal/platform/memory.hpp"

namespace orvanta::platform::http {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using Clock = std::chrono::steady_clock;

void ServerState::stop() {
  stopping_.store(true);
  std::lock_guard lock(running_mu_);
  for (const auto& ctx : running_) ctx.cancel();
}

ServerState::Tracked ServerState::track(const Context& ctx) {
  std::lock_guard lock(running_mu_);
  if (stopping()) ctx.cancel();
  return running_.insert(running_.end(), ctx);
}

void ServerState::untrack(Tracked it) {
  std::lock_guard lock(running_mu_);
  running_.erase(it);
}

void ServerState::count_refusal(bool queue_full) {
  (queue_full ? queue_full_ : over_budget_).fetch_add(1, std::memory_order_relaxed);
  // A flood of refusals makes one line every few seconds, not one each.
  constexpr std::int64_t kLogEverySeconds = 10;
  std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
  std::int64_t last = last_refusal_log_.load(std::memory_order_relaxed);
  if (now - last < kLogEverySeconds ||
      !last_refusal_log_.compare_exchange_strong(last, now, std::memory_order_relaxed)) {
    return;
  }
  ServerStats s = stats();
  log_line("http: server busy: " + std::to_string(s.refused_queue_full) +
           " requests refused with the work queue full and " +
           std::to_string(s.refused_over_budget) + " over the time budget so far");
}

void SessionSet::drain_all() {
  // drain() may close a connection, never end one: that happens in a later
  // completion, so the members stay valid through this loop.
  std::vector<Member*> members(members_.begin(), members_.end());
  for (Member* m : members) m->drain();
}

ServerStats ServerState::stats() const {
  return {.refused_queue_full = queue_full_.load(std::memory_order_relaxed),
          .refused_over_budget = over_budget_.load(std::memory_order_relaxed),
          .worker_busy = blocking.busy(),
          .compute_busy = compute.busy()};
}

namespace {

constexpr std::size_t kReadChunk = 16 * 1024;
constexpr std::size_t kFileChunk = 256 * 1024;
// Read and body buffers grown past this by one large request are given back
// before the next, so an idle connection holds little.
constexpr std::size_t kKeptBufferBytes = 64 * 1024;
// Most bytes of following (pipelined) requests read ahead while an answer is
// pending; beyond it the client waits for the answer before sending more.
constexpr std::size_t kReadAheadBytes = 64 * 1024;
constexpr auto kLingerTime = std::chrono::milliseconds(500);
constexpr std::size_t kLingerBytes = 4 << 20;
constexpr std::string_view kRetryAfterSeconds = "1";
// A request body at least this large was freed by the time its answer is
// written; the allocator is then asked to give free memory back, so that a
// burst of large bodies does not leave the process holding it for good.
constexpr std::size_t kLargeBodyBytes = 256 * 1024;

// One HTTP/1.1 connection. Each asynchronous step is a do_x that starts it
// and an on_x that continues when it completes; all of them run on the
// connection's I/O thread. Handlers that may block run on a worker pool and
// hand the finished response back to that thread; asynchronous handlers run
// here and answer later through their Responder, on this thread too.
//
// While an answer is pending the connection keeps reading ahead: following
// pipelined requests wait in the buffer, the client's end of stream is noted
// (a half-close: every complete request before it is still answered), and a
// broken connection cancels the request at once.
class HttpSession final : public std::enable_shared_from_this<HttpSession>,
                          public SessionSet::Member,
                          public Responder::Sink {
 public:
  HttpSession(ServerState& server, EventLoop& loop, Stream stream, SessionSet* sessions)
      : server_(server),
        loop_(loop),
        ioc_(loop.io_context()),
        stream_(std::move(stream)),
        timer_(ioc_),
        sessions_(sessions) {}

  ~HttpSession() {
    context_.cancel();
    if (sessions_ != nullptr) sessions_->remove(this);
  }

  void run() {
    boost::system::error_code ec;
    stream_.set_option(asio::ip::tcp::no_delay(true), ec);  // fails harmlessly off TCP
    if (server_.observer) remote_ = remote_text();
    if (sessions_ != nullptr) sessions_->add(this);
    do_read_request(true);
  }

  void drain() override {
    guarded([&] {
      if (phase_ == Phase::closed) return;
      bool waiting = phase_ == Phase::idle ||
                     (phase_ == Phase::header && buf_.size() == 0 && !parser_->got_some());
      if (waiting) {
        close();
      } else {
        close_after_ = true;  // the answer in progress is the last
      }
    });
  }

 private:
  enum class Phase { idle, header, body, handler, writing, closing, closed };

  // Runs one step; an exception from it is logged and answered 500 (or ends
  // the connection when an answer has started), and the service goes on.
  template <class Step>
  void guarded(Step&& step) {
    try {
      step();
    } catch (const std::exception& e) {
      on_internal_error(e.what());
    } catch (...) {
      on_internal_error("unknown exception");
    }
  }

  void on_internal_error(std::string_view what) {
    try {
      bool answered = phase_ == Phase::writing || phase_ == Phase::closing;
      log_line(std::string("http: internal error, ") +
               (answered ? "connection closed: " : "answered 500: ") + std::string(what));
      if (answered || phase_ == Phase::closed) {
        close();
      } else {
        send_error(500, "500 Internal Server Error");
      }
    } catch (...) {
      close();
    }
  }

  // --- Deadlines: one timer per connection, moved forward lazily. ---

  void set_deadline(Clock::time_point d) {
    deadline_ = d;
    if (d == Clock::time_point::max()) return;
    if (timer_waiting_ && timer_at_ <= d) return;  // it fires first and re-arms
    timer_at_ = d;
    timer_waiting_ = true;
    timer_.expires_at(d);
    timer_.async_wait([self = shared_from_this(), d](boost::system::error_code ec) {
      self->guarded([&] { self->on_timer(ec, d); });
    });
  }

  void set_timeout(std::chrono::milliseconds t) { set_deadline(Clock::now() + t); }
  void clear_deadline() { deadline_ = Clock::time_point::max(); }

  void on_timer(boost::system::error_code ec, Clock::time_point armed_for) {
    if (ec || armed_for != timer_at_) return;  // replaced by an earlier deadline
    timer_waiting_ = false;
    if (phase_ == Phase::closed || deadline_ == Clock::time_point::max()) return;
    if (Clock::now() < deadline_) {
      set_deadline(deadline_);
    } else if (phase_ == Phase::handler) {
      on_over_budget();
    } else {
      close();
    }
  }

  // --- Reading ---

  void do_read_request(bool first) {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(
        std::min<std::size_t>(server_.options.max_header_bytes, UINT32_MAX)));
    parser_->body_limit(server_.options.max_body_bytes);
    parser_->eager(false);
    header_seen_ = false;
    if (buf_.size() == 0 && buf_.capacity() > kKeptBufferBytes) buf_.shrink_to_fit();
    if (first || buf_.size() > 0) {
      phase_ = Phase::header;
      started_ = Clock::now();
      set_timeout(server_.options.header_timeout);
    } else {
      phase_ = Phase::idle;
      set_timeout(server_.options.idle_timeout);
    }
    do_parse();
  }

  // Reads more into buf_ unless a read is pending or the client has ended its
  // side; on_read() goes on from there.
  //
  // A read goes into a chunk of its own and is appended to buf_ when it
  // completes: buf_ is parsed, consumed and shrunk while a read-ahead is
  // pending, which moves the space a read straight into buf_ would fill.
  //
  // Asio tries each read at once before waiting for the socket, so a
  // kept-alive connection pays one recv per request that finds nothing. That
  // try is kept: the socket is watched edge-triggered, and a client's end of
  // stream that came together with its request raises no further event, so
  // only a further read sees it (the server test
  // RequestAndEndOfStreamArrivingTogetherAreBothSeen).
  void do_read() {
    if (reading_ || peer_ended_) return;
    reading_ = true;
    if (!read_chunk_) read_chunk_ = std::make_unique_for_overwrite<char[]>(kReadChunk);
    stream_.async_read_some(
        asio::buffer(read_chunk_.get(), kReadChunk),
        [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
          self->guarded([&] { self->on_read(ec, n); });
        });
  }

  void on_read(boost::system::error_code ec, std::size_t n) {
    reading_ = false;
    buf_.commit(asio::buffer_copy(buf_.prepare(n), asio::buffer(read_chunk_.get(), n)));
    if (phase_ == Phase::closed) return;
    if (ec == asio::error::eof) {
      peer_ended_ = true;
    } else if (ec) {
      close();  // the connection is broken: nobody can take an answer
      return;
    }
    switch (phase_) {
      case Phase::handler:
      case Phase::writing:
        if (buf_.size() < kReadAheadBytes) do_read();
        return;
      case Phase::closing:
        on_drained();
        return;
      case Phase::idle:
        phase_ = Phase::header;
        started_ = Clock::now();
        set_timeout(server_.options.header_timeout);
        break;
      default:
        break;
    }
    // Bytes that come while "100 Continue" is being written wait for it:
    // on_continue_written() parses them, and no answer starts meanwhile.
    if (!writing_continue_) do_parse();
  }

  // Waits for more of the request. A client that ended its side in the
  // middle of one gets 400, however its bytes were cut into reads (the
  // parser spots some broken heads early in one large read, and only at the
  // end of the head in small ones).
  void wait_for_more() {
    if (!peer_ended_) {
      do_read();
    } else if (buf_.size() > 0 || parser_->got_some()) {
      send_error(400, "400 Bad Request");
    } else {
      close();
    }
  }

  void do_parse() {
    while (true) {
      if (parser_->is_header_done() && !header_seen_) {
        header_seen_ = true;
        if (!on_header()) return;
      }
      if (parser_->is_done()) {
        on_request();
        return;
      }
      if (buf_.size() == 0) {
        wait_for_more();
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
        wait_for_more();
        return;
      }
      if (ec) {
        fail_request(ec);
        return;
      }
    }
  }

  // Checks the head before the body is read and keeps what the handler will
  // see of it; false when it answered already (or is writing "100 Continue"
  // and will resume parsing itself).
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
    // The head is copied now: the parser adds a chunked body's trailer fields
    // to the same list, and no trailer field may pass for a header.
    request_ = std::make_shared<Request>();
    request_->method.assign(head.method_string().data(), head.method_string().size());
    request_->headers.reserve(static_cast<std::size_t>(std::distance(head.begin(), head.end())));
    for (const auto& f : head) {
      request_->headers.add(std::string_view(f.name_string().data(), f.name_string().size()),
                            std::string_view(f.value().data(), f.value().size()));
    }
    keep_alive_ = head.keep_alive();
    http10_ = head.version() < 11;

    parser_->eager(true);
    if (!parser_->is_done()) {
      phase_ = Phase::body;
      set_timeout(server_.options.body_timeout);
    }
    auto expect = head.find(bhttp::field::expect);
    if (expect == head.end()) return true;
    if (!ascii::iequals(expect->value(), "100-continue")) {
      send_error(417, "417 Expectation Failed");
      return false;
    }
    if (head.version() < 11 || parser_->is_done()) return true;
    do_write_continue();
    return false;
  }

  void do_write_continue() {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    writing_continue_ = true;
    asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                      [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                        self->guarded([&] { self->on_continue_written(ec); });
                      });
  }

  void on_continue_written(boost::system::error_code ec) {
    writing_continue_ = false;
    if (phase_ == Phase::closed) return;
    if (ec) {
      close();
      return;
    }
    do_parse();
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

  // --- Running the handler ---

  void on_request() {
    auto msg = parser_->release();
    std::shared_ptr<Request> req = std::move(request_);
    std::string_view target(msg.target().data(), msg.target().size());
    if (!set_target(*req, target)) {
      if (target == "*" && req->method == "OPTIONS") {
        ResponseWriter w;
        w.header().set("Content-Length", "0");
        w.WriteHeader(200);
        finish(w);
        return;
      }
      send_error(400, "400 Bad Request");
      return;
    }
    req->body = std::move(msg.body());
    large_request_ = req->body.size() >= kLargeBodyBytes;
    context_ = Context::cancellable();
    req->context = context_;
    head_request_ = req->method == "HEAD";
    ++request_number_;

    phase_ = Phase::handler;
    clear_deadline();
    ServeMux::Match match = server_.mux.match(*req);
    if (server_.observer) {
      answer_route_ = match.handler != nullptr ? match.pattern : std::string_view{};
      answer_path_ = req->path;
      answer_method_ = req->method;
    }
    if (match.handler != nullptr && match.run == Run::async_io) {
      do_async(*req, match);
      return;
    }
    if (match.handler != nullptr && match.run != Run::inline_io) {
      do_hand_off(std::move(req), std::move(match));
      return;
    }
    ResponseWriter w;
    run_handler(match, w, *req);
    finish(w);
  }

  // Queues the handler on its pool, bounded by the queue's size and by the
  // time budget from now on (waiting included).
  void do_hand_off(std::shared_ptr<Request> req, ServeMux::Match match) {
    WorkerPool& pool = match.run == Run::compute ? server_.compute : server_.blocking;
    WorkerPool::Task task = [self = shared_from_this(), req = std::move(req),
                             match = std::move(match), number = request_number_]() mutable {
      auto w = std::make_shared<ResponseWriter>();
      // A connection that broke, or a budget that ran out, while the work
      // waited: it does not start.
      if (!req->context.cancelled()) {
        auto tracked = self->server_.track(req->context);
        run_handler(match, *w, *req);
        self->server_.untrack(tracked);
      }
      req.reset();
      // The reference moves on with the answer: the session must never end
      // on a worker, where its socket and timer would outlive their loop.
      asio::io_context& ioc = self->ioc_;
      asio::post(ioc, [self = std::move(self), w, number] {
        self->guarded([&] { self->on_handler_done(*w, number); });
      });
    };
    if (!pool.try_post(task)) {
      server_.count_refusal(true);
      send_busy();
      return;
    }
    set_timeout(server_.options.handler_budget);
    do_read();
  }

  // Starts an asynchronous handler here. Its answer comes back through
  // respond() (at once, or when its I/O completes), bounded by the time
  // budget as work on a pool is; meanwhile the connection reads ahead.
  void do_async(const Request& req, const ServeMux::Match& match) {
    const std::uint64_t number = request_number_;
    try {
      (*match.async)(req, Responder(shared_from_this(), number));
    } catch (const std::exception& e) {
      // The Responder went with the unwinding: abandoned() answered 500.
      log_line("http: asynchronous handler failed: " + std::string(e.what()));
    }
    if (phase_ == Phase::handler && number == request_number_) {
      set_timeout(server_.options.handler_budget);
      do_read();
    }
  }

  void respond(std::uint64_t number, ResponseWriter& w) override {
    guarded([&] { on_handler_done(w, number); });
  }

  void abandoned(std::uint64_t number) override {
    guarded([&] {
      if (phase_ != Phase::handler || number != request_number_) return;
      ResponseWriter w;
      handler_failed(w, "the handler gave no answer");
      finish(w);
    });
  }

  EventLoop& loop() override { return loop_; }

  void on_handler_done(ResponseWriter& w, std::uint64_t number) {
    // An answer already given (over budget) or a connection gone.
    if (phase_ != Phase::handler || number != request_number_) return;
    finish(w);
  }

  void on_over_budget() {
    context_.cancel();  // the handler stops at its next check
    server_.count_refusal(false);
    send_busy();
  }

  void send_busy() {
    ResponseWriter w;
    w.header().set("Retry-After", kRetryAfterSeconds);
    Error(w, 503, "server busy, try again");
    finish(w);
  }

  static void run_handler(const ServeMux::Match& match, ResponseWriter& w, const Request& req) {
    try {
      ServeMux::answer(match, w, req);
    } catch (const std::exception& e) {
      handler_failed(w, e.what());
    } catch (...) {
      handler_failed(w, "unknown exception");
    }
  }

  static void handler_failed(ResponseWriter& w, std::string_view what) {
    log_line("http: handler failed, answered 500: " + std::string(what));
    w = ResponseWriter();
    w.header().set("Connection", "close");
    Error(w, 500, "500 Internal Server Error");
  }

  // --- Writing ---

  void finish(ResponseWriter& w) {
    if (phase_ == Phase::closed) return;
    context_.cancel();
    if (!keep_alive_ || server_.stopping() || server_.draining()) close_after_ = true;
    do_write_response(w);
  }

  // An answer of the server itself, after which the connection closes.
  void send_error(int status, std::string_view message) {
    ResponseWriter w;
    Error(w, status, message);
    close_after_ = true;
    head_request_ = false;
    do_write_response(w);
  }

  void do_write_response(ResponseWriter& w) {
    if (server_.observer) report(w);
    HeadPlan plan = write_response_head(head_, w,
                                        {.head_request = head_request_,
                                         .close = close_after_,
                                         .http10_keep_alive = http10_ && keep_alive_});
    close_after_ = plan.close;
    file_ = std::move(plan.file);
    if (plan.send_body) {
      body_ = std::move(w.body());
    } else {
      body_.clear();
    }
    phase_ = Phase::writing;
    set_timeout(server_.options.write_timeout);
    std::array<asio::const_buffer, 2> bufs{asio::buffer(head_), asio::buffer(body_)};
    asio::async_write(stream_, bufs,
                      [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                        self->guarded([&] { self->on_write(ec); });
                      });
  }

  void on_write(boost::system::error_code ec) {
    if (phase_ == Phase::closed) return;
    if (ec) {
      close();
      return;
    }
    if (file_) {
      do_write_file_chunk();
      return;
    }
    if (body_.capacity() > kKeptBufferBytes) std::string().swap(body_);
    if (large_request_) {
      large_request_ = false;
      platform::give_back_memory();
    }
    if (close_after_) {
      do_linger();
      return;
    }
    do_read_request(false);
  }

  // The next piece of a file body; the connection ends when the file cannot
  // deliver the length already announced.
  void do_write_file_chunk() {
    auto n = static_cast<std::size_t>(std::min<std::int64_t>(file_->length, kFileChunk));
    body_.clear();
    if (append_at(body_, *file_->fd, file_->offset, n).bytes != n) {
      close();
      return;
    }
    file_->offset += static_cast<std::int64_t>(n);
    file_->length -= static_cast<std::int64_t>(n);
    if (file_->length == 0) file_.reset();
    set_timeout(server_.options.write_timeout);
    asio::async_write(stream_, asio::buffer(body_),
                      [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                        self->guarded([&] { self->on_write(ec); });
                      });
  }

  // Tells the observer about the answer about to be sent.
  void report(ResponseWriter& w) {
    std::uint64_t bytes = w.body().size();
    if (const auto& file = w.file_part()) bytes += static_cast<std::uint64_t>(file->length);
    std::string_view method = request_ ? std::string_view(request_->method) : answer_method_;
    server_.observer({.remote = remote_,
                      .method = method,
                      .route = answer_route_,
                      .path = answer_path_,
                      .status = w.status(),
                      .bytes = head_request_ ? 0 : bytes,
                      .duration = Clock::now() - started_});
    answer_route_ = {};
    answer_path_.clear();
    answer_method_.clear();
  }

  // "address:port" of a TCP peer, else "".
  std::string remote_text() {
    boost::system::error_code ec;
    auto peer = stream_.remote_endpoint(ec);
    if (ec || (peer.protocol().family() != AF_INET && peer.protocol().family() != AF_INET6)) {
      return {};
    }
    asio::ip::tcp::endpoint tcp_peer;
    std::memcpy(tcp_peer.data(), peer.data(),
                std::min<std::size_t>(peer.size(), sizeof(sockaddr_in6)));
    std::ostringstream out;
    out << tcp_peer;
    return out.str();
  }

  // --- Closing ---

  // Stops sending, then reads and drops what the client still sends for a
  // moment, so that the answer is not lost to a reset caused by unread data.
  void do_linger() {
    phase_ = Phase::closing;
    boost::system::error_code ec;
    stream_.shutdown(Stream::shutdown_send, ec);
    if (ec || peer_ended_) {
      close();
      return;
    }
    set_deadline(Clock::now() + kLingerTime);
    buf_.clear();
    do_read();
  }

  void on_drained() {
    drained_ += buf_.size();
    buf_.clear();
    if (peer_ended_ || drained_ > kLingerBytes) {
      close();
      return;
    }
    do_read();
  }

  void close() {
    if (phase_ == Phase::closed) return;
    phase_ = Phase::closed;
    context_.cancel();
    boost::system::error_code ec;
    stream_.close(ec);
    timer_.cancel();
    file_.reset();
  }

  ServerState& server_;
  EventLoop& loop_;
  asio::io_context& ioc_;
  Stream stream_;
  asio::steady_timer timer_;
  Clock::time_point deadline_ = Clock::time_point::max();
  Clock::time_point timer_at_{};
  bool timer_waiting_ = false;

  Phase phase_ = Phase::header;
  boost::beast::flat_buffer buf_;       // received, not yet parsed
  std::unique_ptr<char[]> read_chunk_;  // where the pending read writes
  bool reading_ = false;
  bool writing_continue_ = false;
  bool peer_ended_ = false;  // the client sent its end of stream
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  bool header_seen_ = false;

  // The request being read or answered.
  std::shared_ptr<Request> request_;
  std::uint64_t request_number_ = 0;
  bool keep_alive_ = false;
  bool http10_ = false;
  bool head_request_ = false;
  bool close_after_ = false;
  bool large_request_ = false;
  Context context_;

  // For the observer: the client, and what answered the request.
  SessionSet* sessions_;
  std::string remote_;
  Clock::time_point started_ = Clock::now();
  std::string_view answer_route_;
  std::string answer_path_;
  std::string answer_method_;

  std::size_t drained_ = 0;
  std::string head_;
  std::string body_;
  std::optional<ResponseWriter::FilePart> file_;
};

}  // namespace

std::weak_ptr<void> start_session(ServerState& server, EventLoop& loop, Stream stream,
                                  SessionSet* sessions) {
  auto session = std::make_shared<HttpSession>(server, loop, std::move(stream), sessions);
  session->run();
  return session;
}

}  // namespace orvanta::platform::http
