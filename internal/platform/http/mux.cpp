/*
 * Routes requests by path and gives the router's own redirects and 404s. Registration stores each
 * pattern under an encoded key in one of two hash tables, and match() brings the request path to
 * the same encoding, so that one lookup compares decoded segments. The Match it returns points
 * into those tables, so the mux must outlive it; answer() then acts on it in the calling thread.
 */
#include "internal/platform/http/mux.hpp"

#include <vector>

#include "internal/platform/http/forms.hpp"
#include "internal/platform/http/path.hpp"
#include "internal/platform/http/text.hpp"

namespace orvanta::platform::http {

namespace {

// The router's key for an escaped path: each segment decoded, then only "%"
// and "/" escaped again, so that paths that decode to the same segments give
// the same key and an escaped "/" stays inside its segment.
std::string canonical(std::string_view raw_path) {
  if (raw_path.find('%') == std::string_view::npos) return std::string(raw_path);
  std::string out;
  out.reserve(raw_path.size());
  std::size_t start = 0;
  while (true) {
    std::size_t slash = raw_path.find('/', start);
    std::string_view seg = raw_path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // Splitting comes before decoding, so "/a%2Fb" stays one segment while "/%61" gives the key
    // "/a". A segment that does not decode is taken literally: "%zz" becomes "%25zz".
    auto decoded = percent_decode(seg);
    for (char c : decoded ? std::string_view(*decoded) : seg) {
      if (c == '%') {
        out += "%25";
      } else if (c == '/') {
        out += "%2F";
      } else {
        out.push_back(c);
      }
    }
    if (slash == std::string_view::npos) break;
    out.push_back('/');
    start = slash + 1;
  }
  return out;
}

// The key of a registered pattern: its segments are literal text.
std::string pattern_key(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size());
  for (char c : pattern) {
    // Matches what canonical() produces: the pattern "/50%" is stored as "/50%25", which is also
    // the key of a request for "/50%25".
    if (c == '%') {
      out += "%25";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

Status ServeMux::handle(std::string_view pattern, Handler handler, Run run) {
  return add(pattern,
             Entry{.pattern = std::string(pattern), .handler = std::move(handler), .run = run});
}

Status ServeMux::handle(std::string_view pattern, Handler handler, RunChooser choose) {
  // An empty chooser would look like none at all when matching, and the route would silently run
  // inline.
  if (!choose) return fail("http: nil run chooser for pattern \"" + std::string(pattern) + "\"");
  return add(pattern, Entry{.pattern = std::string(pattern),
                            .handler = std::move(handler),
                            .run = Run::inline_io,
                            .choose = std::move(choose)});
}

Status ServeMux::handle(std::string_view pattern, Handler handler, AsyncHandler async,
                        RequestChooser choose) {
  if (!async || !choose) {
    return fail("http: nil asynchronous handler or chooser for pattern \"" + std::string(pattern) +
                "\"");
  }
  return add(pattern, Entry{.pattern = std::string(pattern),
                            .handler = std::move(handler),
                            .run = Run::inline_io,
                            .async = std::move(async),
                            .choose_for = std::move(choose)});
}

Status ServeMux::add(std::string_view pattern, Entry entry) {
  if (pattern.empty() || pattern.front() != '/') {
    return fail("http: invalid pattern \"" + std::string(pattern) + "\"");
  }
  if (!entry.handler) {
    return fail("http: nil handler for pattern \"" + std::string(pattern) + "\"");
  }
  // Each table has its own keys, so "/static" and "/static/" can both be registered without
  // counting as duplicates.
  Table& table = pattern.back() == '/' ? subtree_ : exact_;
  auto [it, inserted] = table.try_emplace(pattern_key(pattern), std::move(entry));
  if (!inserted) return fail("http: multiple registrations for " + std::string(pattern));
  return {};
}

ServeMux::Match ServeMux::match(const Request& req) const {
  Match m;
  // A request made by hand may carry only the decoded path.
  const std::string& raw = req.raw_path.empty() ? req.path : req.raw_path;
  // Nearly every path is clean and has no escape: it is then its own key,
  // and nothing is copied.
  std::string cleaned;
  // `clean` and `key` are views into `raw`, `cleaned` or `decoded`, so those strings are declared
  // outside the branches to live as long as the views.
  std::string_view clean = raw;
  if (!is_clean_path(raw)) {
    cleaned = clean_path(raw);
    clean = cleaned;
  }
  std::string decoded;
  std::string_view key = clean;
  if (clean.find('%') != std::string_view::npos) {
    decoded = canonical(clean);
    key = decoded;
  }
  // A redirect target is a URL: "#" or "?" left in the path would end it.
  auto with_query = [&](std::string_view cleaned) {
    // The path is escaped again, but the query is appended as received, still in its escaped form.
    std::string path = escape_url_path(cleaned);
    if (!req.raw_query.empty()) {
      path.push_back('?');
      path.append(req.raw_query);
    }
    return path;
  };

  auto exact = exact_.find(key);
  // A clean path is at least "/", so back() has a character to read. This check precedes the
  // clean-form redirect so that "//static" reaches "/static/" in one redirect instead of two.
  if (exact == exact_.end() && key.back() != '/') {
    const std::string root = std::string(key) + "/";
    if (subtree_.find(std::string_view(root)) != subtree_.end()) {
      m.redirect = with_query(std::string(clean) + "/");
      return m;
    }
  }
  // A path that cleaning changed is redirected even when no pattern matches it; the 404 then
  // answers the follow-up request.
  if (clean != raw) {
    m.redirect = with_query(clean);
    return m;
  }

  const Entry* found = exact != exact_.end() ? &exact->second : nullptr;
  // Tries ever shorter prefixes that end in "/": "/a/b/c" looks up "/a/b/", "/a/" and "/", so the
  // longest subtree wins. An exact match skips the loop.
  for (std::size_t end = key.size(); found == nullptr && end > 0; --end) {
    if (key[end - 1] != '/') continue;
    auto it = subtree_.find(key.substr(0, end));
    if (it != subtree_.end()) found = &it->second;
  }
  if (found != nullptr) {
    m.handler = &found->handler;
    if (found->choose_for) {
      m.run = found->choose_for(req);
    } else {
      m.run = found->choose ? found->choose() : found->run;
    }
    // Afterwards m.async is set exactly when m.run is async_io. The handler is set in either case,
    // which lets answer() use the blocking form.
    if (m.run == Run::async_io) {
      if (found->async) {
        m.async = &found->async;
      } else {
        m.run = Run::inline_io;  // a chooser's slip: the blocking form still answers
      }
    }
    m.pattern = found->pattern;
  }
  return m;
}

void ServeMux::answer(const Match& m, ResponseWriter& w, const Request& req) {
  if (m.handler != nullptr) {
    (*m.handler)(w, req);
  } else if (!m.redirect.empty()) {
    // A 307 has the client repeat the same method and body, so a POST survives the redirect.
    Redirect(w, req, m.redirect, 307);
  } else {
    NotFound(w, req);
  }
}

void Redirect(ResponseWriter& w, const Request& req, std::string_view location, int status) {
  std::string loc = escape_location(location);
  Headers& h = w.header();
  // Must be read before Content-Type is set below, or a GET would seem to have brought its own
  // type and lose its body.
  bool had_type = h.has("Content-Type");
  h.set("Location", loc);
  if (!had_type && (req.method == "GET" || req.method == "HEAD")) {
    h.set("Content-Type", "text/html; charset=utf-8");
  }
  w.WriteHeader(status);
  if (!had_type && req.method == "GET") {
    // The location sits inside a quoted attribute, so it is escaped for HTML on top of the URL
    // escaping.
    w.Write("<a href=\"" + html_escape(loc) + "\">" + std::string(status_text(status)) +
            "</a>.\n\n");
  }
}

void NotFound(ResponseWriter& w, const Request&) { Error(w, 404, "404 page not found"); }

}  // namespace orvanta::platform::http
