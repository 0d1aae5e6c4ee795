#pragma once

// One hop of an exchange (one request and its answer) over a libcurl handle.
// Internal to this library.

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/context.hpp"

namespace orvanta::platform::http_client {

// Sets libcurl up once for the process.
void init_curl();

// The redirect answers that are followed when they carry a Location.
bool is_followed_redirect(long status);

// What one hop has seen so far.
struct HopState {
  long status = 0;
  std::string reason;
  bool has_location = false;
  bool headers_done = false;  // the final answer's header block is complete
  std::string body;
  std::size_t body_limit = 0;    // the most bytes of a body that are kept
  bool body_over_limit = false;  // the body went past body_limit: the hop was stopped

  // Bodies of redirects that will be followed and of error answers are read
  // to their end but not kept.
  bool keeps_body() const {
    return status < 400 && !(is_followed_redirect(status) && has_location);
  }

  // "503 Service Unavailable": the status code and the answer's own reason
  // phrase, else the standard one; control bytes become '?'.
  std::string status_line() const;
};

// Why a hop was stopped before libcurl finished it.
enum class Abort { none, canceled, deadline, timeout };

struct HopResult {
  CURLcode code = CURLE_OK;
  Abort abort = Abort::none;
  std::string multi_error;  // set when the multi interface itself failed

  bool failed() const { return abort != Abort::none || code != CURLE_OK; }
};

// One easy handle driven by its own multi handle, so that a cancelled
// context is noticed while the transfer waits. Reused for every hop of one
// exchange; not shared between threads.
class Hop {
 public:
  Hop();
  ~Hop();
  Hop(const Hop&) = delete;
  Hop& operator=(const Hop&) = delete;

  bool ready() const { return easy_ != nullptr && multi_ != nullptr; }

  // Sends one GET of `url` with `headers` ("Name: value" lines) and waits for
  // the whole answer, or until ctx ends, `deadline` passes or a kept body
  // grows past `body_limit` bytes.
  HopResult run(const std::string& url, const std::vector<std::string>& headers, const Context& ctx,
                std::chrono::steady_clock::time_point deadline, std::size_t body_limit);

  const HopState& state() const { return state_; }
  HopState& state() { return state_; }
  const char* error_text() const { return errbuf_.data(); }
  long os_errno() const;
  // Where the last answer's Location points, resolved against its URL.
  std::optional<std::string> redirect_url() const;

 private:
  CURL* easy_;
  CURLM* multi_;
  curl_slist* headers_ = nullptr;
  HopState state_;
  std::array<char, CURL_ERROR_SIZE> errbuf_{};
};

}  // namespace orvanta::platform::http_client
