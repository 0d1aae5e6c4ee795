/*
 * Checks how ServeMux chooses between running a handler, redirecting and answering 404, and how
 * clean_path normalises the paths behind that choice, all in memory without a socket. Handlers
 * write their own name as the body, so a test learns which route won by reading the response. Most
 * mux tests go through run(), which parses a target as it would arrive on the wire; a few fill in
 * Request::path by hand to cover requests that never had an escaped form. The clean_path tests go
 * from fixed examples to a comparison with an independent reference on random paths.
 */
#include "internal/platform/http/mux.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "internal/platform/http/forms.hpp"

namespace orvanta::platform::http {
namespace {

Handler named(std::string name) {
  // The name is captured by value because the handler stays in the mux after this function's
  // argument is gone.
  return [name](ResponseWriter& w, const Request&) { w.Write(name); };
}

Request request(std::string method, std::string_view target) {
  Request r;
  r.method = std::move(method);
  // A refused target is a non-fatal failure: the test is marked failed, but the request is still
  // returned and used.
  EXPECT_TRUE(set_target(r, target)) << target;
  return r;
}

ResponseWriter run(const ServeMux& mux, std::string method, std::string_view target) {
  ResponseWriter w;
  mux(w, request(std::move(method), target));
  return w;
}

// The service's route table, each route answering with its name.
ServeMux service_routes() {
  ServeMux mux;
  for (const char* p :
       {"/v1/cities", "/v1/cities/", "/v1/routes/search", "/v1/routes/", "/v1/stations/",
        "/internal/admin/stations/", "/metrics", "/v1/preferences/saved-cities",
        "/v1/preferences/saved-cities/", "/v1/preferences/search-history", "/static/", "/"}) {
    // ASSERT_TRUE cannot be used here, since it returns without a value and this function must
    // return the mux.
    EXPECT_TRUE(mux.handle(p, named(p)));
  }
  return mux;
}

// A pattern ending in "/" covers its whole subtree, and one without it matches only that exact
// path. So "/v1/routes/search/" misses the exact "/v1/routes/search" and falls back to
// "/v1/routes/", while "/metrics/" has no subtree of its own and falls through to "/".
TEST(ServeMux, LongestPatternWins) {
  ServeMux mux = service_routes();
  struct Case {
    const char* target;
    const char* handler;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"/v1/cities", "/v1/cities"},
           {"/v1/cities?q=Mos", "/v1/cities"},
           {"/v1/cities/", "/v1/cities/"},
           {"/v1/cities/MOW/extra", "/v1/cities/"},
           {"/v1/routes/search", "/v1/routes/search"},
           {"/v1/routes/search/", "/v1/routes/"},
           {"/v1/routes/search/x", "/v1/routes/"},
           {"/v1/routes/42", "/v1/routes/"},
           {"/v1/stations/s1", "/v1/stations/"},
           {"/internal/admin/stations/s1", "/internal/admin/stations/"},
           {"/metrics", "/metrics"},
           {"/metrics/", "/"},
           {"/v1/preferences/saved-cities", "/v1/preferences/saved-cities"},
           {"/v1/preferences/saved-cities/MOW", "/v1/preferences/saved-cities/"},
           {"/v1/preferences/search-history", "/v1/preferences/search-history"},
           {"/v1/preferences/search-history/", "/"},
           {"/static/app.js", "/static/"},
           {"/", "/"},
           {"/index.html", "/"},
           {"/nowhere/at/all", "/"},
           {"/v1/citiesX", "/"},
           // Segments are compared decoded...
           {"/v1/%63ities", "/v1/cities"},
           {"/v1/routes/%73earch", "/v1/routes/search"},
           // ...but an escaped "/" stays inside its segment.
           {"/v1%2Fcities", "/"},
           {"/v1/routes%2Fsearch", "/"},
           {"/v1/routes/search%2F", "/v1/routes/"},
       }) {
    ResponseWriter w = run(mux, "GET", c.target);
    // The status shows that the mux served the path directly instead of redirecting it first.
    EXPECT_EQ(w.status(), 200) << c.target;
    EXPECT_EQ(w.body(), c.handler) << c.target;
  }
}

// Two things cause a redirect: a subtree root asked for without its "/", and a path that cleaning
// changes. Cleaning redirects even where only "/" would match, as with "/a/b/..". Leading slashes
// must collapse to one, because a client reads a Location starting with "//" as naming another
// host.
TEST(ServeMux, RedirectsSubtreeRootsAndUncleanPaths) {
  ServeMux mux = service_routes();
  struct Case {
    const char* target;
    const char* location;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"/v1/stations", "/v1/stations/"},
           {"/v1/routes", "/v1/routes/"},
           {"/internal/admin/stations", "/internal/admin/stations/"},
           {"/static", "/static/"},
           {"/static?v=1&w=2", "/static/?v=1&w=2"},
           {"/st%61tic", "/st%61tic/"},
           {"//v1/cities", "/v1/cities"},
           {"/v1//cities?q=a", "/v1/cities?q=a"},
           {"/v1/./cities", "/v1/cities"},
           {"/v1/x/../cities/", "/v1/cities/"},
           {"/v1/cities/.", "/v1/cities"},
           {"/..", "/"},
           {"/../../etc/passwd", "/etc/passwd"},
           {"/static/../secret", "/secret"},
           {"/static/%2e%2e/secret", "/secret"},
           {"/static/%2E./secret", "/secret"},
           {"/static/a/%2e/b", "/static/a/b"},
           {"/a/b/..", "/a"},
           {"/a/./", "/a/"},
           {"/./v1/stations", "/v1/stations/"},  // cleaned and slashed in one step
           {"/a%2Fb//c", "/a%2Fb/c"},            // escapes kept as received
           {"//evil.example/x", "/evil.example/x"},
       }) {
    ResponseWriter w = run(mux, "GET", c.target);
    EXPECT_EQ(w.status(), 307) << c.target;
    EXPECT_EQ(w.sent_headers().get("Location"), c.location) << c.target;
  }
  // Exact patterns of their own are not redirected.
  EXPECT_EQ(run(mux, "GET", "/v1/cities").status(), 200);
  // The subtree "/v1/preferences/saved-cities/" is registered too, so without the exact pattern
  // this path would get a 307.
  EXPECT_EQ(run(mux, "GET", "/v1/preferences/saved-cities").status(), 200);
  // "..%2F" is not a dot segment: no redirect; the handler sees the decoded path.
  EXPECT_EQ(run(mux, "GET", "/static/..%2Fsecret").body(), "/static/");
}

TEST(ServeMux, RedirectTargetsAreEscapedAsURLPaths) {
  ServeMux mux = service_routes();
  struct Case {
    std::string path;  // as the request carries it, decoded or still escaped
    const char* location;
  };
  // "#" and "?" would end the path; the others may not stand in a URL at all.
  const std::vector<Case> cases = {
      {"/v1//cities#x", "/v1/cities%23x"},
      {"/v1//cities?x", "/v1/cities%3Fx"},
      {"/a//b c", "/a/b%20c"},
      {"/a//100%", "/a/100%25"},
      {"/a//%zz", "/a/%25zz"},
      {"/a//%41", "/a/%41"},  // an escape already made stays
      {"/a//\"<>[]\\^`{|}", "/a/%22%3C%3E%5B%5D%5C%5E%60%7B%7C%7D"},
      {"/a//\x01\x7f", "/a/%01%7F"},
      {"/a//\xD0\x9C", "/a/%D0%9C"},
      {"/a//-._~!$&'()*+,;=:@", "/a/-._~!$&'()*+,;=:@"},
  };
  for (const Case& c : cases) {
    // A request made by hand with only the decoded path.
    Request r;
    r.method = "GET";
    // Setting the path directly bypasses set_target, so a "?" here is part of the path and not the
    // start of a query.
    r.path = c.path;
    ResponseWriter w;
    mux(w, r);
    EXPECT_EQ(w.status(), 307) << c.path;
    EXPECT_EQ(w.sent_headers().get("Location"), c.location) << c.path;
  }
  // From the wire, the query stays as it came.
  ResponseWriter w = run(mux, "GET", "/v1//cities%23x?query=a%23b");
  // The "%23" must come out escaped exactly once; escaping it again would give "%2523" and name a
  // different path.
  EXPECT_EQ(w.sent_headers().get("Location"), "/v1/cities%23x?query=a%23b");
}

// The form of a redirect depends on the method: GET gets a short HTML page with a link, HEAD gets
// the same Content-Type without the body, and POST gets neither. The angle brackets in the query
// are escaped in both Location and the link, so they cannot act as markup in the page.
TEST(ServeMux, RedirectForm) {
  ServeMux mux = service_routes();
  ResponseWriter get = run(mux, "GET", "/v1/stations?a=<b>");
  EXPECT_EQ(get.sent_headers().get("Location"), "/v1/stations/?a=%3Cb%3E");
  EXPECT_EQ(get.sent_headers().get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(get.body(), "<a href=\"/v1/stations/?a=%3Cb%3E\">Temporary Redirect</a>.\n\n");

  ResponseWriter head = run(mux, "HEAD", "/v1/stations");
  EXPECT_EQ(head.status(), 307);
  EXPECT_EQ(head.sent_headers().get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(head.body(), "");

  ResponseWriter post = run(mux, "POST", "/v1/stations");
  EXPECT_EQ(post.status(), 307);
  EXPECT_FALSE(post.sent_headers().has("Content-Type"));
  EXPECT_EQ(post.body(), "");
}

TEST(ServeMux, NotFoundWithoutCatchAll) {
  ServeMux mux;
  ASSERT_TRUE(mux.handle("/only", named("only")));
  ASSERT_TRUE(mux.handle("/tree/", named("tree")));
  // "/only/" is not redirected to "/only": slashes are added for subtree roots but not removed for
  // exact patterns. "/tre" shows that a subtree matches whole segments, not string prefixes.
  // "/tree" is left out because it would get a 307.
  for (const char* target : {"/", "/other", "/only/", "/onlyx", "/tre"}) {
    ResponseWriter w = run(mux, "GET", target);
    EXPECT_EQ(w.status(), 404) << target;
    EXPECT_EQ(w.body(), "404 page not found\n");
    EXPECT_EQ(w.sent_headers().get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(w.sent_headers().get("X-Content-Type-Options"), "nosniff");
  }
  EXPECT_EQ(run(mux, "GET", "/tree/deep/er").body(), "tree");
}

TEST(ServeMux, MatchReportsHandlerPlacement) {
  ServeMux mux;
  ASSERT_TRUE(mux.handle("/fast", named("fast"), Run::inline_io));
  // With no placement given, the handler is expected to run on a worker.
  ASSERT_TRUE(mux.handle("/slow/", named("slow")));
  auto fast = mux.match(request("GET", "/fast"));
  ASSERT_NE(fast.handler, nullptr);
  EXPECT_EQ(fast.run, Run::inline_io);
  EXPECT_EQ(fast.pattern, "/fast");
  auto slow = mux.match(request("GET", "/slow/x"));
  ASSERT_NE(slow.handler, nullptr);
  EXPECT_EQ(slow.run, Run::on_worker);
  EXPECT_EQ(slow.pattern, "/slow/");
  // A redirect is reported as a null handler with the target in redirect, so a caller must check
  // the handler before using it.
  auto redirect = mux.match(request("GET", "/slow"));
  EXPECT_EQ(redirect.handler, nullptr);
  EXPECT_EQ(redirect.redirect, "/slow/");
}

TEST(ServeMux, RunChooserDecidesAtEachMatch) {
  ServeMux mux;
  // The type is qualified because testing::Test has a member function Run that would hide it in
  // this declaration. Before "::" the lookup skips functions, which is why a plain Run::inline_io
  // works in other tests.
  platform::http::Run next = platform::http::Run::inline_io;
  ASSERT_TRUE(mux.handle("/search", named("search"), ServeMux::RunChooser([&] { return next; })));
  EXPECT_EQ(mux.match(request("GET", "/search")).run, platform::http::Run::inline_io);
  // The chooser holds next by reference, so this change shows only if the mux asks it again at the
  // next match instead of keeping the first answer.
  next = platform::http::Run::compute;
  EXPECT_EQ(mux.match(request("GET", "/search")).run, platform::http::Run::compute);
  EXPECT_FALSE(mux.handle("/other", named("other"), ServeMux::RunChooser{}));
}

TEST(ServeMux, RejectsBadRegistrations) {
  ServeMux mux;
  EXPECT_TRUE(mux.handle("/a", named("a")));
  auto dup = mux.handle("/a", named("again"));
  // This must be fatal, since the next line reads an error that exists only when registration
  // failed.
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().text(), "http: multiple registrations for /a");
  EXPECT_FALSE(mux.handle("", named("x")));
  EXPECT_FALSE(mux.handle("relative", named("x")));
  EXPECT_FALSE(mux.handle("/b", Handler{}));
  EXPECT_TRUE(mux.handle("/a/", named("a/")));  // subtree and exact are different patterns
}

TEST(ServeMux, RequestWithOnlyADecodedPath) {
  ServeMux mux = service_routes();
  Request r;
  r.method = "GET";
  r.path = "/v1/cities/MOW";
  ResponseWriter w;
  mux(w, r);
  EXPECT_EQ(w.body(), "/v1/cities/");
}

TEST(CleanPath, Forms) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Called without a form, clean_path treats "%2e" as a dot in either case. Only "." and ".." are
  // special, so "..." and "..b" remain names. A trailing "/" survives, but a trailing dot segment
  // does not leave one: "/a/.%2e" gives "/".
  for (const Case& c : std::initializer_list<Case>{
           {"", "/"},
           {"/", "/"},
           {"//", "/"},
           {"/a", "/a"},
           {"/a/", "/a/"},
           {"/a//b", "/a/b"},
           {"/a/./b", "/a/b"},
           {"/a/../b", "/b"},
           {"/../a", "/a"},
           {"/a/b/../..", "/"},
           {"/a/b/../../", "/"},
           {"/a/%2e%2E/b", "/b"},
           {"/a/.%2e", "/"},
           {"/a/...", "/a/..."},
           {"/a/..b", "/a/..b"},
           {"a/b", "/a/b"},
       }) {
    EXPECT_EQ(clean_path(c.in), c.out) << c.in;
  }
}

// The file server cleans decoded paths: an escaped dot there is a name, not a
// dot segment.
TEST(CleanPath, DecodedForm) {
  EXPECT_EQ(clean_path("/a/../b/./c/", PathForm::decoded), "/b/c/");
  // These paths have already been decoded once. Treating "%2e%2e" as ".." would decode them twice
  // and leave the directory "a" instead of naming an entry in it.
  EXPECT_EQ(clean_path("/a/%2e%2e/b", PathForm::decoded), "/a/%2e%2e/b");
  EXPECT_EQ(clean_path("/../..", PathForm::decoded), "/");
}

// Cleaning against the rule spelled out step by step, on random short paths
// made of names, empty segments and dot segments (plain and escaped), with
// and without a leading or trailing "/", in both forms.
TEST(CleanPath, AgreesWithTheSegmentRuleOnRandomPaths) {
  // Splits the path at "/" and keeps a stack of names. For "/a/.%2e/bc/" in the escaped form, "a"
  // is pushed, ".%2e" pops it, "bc" is pushed, and the trailing "/" is put back, giving "/bc/".
  auto reference = [](std::string_view raw, PathForm form) {
    // Returns how many dots the segment stands for: 1 to stay, 2 to go up, 0 for a name or an
    // empty segment.
    auto dots = [&](std::string_view seg) {
      if (seg == ".") return 1;
      if (seg == "..") return 2;
      if (form == PathForm::decoded) return 0;
      std::string lower(seg);
      // The cast to unsigned char is needed because std::tolower is undefined for negative values
      // other than EOF.
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower == "%2e") return 1;
      if (lower == "%2e%2e" || lower == ".%2e" || lower == "%2e.") return 2;
      return 0;
    };
    std::vector<std::string> stack;
    std::string seg;
    // The extra "/" makes the loop finish the last segment like the others. The test for a
    // trailing "/" below must therefore look at raw, as padded always ends in one.
    std::string padded = std::string(raw) + "/";
    for (char c : padded) {
      if (c != '/') {
        seg.push_back(c);
        continue;
      }
      if (dots(seg) == 2) {
        // Going up from the root is ignored, so "/../a" gives "/a".
        if (!stack.empty()) stack.pop_back();
      } else if (!seg.empty() && dots(seg) == 0) {
        stack.push_back(seg);
      }
      seg.clear();
    }
    std::string out;
    for (const auto& s : stack) out += "/" + s;
    // The explicit std::string keeps both return statements of the same type, which the lambda's
    // deduced return type requires.
    if (out.empty()) return std::string("/");
    if (!raw.empty() && raw.back() == '/') out += "/";
    return out;
  };
  const std::string_view pieces[] = {"a",   "bc",     "",     ".",   "..",
                                     "%2e", "%2E%2e", ".%2e", "...", ".a"};
  // The fixed seed makes every run produce the same paths, so a failure can be repeated.
  std::mt19937 rng(20261220);
  for (int i = 0; i < 20000; ++i) {
    std::string raw = rng() % 4 != 0 ? "/" : "";
    int n = static_cast<int>(rng() % 5);
    for (int k = 0; k < n; ++k) {
      if (k > 0) raw += "/";
      // An empty piece between two others produces "//": "a", "" and ".." after a leading "/" give
      // "/a//..", which cleans to "/".
      raw += pieces[rng() % std::size(pieces)];
    }
    if (rng() % 3 == 0) raw += "/";
    for (PathForm form : {PathForm::escaped, PathForm::decoded}) {
      // ASSERT stops at the first mismatch, so one broken rule does not flood the output with
      // failures from thousands of paths.
      ASSERT_EQ(clean_path(raw, form), reference(raw, form))
          << raw << (form == PathForm::decoded ? " (decoded)" : " (escaped)");
    }
  }
}

}  // namespace
}  // namespace orvanta::platform::http
