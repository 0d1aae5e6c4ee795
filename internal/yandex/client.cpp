#include "internal/yandex/client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <random>
#include <system_error>

#include "internal/platform/http/text.hpp"
#include "internal/platform/json/reader.hpp"
#include "internal/platform/settings.hpp"

namespace orvanta::yandex {

using platform::Context;
using platform::Error;
using platform::fail;
using platform::Result;
using platform::Status;
using platform::wrap;
namespace json = platform::json;

// ---------------------------------------------------------------------------
// APIError

std::string APIError::Error() const { return fmt::format("API error {}: {}", Code, Message); }

platform::Error newAPIError(std::int64_t code, std::string message) {
  APIError e{code, std::move(message)};
  std::string text = e.Error();
  return platform::Error::with_payload(std::move(text), std::move(e));
}

// ---------------------------------------------------------------------------
// tokenBucket

tokenBucket::tokenBucket(std::int64_t capacity_, std::int64_t perSeconds, platform::Clock& clock)
    : clock_(&clock),
      capacity(capacity_),
      tokens(capacity_),
      refillPerSec(perSeconds),
      lastRefill(clock.mono_now()) {}

std::unique_ptr<tokenBucket> newTokenBucket(std::int64_t capacity, std::int64_t perSeconds,
                                            platform::Clock& clock) {
  return std::make_unique<tokenBucket>(capacity, perSeconds, clock);
}

void tokenBucket::refill(std::chrono::steady_clock::time_point now) {
  const auto elapsed = now - lastRefill;
  if (elapsed < std::chrono::seconds(1)) return;
  // Whole seconds only; the fraction beyond them is dropped with the move of lastRefill.
  const std::int64_t whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  const std::int64_t room = capacity - tokens;
  if (refillPerSec > 0) {
    if (whole > room / refillPerSec) {
      tokens = capacity;
    } else {
      tokens = std::min(capacity, tokens + whole * refillPerSec);
    }
  }
  lastRefill = now;
}

Status tokenBucket::acquire() {
  // Read the clock before locking, so that no other lock (a test clock's) is
  // ever taken under mu. A reading older than lastRefill adds nothing.
  const auto now = clock_->mono_now();
  std::lock_guard lock(mu);
  refill(now);
  if (tokens > 0) {
    --tokens;
    return {};
  }
  return fail(fmt::format("rate limit: rate exceeded ({:.1f} TPS configured)",
                          static_cast<double>(refillPerSec)));
}

tokenBucket::snapshot tokenBucket::read() const {
  std::lock_guard lock(mu);
  return {capacity, tokens, refillPerSec, lastRefill};
}

// ---------------------------------------------------------------------------
// circuitBreaker

circuitBreaker::circuitBreaker(std::chrono::nanoseconds timeout_, std::int64_t failThreshold_,
                               platform::Clock& clock)
    : clock_(&clock), timeout(timeout_), failThreshold(failThreshold_) {}

std::unique_ptr<circuitBreaker> newCircuitBreaker(platform::Clock& clock) {
  return std::make_unique<circuitBreaker>(std::chrono::seconds(30), 3, clock);
}

bool circuitBreaker::allow() {
  const auto now = clock_->mono_now();
  std::lock_guard lock(mu);
  switch (state) {
    case yandex::state::closed:
      return true;
    case yandex::state::open:
      if (now - openSince >= timeout) {
        state = yandex::state::halfOpen;
        successes = 0;
        return true;
      }
      return false;
    case yandex::state::halfOpen:
      return true;
  }
  return false;
}

void circuitBreaker::recordSuccess() {
  std::lock_guard lock(mu);
  if (state == yandex::state::halfOpen) {
    ++successes;
    if (successes >= closeAfterSuccesses) {
      state = yandex::state::closed;
      failures = 0;
    }
  }
}

void circuitBreaker::recordFailure() {
  const auto now = clock_->mono_now();
  std::lock_guard lock(mu);
  switch (state) {
    case yandex::state::closed:
      ++failures;
      if (failures >= failThreshold) {
        state = yandex::state::open;
        openSince = now;
      }
      break;
    case yandex::state::halfOpen:
      state = yandex::state::open;
      openSince = now;
      break;
    case yandex::state::open:
      break;  // a late failure does not lengthen the open period
  }
}

void circuitBreaker::ResetCircuitBreaker() {
  std::lock_guard lock(mu);
  state = yandex::state::closed;
  failures = 0;
  successes = 0;
  openSince = {};
}

circuitBreaker::snapshot circuitBreaker::read() const {
  std::lock_guard lock(mu);
  return {state, failures, successes, openSince, timeout, failThreshold};
}

// ---------------------------------------------------------------------------
// Random draws and jitter

namespace {

struct generator {
  std::mutex mu;
  std::mt19937_64 engine;
};

generator& rng() {
  static generator g{{},
                     std::mt19937_64(static_cast<std::uint64_t>(
                         std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count()))};
  return g;
}

// Created with the process, so that the seed is the start time.
[[maybe_unused]] const generator& rngAtStart = rng();

}  // namespace

double randFloat64() {
  generator& g = rng();
  std::uint64_t bits;
  {
    std::lock_guard lock(g.mu);
    bits = g.engine();
  }
  // The top 53 bits as a fraction: uniform over [0, 1) and never 1, which
  // std::generate_canonical does not promise.
  return static_cast<double>(bits >> 11) * 0x1.0p-53;
}

std::chrono::nanoseconds applyJitter(std::chrono::nanoseconds backoff, double r) {
  const double jitter = (static_cast<double>(backoff.count()) * 0.1) * (2 * r - 1);
  return backoff + std::chrono::nanoseconds(static_cast<std::int64_t>(jitter));
}

std::chrono::nanoseconds applyJitter(std::chrono::nanoseconds backoff) {
  return applyJitter(backoff, randFloat64());
}

bool isRetryableError(const platform::Error* err) {
  if (err == nullptr) return false;
  if (const APIError* api = err->payload<APIError>()) return api->Code >= 500 && api->Code <= 599;
  const std::string& text = err->text();
  for (std::string_view phrase :
       {"timeout", "connection refused", "dial tcp", "context deadline exceeded"}) {
    if (text.find(phrase) != std::string::npos) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Decoding

namespace {

const char* kindName(json::Value::Kind k) {
  switch (k) {
    case json::Value::Kind::null:
      return "null";
    case json::Value::Kind::boolean:
      return "boolean";
    case json::Value::Kind::number:
      return "number";
    case json::Value::Kind::string:
      return "string";
    case json::Value::Kind::array:
      return "array";
    case json::Value::Kind::object:
      return "object";
  }
  return "value";
}

Status decodeStation(const json::Value& v, Station& s) {
  json::Fields f;
  f.text("code", s.Code).text("title", s.Title);
  return f.decode(v);
}

Status decodeCity(const json::Value& v, City& c) {
  json::Fields f;
  f.text("code", c.Code)
      .text("type", c.Type)
      .text("title", c.Title)
      .text("short_title", c.ShortTitle)
      .text("popular_title", c.PopularTitle);
  return f.decode(v);
}

Status decodeSegment(const json::Value& v, Segment& s) {
  json::Fields f;
  f.text("departure", s.Departure)
      .text("arrival", s.Arrival)
      .integer("duration", s.Duration)
      .boolean("has_transfers", s.HasTransfers)
      .custom("from", [&s](const json::Value& x) { return decodeStation(x, s.From); })
      .custom("to", [&s](const json::Value& x) { return decodeStation(x, s.To); });
  return f.decode(v);
}

Status decodeSegments(std::string_view key, const json::Value& v, std::vector<Segment>& out) {
  if (v.kind != json::Value::Kind::array) {
    return fail(
        fmt::format("json: cannot decode {} into list field \"{}\"", kindName(v.kind), key));
  }
  std::vector<Segment> list(v.items.size());
  for (std::size_t i = 0; i < v.items.size(); ++i) {
    if (auto st = decodeSegment(v.items[i], list[i]); !st) return st;
  }
  out = std::move(list);
  return {};
}

}  // namespace

platform::Result<Response> decodeResponse(std::string_view body) {
  auto value = json::parse_first(body);
  if (!value) return fail(std::move(value.error()));
  Response r;
  json::Fields pagination;
  pagination.integer("total", r.Pagination.Total)
      .integer("limit", r.Pagination.Limit)
      .integer("offset", r.Pagination.Offset);
  json::Fields search;
  search.text("date", r.Search.Date)
      .custom("from", [&r](const json::Value& x) { return decodeCity(x, r.Search.From); })
      .custom("to", [&r](const json::Value& x) { return decodeCity(x, r.Search.To); });
  json::Fields top;
  top.custom("pagination", [&](const json::Value& x) { return pagination.decode(x); })
      .custom("search", [&](const json::Value& x) { return search.decode(x); })
      .custom("interval_segments",
              [&r](const json::Value& x) {
                return decodeSegments("interval_segments", x, r.Intervals);
              })
      .custom("segments",
              [&r](const json::Value& x) { return decodeSegments("segments", x, r.Segments); });
  if (auto st = top.decode(*value); !st) return fail(std::move(st.error()));
  return r;
}

// ---------------------------------------------------------------------------
// Query encoding

namespace {

void appendQueryEscaped(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xF]);
    }
  }
}

}  // namespace

std::string Client::buildURL(std::string_view path, const Query& query) const {
  std::string out = baseURL;
  out.append(path);
  out.push_back('?');
  bool first = true;
  // std::map keeps its keys in ascending byte order.
  for (const auto& [key, value] : query) {
    if (!first) out.push_back('&');
    first = false;
    appendQueryEscaped(out, key);
    out.push_back('=');
    appendQueryEscaped(out, value);
  }
  return out;
}

// ---------------------------------------------------------------------------
// The HTTP exchange over libcurl

namespace {

void ensureCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && lowered(s.substr(0, prefix.size())) == prefix;
}

// A URL for error texts: any user name and password are masked.
std::string redacted(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  const auto start = scheme + 3;
  auto end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  const auto at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return fmt::format("{}***{}", url.substr(0, start), url.substr(start + at));
}

// The parts of a URL that decide where a request goes.
struct origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const origin&) const = default;
};

Result<origin> originOf(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return fail("out of memory parsing a URL");
  struct release {
    CURLU* u;
    ~release() { curl_url_cleanup(u); }
  } guard{u};
  if (CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME)) {
    return fail(fmt::format("parse \"{}\": {}", redacted(url), curl_url_strerror(rc)));
  }
  origin o;
  auto part = [u](CURLUPart which, unsigned flags, std::string& out) {
    char* text = nullptr;
    if (curl_url_get(u, which, &text, flags) == CURLUE_OK && text != nullptr) out = text;
    curl_free(text);
  };
  part(CURLUPART_SCHEME, 0, o.scheme);
  part(CURLUPART_HOST, 0, o.host);
  part(CURLUPART_PORT, CURLU_DEFAULT_PORT, o.port);
  o.scheme = lowered(o.scheme);
  o.host = lowered(o.host);
  if (o.host.empty()) return fail(fmt::format("parse \"{}\": no host in URL", redacted(url)));
  return o;
}

}  // namespace

bool sameOrigin(const std::string& a, const std::string& b) {
  auto x = originOf(a);
  auto y = originOf(b);
  return x && y && *x == *y;
}

namespace {

// A header value must hold no control characters other than a tab; anything
// else could end the header line early and smuggle in another header.
bool validHeaderValue(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7F;
  });
}

bool isFollowedRedirect(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// What one hop (one request and its answer) has seen so far.
struct hopState {
  long status = 0;
  std::string reason;
  bool hasLocation = false;
  bool headersDone = false;  // the final answer's header block is complete
  std::string body;

  void reset() { *this = hopState{}; }

  // Bodies of redirects that will be followed and of error answers are read
  // to their end but not kept.
  bool keepsBody() const { return status < 400 && !(isFollowedRedirect(status) && hasLocation); }

  std::string statusText() const {
    std::string r = reason;
    if (r.empty()) r = platform::http::status_text(static_cast<int>(status));
    for (char& c : r) {
      const auto u = static_cast<unsigned char>(c);
      if (u < 0x20 || u == 0x7F) c = '?';  // the text ends up in log lines
    }
    return r.empty() ? fmt::format("{}", status) : fmt::format("{} {}", status, r);
  }
};

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* hop = static_cast<hopState*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new answer (an interim 1xx answer may come first): "HTTP/1.1 503 Service Unavailable".
    hop->reset();
    const auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view rest = line.substr(sp + 1);
      long code = 0;
      std::size_t i = 0;
      while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9' && i < 3) {
        code = code * 10 + (rest[i] - '0');
        ++i;
      }
      hop->status = code;
      if (i < rest.size() && rest[i] == ' ') hop->reason = std::string(rest.substr(i + 1));
      while (!hop->reason.empty() && hop->reason.back() == ' ') hop->reason.pop_back();
    }
  } else if (line.empty()) {
    if (hop->status >= 200) hop->headersDone = true;
  } else if (startsWithNoCase(line, "location:")) {
    hop->hasLocation = true;
  }
  return n;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* hop = static_cast<hopState*>(user);
  const std::size_t n = size * count;
  if (hop->keepsBody()) hop->body.append(data, n);
  return n;
}

enum class abortKind { none, canceled, deadline, timeout };

struct transferResult {
  CURLcode code = CURLE_OK;
  abortKind abort = abortKind::none;
  std::string multiError;
};

class curlExchange {
 public:
  curlExchange() : easy_(curl_easy_init()), multi_(curl_multi_init()) {}
  ~curlExchange() {
    if (headers_ != nullptr) curl_slist_free_all(headers_);
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
  }
  curlExchange(const curlExchange&) = delete;
  curlExchange& operator=(const curlExchange&) = delete;

  bool ready() const { return easy_ != nullptr && multi_ != nullptr; }

  void setUp() {
    errbuf_[0] = '\0';
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are followed below
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy_, CURLOPT_USERAGENT, "Orvanta/1.0");
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf_.data());
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, &hop_);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &hop_);
  }

  // Sends one GET of `url` with `headers` and waits for the whole answer, or
  // until ctx ends or `deadline` passes.
  transferResult run(const std::string& url, const std::vector<std::string>& headers,
                     const Context& ctx, std::chrono::steady_clock::time_point deadline) {
    hop_.reset();
    errbuf_[0] = '\0';
    if (headers_ != nullptr) curl_slist_free_all(headers_);
    headers_ = nullptr;
    for (const auto& h : headers) headers_ = curl_slist_append(headers_, h.c_str());
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);

    transferResult r;
    auto ended = [&]() {
      const auto now = std::chrono::steady_clock::now();
      if (ctx.cancelled()) return abortKind::canceled;
      if (ctx.deadline_passed(now)) return abortKind::deadline;
      if (now >= deadline) return abortKind::timeout;
      return abortKind::none;
    };
    if ((r.abort = ended()) != abortKind::none) return r;

    if (CURLMcode mc = curl_multi_add_handle(multi_, easy_); mc != CURLM_OK) {
      r.code = CURLE_FAILED_INIT;
      r.multiError = curl_multi_strerror(mc);
      return r;
    }
    for (;;) {
      int running = 0;
      if (CURLMcode mc = curl_multi_perform(multi_, &running); mc != CURLM_OK) {
        r.code = CURLE_FAILED_INIT;
        r.multiError = curl_multi_strerror(mc);
        break;
      }
      if (running == 0) {
        bool finished = false;
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
          if (msg->msg == CURLMSG_DONE) {
            r.code = msg->data.result;
            finished = true;
          }
        }
        if (!finished) {
          r.code = CURLE_FAILED_INIT;
          r.multiError = "the transfer ended without a result";
        }
        break;
      }
      if ((r.abort = ended()) != abortKind::none) break;
      // Wake up at least every 20 ms to notice a cancelled context.
      auto wait = std::chrono::milliseconds(20);
      auto until = deadline;
      if (auto d = ctx.deadline(); d && *d < until) until = *d;
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      wait = std::clamp(left, std::chrono::milliseconds(1), wait);
      curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
    curl_multi_remove_handle(multi_, easy_);
    return r;
  }

  const hopState& hop() const { return hop_; }
  const char* errorText() const { return errbuf_.data(); }

  long osErrno() const {
    long e = 0;
    curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &e);
    return e;
  }

  // Where the last answer's Location points, resolved against its URL.
  std::optional<std::string> redirectURL() const {
    char* target = nullptr;
    if (curl_easy_getinfo(easy_, CURLINFO_REDIRECT_URL, &target) != CURLE_OK || target == nullptr) {
      return std::nullopt;
    }
    return std::string(target);
  }

 private:
  CURL* easy_;
  CURLM* multi_;
  curl_slist* headers_ = nullptr;
  hopState hop_;
  std::array<char, CURL_ERROR_SIZE> errbuf_{};
};

std::string millis(std::chrono::nanoseconds d) {
  return fmt::format("{}ms", std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// The failure of a transfer in the words the retry policy reads: a time-out
// says "timeout", a refused connection "connection refused", a failed connect
// or name lookup "dial tcp", an expired context deadline "context deadline
// exceeded"; a cancelled context says "context canceled" and none of those.
std::string describe(const transferResult& r, const curlExchange& x, const origin& target,
                     std::chrono::nanoseconds timeout, bool inBody) {
  // curl gives an IPv6 host in brackets already.
  const std::string hostPort = fmt::format("{}:{}", target.host, target.port);
  const std::string_view phase = inBody ? "reading the answer's body" : "awaiting the answer";
  switch (r.abort) {
    case abortKind::canceled:
      return "context canceled";
    case abortKind::deadline:
      return "context deadline exceeded";
    case abortKind::timeout:
      return fmt::format("timeout after {} {}", millis(timeout), phase);
    case abortKind::none:
      break;
  }
  const std::string detail = x.errorText()[0] != '\0' ? x.errorText() : curl_easy_strerror(r.code);
  switch (r.code) {
    case CURLE_OPERATION_TIMEDOUT:
      return fmt::format("timeout after {} {}", millis(timeout), phase);
    case CURLE_COULDNT_RESOLVE_HOST:
      return fmt::format("dial tcp: lookup {}: could not resolve host", target.host);
    case CURLE_COULDNT_RESOLVE_PROXY:
      return fmt::format("dial tcp: lookup of the proxy failed: {}", detail);
    case CURLE_COULDNT_CONNECT: {
      const long e = x.osErrno();
      if (e == ECONNREFUSED)
        return fmt::format("dial tcp {}: connect: connection refused", hostPort);
      if (e == ETIMEDOUT) return fmt::format("dial tcp {}: connect: timeout", hostPort);
      std::string why =
          e != 0 ? std::error_code(static_cast<int>(e), std::generic_category()).message() : detail;
      if (!why.empty() && why[0] >= 'A' && why[0] <= 'Z')
        why[0] = static_cast<char>(why[0] - 'A' + 'a');
      return fmt::format("dial tcp {}: connect: {}", hostPort, why);
    }
    case CURLE_PARTIAL_FILE:
      return "unexpected EOF";
    case CURLE_GOT_NOTHING:
      return "EOF: the connection closed before an answer";
    case CURLE_UNSUPPORTED_PROTOCOL:
      return fmt::format("unsupported protocol scheme \"{}\"", target.scheme);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_USE_SSL_FAILED:
      return fmt::format("tls: {}", detail);
    case CURLE_FAILED_INIT:
      if (!r.multiError.empty()) return r.multiError;
      return detail;
    default:
      return detail;
  }
}

}  // namespace

platform::Result<Response> Client::executeRequest(const Context& ctx,
                                                  const std::string& url) const {
  ensureCurl();
  const auto deadline = std::chrono::steady_clock::now() + httpClient.timeout;

  auto firstTarget = originOf(url);
  if (!firstTarget) return fail(wrap("failed to create request", std::move(firstTarget.error())));
  auto requestFailed = [](const std::string& where, std::string why) {
    return fail(wrap("request failed", Error(fmt::format("Get \"{}\": {}", redacted(where), why))));
  };
  if (!validHeaderValue(apiKey)) {
    return requestFailed(url, "invalid value in the \"apikey\" header");
  }
  // The key goes only to the schedule service itself: same scheme, host and
  // port as the base URL, never to another host a redirect points at, and
  // never over plain HTTP when the service is HTTPS.
  const auto home = originOf(baseURL);

  curlExchange x;
  if (!x.ready()) {
    return fail(wrap("failed to create request", Error("could not set up an HTTP transfer")));
  }
  x.setUp();

  std::string current = url;
  origin target = *firstTarget;
  for (int redirects = 0;;) {
    if (target.scheme != "http" && target.scheme != "https") {
      return requestFailed(current,
                           fmt::format("unsupported protocol scheme \"{}\"", target.scheme));
    }
    std::vector<std::string> headers{"Accept: application/json"};
    if (!apiKey.empty() && home && target == *home) headers.push_back("apikey: " + apiKey);

    const transferResult r = x.run(current, headers, ctx, deadline);
    const hopState& hop = x.hop();
    const bool failed = r.abort != abortKind::none || r.code != CURLE_OK;

    if (failed && !hop.headersDone) {
      return requestFailed(current, describe(r, x, target, httpClient.timeout, false));
    }
    if (isFollowedRedirect(hop.status) && hop.hasLocation) {
      auto next = x.redirectURL();
      if (!next) return requestFailed(current, "failed to parse the Location header");
      if (redirects >= httpClient.maxRedirects) {
        return requestFailed(*next, fmt::format("stopped after {} redirects", redirects));
      }
      auto nextTarget = originOf(*next);
      if (!nextTarget) return requestFailed(current, nextTarget.error().text());
      ++redirects;
      current = std::move(*next);
      target = std::move(*nextTarget);
      continue;
    }
    if (hop.status >= 400) {
      // The body was read to its end (or as far as it came) and dropped.
      return fail(newAPIError(hop.status, hop.statusText()));
    }
    auto decoded = decodeResponse(hop.body);
    if (failed) {
      // The answer broke off inside its body. What arrived still counts when
      // it holds a complete first value.
      if (decoded) return decoded;
      return fail(wrap("failed to decode response",
                       Error(describe(r, x, target, httpClient.timeout, true))));
    }
    if (!decoded) return fail(wrap("failed to decode response", std::move(decoded.error())));
    return decoded;
  }
}

platform::Result<Response> Client::Do(const Context& ctx, std::string_view method,
                                      std::string_view path, const Query& query) const {
  (void)method;  // every request is a GET
  if (auto granted = rateLimiter->acquire(); !granted) {
    return fail(wrap("rate limit exceeded", std::move(granted.error())));
  }
  const std::string url = buildURL(path, query);
  auto recordTrip = [this] {
    if (metrics != nullptr) metrics->RecordCircuitBreakerTrip();
  };

  std::optional<Error> lastErr;
  for (std::int64_t attempt = 0; attempt <= retryConfig.maxRetries; ++attempt) {
    if (!circuitBreaker->allow()) {
      recordTrip();
      return fail("circuit breaker is open");
    }
    auto result = executeRequest(ctx, url);
    if (result) {
      circuitBreaker->recordSuccess();
      return result;
    }
    circuitBreaker->recordFailure();
    if (!isRetryableError(&result.error())) return result;
    lastErr = std::move(result.error());
    if (attempt < retryConfig.maxRetries) {
      auto pause = retryConfig.baseBackoff;
      if (retryConfig.jitter) pause = applyJitter(pause);
      clock->sleep(pause);
    }
  }
  recordTrip();
  if (!lastErr) return fail("request failed: no attempt was made");  // only when maxRetries < 0
  return fail(std::move(*lastErr));
}

// ---------------------------------------------------------------------------
// Construction

namespace {

// Drops the slashes after the host ("https://host/" is "https://host"), never
// those of the scheme.
std::string withoutTrailingSlash(std::string url) {
  const auto scheme = url.find("://");
  const std::size_t keep = scheme == std::string::npos ? 0 : scheme + 3;
  while (url.size() > keep && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

std::unique_ptr<Client> newClientWith(std::string apiKey, std::vector<Option> options) {
  ensureCurl();
  auto c = clientAccess::make();
  clientAccess::apiKey(*c) = std::move(apiKey);
  clientAccess::setGuards(*c, newTokenBucket(10, 1), newCircuitBreaker());
  clientAccess::baseURL(*c) =
      withoutTrailingSlash(platform::env_or(baseURLSetting, std::string(defaultBaseURL)));
  for (auto& option : options) {
    if (option) option(*c);
  }
  return c;
}

Option WithMetrics(metrics::Metrics* m) {
  return [m](Client& c) { clientAccess::metrics(c) = m; };
}

Option withClock(platform::Clock& clock) {
  return [&clock](Client& c) {
    clientAccess::clock(c) = &clock;
    clientAccess::setGuards(c, newTokenBucket(10, 1, clock), newCircuitBreaker(clock));
  };
}

Option withBaseURL(std::string baseURL) {
  return [url = withoutTrailingSlash(std::move(baseURL))](Client& c) {
    clientAccess::baseURL(c) = url;
  };
}

Option withTimeout(std::chrono::nanoseconds timeout) {
  return [timeout](Client& c) { clientAccess::httpClient(c).timeout = timeout; };
}

}  // namespace orvanta::yandex
