/*
 * Formats answered requests as text or JSON lines and writes them to a file descriptor from a
 * background thread. record() formats on the caller's thread and appends to pending_ under mu_;
 * run() swaps that buffer out and writes it with the lock released. On destruction run() returns
 * only once pending_ is empty, so lines accepted earlier are still passed to the writing step.
 */
#include "internal/platform/http/access_log.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "internal/platform/json/writer.hpp"

namespace orvanta::platform::http {
namespace {

// RFC 3339 in UTC with milliseconds: 2026-12-20T13:45:01.123Z.
std::string utc_time(std::chrono::system_clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms % 1000);
}

// Text fields keep to one line of printable ASCII: a client cannot forge a
// log line with a line feed in its path.
void append_printable(std::string& out, std::string_view text) {
  // A dash stands in for an empty field, so the line keeps its number of space-separated columns.
  if (text.empty()) {
    out.push_back('-');
    return;
  }
  for (unsigned char c : text) {
    // Space is escaped because it separates the fields, and the backslash so that literal text
    // cannot look like an escape: "a b" becomes a\x20b.
    if (c <= 0x20 || c >= 0x7f || c == '\\' || c == '"') {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}

void write_all(int fd, std::string_view data) {
  // write may accept only part of the data, so the loop goes on with the rest. An interrupted call
  // is repeated; any other error gives up what remains of this batch.
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

Result<AccessLogFormat> parse_access_log_format(std::string_view setting) {
  if (setting.empty() || setting == "off") return AccessLogFormat::off;
  if (setting == "text") return AccessLogFormat::text;
  if (setting == "json") return AccessLogFormat::json;
  return fail("ORVANTA_ACCESS_LOG: want off, text or json, got \"" + std::string(setting) + "\"");
}

std::string format_access_line(AccessLogFormat format, const AccessRecord& r) {
  double seconds = std::chrono::duration<double>(r.duration).count();
  std::string out;
  if (format == AccessLogFormat::json) {
    json::Writer w;
    w.begin_object()
        .member("time", utc_time(r.time))
        .member("remote", r.remote)
        .member("method", r.method)
        .member("route", r.route)
        .member("path", r.path)
        .member("status", r.status)
        .member("bytes", r.bytes)
        .member("duration_seconds", seconds)
        .end_object();
    out = w.take();
  } else {
    out = utc_time(r.time);
    for (std::string_view field : {r.remote, r.method, r.route, r.path}) {
      out.push_back(' ');
      append_printable(out, field);
    }
    out += fmt::format(" {} {} {:.6f}", r.status, r.bytes, seconds);
  }
  out.push_back('\n');
  return out;
}

AccessLog::AccessLog(AccessLogFormat format, int fd, std::size_t max_buffered)
    : format_(format), fd_(fd), max_buffered_(max_buffered) {
  if (format_ != AccessLogFormat::off) writer_ = std::thread([this] { run(); });
}

AccessLog::~AccessLog() {
  {
    // Setting the flag under mu_ keeps it from changing between the writer's check of its
    // condition and its going to sleep; the wake-up would then be lost and join() would hang.
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (writer_.joinable()) writer_.join();
}

void AccessLog::record(const AccessRecord& r) {
  if (format_ == AccessLogFormat::off) return;
  std::string line = format_access_line(format_, r);
  bool was_empty = false;
  {
    std::lock_guard lock(mu_);
    // The limit covers the bytes waiting in pending_, not the batch being written. A line that
    // fills the buffer exactly is kept; one byte more and the whole line is dropped.
    if (pending_.size() + line.size() > max_buffered_) {
      ++dropped_;
      return;
    }
    // Only the step from empty to non-empty needs a wake-up: if lines were already waiting, the
    // writer has been notified or will check the buffer again before it sleeps.
    was_empty = pending_.empty();
    pending_ += line;
  }
  if (was_empty) wake_.notify_one();
}

std::uint64_t AccessLog::dropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

void AccessLog::run() {
  std::string batch;
  std::unique_lock lock(mu_);
  while (true) {
    wake_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
    if (pending_.empty() && stopping_) return;
    // The swap keeps the locked section short whatever the batch size, and gives pending_ the
    // emptied string from the previous round.
    batch.swap(pending_);
    lock.unlock();
    write_all(fd_, batch);
    batch.clear();
    lock.lock();
  }
}

}  // namespace orvanta::platform::http
