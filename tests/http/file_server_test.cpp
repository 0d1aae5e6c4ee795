/*
 * Exercises file serving against a real directory tree in /tmp: content types, redirects,
 * listings, conditional requests, byte ranges and the refusal to leave the root. The fixture
 * builds the tree with fixed modification times before creating the handlers, and get() runs one
 * handler on one in-memory request and returns the finished response. Most tests are tables of
 * request and expected answer over the 12-byte hello.txt. One test goes through the router as
 * well, because path cleaning happens there.
 */
#include "internal/platform/http/file_server.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "internal/platform/http/content_type.hpp"
#include "internal/platform/http/mux.hpp"
#include "internal/platform/http/text.hpp"

namespace orvanta::platform::http {
namespace {

namespace fs = std::filesystem;

constexpr std::time_t kMtime = 1600000000;  // Sun, 13 Sep 2020 12:26:40 GMT

// The stream is a temporary that closes at the end of its statement. The time must be set after
// that, since a later write would move it to the present and break the date checks.
void write_file(const fs::path& p, std::string_view content, std::time_t mtime = kMtime) {
  std::ofstream(p, std::ios::binary) << content;
  timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}

class FileServerTest : public ::testing::Test {
 protected:
  // Lays out a root with a secret file beside it, not in it, so that an escape would find
  // something real to serve.
  void SetUp() override {
    // This must be a writable array, because mkdtemp replaces the six X characters in place with
    // the name it created.
    char tmpl[] = "/tmp/orvanta-files-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    root_ = base_ / "root";
    fs::create_directories(root_ / "dir" / "sub");
    fs::create_directories(root_ / "site");
    write_file(base_ / "secret.txt", "top secret\n");
    write_file(root_ / "hello.txt", "hello world\n");
    write_file(root_ / "page.html", "<p>page</p>");
    write_file(root_ / "index.html", "<h1>home</h1>");
    write_file(root_ / "noext", "<html><body>x</body></html>");
    write_file(root_ / "blob.unknownext", std::string("\x01\x02\x03", 3));
    write_file(root_ / "empty.txt", "");
    write_file(root_ / "dir" / "a.txt", "a");
    write_file(root_ / "dir" / "b&<c> d.txt", "b");
    write_file(root_ / "site" / "index.html", "<p>site</p>");
    // This file exists inside the root, so the 404 expected for /back%5Cslash.txt comes from the
    // backslash and not from a missing file.
    write_file(root_ / "back\\slash.txt", "bs");
    // Three ways out of the root: a relative link, an absolute link and a directory link to the
    // parent. link_in below stays inside and must keep working.
    fs::create_symlink("../secret.txt", root_ / "link_out");
    fs::create_symlink(base_ / "secret.txt", root_ / "abs_link_out");
    fs::create_symlink("..", root_ / "dirlink_out");
    fs::create_symlink("hello.txt", root_ / "link_in");
    ::mkfifo((root_ / "fifo").c_str(), 0600);
    files_ = FileServer(root_.string());
    static_ = StaticHandler("/static/", root_.string());
  }
  // Removing the tree deletes symlinks themselves and doesn't follow them.
  void TearDown() override { fs::remove_all(base_); }

  // Sends the target through set_target, so escapes and the query are parsed as for a real
  // request, then calls the handler directly. No router or connection is involved: what comes back
  // is exactly what the handler wrote.
  ResponseWriter get(const Handler& h, std::string_view target,
                     std::vector<std::pair<std::string, std::string>> hdrs = {},
                     std::string method = "GET") {
    Request r;
    r.method = std::move(method);
    EXPECT_TRUE(set_target(r, target)) << target;
    for (auto& [k, v] : hdrs) r.headers.add(k, v);
    ResponseWriter w;
    h(w, r);
    return w;
  }

  fs::path base_, root_;
  Handler files_, static_;
};

TEST_F(FileServerTest, ServesFileWithTypeAndDate) {
  ResponseWriter w = get(files_, "/hello.txt");
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.body(), "hello world\n");
  const Headers& h = w.sent_headers();
  EXPECT_EQ(h.get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(h.get("Last-Modified"), "Sun, 13 Sep 2020 12:26:40 GMT");
  EXPECT_EQ(h.get("Accept-Ranges"), "bytes");
  EXPECT_EQ(h.get("Content-Length"), "12");

  EXPECT_EQ(get(files_, "/page.html").sent_headers().get("Content-Type"),
            "text/html; charset=utf-8");
  // Without an extension the type is found from the content, here the leading <html>.
  EXPECT_EQ(get(files_, "/noext").sent_headers().get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(get(files_, "/blob.unknownext").sent_headers().get("Content-Type"),
            "application/octet-stream");
  EXPECT_EQ(get(files_, "/link_in").body(), "hello world\n");  // a symlink inside the root is fine

  // HEAD must carry the length that GET would send, with no body.
  ResponseWriter head = get(files_, "/hello.txt", {}, "HEAD");
  EXPECT_EQ(head.status(), 200);
  EXPECT_EQ(head.body(), "");
  EXPECT_EQ(head.sent_headers().get("Content-Length"), "12");
}

// Refused targets get the same 404 and body as a missing file, so the answer doesn't reveal that
// something exists outside the root. The FIFO is in the list because a plain blocking open for
// reading would hang until a writer came.
TEST_F(FileServerTest, NeverLeavesTheRoot) {
  for (const char* target : {
           "/../secret.txt",
           "/%2e%2e/secret.txt",
           "/..%2Fsecret.txt",
           "/dir/../../secret.txt",
           "/link_out",
           "/abs_link_out",
           "/dirlink_out/secret.txt",
           "/hello.txt%00.png",
           "/%00",
           "/back%5Cslash.txt",
           "/..%5C..%5Csecret.txt",
           "/fifo",
           "/missing.txt",
       }) {
    ResponseWriter w = get(files_, target);
    EXPECT_EQ(w.status(), 404) << target;
    EXPECT_EQ(w.body(), "404 page not found\n") << target;
  }
  // The prefix-stripping route with the same attempts.
  for (const char* target : {"/static/..%2Fsecret.txt", "/static/%2e%2e%2Fsecret.txt",
                             "/static/link_out", "/static/dirlink_out/secret.txt", "/static/%00"}) {
    ResponseWriter w = get(static_, target);
    EXPECT_EQ(w.status(), 404) << target;
    // "secret" must not appear in the body at all, neither as file content nor as an echoed path.
    EXPECT_EQ(w.body().find("secret"), std::string::npos) << target;
  }
}

TEST_F(FileServerTest, WholeServiceRefusesTraversal) {
  // Through the router: dot segments are redirected to a clean path first,
  // which leaves the static tree.
  ServeMux mux;
  ASSERT_TRUE(mux.handle("/static/", static_));
  // The "/" route also catches /secret.txt once the redirect has left the static tree, and
  // HomeHandler answers 404 for it.
  ASSERT_TRUE(mux.handle("/", HomeHandler((root_ / "index.html").string())));
  for (const char* target :
       {"/static/../secret.txt", "/static/%2e%2e/secret.txt", "/static/./../secret.txt"}) {
    Request r;
    r.method = "GET";
    ASSERT_TRUE(set_target(r, target));
    ResponseWriter w;
    mux(w, r);
    // The router cleans the path before choosing a handler: /static/../secret.txt becomes
    // /secret.txt, so the static handler never sees the dots.
    EXPECT_EQ(w.status(), 307) << target;
    EXPECT_EQ(w.sent_headers().get("Location"), "/secret.txt") << target;
    ResponseWriter follow;
    Request r2;
    r2.method = "GET";
    ASSERT_TRUE(set_target(r2, "/secret.txt"));
    mux(follow, r2);
    EXPECT_EQ(follow.status(), 404);
  }
}

TEST_F(FileServerTest, StaticPrefix) {
  EXPECT_EQ(get(static_, "/static/hello.txt").body(), "hello world\n");
  EXPECT_EQ(get(static_, "/static/dir/a.txt").body(), "a");
  EXPECT_EQ(get(static_, "/other/hello.txt").status(), 404);
  // The escaped path must carry the prefix too.
  EXPECT_EQ(get(static_, "/st%61tic/hello.txt").status(), 404);
  // Escapes after the prefix are decoded as usual: %6F is "o", which gives hello.txt.
  EXPECT_EQ(get(static_, "/static/hell%6F.txt").body(), "hello world\n");
  // The root of the tree is the directory itself.
  EXPECT_EQ(get(static_, "/static/").body(), "<h1>home</h1>");
  // index.html redirects to its directory, so the page has one address; "./" is relative and works
  // under the /static/ prefix unchanged.
  EXPECT_EQ(get(static_, "/static/index.html").status(), 301);
  EXPECT_EQ(get(static_, "/static/index.html").sent_headers().get("Location"), "./");
}

TEST_F(FileServerTest, DirectoriesAndRedirects) {
  struct Case {
    const char* target;
    int status;
    const char* location;
  };
  // Locations are relative to the requested path. From /dir/sub the base is /dir/, so "sub/" leads
  // to /dir/sub/; from /hello.txt/ the answer "../hello.txt" drops the wrong slash. A query string
  // is carried over.
  for (const Case& c : std::initializer_list<Case>{
           {"/dir", 301, "dir/"},
           {"/dir?x=1", 301, "dir/?x=1"},
           {"/dir/sub", 301, "sub/"},
           {"/index.html", 301, "./"},
           {"/site/index.html", 301, "./"},
           {"/site/index.html?q", 301, "./?q"},
           {"/hello.txt/", 301, "../hello.txt"},
           {"/site", 301, "site/"},
       }) {
    ResponseWriter w = get(files_, c.target);
    EXPECT_EQ(w.status(), c.status) << c.target;
    EXPECT_EQ(w.sent_headers().get("Location"), c.location) << c.target;
    EXPECT_EQ(w.body(), "") << c.target;
  }
  EXPECT_EQ(get(files_, "/site/").body(), "<p>site</p>");

  // dir has no index.html, so it is listed, in name order and with a slash after directories.
  ResponseWriter list = get(files_, "/dir/");
  EXPECT_EQ(list.status(), 200);
  EXPECT_EQ(list.sent_headers().get("Content-Type"), "text/html; charset=utf-8");
  // The two uses of a name are escaped differently. In the link, "<" and the space are
  // percent-encoded and "&" becomes &amp;; in the visible text only HTML escaping applies.
  EXPECT_EQ(list.body(),
            "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n"
            "<a href=\"a.txt\">a.txt</a>\n"
            "<a href=\"b&amp;%3Cc%3E%20d.txt\">b&amp;&lt;c&gt; d.txt</a>\n"
            "<a href=\"sub/\">sub/</a>\n"
            "</pre>\n");
}

// The file's date is kMtime, and the dates sent are equal to it or 60 seconds to either side. "Not
// modified" includes equality: the same date gives 304 for If-Modified-Since and 200 for
// If-Unmodified-Since.
TEST_F(FileServerTest, Conditionals) {
  const std::string same = http_date(kMtime);
  const std::string older = http_date(kMtime - 60);
  const std::string newer = http_date(kMtime + 60);
  // The method matters for "If-None-Match: *": the file exists, so a GET gets 304 while a PUT
  // fails its precondition with 412. The file has no entity tag, so "abc" never matches.
  struct Case {
    const char* header;
    std::string value;
    std::string method;
    int status;
  };
  for (const Case& c : std::vector<Case>{
           {"If-Modified-Since", same, "GET", 304},
           {"If-Modified-Since", newer, "GET", 304},
           {"If-Modified-Since", older, "GET", 200},
           {"If-Modified-Since", same, "POST", 200},  // only GET and HEAD
           {"If-Modified-Since", "not a date", "GET", 200},
           {"If-Unmodified-Since", older, "GET", 412},
           {"If-Unmodified-Since", same, "GET", 200},
           {"If-None-Match", "*", "GET", 304},
           {"If-None-Match", "*", "PUT", 412},
           {"If-None-Match", "\"abc\"", "GET", 200},
           {"If-Match", "\"abc\"", "GET", 412},
           {"If-Match", "*", "GET", 200},
       }) {
    ResponseWriter w = get(files_, "/hello.txt", {{c.header, c.value}}, c.method);
    EXPECT_EQ(w.status(), c.status) << c.header << ": " << c.value << " " << c.method;
    // A 304 has no body, so the headers describing one are gone, but Last-Modified stays for the
    // client's cache.
    if (c.status == 304) {
      EXPECT_FALSE(w.sent_headers().has("Content-Type"));
      EXPECT_FALSE(w.sent_headers().has("Content-Length"));
      EXPECT_EQ(w.sent_headers().get("Last-Modified"), same);
      EXPECT_EQ(w.body(), "");
    }
  }
  // If-None-Match other than "*" outranks If-Modified-Since.
  EXPECT_EQ(
      get(files_, "/hello.txt", {{"If-None-Match", "\"x\""}, {"If-Modified-Since", same}}).status(),
      200);
  // If-Range: the range applies only while the date still matches.
  EXPECT_EQ(get(files_, "/hello.txt", {{"Range", "bytes=0-1"}, {"If-Range", same}}).status(), 206);
  EXPECT_EQ(get(files_, "/hello.txt", {{"Range", "bytes=0-1"}, {"If-Range", older}}).status(), 200);
  // An entity tag in If-Range can't match here, so the whole file is sent instead of a part that
  // may not fit the client's copy.
  EXPECT_EQ(get(files_, "/hello.txt", {{"Range", "bytes=0-1"}, {"If-Range", "\"etag\""}}).status(),
            200);
  // Directories honour If-Modified-Since too.
  EXPECT_EQ(
      get(files_, "/dir/", {{"If-Modified-Since", http_date(std::time(nullptr) + 3600)}}).status(),
      304);
}

TEST_F(FileServerTest, SingleRanges) {
  struct Case {
    const char* range;
    int status;
    const char* content_range;
    const char* body;
  };
  // "hello world\n" is 12 bytes.
  for (const Case& c : std::initializer_list<Case>{
           {"bytes=0-4", 206, "bytes 0-4/12", "hello"},
           {"bytes=6-", 206, "bytes 6-11/12", "world\n"},
           {"bytes=-3", 206, "bytes 9-11/12", "ld\n"},
           {"bytes=-100", 206, "bytes 0-11/12", "hello world\n"},
           {"bytes=10-100", 206, "bytes 10-11/12", "d\n"},
           {"bytes= 1-1 ", 206, "bytes 1-1/12", "e"},
           {"bytes=0-1,0-11", 200, "", "hello world\n"},  // asks for more than the file: ignored
           {"bytes=12-", 416, "bytes */12", "invalid range: failed to overlap\n"},
           {"bytes=-0", 416, "bytes */12", "invalid range: failed to overlap\n"},
           {"bytes=5-2", 416, "", "invalid range\n"},
           {"bytes=x-1", 416, "", "invalid range\n"},
           {"bytes=1", 416, "", "invalid range\n"},
           {"items=0-1", 416, "", "invalid range\n"},
       }) {
    ResponseWriter w = get(files_, "/hello.txt", {{"Range", c.range}});
    EXPECT_EQ(w.status(), c.status) << c.range;
    EXPECT_EQ(w.sent_headers().get("Content-Range"), c.content_range) << c.range;
    EXPECT_EQ(w.body(), c.body) << c.range;
    if (c.status == 206) {
      EXPECT_EQ(w.sent_headers().get("Content-Length"),
                std::to_string(std::string_view(c.body).size()));
    }
  }
  // An empty file is answered whole whatever the range says.
  EXPECT_EQ(get(files_, "/empty.txt", {{"Range", "bytes=0-10"}}).status(), 200);
}

TEST_F(FileServerTest, MultipleRanges) {
  ResponseWriter w = get(files_, "/hello.txt", {{"Range", "bytes=0-1,6-7"}});
  ASSERT_EQ(w.status(), 206);
  std::string ctype(w.sent_headers().get("Content-Type"));
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_EQ(ctype.substr(0, prefix.size()), prefix);
  // The boundary is taken from the header, since the test can't know it beforehand; the body must
  // use the same one.
  std::string b = ctype.substr(prefix.size());
  ASSERT_FALSE(b.empty());
  // The first delimiter has no line break before it, later ones do, and the last ends in "--".
  // Every part repeats the file's own type, because the outer Content-Type now describes the
  // multipart wrapper.
  EXPECT_EQ(
      w.body(),
      "--" + b +
          "\r\nContent-Range: bytes 0-1/12\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nhe" +
          "\r\n--" + b +
          "\r\nContent-Range: bytes 6-7/12\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nwo" +
          "\r\n--" + b + "--\r\n");
  EXPECT_EQ(w.sent_headers().get("Content-Length"), std::to_string(w.body().size()));
  // With several ranges, Content-Range belongs to the parts and not to the response.
  EXPECT_FALSE(w.sent_headers().has("Content-Range"));

  ResponseWriter head = get(files_, "/hello.txt", {{"Range", "bytes=0-1,6-7"}}, "HEAD");
  EXPECT_EQ(head.status(), 206);
  EXPECT_EQ(head.body(), "");
  // The HEAD length is compared with that of a separate GET, so it has to count delimiters and
  // part headers too, and the boundary must keep the same length from one response to the next.
  EXPECT_EQ(head.sent_headers().get("Content-Length"), std::to_string(w.body().size()));
}

// Serves one fixed file at "/" with the same date and range handling as the file server;
// /index.html redirects and other paths are 404.
TEST_F(FileServerTest, HomeHandler) {
  Handler home = HomeHandler((root_ / "index.html").string());
  ResponseWriter w = get(home, "/");
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.body(), "<h1>home</h1>");
  EXPECT_EQ(w.sent_headers().get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(w.sent_headers().get("Last-Modified"), http_date(kMtime));
  EXPECT_EQ(get(home, "/", {{"If-Modified-Since", http_date(kMtime)}}).status(), 304);
  // Bytes 1 and 2 of "<h1>home</h1>" are "h1".
  EXPECT_EQ(get(home, "/", {{"Range", "bytes=1-2"}}).body(), "h1");

  ResponseWriter index = get(home, "/index.html");
  EXPECT_EQ(index.status(), 301);
  EXPECT_EQ(index.sent_headers().get("Location"), "./");

  ResponseWriter other = get(home, "/other.html");
  EXPECT_EQ(other.status(), 404);
  EXPECT_EQ(other.body(), "404 page not found\n");

  // Building the handler for a file that doesn't exist succeeds; the 404 comes at request time.
  Handler missing = HomeHandler((root_ / "nothing.html").string());
  EXPECT_EQ(get(missing, "/").status(), 404);
  EXPECT_EQ(get(missing, "/").body(), "404 page not found\n");
}

TEST(ContentTypes, ByExtensionAndSniffing) {
  EXPECT_EQ(content_type_for("app.JS"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("/x/style.css"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type_for("data.json"), "application/json");
  EXPECT_EQ(content_type_for("logo.svg"), "image/svg+xml");
  EXPECT_EQ(content_type_for("pic.jpeg"), "image/jpeg");
  // An empty result means no known extension. The dot in "dir.d/README" below belongs to the
  // directory, so it doesn't count.
  EXPECT_EQ(content_type_for("README"), "");
  EXPECT_EQ(content_type_for("dir.d/README"), "");
  // Sniffing skips leading spaces and finds the HTML marker in upper case too.
  EXPECT_EQ(sniff_content_type("  <!DOCTYPE html><html>"), "text/html; charset=utf-8");
  EXPECT_EQ(sniff_content_type("\x89PNG\r\n\x1A\nrest"), "image/png");
  EXPECT_EQ(sniff_content_type("%PDF-1.4"), "application/pdf");
  EXPECT_EQ(sniff_content_type("plain words"), "text/plain; charset=utf-8");
  // The explicit length keeps the NUL byte, where a plain literal would end at "a"; that byte is
  // what makes the content binary.
  EXPECT_EQ(sniff_content_type(std::string_view("a\0b", 3)), "application/octet-stream");
}

}  // namespace
}  // namespace orvanta::platform::http
