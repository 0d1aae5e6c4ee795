#include "internal/cache/store.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_map>
#include <vector>

#include "internal/platform/waiting.hpp"

namespace orvanta::cache {

using platform::Context;
using platform::Error;
using platform::fail;
using platform::Result;
using platform::Status;
using platform::redis::Args;
using platform::redis::Reply;

namespace {

constexpr std::string_view kSavedCityPrefix = "prefs:saved_city:";
constexpr std::string_view kSearchHistoryPrefix = "prefs:search_history:";
constexpr std::string_view kLayer = "cache";

// The expiry option of SET for a time-to-live, if any.
struct Expiry {
  std::string_view option;
  std::string amount;
};

std::optional<Expiry> expiry_of(std::chrono::nanoseconds ttl) {
  using namespace std::chrono_literals;
  if (ttl <= 0ns) return std::nullopt;
  if (ttl % 1s == 0ns) return Expiry{"EX", std::to_string(ttl / 1s)};
  auto ms = ttl / 1ms;
  return Expiry{"PX", std::to_string(ms < 1 ? 1 : ms)};
}

// SET key value [EX s | PX ms]; the strings must outlive the returned views.
std::vector<std::string_view> set_args(const std::string& key, std::string_view value,
                                       const std::optional<Expiry>& expiry) {
  std::vector<std::string_view> argv = {"SET", key, value};
  if (expiry) {
    argv.push_back(expiry->option);
    argv.push_back(expiry->amount);
  }
  return argv;
}

Result<std::int64_t> integer_reply(Result<Reply> r) {
  if (!r) return fail(std::move(r.error()));
  if (r->type != Reply::Type::integer) return fail("redis: unexpected reply, want an integer");
  return r->integer;
}

// A short random pause before another attempt at a contended update, growing
// with the attempts so that the writers spread out.
void back_off(int attempt) {
  thread_local std::minstd_rand rng(std::random_device{}());
  auto cap = std::chrono::microseconds(200) * (1 << std::min(attempt, 7));
  std::uniform_int_distribution<long> pick(0, cap.count());
  std::this_thread::sleep_for(std::chrono::microseconds(pick(rng)));
}

}  // namespace

// One queue per key that Updates of this process are working on: Updates of
// the same key take turns in arrival order. A waiter gives up when the
// queue has not moved for `limit` (the holder is stuck on a slow server),
// or when its context ends. Entries exist only while someone holds or waits.
class keyLanes {
 public:
  class Turn {
   public:
    Turn(keyLanes* lanes, const std::string* key) : lanes_(lanes), key_(key) {}
    Turn(Turn&& o) noexcept : lanes_(std::exchange(o.lanes_, nullptr)), key_(o.key_) {}
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    Turn& operator=(Turn&&) = delete;
    ~Turn() {
      if (lanes_ != nullptr) lanes_->leave(*key_);
    }

   private:
    keyLanes* lanes_;
    const std::string* key_;
  };

  Result<Turn> enter(const Context& ctx, const std::string& key, std::chrono::milliseconds limit) {
    using std::chrono::steady_clock;
    std::unique_lock lk(mu_);
    auto [it, fresh] = lanes_.try_emplace(key);
    Lane& lane = it->second;
    if (fresh) return Turn(this, &key);  // nobody else is on this key

    Waiter me;
    lane.queue.push_back(&me);
    std::uint64_t seen = lane.handovers;
    auto give_up = steady_clock::now() + limit;
    while (!me.granted) {
      // Each handover to another waiter restarts the limit: the lane moves.
      if (lane.handovers != seen) {
        seen = lane.handovers;
        give_up = steady_clock::now() + limit;
      }
      std::optional<Error> stop = platform::context_error(ctx);
      if (!stop && steady_clock::now() >= give_up) {
        stop = Error("too many concurrent changes, try again");
      }
      if (stop) {
        std::erase(lane.queue, &me);
        return fail(std::move(*stop));
      }
      me.cv.wait_until(lk, platform::next_wake(ctx, give_up));
    }
    return Turn(this, &key);
  }

 private:
  struct Waiter {
    std::condition_variable cv;
    bool granted = false;
  };
  struct Lane {
    std::deque<Waiter*> queue;    // waiting, oldest first; the holder is not in it
    std::uint64_t handovers = 0;  // turns passed on so far
  };

  void leave(const std::string& key) {
    std::lock_guard lk(mu_);
    auto it = lanes_.find(key);
    Lane& lane = it->second;
    if (lane.queue.empty()) {
      lanes_.erase(it);
      return;
    }
    Waiter* next = lane.queue.front();
    lane.queue.pop_front();
    ++lane.handovers;
    next->granted = true;
    next->cv.notify_one();
    // The others notice on their next periodic wake that the queue moved.
  }

  std::mutex mu_;
  std::unordered_map<std::string, Lane> lanes_;
};

redisClient::redisClient(platform::redis::Client& client, metrics::Metrics& metrics)
    : client(&client), metrics(&metrics), lanes(std::make_unique<keyLanes>()) {}

redisClient::~redisClient() = default;

namespace {

// Appends `text` with the characters that would change a key's meaning or
// form spelled out.
void appendSanitized(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case ':':
        out += "_colon_";
        break;
      case '/':
        out += "_slash_";
        break;
      case ' ':
        out += "_";
        break;
      case '\t':
        out += "_tab_";
        break;
      case '\n':
        out += "_newline_";
        break;
      case '\r':
        out += "_cr_";
        break;
      default:
        out += c;
    }
  }
}

// `prefix` and then `text` sanitized, in one buffer: every preference
// request makes one of these keys.
std::string prefixedKey(std::string_view prefix, std::string_view text) {
  std::string out;
  out.reserve(prefix.size() + text.size());
  out.append(prefix);
  appendSanitized(out, text);
  return out;
}

}  // namespace

std::string sanitizeKeyComponent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendSanitized(out, text);
  return out;
}

std::string keyString(const CacheKey& key) {
  if (key.Kind.starts_with(kSavedCityPrefix)) return prefixedKey(kSavedCityPrefix, key.Code);
  if (key.Kind.starts_with(kSearchHistoryPrefix)) {
    return prefixedKey(kSearchHistoryPrefix, key.Code);
  }
  if (key.Kind == "city") return "cities:" + sanitizeKeyComponent(key.Code);
  if (key.Kind == "station") return "stations:" + sanitizeKeyComponent(key.Code);
  if (key.Kind == "search") {
    return "search:" + sanitizeKeyComponent(key.From) + ":" + sanitizeKeyComponent(key.To) + ":" +
           sanitizeKeyComponent(key.Date);
  }
  return "unknown:" + sanitizeKeyComponent(key.Kind);
}

namespace {

// The value of a GET reply, counted as a hit or a miss.
Result<std::optional<std::string>> get_result(Result<Reply> r, metrics::Metrics& metrics) {
  if (!r) return fail(platform::wrap("cache get", std::move(r.error())));
  if (r->is_nil()) {
    metrics.RecordCacheMiss(kLayer);
    return std::nullopt;
  }
  if (r->type != Reply::Type::string) {
    return fail(platform::wrap("cache get", Error("redis: unexpected reply to GET")));
  }
  metrics.RecordCacheHit(kLayer);
  return std::move(r->str);
}

}  // namespace

Result<std::optional<std::string>> redisClient::Get(const Context& ctx, const CacheKey& key) {
  std::string k = keyString(key);
  return get_result(client->command(ctx, {"GET", k}), *metrics);
}

void redisClient::GetAsync(platform::EventLoop& loop, const Context& ctx, const CacheKey& key,
                           GetCallback done) {
  if (!client->serves_loops()) return done(Get(ctx, key));
  std::string k = keyString(key);
  const std::string_view argv[] = {"GET", k};
  client->command_async(loop, ctx, Args(argv),
                        [m = metrics, done = std::move(done)](Result<Reply> r) mutable {
                          done(get_result(std::move(r), *m));
                        });
}

Status redisClient::Set(const Context& ctx, const CacheKey& key, std::string_view value,
                        std::chrono::nanoseconds ttl) {
  std::string k = keyString(key);
  auto expiry = expiry_of(ttl);
  auto argv = set_args(k, value, expiry);
  auto r = client->command(ctx, Args(argv));
  if (!r) return fail(std::move(r.error()));
  return {};
}

Status redisClient::Delete(const Context& ctx, const CacheKey& key) {
  std::string k = keyString(key);
  auto r = client->command(ctx, {"DEL", k});
  if (!r) return fail(std::move(r.error()));
  return {};
}

Result<bool> redisClient::Exists(const Context& ctx, const CacheKey& key) {
  std::string k = keyString(key);
  auto n = integer_reply(client->command(ctx, {"EXISTS", k}));
  if (!n) return fail(std::move(n.error()));
  return *n > 0;
}

Result<std::int64_t> redisClient::Increment(const Context& ctx, const CacheKey& key) {
  std::string k = keyString(key);
  return integer_reply(client->command(ctx, {"INCR", k}));
}

Result<std::int64_t> redisClient::Decrement(const Context& ctx, const CacheKey& key) {
  std::string k = keyString(key);
  return integer_reply(client->command(ctx, {"DECR", k}));
}

// WATCH and GET go in one round trip, then MULTI, the write and EXEC in a
// second. EXEC answers nil when the watched key changed after WATCH; then the
// write was not made and the step starts over on the new value.
Status redisClient::Update(const Context& ctx, const CacheKey& key, const UpdateFunc& change,
                           std::chrono::nanoseconds ttl) {
  const std::string k = keyString(key);
  auto turn = lanes->enter(ctx, k, client->options().command_timeout);
  if (!turn) return fail(std::move(turn.error()));
  for (int attempt = 0; attempt < kUpdateAttempts; ++attempt) {
    if (attempt > 0) back_off(attempt);
    bool conflict = false;
    auto s = updateOnce(ctx, k, change, ttl, conflict);
    if (!conflict) return s;
  }
  return fail("too many concurrent changes, try again");
}

Status redisClient::updateOnce(const Context& ctx, const std::string& k, const UpdateFunc& change,
                               std::chrono::nanoseconds ttl, bool& conflict) {
  const std::vector<std::string_view> watch = {"WATCH", k};
  const std::vector<std::string_view> get = {"GET", k};
  const std::vector<Args> read = {Args(watch), Args(get)};
  // Each attempt takes a connection afresh, so none is held while pausing.
  auto conn = client->acquire(ctx);
  if (!conn) return fail(platform::wrap("cache get", std::move(conn.error())));

  auto got = conn->pipeline(ctx, read);
  if (!got) return fail(platform::wrap("cache get", std::move(got.error())));
  const Reply& watched = (*got)[0];
  Reply& value = (*got)[1];
  if (watched.type == Reply::Type::error)
    return fail(platform::wrap("cache get", Error(watched.str)));
  if (value.type == Reply::Type::error) return fail(platform::wrap("cache get", Error(value.str)));
  std::optional<std::string> current;
  if (value.is_nil()) {
    metrics->RecordCacheMiss(kLayer);
  } else if (value.type == Reply::Type::string) {
    metrics->RecordCacheHit(kLayer);
    current = std::move(value.str);
  } else {
    return fail(platform::wrap("cache get", Error("redis: unexpected reply to GET")));
  }

  // The connection goes back UNWATCHed when the change fails.
  auto next = change(current);
  if (!next) return fail(std::move(next.error()));

  const auto expiry = expiry_of(ttl);
  const std::vector<std::string_view> multi = {"MULTI"};
  const std::vector<std::string_view> exec = {"EXEC"};
  std::vector<std::string_view> write =
      *next ? set_args(k, **next, expiry) : std::vector<std::string_view>{"DEL", k};
  const std::vector<Args> commit = {Args(multi), Args(write), Args(exec)};
  auto done = conn->pipeline(ctx, commit);
  if (!done) return fail(std::move(done.error()));
  for (std::size_t i = 0; i < 2; ++i) {
    if ((*done)[i].type == Reply::Type::error) return fail((*done)[i].str);
  }
  const Reply& result = (*done)[2];
  if (result.is_nil()) {  // the key changed under us: nothing was written
    conflict = true;
    return {};
  }
  if (result.type == Reply::Type::error) return fail(result.str);
  if (result.type != Reply::Type::array || result.elements.size() != 1) {
    return fail("redis: unexpected reply to EXEC");
  }
  if (result.elements[0].type == Reply::Type::error) return fail(result.elements[0].str);
  return {};
}

std::unique_ptr<redisClient> NewRedisClient(platform::redis::Client& client,
                                            metrics::Metrics& metrics) {
  return std::make_unique<redisClient>(client, metrics);
}

std::unique_ptr<Cache> NewCacheStore(platform::redis::Client& client, metrics::Metrics& metrics) {
  return std::make_unique<cacheStore>(NewRedisClient(client, metrics));
}

std::unique_ptr<CacheAside> NewCacheAside(Cache& store, metrics::Metrics& metrics) {
  return std::make_unique<CacheAside>(CacheAside{&store, &metrics});
}

}  // namespace orvanta::cache
