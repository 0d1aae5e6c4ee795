#include "internal/platform/http/response_head.hpp"

#include <ctime>
#include <string_view>

#include "internal/platform/ascii.hpp"
#include "internal/platform/http/content_type.hpp"
#include "internal/platform/http/headers.hpp"
#include "internal/platform/http/text.hpp"

namespace orvanta::platform::http {

namespace {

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

void append_status_line(std::string& out, int status) {
  out += "HTTP/1.1 ";
  out += std::to_string(status);
  out.push_back(' ');
  std::string_view reason = status_text(status);
  if (reason.empty()) {
    out += "status code " + std::to_string(status);
  } else {
    out += reason;
  }
  out += "\r\n";
}

}  // namespace

HeadPlan write_response_head(std::string& out, ResponseWriter& w, HeadRules rules) {
  HeadPlan plan;
  Headers& h = w.sent_headers();
  const std::string& body = w.body();
  bool head_only = rules.head_request;
  plan.close = rules.close || ascii::iequals(h.get("Connection"), "close");

  out.clear();
  append_status_line(out, w.status());

  bool allowed = body_allowed(w.status());
  // A HEAD answer may state the length a GET would get; otherwise the length
  // is always ours.
  if (!allowed || !head_only || h.get("Content-Length").empty()) h.remove("Content-Length");
  h.remove("Transfer-Encoding");
  h.remove("Connection");
  if (allowed && !body.empty() && !h.has("Content-Type")) {
    h.set("Content-Type", sniff_content_type(body));
  }
  for (const auto& f : h) append_field(out, f.name, f.value);
  if (!h.has("Date")) {
    out += "Date: ";
    out += current_date();
    out += "\r\n";
  }
  if (allowed && (!head_only || !h.has("Content-Length"))) {
    auto length = static_cast<std::int64_t>(body.size());
    if (w.file_part()) length += w.file_part()->length;
    out += "Content-Length: ";
    out += std::to_string(length);
    out += "\r\n";
  }
  if (plan.close) {
    out += "Connection: close\r\n";
  } else if (rules.http10_keep_alive) {
    out += "Connection: keep-alive\r\n";
  }
  out += "\r\n";

  plan.send_body = allowed && !head_only;
  if (plan.send_body) plan.file = w.file_part();
  return plan;
}

}  // namespace orvanta::platform::http
