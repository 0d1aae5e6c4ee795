/*
 * Keeps a bounded pool of blocking hiredis connections and runs Redis commands over them, singly
 * or pipelined. acquire() takes an idle Slot or opens one, directly or by asking the sentinels for
 * the master, and lends it out in a Connection, whose release() cleans up transaction state and
 * returns it through give_back(). Each exchange records on the Slot whether its reply stream is
 * lost, and a broken Slot is closed instead of pooled. Writes can be followed by WAIT to confirm
 * replication. command_async() bypasses the pool and pipelines over one AsyncConnection kept on
 * each event loop. A Connection holds a plain pointer to its Client, so the Client must outlive
 * it.
 */
#include "internal/platform/redis/client.hpp"

#include <hiredis/hiredis.h>
#include <poll.h>
#include <signal.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>

#include "internal/platform/ascii.hpp"
#include "internal/platform/event_loop.hpp"
#include "internal/platform/hardware.hpp"
#include "internal/platform/redis/async_connection.hpp"
#include "internal/platform/redis/hiredis_glue.hpp"
#include "internal/platform/settings.hpp"
#include "internal/platform/waiting.hpp"

namespace orvanta::platform::redis {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// One hiredis connection and what we know of its state.
struct Slot {
  // Owned by the slot and freed in its destructor, so an early return while connecting closes the
  // socket too.
  redisContext* ctx = nullptr;
  // Compared in prepare() so that the socket option is set again only when the value changes, and
  // quoted in the "no reply within" error.
  milliseconds timeout{0};  // socket time-out currently set on it
  // Once true it stays true: prepare() refuses further commands and give_back() closes the
  // connection instead of pooling it.
  bool broken = false;      // an I/O error or time-out: the reply stream is lost
  bool watching = false;    // keys are WATCHed
  bool multi = false;       // inside MULTI

  Slot() = default;
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  ~Slot() {
    if (ctx != nullptr) redisFree(ctx);
  }
};

// Shared by all threads using the client; mu guards idle and open. acquire() lets open grow only
// while it is below pool_size, and only give_back() adds to idle, so a broken slot is never found
// there.
struct Client::Pool {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::unique_ptr<Slot>> idle;  // most recently used last
  std::size_t open = 0;                     // idle, in use, or being opened
};

namespace {

// Splits milliseconds into whole seconds and the rest in microseconds: 1500 ms gives tv_sec 1 and
// tv_usec 500000.
timeval to_timeval(milliseconds ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
  return tv;
}

// The socket read/write time-out of hiredis shows as EAGAIN.
bool timed_out(const redisContext* c, int saved_errno) {
  // errno means something only for REDIS_ERR_IO; a protocol error or a closed connection must not
  // be reported as a time-out.
  if (c->err != REDIS_ERR_IO) return false;
  return saved_errno == EAGAIN || saved_errno == EWOULDBLOCK ||
         std::strcmp(c->errstr, "Resource temporarily unavailable") == 0;
}

// Keeps track of the transaction state of a connection so that it can be
// cleaned before anyone else gets it.
void track(Slot& s, std::string_view name, bool error_reply) {
  // Command names are case-insensitive in Redis, so "watch" must count as well. A WATCH or MULTI
  // answered with an error changed nothing on the server and leaves the flags alone.
  if (ascii::iequals(name, "WATCH")) {
    if (!error_reply) s.watching = true;
  } else if (ascii::iequals(name, "MULTI")) {
    if (!error_reply) s.multi = true;
  } else if (ascii::iequals(name, "EXEC") || ascii::iequals(name, "DISCARD")) {
    // Cleared for an error reply too: an EXEC the server aborts because a queued command was bad
    // still ends the transaction and forgets the watched keys.
    s.multi = false;
    s.watching = false;
  } else if (ascii::iequals(name, "UNWATCH")) {
    // Inside MULTI the server only queues UNWATCH, so the keys stay watched until EXEC or DISCARD.
    if (!s.multi) s.watching = false;
  }
}

struct ReplyDeleter {
  void operator()(redisReply* r) const { freeReplyObject(r); }
};
using ReplyPtr = std::unique_ptr<redisReply, ReplyDeleter>;

// Writing to a socket the server has closed raises SIGPIPE, whose default
// action ends the process; hiredis writes with plain write(2). Ignore it
// unless the program has chosen its own handling.
void ignore_sigpipe_once() {
  // Signal dispositions belong to the whole process, so one check serves every client, even when
  // several are constructed at once on different threads.
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    // With SA_SIGINFO set the handler is in sa_sigaction, and sa_handler, which may share its
    // storage, says nothing. Only a plain SIG_DFL is replaced.
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
        current.sa_handler == SIG_DFL) {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      sigemptyset(&ignore.sa_mask);
      sigaction(SIGPIPE, &ignore, nullptr);
    }
  });
}

// A server that has become a replica (a failover demoted it) refuses writes
// with READONLY: the connection is dropped so that its replacement goes to
// the master.
bool demoted(const Reply& r) {
  return r.type == Reply::Type::error && r.str.starts_with("READONLY");
}

// The commands that change data, among those this service sends and their
// usual neighbours; EXEC stands for the transaction it ends, EVAL for a
// script (which may write; a WAIT after one that did not costs a round trip).
bool is_write(std::string_view name) {
  // Decides whether command() and pipeline() follow up with WAIT. A write command missing from
  // this list is still sent, but its replication is not confirmed.
  static constexpr std::string_view kWrites[] = {
      "SET",     "SETEX",  "PSETEX", "SETNX",  "MSET", "GETSET", "GETDEL", "APPEND",
      "DEL",     "UNLINK", "INCR",   "INCRBY", "DECR", "DECRBY", "EXPIRE", "PEXPIRE",
      "PERSIST", "SADD",   "SREM",   "HSET",   "HDEL", "LPUSH",  "RPUSH",  "LPOP",
      "RPOP",    "LTRIM",  "ZADD",   "ZREM",   "EXEC", "EVAL",   "EVALSHA"};
  for (std::string_view w : kWrites) {
    if (ascii::iequals(name, w)) return true;
  }
  return false;
}

// Opens one connection to `a`; `label` names it in errors.
Result<std::unique_ptr<Slot>> connect_to(const Address& a, milliseconds connect_timeout,
                                         milliseconds command_timeout, const std::string& label) {
  auto s = std::make_unique<Slot>();
  s->ctx = redisConnectWithTimeout(a.host.c_str(), a.port, to_timeval(connect_timeout));
  // hiredis returns null only when it cannot allocate the context; other connect failures come
  // back as a context with err set, checked next.
  if (s->ctx == nullptr) return fail("redis " + label + ": connect: out of memory");
  if (s->ctx->err != 0) return fail("redis " + label + ": connect: " + s->ctx->errstr);
  if (redisSetTimeout(s->ctx, to_timeval(command_timeout)) != REDIS_OK) {
    return fail("redis " + label + ": cannot set socket time-out");
  }
  // Must match what was just set on the socket, or prepare() would wrongly skip or repeat the
  // change on the first command.
  s->timeout = command_timeout;
  redisEnableKeepAlive(s->ctx);
  return s;
}

// One command on a connection nobody else has seen yet.
Result<Reply> ask(Slot& s, std::initializer_list<std::string_view> argv, const std::string& label) {
  // Used for the ROLE and SENTINEL questions asked while connecting. An error reply counts as a
  // failure here, and the callers then drop the slot, which closes the connection; broken
  // therefore needs no update.
  ArgvBuffer buf(Args(argv.begin(), argv.size()));
  ReplyPtr r(static_cast<redisReply*>(redisCommandArgv(s.ctx, buf.argc(), buf.argv(), buf.lens())));
  if (!r)
    return fail("redis " + label + ": " + (s.ctx->errstr[0] != '\0' ? s.ctx->errstr : "I/O error"));
  Reply out = convert(r.get());
  if (out.type == Reply::Type::error) return fail("redis " + label + ": " + out.str);
  return out;
}

// An idle connection has nothing to read; if its socket is readable the
// server has closed it (or sent something unasked), so it cannot be used.
bool closed_by_peer(const Slot& s) {
  pollfd p{};
  p.fd = s.ctx->fd;
  p.events = POLLIN;
  // A zero time-out makes poll return at once. Any non-zero result rejects the connection:
  // readable data, a hang-up or socket error (reported even though only POLLIN was asked for), and
  // a failed poll, which returns -1.
  return ::poll(&p, 1, 0) != 0;
}

}  // namespace

// The inverse of parse_address(): a host containing a colon is an IPv6 literal and gets brackets,
// so "::1" with port 6379 becomes "[::1]:6379", while "cache" gives "cache:6379".
std::string Address::text() const {
  std::string out;
  if (host.find(':') != std::string::npos) {
    out.append("[").append(host).append("]");
  } else {
    out.append(host);
  }
  out.append(":").append(std::to_string(port));
  return out;
}

// Accepts "host:port", "[ipv6]:port" and ":port", the last meaning localhost. The port is
// required; there is no default.
Result<Address> parse_address(std::string_view text) {
  auto bad = [&](std::string_view why) {
    return fail("invalid redis address \"" + std::string(text) + "\": " + std::string(why));
  };
  std::string_view host;
  std::string_view port;
  if (text.starts_with('[')) {
    auto close = text.find(']');
    if (close == std::string_view::npos) return bad("missing ']'");
    host = text.substr(1, close - 1);
    auto rest = text.substr(close + 1);
    if (!rest.starts_with(':')) return bad("want host:port");
    port = rest.substr(1);
  } else {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return bad("want host:port");
    host = text.substr(0, colon);
    // The split was at the last colon, so a colon left in the host means a bare IPv6 literal.
    // "::1:6379" could be an address with a port or an address alone, so it is refused.
    if (host.find(':') != std::string_view::npos) return bad("an IPv6 host must be in brackets");
    port = text.substr(colon + 1);
  }
  int n = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
  // from_chars stops at the first character that is no digit, so the end check is what refuses
  // "6379x". A number too large for int sets ec, while 0, -1 and 65536 parse and fail the range
  // test.
  if (port.empty() || ec != std::errc{} || end != port.data() + port.size() || n < 1 || n > 65535) {
    return bad("port must be a number from 1 to 65535");
  }
  Address a;
  a.host = host.empty() ? "localhost" : std::string(host);
  a.port = n;
  return a;
}

// Reads the settings from the environment and stops at the first bad one. The address is parsed
// first and must be valid even when sentinels are listed.
Result<Options> options_from_env(std::string_view address) {
  auto addr = parse_address(address);
  if (!addr) return fail(addr.error());
  std::vector<Address> sentinels;
  const std::string listed = env_or("ORVANTA_REDIS_SENTINELS", "");
  // Walks the comma-separated list, trimming spaces and skipping empty entries, so "a:26379,
  // b:26379," gives two sentinels. At the last entry comma becomes the list's length, and the
  // start set from it ends the loop.
  for (std::size_t start = 0; start < listed.size();) {
    std::size_t comma = listed.find(',', start);
    if (comma == std::string::npos) comma = listed.size();
    std::string_view entry = std::string_view(listed).substr(start, comma - start);
    while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
    while (!entry.empty() && entry.back() == ' ') entry.remove_suffix(1);
    if (!entry.empty()) {
      auto s = parse_address(entry);
      if (!s) return fail(wrap("ORVANTA_REDIS_SENTINELS", s.error()));
      sentinels.push_back(std::move(*s));
    }
    start = comma + 1;
  }
  const std::string master_name = env_or("ORVANTA_REDIS_MASTER_NAME", "");
  std::int64_t wait_replicas = 0;  // "0" turns it off, as unset does
  // The exact text "0" is handled here and never reaches the positive-integer parser.
  if (env_or("ORVANTA_REDIS_WAIT_REPLICAS", "0") != "0") {
    auto n = env_positive_int("ORVANTA_REDIS_WAIT_REPLICAS", 0);
    if (!n) return fail(n.error());
    wait_replicas = *n;
  }
  auto wait_ms = env_positive_int("ORVANTA_REDIS_WAIT_TIMEOUT_MS", default_wait_timeout.count());
  if (!wait_ms) return fail(wait_ms.error());
  // Sentinels are asked for a master by name, so a list without a name could never be resolved; it
  // is refused at startup instead of at the first connect.
  if (!sentinels.empty() && master_name.empty()) {
    return fail("ORVANTA_REDIS_MASTER_NAME must name the master the sentinels watch");
  }
  auto connect_ms =
      env_positive_int("ORVANTA_REDIS_CONNECT_TIMEOUT_MS", default_connect_timeout.count());
  if (!connect_ms) return fail(connect_ms.error());
  auto command_ms =
      env_positive_int("ORVANTA_REDIS_COMMAND_TIMEOUT_MS", default_command_timeout.count());
  if (!command_ms) return fail(command_ms.error());
  auto pool =
      env_positive_int("ORVANTA_REDIS_POOL_SIZE", static_cast<std::int64_t>(4 * usable_cpus()));
  // The default scales with the machine: 8 usable CPUs give 32 connections.
  if (!pool) return fail(pool.error());
  Options o;
  o.address = std::move(*addr);
  o.connect_timeout = milliseconds(*connect_ms);
  o.command_timeout = milliseconds(*command_ms);
  o.pool_size = static_cast<std::size_t>(*pool);
  o.sentinels = std::move(sentinels);
  o.master_name = master_name;
  o.wait_replicas = static_cast<int>(wait_replicas);
  o.wait_timeout = milliseconds(*wait_ms);
  // The server may hold the WAIT reply for the whole wait_timeout. If the socket gave up first, a
  // short count of replicas would look like a lost connection, so equal values are refused too.
  if (o.wait_replicas > 0 && o.wait_timeout >= o.command_timeout) {
    return fail("ORVANTA_REDIS_WAIT_TIMEOUT_MS must be less than ORVANTA_REDIS_COMMAND_TIMEOUT_MS");
  }
  return o;
}

// ---- Connection ----

Connection::Connection(Client* owner, std::unique_ptr<Slot> slot)
    : owner_(owner), slot_(std::move(slot)) {}

// The source is left with a null owner and an empty slot, so its destructor's release() returns at
// once and the slot is handed back only once.
Connection::Connection(Connection&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), slot_(std::move(other.slot_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  // Without this check a self-move would hand the slot back to the pool and leave the object
  // empty. Otherwise the slot held so far goes back to its own owner before the new one is taken
  // over.
  if (this != &other) {
    release();
    owner_ = std::exchange(other.owner_, nullptr);
    slot_ = std::move(other.slot_);
  }
  return *this;
}

Connection::~Connection() { release(); }

// An ordinary error reply leaves the connection usable; a failed exchange, a READONLY reply or
// handing the connection back does not.
bool Connection::usable() const { return slot_ && !slot_->broken; }

// Runs from the destructor and from move assignment, and does nothing once the slot is gone. The
// next borrower must not inherit an open transaction or watched keys, so those are undone first.
void Connection::release() {
  if (!slot_) return;
  Slot& s = *slot_;
  if (!s.broken && (s.multi || s.watching)) {
    // DISCARD also forgets the watched keys.
    std::string_view cmd = s.multi ? "DISCARD" : "UNWATCH";
    // command() works on slot_, so this has to come before the slot is moved to give_back(). If
    // the clean-up fails, for whatever reason, the connection is marked broken and closed there.
    if (!command(Context(), Args(&cmd, 1))) s.broken = true;
  }
  owner_->give_back(std::move(slot_));
  owner_ = nullptr;
}

namespace {

// Readies a connection for a command: the caller's context must still be
// live, and the socket time-out must fit what is left of its deadline.
std::optional<Error> prepare(Slot& s, const Context& ctx, milliseconds command_timeout,
                             const std::string& addr) {
  // A reply to an earlier command may still be on its way on a broken connection, and would be
  // read as the answer to this one.
  if (s.broken) return Error("redis " + addr + ": connection unusable after an earlier error");
  if (auto e = context_error(ctx)) return e;
  milliseconds t = effective_timeout(ctx, command_timeout);
  if (t != s.timeout) {
    if (redisSetTimeout(s.ctx, to_timeval(t)) != REDIS_OK) {
      // The socket may now have a time-out other than the one recorded, so the connection is given
      // up.
      s.broken = true;
      return Error("redis " + addr + ": cannot set socket time-out");
    }
    s.timeout = t;
  }
  return std::nullopt;
}

// The error for a failed exchange; the connection is unusable afterwards.
Error io_failure(Slot& s, int saved_errno, const Context& ctx, const std::string& addr) {
  // After a time-out the late reply could still arrive and be taken for the next command's, so the
  // connection is not used again even though the socket may be open.
  s.broken = true;
  if (timed_out(s.ctx, saved_errno)) {
    // prepare() may have shortened the socket time-out to the caller's deadline. In that case the
    // caller ran out of time, and the server is not blamed.
    if (ctx.deadline_passed()) return Error("context deadline exceeded");
    return Error("redis " + addr + ": no reply within " + std::to_string(s.timeout.count()) + "ms");
  }
  return Error("redis " + addr + ": " + (s.ctx->errstr[0] != '\0' ? s.ctx->errstr : "I/O error"));
}

}  // namespace

// Sends one command and blocks for its reply. An error reply is returned as a failure but does not
// break the connection, unless it begins with READONLY.
Result<Reply> Connection::command(const Context& ctx, Args argv) {
  if (!slot_) return fail("redis: connection already handed back");
  if (argv.empty()) return fail("redis: empty command");
  Slot& s = *slot_;
  if (auto e = prepare(s, ctx, owner_->options_.command_timeout, owner_->addr_text_))
    return fail(*e);
  ArgvBuffer buf(argv);
  // Cleared so that an EAGAIN left by earlier work cannot pass for a time-out, and saved right
  // after the call, before anything else can change it.
  errno = 0;
  ReplyPtr r(static_cast<redisReply*>(redisCommandArgv(s.ctx, buf.argc(), buf.argv(), buf.lens())));
  int saved_errno = errno;
  if (!r) {
    owner_->io_errors_.fetch_add(1, std::memory_order_relaxed);
    return fail(io_failure(s, saved_errno, ctx, owner_->addr_text_));
  }
  Reply out = convert(r.get());
  track(s, argv[0], out.type == Reply::Type::error);
  // give_back() will then close this connection, and the next one is opened afresh, which with
  // sentinels means asking again who the master is.
  if (demoted(out)) s.broken = true;
  if (out.type == Reply::Type::error) {
    owner_->reply_errors_.fetch_add(1, std::memory_order_relaxed);
    return fail(std::move(out.str));
  }
  // Relies on track() having run. After MULTI, a SET is only queued, so multi is true and no WAIT
  // is sent; EXEC clears multi first, so one WAIT then covers the whole transaction.
  if (owner_->options_.wait_replicas > 0 && !s.multi && is_write(argv[0])) {
    if (auto confirmed = confirm_replicas(ctx); !confirmed) return fail(confirmed.error());
  }
  return out;
}

// Must use the same connection as the write, because WAIT counts the replicas that have
// acknowledged the writes of the connection asking. A failure here does not undo the write: the
// master has already applied it.
Status Connection::confirm_replicas(const Context& ctx) {
  const Options& o = owner_->options_;
  const std::string want = std::to_string(o.wait_replicas);
  const std::string within = std::to_string(o.wait_timeout.count());
  // Calls command() again, which goes no deeper because WAIT is not in the is_write() list. The
  // argument list only views want and within, so they are locals that outlive the call.
  auto r = command(ctx, {"WAIT", want, within});
  if (!r) return fail(std::move(r.error()));
  // WAIT answers with the number of replicas reached even when its time runs out. With 2 wanted
  // and a reply of 1, the caller gets "reached 1 of 2 replicas".
  if (r->integer < o.wait_replicas) {
    return fail("redis " + owner_->addr_text_ + ": the write reached " +
                std::to_string(r->integer) + " of " + want + " replicas within " + within + "ms");
  }
  return {};
}

// Returns one reply per command, in order. Unlike in command(), an error reply does not fail the
// call; it stays in the result at its command's index, and the caller has to look for it.
Result<std::vector<Reply>> Connection::pipeline(const Context& ctx,
                                                std::span<const Args> commands) {
  if (!slot_) return fail("redis: connection already handed back");
  // Checked before anything is queued: stopping halfway would leave earlier commands in the output
  // buffer, to be sent with the next user's.
  for (Args c : commands) {
    if (c.empty()) return fail("redis: empty command");
  }
  Slot& s = *slot_;
  if (auto e = prepare(s, ctx, owner_->options_.command_timeout, owner_->addr_text_))
    return fail(*e);
  for (Args c : commands) {
    ArgvBuffer buf(c);
    // Only formats the command into hiredis's output buffer; the first redisGetReply() below sends
    // them all.
    if (redisAppendCommandArgv(s.ctx, buf.argc(), buf.argv(), buf.lens()) != REDIS_OK) {
      // Commands already appended are still in the buffer, so the connection cannot be used for
      // anything else.
      s.broken = true;
      return fail("redis " + owner_->addr_text_ + ": out of memory");
    }
  }
  std::vector<Reply> out;
  out.reserve(commands.size());
  bool wrote = false;
  for (Args c : commands) {
    void* raw = nullptr;
    errno = 0;
    int rc = redisGetReply(s.ctx, &raw);
    int saved_errno = errno;
    ReplyPtr r(static_cast<redisReply*>(raw));
    // The replies after this one are lost, and those already read are dropped with the error. Some
    // or all of the commands may still have run on the server.
    if (rc != REDIS_OK || !r) {
      owner_->io_errors_.fetch_add(1, std::memory_order_relaxed);
      return fail(io_failure(s, saved_errno, ctx, owner_->addr_text_));
    }
    out.push_back(convert(r.get()));
    track(s, c[0], out.back().type == Reply::Type::error);
    if (demoted(out.back())) s.broken = true;
    wrote = wrote || (is_write(c[0]) && out.back().type != Reply::Type::error);
  }
  // One WAIT covers the whole batch, since it applies to all earlier writes of the connection. It
  // is skipped if no write succeeded or if the batch ends inside an open MULTI.
  if (wrote && owner_->options_.wait_replicas > 0 && !s.multi) {
    if (auto confirmed = confirm_replicas(ctx); !confirmed) return fail(confirmed.error());
  }
  return out;
}

// ---- Client ----

Client::Client(Options options) : options_(std::move(options)), pool_(std::make_unique<Pool>()) {
  // Zero here means one pool place cannot exist, so the CPU-based default applies; otherwise
  // acquire() would never find room to open a connection.
  if (options_.pool_size == 0) options_.pool_size = 4 * usable_cpus();
  if (options_.connect_timeout <= milliseconds(0))
    options_.connect_timeout = default_connect_timeout;
  if (options_.command_timeout <= milliseconds(0))
    options_.command_timeout = default_command_timeout;
  // Comes after the command time-out has its default, since it compares against it. A wait of 3000
  // ms with a command time-out of 3000 ms becomes 1500 ms.
  if (options_.wait_timeout >= options_.command_timeout) {
    options_.wait_timeout = options_.command_timeout / 2;
  }
  addr_text_ = options_.sentinels.empty() ? options_.address.text()
                                          : "master \"" + options_.master_name + "\"";
  ignore_sigpipe_once();
}

// Defined here because unique_ptr needs the complete Pool type to delete it.
Client::~Client() = default;

std::size_t Client::open_connections() const {
  std::lock_guard lk(pool_->mu);
  return pool_->open;
}

Client::Stats Client::stats() const {
  // The counters are read one by one without a lock, so they need not belong to the same instant.
  Stats s{.connect_errors = connect_errors_.load(std::memory_order_relaxed),
          .io_errors = io_errors_.load(std::memory_order_relaxed),
          .reply_errors = reply_errors_.load(std::memory_order_relaxed)};
  std::lock_guard lk(pool_->mu);
  // Pooled connections not idle, including those still being opened, plus the async connections
  // with commands in flight: 5 open, 2 idle and 1 async busy give 4.
  s.in_use = pool_->open - pool_->idle.size() + async_busy_.load(std::memory_order_relaxed);
  return s;
}

Result<Connection> Client::acquire(const Context& ctx) {
  if (auto e = context_error(ctx)) return fail(*e);
  // Bounds only the wait for a place in the pool; opening a connection afterwards has its own
  // time-out.
  const auto give_up = steady_clock::now() + options_.command_timeout;
  std::unique_ptr<Slot> slot;
  {
    std::unique_lock lk(pool_->mu);
    for (;;) {
      if (!pool_->idle.empty()) {
        // Takes the most recently used connection, the one least likely to have been closed by the
        // server for idleness.
        slot = std::move(pool_->idle.back());
        pool_->idle.pop_back();
        break;
      }
      if (pool_->open < options_.pool_size) {
        // Reserved under the lock, because connecting happens without it; other threads could
        // otherwise open more than pool_size meanwhile.
        ++pool_->open;  // a place for a new connection, opened below
        break;
      }
      if (auto e = context_error(ctx)) return fail(*e);
      auto now = steady_clock::now();
      if (now >= give_up) {
        connect_errors_.fetch_add(1, std::memory_order_relaxed);
        return fail("redis " + addr_text_ + ": all " + std::to_string(options_.pool_size) +
                    " connections busy for " + std::to_string(options_.command_timeout.count()) +
                    "ms");
      }
      // Releases the lock while waiting. After a notification, a time-out or a spurious wake-up
      // the loop starts over, since another thread may have taken the place first.
      pool_->cv.wait_until(lk, next_wake(ctx, give_up, now));
    }
  }
  // The count in open is left alone, as the replacement uses the same place.
  if (slot && closed_by_peer(*slot)) slot.reset();  // reopened in its place below
  if (!slot) {
    auto fresh = open();
    if (!fresh) {
      {
        std::lock_guard lk(pool_->mu);
        // Gives back the reserved place, then wakes one waiter, which can try to open a connection
        // itself. Without this each failed connect would shrink the pool for good.
        --pool_->open;
      }
      pool_->cv.notify_one();
      connect_errors_.fetch_add(1, std::memory_order_relaxed);
      return fail(std::move(fresh.error()));
    }
    slot = std::move(*fresh);
  }
  return Connection(this, std::move(slot));
}

Result<std::unique_ptr<Slot>> Client::open() {
  if (options_.sentinels.empty()) {
    return connect_to(options_.address, options_.connect_timeout, options_.command_timeout,
                      addr_text_);
  }
  auto master = locate_master();
  if (!master) return fail(std::move(master.error()));
  const std::string label = addr_text_ + " at " + master->text();
  auto slot = connect_to(*master, options_.connect_timeout, options_.command_timeout, label);
  if (!slot) return slot;
  // The sentinels' answer may be a moment old: during a failover it can
  // still name the old master, now a replica.
  auto role = ask(**slot, {"ROLE"}, label);
  if (!role) return fail(std::move(role.error()));
  // ROLE answers with an array whose first element is the server's role. On a mismatch the slot is
  // dropped, which closes the connection, and a later acquire() asks the sentinels again.
  if (role->elements.empty() || role->elements[0].str != "master") {
    return fail("redis " + label + ": not a master (a failover is under way)");
  }
  return slot;
}

// Asks the sentinels in turn, starting with the one that last answered, and collects each one's
// error for the final message. Each is asked over a short-lived connection of its own.
Result<Address> Client::locate_master() {
  const std::size_t n = options_.sentinels.size();
  // Only a hint about where to start, so relaxed ordering is enough; threads that race here merely
  // begin at different sentinels.
  const std::size_t first = preferred_sentinel_.load(std::memory_order_relaxed);
  std::string why;
  for (std::size_t k = 0; k < n; ++k) {
    // Wraps around so that each sentinel is tried once: with 3 sentinels and first 2, the order is
    // 2, 0, 1.
    const std::size_t i = (first + k) % n;
    const Address& sentinel = options_.sentinels[i];
    const std::string label = "sentinel " + sentinel.text();
    auto answer = [&]() -> Result<Address> {
      auto slot = connect_to(sentinel, options_.connect_timeout, options_.command_timeout, label);
      if (!slot) return fail(std::move(slot.error()));
      auto r = ask(**slot, {"SENTINEL", "get-master-addr-by-name", options_.master_name}, label);
      if (!r) return fail(std::move(r.error()));
      // A sentinel that does not know the name sends a nil reply instead of an error, so the shape
      // of the reply has to be checked.
      if (r->type != Reply::Type::array || r->elements.size() != 2) {
        return fail("redis " + label + ": knows no master named \"" + options_.master_name + "\"");
      }
      auto a = parse_address(r->elements[0].str + ":" + r->elements[1].str);
      if (!a) return fail("redis " + label + ": " + a.error().text());
      return a;
    }();
    if (answer) {
      preferred_sentinel_.store(i, std::memory_order_relaxed);
      return answer;
    }
    why += (why.empty() ? "" : "; ") + answer.error().text();
  }
  return fail("redis " + addr_text_ + ": no sentinel named the master: " + why);
}

void Client::give_back(std::unique_ptr<Slot> slot) {
  if (slot->broken) {
    // Closes the socket before taking the lock, so other threads do not wait for it, and before
    // open drops, so the place is free only once the connection is gone.
    slot.reset();
    std::lock_guard lk(pool_->mu);
    --pool_->open;
  } else {
    std::lock_guard lk(pool_->mu);
    pool_->idle.push_back(std::move(slot));
  }
  // Either branch makes room for one waiter: an idle connection to take or a place to open a new
  // one.
  pool_->cv.notify_one();
}

// The connection goes back to the pool on return, and release() undoes any WATCH or MULTI. A
// transaction therefore needs one Connection from acquire() held throughout.
Result<Reply> Client::command(const Context& ctx, Args argv) {
  auto conn = acquire(ctx);
  if (!conn) return fail(std::move(conn.error()));
  return conn->command(ctx, argv);
}

namespace {

// A client's connection on one I/O thread, kept on that thread's loop.
class LoopConnection final : public EventLoop::Local {
 public:
  LoopConnection(boost::asio::io_context& ioc, AsyncConnection::Settings settings,
                 AsyncConnection::Counters counters)
      : connection(ioc, std::move(settings), counters) {}
  void drain() override { connection.drain(); }

  AsyncConnection connection;
};

}  // namespace

// Finds this client's connection on the loop, creating it on first use, and queues the command
// there. `done` may run before this returns, as it does for an empty command.
void Client::command_async(EventLoop& loop, const Context& ctx, Args argv, ReplyCallback done) {
  if (argv.empty()) return done(fail("redis: empty command"));
  // The client's own address is the key, so each client has a separate connection on a loop. The
  // cast relies on only LoopConnection objects being kept under that key.
  auto* local = static_cast<LoopConnection*>(loop.find(this));
  if (local == nullptr) {
    // The counters are passed as references to this client's atomics, so the client must outlive
    // the connection kept on the loop.
    auto made = std::make_unique<LoopConnection>(
        loop.io_context(),
        AsyncConnection::Settings{.address = options_.address,
                                  .label = addr_text_,
                                  .connect_timeout = options_.connect_timeout,
                                  .command_timeout = options_.command_timeout,
                                  .max_pending = kAsyncPendingPerThread},
        AsyncConnection::Counters{.connect_errors = connect_errors_,
                                  .io_errors = io_errors_,
                                  .reply_errors = reply_errors_,
                                  .busy = async_busy_});
    local = static_cast<LoopConnection*>(&loop.keep(this, std::move(made)));
  }
  local->connection.send(ctx, argv, std::move(done));
}

}  // namespace orvanta::platform::redis
