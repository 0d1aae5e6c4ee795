/*
 * Checks the server process from the outside: routing, redirects, method checks, static files and
 * start-up messages. The Spine tests share one server, started before the first of them and
 * deleted after the last, so they depend on each other's traffic: the metrics test needs that no
 * search has been counted and the log test that nothing was logged after the start line. The
 * StartUp tests launch the binary themselves, wait for it to exit and read its status and its log
 * from a temporary directory.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/api_server.hpp"
#include "tests/support/log_lines.hpp"
#include "tests/support/ports.hpp"

namespace orvanta::testing {
namespace {

class Spine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ApiServer::Options o;
    o.static_files = {{"index.html", "<!doctype html><title>Home</title>\n"},
                      {"app.css", "body{}\n"},
                      {"docs/index.html", "docs\n"}};
    server_ = new ApiServer(o);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static ApiServer* server_;
};
ApiServer* Spine::server_ = nullptr;

// Holds only while no Spine test completes a search. The one search request in the suite has an
// empty body, is answered with 400 and leaves search_count at 0. The newline is a separate
// ordinary literal because a raw string would keep the backslash.
const char* kFreshMetrics =
    R"({"api_quota_remaining":0,"avg_search_duration_ms":0,"cache_hit_rate":0,"cache_hits":{},)"
    R"("cache_misses":{},"circuit_breaker_trips":0,"layer_ttls":{},"search_count":0})"
    "\n";

TEST_F(Spine, HomePageAndUnknownPaths) {
  auto home = server_->get("/");
  EXPECT_EQ(home.status, 200);
  EXPECT_EQ(home.body, "<!doctype html><title>Home</title>\n");
  EXPECT_EQ(home.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_TRUE(home.header("Last-Modified"));
  EXPECT_TRUE(home.header("Date"));

  auto index = server_->get("/index.html");
  EXPECT_EQ(index.status, 301);
  EXPECT_EQ(index.header("Location"), "./");

  // Patterns without a trailing slash match exactly, so search-history with a slash added is
  // unknown, not redirected to the form without it.
  for (const char* path : {"/nope", "/v1", "/v1/preferences/search-history/", "/favicon.ico"}) {
    auto r = server_->get(path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body, "404 page not found\n") << path;
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8") << path;
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff") << path;
  }
}

TEST_F(Spine, RedirectsOfSubtreeRootsAndUncleanPaths) {
  struct Case {
    std::string target;
    std::string location;
  };
  // The first four targets lack only the final slash of a subtree, and a query string is carried
  // over. The others are cleaned first: in "/v1/stations/../cities/1" the ".." removes "stations",
  // which leaves "/v1/cities/1".
  const std::vector<Case> cases = {
      {"/v1/stations", "/v1/stations/"},
      {"/static", "/static/"},
      {"/v1/routes", "/v1/routes/"},
      {"/internal/admin/stations?x=1", "/internal/admin/stations/?x=1"},
      {"//v1//cities?query=a", "/v1/cities?query=a"},
      {"/v1/./cities", "/v1/cities"},
      {"/v1/stations/../cities/1", "/v1/cities/1"},
      {"/static/../metrics", "/metrics"},
      // The target is a URL path: a "#" there would start a fragment.
      {"/v1//cities#x", "/v1/cities%23x"},
      {"/v1//a\"b\\c", "/v1/a%22b%5Cc"},
  };
  for (const auto& c : cases) {
    auto r = server_->get(c.target);
    // With 307 a client repeats the request with the same method and body, so a POST to an unclean
    // path is not turned into a GET.
    EXPECT_EQ(r.status, 307) << c.target;
    EXPECT_EQ(r.header("Location"), c.location) << c.target;
  }
  // Exact patterns of their own are not redirected.
  EXPECT_EQ(server_->get("/v1/cities?query=a").status, 200);
  // Only a redirect is ruled out here; any other status of the handler passes.
  EXPECT_EQ(server_->get("/v1/preferences/saved-cities").status != 307, true);
}

TEST_F(Spine, LongestPatternWins) {
  // With a trailing slash the search path belongs to the route map.
  auto map = server_->get("/v1/routes/search/");
  EXPECT_EQ(map.status, 200);
  EXPECT_NE(map.body.find("FeatureCollection"), std::string::npos);
  // Without the slash the same path reaches the search handler, which shows itself by refusing the
  // empty body.
  auto search = server_->request("POST", "/v1/routes/search", "");
  EXPECT_EQ(search.status, 400);
  EXPECT_EQ(search.body, "invalid request body\n");
}

TEST_F(Spine, PreferenceRoutesCheckTheMethod) {
  struct Case {
    std::string method;
    std::string target;
  };
  // Method names are case sensitive, so lower-case "get" is refused on a path where the other
  // cases also use methods that are not served.
  const std::vector<Case> cases = {
      {"PUT", "/v1/preferences/saved-cities"},   {"DELETE", "/v1/preferences/saved-cities"},
      {"GET", "/v1/preferences/saved-cities/x"}, {"HEAD", "/v1/preferences/search-history"},
      {"get", "/v1/preferences/search-history"}, {"PATCH", "/v1/preferences/search-history"},
  };
  for (const auto& c : cases) {
    auto r = server_->request(c.method, c.target);
    EXPECT_EQ(r.status, 405) << c.method << " " << c.target;
    // A response to HEAD carries no body, so there is no text to compare.
    if (c.method != "HEAD") {
      EXPECT_EQ(r.body, "method not allowed\n");
    }
    EXPECT_FALSE(r.header("Allow")) << c.method;
  }
}

TEST_F(Spine, MetricsAnswersAnyMethod) {
  for (const char* method : {"GET", "POST", "PUT"}) {
    auto r = server_->request(method, "/metrics");
    EXPECT_EQ(r.status, 200) << method;
    EXPECT_EQ(r.header("Content-Type"), "application/json") << method;
    EXPECT_EQ(r.body, kFreshMetrics) << method;
  }
}

TEST_F(Spine, StaticFiles) {
  auto css = server_->get("/static/app.css");
  EXPECT_EQ(css.status, 200);
  EXPECT_EQ(css.body, "body{}\n");
  EXPECT_EQ(css.header("Content-Type"), "text/css; charset=utf-8");
  EXPECT_EQ(server_->get("/static/docs/").body, "docs\n");
  EXPECT_EQ(server_->get("/static/docs").status, 301);
  EXPECT_EQ(server_->get("/static/missing.js").status, 404);
  // These targets spell a climb out of the static directory with escapes: %2e is ".", %2f is "/"
  // and %5c is "\". The log's first line is searched for in the body as well, so that its content
  // is noticed under any status.
  for (const char* target : {"/static/%2e%2e/stderr.log", "/static/..%2fstderr.log",
                             "/static/%2F..%2Fstderr.log", "/static/..%5cstderr.log"}) {
    auto r = server_->get(target);
    EXPECT_NE(r.status, 200) << target;
    EXPECT_EQ(r.body.find("Orvanta API starting"), std::string::npos) << target;
  }
}

TEST_F(Spine, StartLineIsLogged) {
  auto lines = lines_of(server_->stderr_text());
  // The server is shared, so exactly one line also means that the requests of the tests run before
  // this one logged nothing.
  ASSERT_EQ(lines.size(), 1u) << server_->stderr_text();
  EXPECT_TRUE(
      is_log_line(lines[0], "Orvanta API starting on 127.0.0.1:" + std::to_string(server_->port())))
      << lines[0];
}

// Holds a listening socket on a free port for the test's duration.
struct TakenPort {
  TakenPort() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    port = free_port();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Socket addresses hold port and host in network byte order, hence htons here and htonl above.
    addr.sin_port = htons(port);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd, 1), 0);
  }
  // Closing the socket frees the port, so the object has to outlive the run that is expected to
  // find the port taken.
  ~TakenPort() { ::close(fd); }
  int fd;
  std::uint16_t port;
};

// Runs the binary in `dir` with `env` until it exits on its own (at most 10 s).
struct ExitedRun {
  // Empty when wait() gave no exit status, so tests assert it before they dereference it.
  std::optional<int> status;
  std::string stderr_text;
};
ExitedRun runToExit(const std::string& dir, std::map<std::string, std::string> env) {
  ChildProcess::Options o;
  o.argv = {ApiServer::binary()};
  o.env = std::move(env);
  o.cwd = dir;
  o.stderr_path = dir + "/stderr.log";
  ChildProcess p(o);
  auto status = p.wait(std::chrono::seconds(10));
  // The log is read only after the wait, when a process that has exited can write no more to it.
  return {status, read_file(o.stderr_path)};
}

TEST(StartUp, FatalLineAndExitStatusWhenThePortIsTaken) {
  TakenPort taken;
  std::string addr = "127.0.0.1:" + std::to_string(taken.port);
  auto run = runToExit(make_temp_dir("orvanta-fatal"), {{"ORVANTA_LISTEN_ADDR", addr}});
  ASSERT_TRUE(run.status);
  EXPECT_EQ(*run.status, 1);
  const std::string& err = run.stderr_text;
  auto lines = lines_of(err);
  // The start line is written before the port is bound, so a failed bind leaves two lines, the
  // announcement and then the reason.
  ASSERT_EQ(lines.size(), 2u) << err;
  EXPECT_TRUE(is_log_line(lines[0], "Orvanta API starting on " + addr)) << err;
  EXPECT_TRUE(is_log_line(lines[1], "listen tcp " + addr + ": bind: address already in use"))
      << err;
}

TEST(StartUp, BadGraphFileStopsStartUp) {
  std::string dir = make_temp_dir("orvanta-badgraph");
  // The only edge leads to "B", which is not among the nodes.
  write_file(dir + "/graph.json", R"({"nodes":[{"id":"A"}],"edges":[{"from":"A","to":"B"}]})");
  auto run = runToExit(dir, {{"ORVANTA_GRAPH_FILE", dir + "/graph.json"},
                             {"ORVANTA_LISTEN_ADDR", "127.0.0.1:" + std::to_string(free_port())}});
  ASSERT_TRUE(run.status);
  EXPECT_EQ(*run.status, 1);
  auto lines = lines_of(run.stderr_text);
  // The graph is read before the start line is logged, so the error stands alone. It has to name
  // the file, the position of the edge and the unknown ID.
  ASSERT_EQ(lines.size(), 1u) << run.stderr_text;
  EXPECT_NE(lines[0].find(dir + "/graph.json"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("edges[0]"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\"B\""), std::string::npos) << lines[0];
}

// The default address needs port 8080, which other programs may hold on a test
// machine: run in a private network namespace, where every port is free, one
// server that takes 8080 and a second one that cannot.
TEST(StartUp, DefaultPortTakenInAPrivateNetworkNamespace) {
  if (::access("/usr/bin/unshare", X_OK) != 0 || ::geteuid() != 0) {
    GTEST_SKIP() << "needs root and unshare for a private network namespace";
  }
  std::string dir = make_temp_dir("orvanta-netns");
  std::string bin = ApiServer::binary();
  // The first server runs in the background and gets a second to bind the port. The other one then
  // runs in the foreground, and its exit status goes to a file. "$!" is the process ID of the
  // first server, which is killed and waited for so that the shell can end.
  std::string script = "\"" + bin + "\" 2>first.log & sleep 1; \"" + bin +
                       "\" 2>second.log; echo $? >status; kill $! 2>/dev/null; wait";
  ChildProcess::Options o;
  o.argv = {"/usr/bin/unshare", "-n", "/bin/sh", "-c", script};
  // Values inherited from the caller's environment would replace the default address that is under
  // test.
  o.unset_env = {"ORVANTA_LISTEN_ADDR", "ORVANTA_GRAPH_FILE"};
  o.cwd = dir;
  ChildProcess p(o);
  auto done = p.wait(std::chrono::seconds(20));
  ASSERT_TRUE(done);
  // A non-zero exit without a status file means the script never got as far as the second server,
  // which is taken as a refused namespace. Once the file exists, the checks below apply.
  if (*done != 0 && read_file(dir + "/status").empty()) GTEST_SKIP() << "unshare -n refused";
  EXPECT_EQ(read_file(dir + "/status"), "1\n");
  auto lines = lines_of(read_file(dir + "/second.log"));
  ASSERT_EQ(lines.size(), 2u) << read_file(dir + "/second.log");
  EXPECT_TRUE(is_log_line(lines[0], "Orvanta API starting on :8080")) << lines[0];
  EXPECT_TRUE(is_log_line(lines[1], "listen tcp :8080: bind: address already in use")) << lines[1];
}

}  // namespace
}  // namespace orvanta::testing
