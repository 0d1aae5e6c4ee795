/*
 * Drives one libcurl transfer at a time and gathers what it brings in a HopState. Hop::run resets
 * that state, then alternates between letting libcurl work and sleeping until a socket is active
 * or it is time to look at the limits again. Meanwhile libcurl calls on_header and on_body, which
 * fill in the state. on_body relies on the head having come first: the status and Location decide
 * whether the body is kept.
 */
#include "internal/platform/http_client/hop.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <string_view>

#include "internal/platform/ascii.hpp"
#include "internal/platform/http/text.hpp"
#include "internal/platform/waiting.hpp"

namespace orvanta::platform::http_client {

// Threads that arrive during the first call wait in call_once until the set-up is done.
void init_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string HopState::status_line() const {
  std::string r = reason;
  // HTTP/2 answers carry no reason phrase, so 404 becomes "404 Not Found"; a code that status_text
  // does not know stands alone.
  if (r.empty()) r = platform::http::status_text(static_cast<int>(status));
  for (char& c : r) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';  // the text ends up in log lines
  }
  return r.empty() ? fmt::format("{}", status) : fmt::format("{} {}", status, r);
}

namespace {

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* hop = static_cast<HopState*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new answer (an interim 1xx answer may come first): "HTTP/1.1 503 Service Unavailable".
    *hop = HopState{.body_limit = hop->body_limit};
    const auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view rest = line.substr(sp + 1);
      long code = 0;
      std::size_t i = 0;
      // At most three digits are read: "503 Service Unavailable" gives 503 and leaves i at the
      // space before the reason.
      while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9' && i < 3) {
        code = code * 10 + (rest[i] - '0');
        ++i;
      }
      hop->status = code;
      if (i < rest.size() && rest[i] == ' ') hop->reason = std::string(rest.substr(i + 1));
      while (!hop->reason.empty() && hop->reason.back() == ' ') hop->reason.pop_back();
    }
  } else if (line.empty()) {
    // The blank line that ends an interim answer's block, such as that of a 100, does not count as
    // the final head.
    if (hop->status >= 200) hop->headers_done = true;
  } else if (ascii::istarts_with(line, "location:")) {
    hop->has_location = true;
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* hop = static_cast<HopState*>(user);
  const std::size_t n = size * count;
  if (!hop->keeps_body()) return n;
  // body never exceeds body_limit, so the subtraction cannot wrap, as a sum could. With a limit of
  // 10 and 8 bytes held, a piece of 3 is refused whole.
  if (n > hop->body_limit - hop->body.size()) {
    // Returning less than was given makes libcurl stop with CURLE_WRITE_ERROR.
    hop->body_over_limit = true;
    return 0;
  }
  hop->body.append(data, n);
  return n;
}

}  // namespace

Hop::Hop() : easy_(curl_easy_init()), multi_(curl_multi_init()) {
  if (!ready()) return;
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are followed by the caller
  curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
  // Without this a proxy's answer to CONNECT would reach on_header and pass for the server's head.
  curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy_, CURLOPT_USERAGENT, "Orvanta/1.0");
  // libcurl keeps the addresses of errbuf_ and state_, so a Hop must stay where it was built.
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf_.data());
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, &state_);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &state_);
}

Hop::~Hop() {
  if (headers_ != nullptr) curl_slist_free_all(headers_);
  if (easy_ != nullptr) curl_easy_cleanup(easy_);
  if (multi_ != nullptr) curl_multi_cleanup(multi_);
}

HopResult Hop::run(const std::string& url, const std::vector<std::string>& headers,
                   const Context& ctx, std::chrono::steady_clock::time_point deadline,
                   std::size_t body_limit) {
  state_ = HopState{.body_limit = body_limit};
  errbuf_[0] = '\0';
  // libcurl keeps only a pointer to the list, so it must live in headers_ for as long as the
  // transfer runs.
  if (headers_ != nullptr) curl_slist_free_all(headers_);
  headers_ = nullptr;
  for (const auto& h : headers) headers_ = curl_slist_append(headers_, h.c_str());
  curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);

  HopResult r;
  // Asked in this order, so a cancelled context is reported as such even when a deadline has
  // passed too.
  auto ended = [&]() {
    const auto now = std::chrono::steady_clock::now();
    if (ctx.cancelled()) return Abort::canceled;
    if (ctx.deadline_passed(now)) return Abort::deadline;
    if (now >= deadline) return Abort::timeout;
    return Abort::none;
  };
  if ((r.abort = ended()) != Abort::none) return r;

  if (CURLMcode mc = curl_multi_add_handle(multi_, easy_); mc != CURLM_OK) {
    r.code = CURLE_FAILED_INIT;
    r.multi_error = curl_multi_strerror(mc);
    return r;
  }
  for (;;) {
    int running = 0;
    if (CURLMcode mc = curl_multi_perform(multi_, &running); mc != CURLM_OK) {
      r.code = CURLE_FAILED_INIT;
      r.multi_error = curl_multi_strerror(mc);
      break;
    }
    // Looked at before ended(), so a transfer that has just finished counts even if time ran out
    // meanwhile.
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
        r.multi_error = "the transfer ended without a result";
      }
      break;
    }
    if ((r.abort = ended()) != Abort::none) break;
    const auto now = std::chrono::steady_clock::now();
    // Rounded up, and at least 1 ms, so the loop does not spin as a limit nears: 2.4 ms left waits
    // 3, 0 waits 1.
    const auto wait =
        std::max(std::chrono::milliseconds(1),
                 std::chrono::ceil<std::chrono::milliseconds>(next_wake(ctx, deadline, now) - now));
    curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait.count()), nullptr);
  }
  // The next run can add the handle again only once it has been taken out.
  curl_multi_remove_handle(multi_, easy_);
  return r;
}

long Hop::os_errno() const {
  long e = 0;
  curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &e);
  return e;
}

std::optional<std::string> Hop::redirect_url() const {
  char* target = nullptr;
  if (curl_easy_getinfo(easy_, CURLINFO_REDIRECT_URL, &target) != CURLE_OK || target == nullptr) {
    return std::nullopt;
  }
  // The URL's memory belongs to the handle, so a copy is returned.
  return std::string(target);
}

}  // namespace orvanta::platform::http_client
