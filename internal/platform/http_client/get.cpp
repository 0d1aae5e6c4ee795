/*
 * Runs a GET as a loop of hops over one Hop, each redirect supplying the next URL. The origin is
 * worked out anew for each hop and decides both whether the scheme is allowed and whether
 * credentials are attached. A failure before the final head becomes a Failure; one after it still
 * yields an Answer, with what was kept of the body and the reason in cut_short.
 */
#include "internal/platform/http_client/get.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "internal/platform/http_client/failure_text.hpp"
#include "internal/platform/http_client/hop.hpp"
#include "internal/platform/http_client/url.hpp"

namespace orvanta::platform::http_client {
namespace {

std::unexpected<Failure> creating(Error why) {
  return std::unexpected(Failure{Failure::Stage::creating, std::move(why)});
}

std::unexpected<Failure> sending(std::string_view url, std::string_view why) {
  return std::unexpected(
      Failure{Failure::Stage::sending, Error(fmt::format("Get \"{}\": {}", redacted(url), why))});
}

// A header value must hold no control characters other than a tab; anything
// else could end the header line early and smuggle in another header.
bool valid_header_value(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](char ch) {
    // Bytes from 0x80 up are negative where char is signed, and would count as control characters
    // without the cast.
    const auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7F;
  });
}

}  // namespace

void init() { init_curl(); }

std::expected<Answer, Failure> get(const Context& ctx, const Request& request,
                                   const Settings& settings) {
  init_curl();
  // Fixed once, so redirects share the time left instead of each getting a full timeout.
  const auto deadline = std::chrono::steady_clock::now() + settings.timeout;

  auto first = origin_of(request.url);
  if (!first) return creating(std::move(first.error()));
  for (const auto* list : {&request.headers, &request.credentials}) {
    for (const Header& h : *list) {
      // The value is left out of the text: it may be a secret.
      if (!valid_header_value(h.value)) {
        return sending(request.url, fmt::format("invalid value in the \"{}\" header", h.name));
      }
    }
  }
  // When this URL does not parse, trusted holds an error and no hop gets the credentials.
  const auto trusted = origin_of(request.trusted_url);

  Hop hop;
  if (!hop.ready()) return creating(Error("could not set up an HTTP transfer"));

  std::string current = request.url;
  Origin target = *first;
  for (int redirects = 0;;) {
    // origin_of accepts other schemes, so a redirect to ftp, say, is turned down here before a
    // transfer starts.
    if (target.scheme != "http" && target.scheme != "https") {
      return sending(current, fmt::format("unsupported protocol scheme \"{}\"", target.scheme));
    }
    std::vector<std::string> lines;
    for (const Header& h : request.headers) lines.push_back(h.name + ": " + h.value);
    // Decided per hop: a redirect elsewhere drops the credentials, and one back to the trusted
    // origin sends them again.
    if (trusted && target == *trusted) {
      for (const Header& h : request.credentials) lines.push_back(h.name + ": " + h.value);
    }

    const HopResult r = hop.run(current, lines, ctx, deadline, settings.max_body_bytes);
    HopState& state = hop.state();
    if (r.failed() && !state.headers_done) {
      return sending(current, failure_text(r, hop, target, settings.timeout, false));
    }
    if (is_followed_redirect(state.status) && state.has_location) {
      auto next = hop.redirect_url();
      if (!next) return sending(current, "failed to parse the Location header");
      // With a bound of 10, ten redirects are followed and the eleventh fails, naming the URL that
      // was not fetched.
      if (redirects >= settings.max_redirects) {
        return sending(*next, fmt::format("stopped after {} redirects", redirects));
      }
      auto next_target = origin_of(*next);
      if (!next_target) return sending(current, next_target.error().text());
      ++redirects;
      current = std::move(*next);
      target = std::move(*next_target);
      continue;
    }
    Answer answer{state.status, state.status_line(), std::move(state.body), std::nullopt};
    if (r.failed()) answer.cut_short = Error(failure_text(r, hop, target, settings.timeout, true));
    return answer;
  }
}

}  // namespace orvanta::platform::http_client
