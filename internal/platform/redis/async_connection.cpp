#include "internal/platform/redis/async_connection.hpp"

#include <arpa/inet.h>
#include <hiredis/async.h>
#include <hiredis/hiredis.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/asio/post.hpp>
#include <utility>
#include <vector>

#include "internal/platform/redis/hiredis_glue.hpp"
#include "internal/platform/waiting.hpp"

namespace orvanta::platform::redis {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

AsyncConnection* self_of(void* privdata) { return static_cast<AsyncConnection*>(privdata); }

// The addresses of `host` in getaddrinfo's order, as numeric texts.
Result<std::vector<std::string>> resolve_host(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0) {
    return fail(gai_strerror(rc));
  }
  std::vector<std::string> addresses;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* where =
        a->ai_family == AF_INET6
            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr)
            : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr);
    if (::inet_ntop(a->ai_family, where, text, sizeof text) != nullptr) addresses.push_back(text);
  }
  ::freeaddrinfo(found);
  return addresses;
}

}  // namespace

AsyncConnection::AsyncConnection(asio::io_context& ioc, Settings settings, Counters counters)
    : ioc_(ioc), settings_(std::move(settings)), counters_(counters), socket_(ioc), timer_(ioc) {}

AsyncConnection::~AsyncConnection() {
  draining_ = true;
  if (ac_ != nullptr) close("redis " + settings_.label + ": connection closed", Kind::io);
  life_.reset();  // what is still queued on the loop for this connection does nothing
}

void AsyncConnection::send(const Context& ctx, Args argv, Client::ReplyCallback done) {
  if (auto e = context_error(ctx)) return done(fail(*e));
  if (tearing_down_) {
    // A reply callback of a context being torn down sends again: the command
    // goes out on the next context, once this one is gone.
    std::vector<std::string> copy(argv.begin(), argv.end());
    asio::post(ioc_, [this, life = std::weak_ptr(life_), ctx, copy = std::move(copy),
                      done = std::move(done)]() mutable {
      if (life.expired()) return;
      std::vector<std::string_view> views(copy.begin(), copy.end());
      send(ctx, Args(views), std::move(done));
    });
    return;
  }
  if (pending_.size() >= settings_.max_pending) {
    counters_.connect_errors.fetch_add(1, std::memory_order_relaxed);
    return done(fail("redis " + settings_.label + ": " + std::to_string(pending_.size()) +
                     " commands already waiting for replies on this thread's connection"));
  }
  const milliseconds timeout = effective_timeout(ctx, settings_.command_timeout);
  issue(argv, Waiting{std::move(done), Clock::now() + timeout, timeout, ctx.deadline(), {}});
}

// Hands one command to the context (opening one when there is none).
void AsyncConnection::issue(Args argv, Waiting w) {
  if (ac_ == nullptr) {
    if (auto e = open()) {
      counters_.connect_errors.fetch_add(1, std::memory_order_relaxed);
      return w.done(fail(std::move(*e)));
    }
  }
  ArgvBuffer buf(argv);
  if (redisAsyncCommandArgv(ac_, &AsyncConnection::on_reply, this, buf.argc(), buf.argv(),
                            buf.lens()) != REDIS_OK) {
    counters_.io_errors.fetch_add(1, std::memory_order_relaxed);
    return w.done(fail("redis " + settings_.label + ": connection closing"));
  }
  if (!connected_ && w.replay.empty()) w.replay.assign(argv.begin(), argv.end());
  const auto deadline = w.deadline;
  pending_.push_back(std::move(w));
  if (pending_.size() == 1) counters_.busy.fetch_add(1, std::memory_order_relaxed);
  arm_timer(deadline);
}

// The commands of a refused connect go to the host's next address.
void AsyncConnection::retry_next_address() {
  auto waiting = std::move(retry_);
  retry_.clear();
  for (Waiting& w : waiting) {
    std::vector<std::string> argv = w.replay;
    std::vector<std::string_view> views(argv.begin(), argv.end());
    issue(Args(views), std::move(w));
  }
}

void AsyncConnection::drain() {
  draining_ = true;
  close_when_idle();
}

void AsyncConnection::close_when_idle() {
  if (!draining_ || !pending_.empty() || ac_ == nullptr) return;
  // Not from inside a reply callback: hiredis is still walking the context.
  asio::post(ioc_, [this, life = std::weak_ptr(life_)] {
    if (life.expired()) return;
    if (draining_ && pending_.empty() && ac_ != nullptr && !tearing_down_) {
      close("redis " + settings_.label + ": connection closed", Kind::io);
    }
  });
}

// Resolves the host afresh unless a connect is moving through its
// addresses, then connects to the current one, moving on past those that
// fail at once.
std::optional<Error> AsyncConnection::open() {
  if (failed_in_row_ == 0 || addresses_.empty()) {
    std::vector<std::string> addresses;
    if (settings_.resolve) {
      addresses = settings_.resolve(settings_.address.host);
    } else if (auto found = resolve_host(settings_.address.host)) {
      addresses = std::move(*found);
    } else {
      return Error("redis " + settings_.label + ": connect: " + found.error().text());
    }
    if (addresses.empty()) return Error("redis " + settings_.label + ": connect: no address");
    if (addresses != addresses_) address_ = 0;
    addresses_ = std::move(addresses);
  }
  for (;;) {
    auto e = connect_to_current();
    if (!e) return std::nullopt;
    ++failed_in_row_;
    address_ = (address_ + 1) % addresses_.size();
    if (failed_in_row_ >= addresses_.size()) {
      failed_in_row_ = 0;
      return e;
    }
  }
}

std::optional<Error> AsyncConnection::connect_to_current() {
  redisAsyncContext* ac = redisAsyncConnect(addresses_[address_].c_str(), settings_.address.port);
  if (ac == nullptr) return Error("redis " + settings_.label + ": connect: out of memory");
  if (ac->err != 0) {
    Error e("redis " + settings_.label + ": connect: " + ac->errstr);
    redisAsyncFree(ac);
    return e;
  }
  // The socket first: setting the connect callback already asks for a
  // write event, which is how hiredis learns that the connect completed.
  boost::system::error_code ec;
  socket_.assign(ac->c.fd, ec);
  if (ec) {
    Error e("redis " + settings_.label + ": connect: " + ec.message());
    redisAsyncFree(ac);
    return e;
  }
  ac_ = ac;
  ++generation_;
  connected_ = false;
  retry_connect_ = false;
  reason_.clear();
  reason_kind_ = Kind::io;
  ac->data = this;
  ac->ev.data = this;
  ac->ev.addRead = &AsyncConnection::add_read;
  ac->ev.delRead = &AsyncConnection::del_read;
  ac->ev.addWrite = &AsyncConnection::add_write;
  ac->ev.delWrite = &AsyncConnection::del_write;
  ac->ev.cleanup = &AsyncConnection::cleanup;
  redisEnableKeepAlive(&ac->c);
  redisAsyncSetConnectCallback(ac, &AsyncConnection::on_connect);
  connect_deadline_ = Clock::now() + settings_.connect_timeout;
  arm_timer(connect_deadline_);
  return std::nullopt;
}

// Ends the context: every command waiting fails with `reason`.
void AsyncConnection::close(std::string reason, Kind kind) {
  if (ac_ == nullptr) return;
  reason_ = std::move(reason);
  reason_kind_ = kind;
  tearing_down_ = true;
  redisAsyncFree(ac_);  // runs the waiting callbacks, then cleanup()
}

// --- hiredis's event hooks ---

void AsyncConnection::add_read(void* privdata) {
  AsyncConnection* self = self_of(privdata);
  self->want_read_ = true;
  self->wait_readable();
}

void AsyncConnection::del_read(void* privdata) { self_of(privdata)->want_read_ = false; }

void AsyncConnection::add_write(void* privdata) {
  AsyncConnection* self = self_of(privdata);
  self->want_write_ = true;
  if (!self->in_write_) self->write_soon();
}

void AsyncConnection::del_write(void* privdata) { self_of(privdata)->want_write_ = false; }

void AsyncConnection::cleanup(void* privdata) { self_of(privdata)->on_cleanup(); }

void AsyncConnection::on_connect(const redisAsyncContext* ac, int status) {
  AsyncConnection* self = self_of(ac->data);
  if (status == REDIS_OK) {
    self->connected_ = true;
    self->failed_in_row_ = 0;
    for (Waiting& w : self->pending_) w.replay.clear();
    return;
  }
  // hiredis tears the context down next; its commands fail with this, or
  // go to the next address.
  self->connect_failed("redis " + self->settings_.label +
                       ": connect: " + (ac->errstr[0] != '\0' ? ac->errstr : "I/O error"));
  self->tearing_down_ = true;
}

void AsyncConnection::connect_failed(std::string reason) {
  reason_ = std::move(reason);
  reason_kind_ = Kind::connect;
  ++failed_in_row_;
  address_ = (address_ + 1) % addresses_.size();
  retry_connect_ = failed_in_row_ < addresses_.size();
  if (!retry_connect_) failed_in_row_ = 0;
}

void AsyncConnection::on_reply(redisAsyncContext* ac, void* reply, void* privdata) {
  self_of(privdata)->on_reply(ac, reply);
}

// Waits for the socket while hiredis wants it; a wait of an earlier context
// (same object, new descriptor) does nothing.
void AsyncConnection::wait_readable() {
  if (reading_ || ac_ == nullptr) return;
  reading_ = true;
  socket_.async_wait(
      asio::posix::stream_descriptor::wait_read,
      [this, life = std::weak_ptr(life_), gen = generation_](boost::system::error_code ec) {
        if (life.expired() || gen != generation_) return;
        reading_ = false;
        if (ec || !want_read_ || ac_ == nullptr) return;
        redisAsyncHandleRead(ac_);
        if (gen == generation_ && want_read_) wait_readable();
      });
}

// A connected socket can nearly always take more: rather than wait a round
// of the loop for it to say so, the write runs once the handlers ready now
// have run, so the commands they queued go out together in one write. Only
// a write that could not finish (or a connect under way) waits for the socket.
void AsyncConnection::write_soon() {
  if (writing_ || ac_ == nullptr) return;
  if (!connected_) return wait_writable();
  writing_ = true;
  asio::post(ioc_, [this, life = std::weak_ptr(life_), gen = generation_] {
    if (life.expired() || gen != generation_) return;
    writing_ = false;
    if (!want_write_ || ac_ == nullptr) return;
    in_write_ = true;
    redisAsyncHandleWrite(ac_);
    in_write_ = false;
    if (gen == generation_ && want_write_) wait_writable();
  });
}

void AsyncConnection::wait_writable() {
  if (writing_ || ac_ == nullptr) return;
  writing_ = true;
  socket_.async_wait(
      asio::posix::stream_descriptor::wait_write,
      [this, life = std::weak_ptr(life_), gen = generation_](boost::system::error_code ec) {
        if (life.expired() || gen != generation_) return;
        writing_ = false;
        if (ec || !want_write_ || ac_ == nullptr) return;
        in_write_ = true;
        redisAsyncHandleWrite(ac_);
        in_write_ = false;
        if (gen == generation_ && want_write_) wait_writable();
      });
}

// The context is going: hiredis closes the descriptor right after.
void AsyncConnection::on_cleanup() {
  // Releasing also cancels what waits on the socket.
  if (socket_.is_open()) socket_.release();
  ac_ = nullptr;
  ++generation_;
  want_read_ = want_write_ = reading_ = writing_ = in_write_ = false;
  // Nothing waits any more (every callback has run): no deadline holds the loop.
  timer_.cancel();
  timer_armed_ = false;
  connected_ = false;
  tearing_down_ = false;
  if (!retry_.empty()) {
    asio::post(ioc_, [this, life = std::weak_ptr(life_)] {
      if (!life.expired()) retry_next_address();
    });
  }
}

void AsyncConnection::on_reply(const redisAsyncContext* ac, const void* raw) {
  if (pending_.empty()) return;  // hiredis holds exactly our callbacks: never so
  Waiting w = std::move(pending_.front());
  pending_.pop_front();
  if (pending_.empty()) counters_.busy.fetch_sub(1, std::memory_order_relaxed);
  if (raw == nullptr) {
    // The context is being torn down (I/O error, time-out, close).
    tearing_down_ = true;
    if (reason_.empty()) {
      reason_ = "redis " + settings_.label + ": " +
                (ac->err != 0 && ac->errstr[0] != '\0' ? ac->errstr : "I/O error");
      reason_kind_ = Kind::io;
    }
    if (retry_connect_ && !w.replay.empty()) {
      retry_.push_back(std::move(w));
      return;
    }
    (reason_kind_ == Kind::connect ? counters_.connect_errors : counters_.io_errors)
        .fetch_add(1, std::memory_order_relaxed);
    w.done(fail(reason_));
    return;
  }
  Reply out = convert(static_cast<const redisReply*>(raw));
  if (out.type == Reply::Type::error) {
    counters_.reply_errors.fetch_add(1, std::memory_order_relaxed);
    w.done(fail(std::move(out.str)));
  } else {
    w.done(std::move(out));
  }
  close_when_idle();
}

// --- Time-outs: one timer at the earliest deadline, moved forward lazily. ---

void AsyncConnection::arm_timer(Clock::time_point at) {
  if (timer_armed_ && timer_at_ <= at) return;  // it fires first and re-arms
  timer_armed_ = true;
  timer_at_ = at;
  timer_.expires_at(at);
  timer_.async_wait([this, life = std::weak_ptr(life_), at](boost::system::error_code ec) {
    if (life.expired() || ec || at != timer_at_)
      return;  // gone, or replaced by an earlier deadline
    timer_armed_ = false;
    on_timer();
  });
}

void AsyncConnection::on_timer() {
  const auto now = Clock::now();
  if (ac_ != nullptr && !connected_ && now >= connect_deadline_) {
    connect_failed("redis " + settings_.label + ": connect: Connection timed out");
    tearing_down_ = true;
    redisAsyncFree(ac_);  // its commands fail, or go to the next address
    return;
  }
  auto next = Clock::time_point::max();
  if (ac_ != nullptr && !connected_) next = connect_deadline_;
  for (const Waiting& w : pending_) {
    if (now >= w.deadline) {
      if (w.caller_deadline && now >= *w.caller_deadline) {
        return close("context deadline exceeded", Kind::io);
      }
      return close("redis " + settings_.label + ": no reply within " +
                       std::to_string(w.timeout.count()) + "ms",
                   Kind::io);
    }
    next = std::min(next, w.deadline);
  }
  if (next != Clock::time_point::max()) arm_timer(next);
}

}  // namespace orvanta::platform::redis
