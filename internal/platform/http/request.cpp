/*
 * Splits a request target into path and query and looks things up in them. set_target keeps the
 * path both raw and decoded but the query only raw, so query() decodes pairs on each call, while
 * path_pieces() cuts the decoded path. A malformed escape makes the shared decoder return nullopt.
 */
#include "internal/platform/http/request.hpp"

#include <boost/url/encoding_opts.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>
#include <boost/url/url_view.hpp>

namespace orvanta::platform::http {

namespace urls = boost::urls;

namespace {

std::optional<std::string> decode(std::string_view s, bool plus_as_space) {
  // A "+" stands for itself in a path and for a space in a query, so it needs the decoder only in
  // the second case.
  if (s.find('%') == std::string_view::npos &&
      (!plus_as_space || s.find('+') == std::string_view::npos)) {
    return std::string(s);
  }
  auto pct = urls::make_pct_string_view(urls::string_view(s.data(), s.size()));
  if (!pct) return std::nullopt;
  urls::encoding_opts opt;
  opt.space_as_plus = plus_as_space;
  return pct->decode(opt);
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view s) { return decode(s, false); }

std::optional<std::string> Request::query(std::string_view key) const {
  std::string_view rest = raw_query;
  while (true) {
    std::size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    if (!pair.empty()) {
      std::size_t eq = pair.find('=');
      // Decoding follows the split, so an escaped "&" or "=" stays in its piece: "a%26b=1" has the
      // key "a&b".
      auto k = decode(pair.substr(0, eq), true);
      if (k && *k == key) {
        auto v =
            decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
        // A value with a bad escape is passed over for a later pair: "a=%zz&a=1" gives "1".
        if (v) return v;
      }
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

std::vector<std::string> Request::path_pieces() const {
  std::vector<std::string> pieces;
  std::string_view rest = path;
  while (true) {
    std::size_t slash = rest.find('/');
    // The leading "/" yields an empty first piece: "/a/b" gives "", "a" and "b".
    pieces.emplace_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return pieces;
}

Status set_target(Request& req, std::string_view target) {
  std::string_view raw_path;
  std::string_view raw_query;
  if (!target.empty() && target.front() == '/') {
    std::size_t q = target.find('?');
    raw_path = target.substr(0, q);
    if (q != std::string_view::npos) raw_query = target.substr(q + 1);
  } else {
    auto u = urls::parse_absolute_uri(urls::string_view(target.data(), target.size()));
    if (!u || !u->has_authority()) return fail("malformed request target");
    // The parsed URL refers to the characters of `target`, so these views outlive `u`.
    raw_path = std::string_view(u->encoded_path().data(), u->encoded_path().size());
    if (u->has_query())
      raw_query = std::string_view(u->encoded_query().data(), u->encoded_query().size());
  }
  // Decoding precedes the assignments, so a malformed target leaves `req` unchanged.
  auto decoded = decode(raw_path.empty() ? std::string_view("/") : raw_path, false);
  if (!decoded) return fail("malformed request target");
  req.target.assign(target);
  req.path = std::move(*decoded);
  req.raw_path.assign(raw_path.empty() ? std::string_view("/") : raw_path);
  req.raw_query.assign(raw_query);
  return {};
}

}  // namespace orvanta::platform::http
