/*
 * Checks how access records turn into text or JSON lines and how the log passes them to a file
 * descriptor. A fixed record from sample() goes straight to the formatter, and also through an
 * AccessLog that writes into a pipe. The pipe tests depend on order: the log is destroyed first
 * and the write end closed after it, because a reader sees end of file only once no write end is
 * open.
 */
#include "internal/platform/http/access_log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace orvanta::platform::http {
namespace {

using namespace std::chrono_literals;

AccessRecord sample() {
  AccessRecord r;
  r.time = std::chrono::system_clock::time_point(1798800301123ms);
  r.remote = "127.0.0.1:40000";
  r.method = "GET";
  r.route = "/v1/cities/";
  r.path = "/v1/cities/a b\n\"x\"";
  r.status = 200;
  r.bytes = 42;
  r.duration = 1500us;
  return r;
}

TEST(AccessLog, LineFormats) {
  // Spaces separate the text fields, so a space, newline or quote inside the path becomes \x20,
  // \x0a or \x22; 1500us is written as 0.001500 seconds.
  EXPECT_EQ(format_access_line(AccessLogFormat::text, sample()),
            "2027-01-01T10:45:01.123Z 127.0.0.1:40000 GET /v1/cities/ "
            "/v1/cities/a\\x20b\\x0a\\x22x\\x22 200 42 0.001500\n");
  EXPECT_EQ(format_access_line(AccessLogFormat::json, sample()),
            R"({"time":"2027-01-01T10:45:01.123Z","remote":"127.0.0.1:40000","method":"GET",)"
            R"("route":"/v1/cities/","path":"/v1/cities/a b\n\"x\"","status":200,"bytes":42,)"
            R"("duration_seconds":0.0015})"
            "\n");
  // An empty route is written as "-", which keeps the number of space-separated fields the same.
  AccessRecord unrouted = sample();
  unrouted.route = "";
  EXPECT_NE(format_access_line(AccessLogFormat::text, unrouted).find(" GET - /v1"),
            std::string::npos);
}

TEST(AccessLog, SettingValues) {
  EXPECT_EQ(*parse_access_log_format(""), AccessLogFormat::off);
  EXPECT_EQ(*parse_access_log_format("off"), AccessLogFormat::off);
  EXPECT_EQ(*parse_access_log_format("text"), AccessLogFormat::text);
  EXPECT_EQ(*parse_access_log_format("json"), AccessLogFormat::json);
  EXPECT_FALSE(parse_access_log_format("yes"));
}

TEST(AccessLog, WritesEveryLineInOrder) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    AccessLog log(AccessLogFormat::text, fds[1]);
    for (int i = 0; i < 100; ++i) log.record(sample());
  }  // the destructor writes what is buffered
  ::close(fds[1]);
  std::string all;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) all.append(buf, n);
  ::close(fds[0]);
  // One text line is 104 bytes, so the total must be 10400; a lost or cut line would change it.
  EXPECT_EQ(all.size(), 100 * format_access_line(AccessLogFormat::text, sample()).size());
}

// A reader that stops reading (a stuck terminal) fills the pipe: the writer
// thread blocks, callers do not; what does not fit the buffer is counted.
TEST(AccessLog, StuckOutputDropsInsteadOfBlocking) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::uint64_t dropped = 0;
  std::thread reader;
  {
    AccessLog log(AccessLogFormat::json, fds[1], 16 * 1024);
    for (int i = 0; i < 20000; ++i) log.record(sample());
    // Read while nothing drains the pipe. The reader must then start before this scope ends, or
    // the destructor could wait forever on the full pipe.
    dropped = log.dropped();
    // The terminal comes back: the writer thread finishes its batch.
    reader = std::thread([&] {
      char buf[4096];
      while (::read(fds[0], buf, sizeof buf) > 0) {
      }
    });
  }
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_GT(dropped, 0u);
}

}  // namespace
}  // namespace orvanta::platform::http
