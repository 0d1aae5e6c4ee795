/*
 * Answers HTTP requests with files, byte ranges and directory listings. file_server cleans a
 * request path for a confined Source, while ServeFile splits a path given by the program into
 * directory and name; both meet in serve_file, which settles redirects, opens the name and ends in
 * serve_content or list_directory. serve_content tests the preconditions before it parses ranges,
 * and sets its headers before WriteHeader. Open descriptors travel inside Opened, so early returns
 * close them. The state shared between requests is the flag that remembers a kernel without
 * openat2.
 */
#include "internal/platform/http/file_server.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "internal/platform/http/content_type.hpp"
#include "internal/platform/http/forms.hpp"
#include "internal/platform/http/mux.hpp"
#include "internal/platform/http/path.hpp"
#include "internal/platform/http/read_at.hpp"
#include "internal/platform/http/text.hpp"

namespace orvanta::platform::http {

namespace {

// The leading "/" makes ends_with match a whole last segment: "/a/index.html" matches,
// "/a/myindex.html" does not.
constexpr std::string_view kIndexPage = "/index.html";
// Files (or single ranges) larger than this are streamed from the file.
constexpr std::int64_t kStreamAbove = 1 << 20;

// Sole owner of a descriptor, with -1 for none. A move leaves -1 behind, so the descriptor is
// closed once.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    // Without this test a self-move would close the descriptor and then store -1.
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int get() const { return fd_; }
  // Gives up ownership without closing; whoever takes the number must close it.
  int release() { return std::exchange(fd_, -1); }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A file opened for serving, or the errno that stopped it.
struct Opened {
  Fd fd;
  struct stat st {};
  int err = 0;
};

// O_NONBLOCK keeps the open of a FIFO without a writer from hanging before open_servable can look
// at its type and refuse it.
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// Set at the first ENOSYS and not cleared again. Relaxed order is enough because the flag
// publishes no other data; threads that race here just repeat the failing call.
std::atomic<bool> g_openat2_missing{false};

// Opens `rel` (relative, no leading "/", "." for the root itself) below the
// directory `root` so that no path component, symlink targets included, can
// lead out of the root.
Fd open_beneath(const std::string& root, const std::string& rel, int& err) {
  if (!g_openat2_missing.load(std::memory_order_relaxed)) {
    // The directory only anchors the lookup, so O_PATH suffices and no read permission on the root
    // is needed.
    Fd dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) {
      err = errno;
      return {};
    }
    open_how how{};
    how.flags = kOpenFlags;
    // An escape through ".." or a symlink fails with EXDEV. Absolute symlinks fail too, even when
    // they point back inside the root, whereas the realpath fallback below accepts those.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, dir.get(), rel.c_str(), &how, sizeof how);
    if (fd >= 0) return Fd(static_cast<int>(fd));
    // Only ENOSYS leads to the fallback. Any other errno is the verdict on this name and must not
    // be retried by the other method.
    if (errno != ENOSYS) {
      err = errno;
      return {};
    }
    g_openat2_missing.store(true, std::memory_order_relaxed);
  }
  // Older kernels: resolve every symlink, then check the result is inside.
  char root_real[PATH_MAX];
  char file_real[PATH_MAX];
  if (::realpath(root.c_str(), root_real) == nullptr) {
    err = errno;
    return {};
  }
  std::string full = std::string(root_real) + "/" + rel;
  if (::realpath(full.c_str(), file_real) == nullptr) {
    err = errno;
    return {};
  }
  std::string_view base(root_real);
  std::string_view got(file_real);
  // A shared text prefix is not enough: with root "/srv/www", the file "/srv/www2/a" begins with
  // the same characters, so the next one must be "/". The root "/" already ends in its separator
  // and is exempt.
  bool inside =
      got == base || (got.substr(0, base.size()) == base &&
                      (base == "/" || (got.size() > base.size() && got[base.size()] == '/')));
  if (!inside) {
    // The same errno openat2 gives for an escape, so open_error treats both methods alike.
    err = EXDEV;
    return {};
  }
  Fd fd(::open(file_real, kOpenFlags | O_NOFOLLOW));
  if (!fd.valid()) err = errno;
  return fd;
}

// Opens what serving may show: a regular file or a directory.
Opened open_servable(Fd fd, int err) {
  Opened o;
  if (!fd.valid()) {
    // Callers look only at err, so an empty descriptor must never come back with err 0.
    o.err = err != 0 ? err : ENOENT;
    return o;
  }
  // Asking the descriptor rather than the path ties type, size and time to the file that will be
  // sent, even if the name is replaced meanwhile.
  if (::fstat(fd.get(), &o.st) != 0) {
    o.err = errno;
    return o;
  }
  // On refusal the descriptor stays in the parameter, which closes it on return.
  if (!S_ISREG(o.st.st_mode) && !S_ISDIR(o.st.st_mode)) {
    o.err = ENOENT;
    return o;
  }
  o.fd = std::move(fd);
  return o;
}

// Where files come from: a root directory that nothing may leave (the file
// server), or the directory of one file the program names (ServeFile).
struct Source {
  std::string root;
  // When true, open goes through open_beneath; when false, a plain open follows symlinks wherever
  // they lead.
  bool confined = true;

  // `name` is a clean path starting with "/".
  Opened open(std::string_view name) const {
    // c_str() would end at a NUL, so "/a.txt\0.png" would open a.txt while its Content-Type came
    // from ".png".
    if (name.find('\0') != std::string_view::npos || name.find('\\') != std::string_view::npos) {
      Opened o;
      o.err = ENOENT;
      return o;
    }
    // openat2 refuses absolute paths under RESOLVE_BENEATH and empty ones in general, so "/a/b"
    // becomes "a/b" and "/" becomes ".".
    std::string rel = name.size() <= 1 ? std::string(".") : std::string(name.substr(1));
    int err = 0;
    if (confined) {
      Fd fd = open_beneath(root, rel, err);
      return open_servable(std::move(fd), err);
    }
    std::string full = root.empty() ? rel : root + "/" + rel;
    Fd fd(::open(full.c_str(), kOpenFlags));
    if (!fd.valid()) err = errno;
    return open_servable(std::move(fd), err);
  }
};

// Names that lead out of the root, loop or are too long get the same 404 as missing ones, so the
// client cannot tell them apart. Failures of the server itself, such as running out of
// descriptors, fall to 500.
void open_error(ResponseWriter& w, int err) {
  switch (err) {
    case EACCES:
    case EPERM:
      Error(w, 403, "403 Forbidden");
      return;
    case ENOENT:
    case ENOTDIR:
    case EXDEV:
    case ELOOP:
    case EINVAL:
    case ENAMETOOLONG:
      Error(w, 404, "404 page not found");
      return;
    default:
      Error(w, 500, "500 Internal Server Error");
  }
}

// A redirect relative to the request path, so that it stays right when the
// handler runs below a stripped prefix. No body.
void local_redirect(ResponseWriter& w, const Request& req, std::string location) {
  // The query survives the redirect: "./" with the query "a=1" becomes "./?a=1".
  if (!req.raw_query.empty()) {
    location.push_back('?');
    location.append(req.raw_query);
  }
  w.header().set("Location", escape_location(location));
  w.WriteHeader(301);
}

// The last segment without trailing slashes: "/docs/" gives "docs", "/" stays "/", and an empty
// path gives ".".
std::string_view base_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  if (slash != std::string_view::npos && path.size() > 1) path.remove_prefix(slash + 1);
  return path.empty() ? std::string_view(".") : path;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  // The size test comes first because the subtraction would wrap around for a string shorter than
  // the suffix.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// --- Preconditions ---

enum class Cond { none, yes, no };

// True when the comma-separated entity-tag list holds "*". This server sends
// no ETag, so no other entry can ever match.
bool list_has_star(std::string_view list) {
  // For `"a", *` the first pass sees `"a"` and the second finds the star. Without a comma,
  // substr(0, npos) takes the whole rest as the last entry.
  while (true) {
    std::size_t comma = list.find(',');
    if (trim_ows(list.substr(0, comma)) == "*") return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

bool is_get_or_head(const Request& req) { return req.method == "GET" || req.method == "HEAD"; }

// In these functions none means the header is absent or unusable, yes lets the request go on, and
// no decides against it.
Cond if_match(const Request& req) {
  if (!req.headers.has("If-Match")) return Cond::none;
  std::string_view v = trim_ows(req.headers.get("If-Match"));
  if (v.empty()) return Cond::none;
  return list_has_star(v) ? Cond::yes : Cond::no;
}

// An mtime of 0 counts as unknown, as it does in set_last_modified, and an unreadable date is
// ignored. Both sides are whole seconds, so a client that echoes Last-Modified passes with
// equality.
Cond if_unmodified_since(const Request& req, std::time_t mtime) {
  std::string_view v = req.headers.get("If-Unmodified-Since");
  if (v.empty() || mtime == 0) return Cond::none;
  auto t = parse_http_date(v);
  if (!t) return Cond::none;
  return mtime <= *t ? Cond::yes : Cond::no;
}

Cond if_none_match(const Request& req) {
  std::string_view v = trim_ows(req.headers.get("If-None-Match"));
  if (v.empty()) return Cond::none;
  // The sense is inverted: "*" matches a file that exists, hence no. A list without it gives yes,
  // which also makes check_preconditions skip If-Modified-Since.
  return list_has_star(v) ? Cond::no : Cond::yes;
}

Cond if_modified_since(const Request& req, std::time_t mtime) {
  if (!is_get_or_head(req)) return Cond::none;
  std::string_view v = req.headers.get("If-Modified-Since");
  if (v.empty() || mtime == 0) return Cond::none;
  auto t = parse_http_date(v);
  if (!t) return Cond::none;
  // An unchanged file gives no, which the callers turn into a 304.
  return mtime <= *t ? Cond::no : Cond::yes;
}

Cond if_range(const Request& req, std::time_t mtime) {
  if (!is_get_or_head(req)) return Cond::none;
  std::string_view v = trim_ows(req.headers.get("If-Range"));
  if (v.empty()) return Cond::none;
  if (v.front() == '"' || v.substr(0, 2) == "W/") return Cond::no;  // an entity tag: we send none
  if (mtime == 0) return Cond::no;
  auto t = parse_http_date(v);
  // Equality is required, not "<=": the parts a client already holds can only be joined with bytes
  // of the very same version. An unreadable date gives no, so the whole file is sent.
  return t && *t == mtime ? Cond::yes : Cond::no;
}

void write_not_modified(ResponseWriter& w) {
  Headers& h = w.header();
  // A 304 has no body, so the headers that describe one are dropped.
  h.remove("Content-Type");
  h.remove("Content-Length");
  h.remove("Content-Encoding");
  if (h.has("Etag")) h.remove("Last-Modified");
  w.WriteHeader(304);
}

// Answers the request when a precondition decides it; otherwise gives the
// Range header to honour ("" for none).
bool check_preconditions(ResponseWriter& w, const Request& req, std::time_t mtime,
                         std::string_view& range) {
  // The order matters: each date header counts only when its entity-tag partner gave none, so
  // If-Match outranks If-Unmodified-Since and If-None-Match outranks If-Modified-Since.
  Cond c = if_match(req);
  if (c == Cond::none) c = if_unmodified_since(req, mtime);
  if (c == Cond::no) {
    w.WriteHeader(412);
    return true;
  }
  switch (if_none_match(req)) {
    case Cond::no:
      if (is_get_or_head(req)) {
        write_not_modified(w);
      } else {
        w.WriteHeader(412);
      }
      return true;
    case Cond::none:
      if (if_modified_since(req, mtime) == Cond::no) {
        write_not_modified(w);
        return true;
      }
      break;
    case Cond::yes:
      break;
  }
  range = req.headers.get("Range");
  // A failed If-Range is not an error; dropping the Range makes serve_content send the whole file
  // with 200.
  if (!range.empty() && if_range(req, mtime) == Cond::no) range = {};
  return false;
}

void set_last_modified(ResponseWriter& w, std::time_t mtime) {
  if (mtime != 0) w.header().set("Last-Modified", http_date(mtime));
}

// --- Ranges ---

struct Range {
  std::int64_t start = 0;
  std::int64_t length = 0;
  // The last position is inclusive: start 0 and length 100 of 1000 bytes give "bytes 0-99/1000". A
  // length of 0 has no such form, and parse_ranges does not produce one.
  std::string content_range(std::int64_t size) const {
    return "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" +
           std::to_string(size);
  }
};

// invalid is a malformed header; no_overlap is a well-formed one of which nothing lies inside the
// file.
enum class RangeError { none, invalid, no_overlap };

std::optional<std::int64_t> parse_count(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first foreign character, so the end test refuses "12x"; a number too
  // large for 64 bits is refused through ec.
  if (ec != std::errc{} || end != s.data() + s.size() || v < 0) return std::nullopt;
  return v;
}

// With size 1000, "bytes=0-99,-50" gives {0,100} and {950,50}, and "bytes=900-2000" is clipped to
// {900,100}. One malformed entry rejects the whole header, and `out` may then hold earlier ranges.
// Empty entries are skipped, so "bytes=," returns none with no ranges, which means the whole file.
RangeError parse_ranges(std::string_view s, std::int64_t size, std::vector<Range>& out) {
  constexpr std::string_view kUnit = "bytes=";
  if (s.substr(0, kUnit.size()) != kUnit) return RangeError::invalid;
  s.remove_prefix(kUnit.size());
  bool no_overlap = false;
  while (true) {
    std::size_t comma = s.find(',');
    std::string_view spec = trim_ows(s.substr(0, comma));
    if (!spec.empty()) {
      std::size_t dash = spec.find('-');
      if (dash == std::string_view::npos) return RangeError::invalid;
      std::string_view first = trim_ows(spec.substr(0, dash));
      std::string_view last = trim_ows(spec.substr(dash + 1));
      Range r;
      if (first.empty()) {
        // "-N": the last N bytes.
        auto n = parse_count(last);
        if (!n) return RangeError::invalid;
        if (*n == 0) {
          no_overlap = true;
        } else {
          // A suffix longer than the file means all of it: "-5000" of 1000 bytes gives start 0 and
          // length 1000. An empty file leaves length 0, which counts as no overlap.
          std::int64_t len = std::min(*n, size);
          r.start = size - len;
          r.length = len;
          if (len == 0) {
            no_overlap = true;
          } else {
            out.push_back(r);
          }
        }
      } else {
        auto a = parse_count(first);
        if (!a) return RangeError::invalid;
        if (*a >= size) {
          no_overlap = true;
        } else {
          r.start = *a;
          if (last.empty()) {
            r.length = size - r.start;
          } else {
            auto b = parse_count(last);
            if (!b || *b < r.start) return RangeError::invalid;
            // Clipping before the "+ 1" keeps a last position near the 64-bit maximum from
            // overflowing.
            std::int64_t end = std::min(*b, size - 1);
            r.length = end - r.start + 1;
          }
          out.push_back(r);
        }
      }
    }
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  // A range beyond the end is dropped silently as long as another one remains.
  if (no_overlap && out.empty()) return RangeError::no_overlap;
  return RangeError::none;
}

std::string random_boundary() {
  // One generator per thread, because handlers run concurrently and the generator changes with
  // each call.
  thread_local std::mt19937_64 gen{std::random_device{}()};
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string b;
  for (int i = 0; i < 2; ++i) {
    std::uint64_t v = gen();
    // Each 64-bit value yields 16 digits of four bits, so the boundary always has 32 characters.
    for (int j = 0; j < 16; ++j) {
      b.push_back(kHexDigits[v & 15]);
      v >>= 4;
    }
  }
  return b;
}

// Appends `length` bytes of `fd` from `offset`; false on a read error (a
// file that ends early gives what it has).
bool append_file(std::string& out, int fd, std::int64_t offset, std::int64_t length) {
  return !append_at(out, fd, offset, static_cast<std::size_t>(length)).failed;
}

void serve_content(ResponseWriter& w, const Request& req, std::string_view name, Opened& f) {
  std::time_t mtime = f.st.st_mtim.tv_sec;
  auto size = static_cast<std::int64_t>(f.st.st_size);
  // Set before the preconditions so that a 304 carries it too.
  set_last_modified(w, mtime);
  std::string_view range_header;
  if (check_preconditions(w, req, mtime, range_header)) return;

  std::string ctype;
  // A type set before this call wins over the one derived from the name. ctype keeps the file's
  // own type because each part of a multipart answer repeats it.
  if (!w.header().has("Content-Type")) {
    ctype = std::string(content_type_for(name));
    if (ctype.empty()) {
      std::string head;
      append_file(head, f.fd.get(), 0, std::min<std::int64_t>(size, kSniffBytes));
      ctype = std::string(sniff_content_type(head));
    }
    w.header().set("Content-Type", ctype);
  } else {
    ctype = std::string(w.header().get("Content-Type"));
  }

  // Empty means the whole file with status 200.
  std::vector<Range> ranges;
  if (!range_header.empty()) {
    switch (parse_ranges(range_header, size, ranges)) {
      case RangeError::none:
        break;
      case RangeError::no_overlap:
        if (size == 0) {
          // Some clients send a Range with every request; an empty file is
          // answered whole rather than refused.
          ranges.clear();
          break;
        }
        w.header().set("Content-Range", "bytes */" + std::to_string(size));
        Error(w, 416, "invalid range: failed to overlap");
        return;
      case RangeError::invalid:
        Error(w, 416, "invalid range");
        return;
    }
    // Overlapping ranges count twice: for 100 bytes, "0-59,40-99" adds up to 120, so the whole
    // file is sent instead. This also bounds the file data that the multipart body below holds in
    // memory.
    std::int64_t total = 0;
    for (const auto& r : ranges) total += r.length;
    // More bytes asked for than the file holds: a broken or hostile client.
    if (total > size) ranges.clear();
  }

  int code = 200;
  std::int64_t send_start = 0;
  std::int64_t send_size = size;
  std::string multipart;
  if (ranges.size() == 1) {
    code = 206;
    send_start = ranges[0].start;
    send_size = ranges[0].length;
    w.header().set("Content-Range", ranges[0].content_range(size));
  } else if (ranges.size() > 1) {
    code = 206;
    std::string boundary = random_boundary();
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      // The line break before a delimiter ends the previous part's data; the first delimiter has
      // none before it.
      multipart += i == 0 ? "--" : "\r\n--";
      multipart += boundary;
      multipart += "\r\nContent-Range: " + ranges[i].content_range(size);
      if (!ctype.empty()) multipart += "\r\nContent-Type: " + ctype;
      multipart += "\r\n\r\n";
      // Nothing has been sent yet, so a read error can still become a clean 500.
      if (req.method != "HEAD" &&
          !append_file(multipart, f.fd.get(), ranges[i].start, ranges[i].length)) {
        Error(w, 500, "500 Internal Server Error");
        return;
      }
      // HEAD fills in zeros instead of reading the file: the size, and with it Content-Length,
      // comes out as for GET, and the return below keeps the filler from being written.
      if (req.method == "HEAD") multipart.append(static_cast<std::size_t>(ranges[i].length), '\0');
    }
    multipart += "\r\n--" + boundary + "--\r\n";
    send_size = static_cast<std::int64_t>(multipart.size());
    w.header().set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  }
  w.header().set("Accept-Ranges", "bytes");
  if (w.header().get("Content-Encoding").empty())
    w.header().set("Content-Length", std::to_string(send_size));
  w.WriteHeader(code);
  if (req.method == "HEAD") return;
  if (ranges.size() > 1) {
    w.Write(multipart);
  } else {
    // The size of the piece counts, not that of the file, and exactly 1 MiB is still read into the
    // body. release() hands the descriptor over, so f can no longer be read from afterwards.
    if (send_size > kStreamAbove) {
      // Large: read while sending rather than held whole in memory.
      w.WriteFile(f.fd.release(), send_start, send_size);
    } else {
      append_file(w.body(), f.fd.get(), send_start, send_size);
    }
  }
}

// --- Directories ---

void list_directory(ResponseWriter& w, const Opened& dir) {
  // closedir closes the descriptor behind the stream, so it gets a duplicate and `dir` keeps its
  // own.
  int fd = ::dup(dir.fd.get());
  DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (d == nullptr) {
    // fdopendir takes the descriptor over only on success; after a failure it is still ours to
    // close.
    if (fd >= 0) ::close(fd);
    Error(w, 500, "Error reading directory");
    return;
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view n(e->d_name);
    if (n == "." || n == "..") continue;
    // A symlink to a directory is listed without "/", and AT_SYMLINK_NOFOLLOW below keeps that
    // true on file systems that report no type. Following such a link leads to the redirect in
    // serve_file.
    bool is_dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_dir =
          ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    names.emplace_back(std::string(n) + (is_dir ? "/" : ""));
  }
  ::closedir(d);
  // readdir promises no order; sorting by bytes gives a stable page.
  std::sort(names.begin(), names.end());
  w.header().set("Content-Type", "text/html; charset=utf-8");
  std::string page =
      "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const auto& n : names) {
    // A file name cannot contain "/", so a final one is the directory mark added above.
    bool slash = n.back() == '/';
    std::string_view bare = std::string_view(n).substr(0, n.size() - (slash ? 1 : 0));
    // The name is escaped first as a URL segment and then as HTML, since it ends up inside an
    // attribute. The link is relative, which is why serve_file lists a directory only when the URL
    // ends in "/".
    page += "<a href=\"" + html_escape(escape_path_segment(bare)) + (slash ? "/" : "") + "\">" +
            html_escape(n) + "</a>\n";
  }
  page += "</pre>\n";
  w.Write(page);
}

// Serves `name` (clean, starting with "/") from `src`; `url` is the request
// path as the file server sees it, which decides the redirects.
void serve_file(ResponseWriter& w, const Request& req, const Source& src, const std::string& name,
                std::string_view url, bool redirect) {
  // ".../index.html" is served at ".../"; the location is relative, which
  // keeps it right below a stripped prefix.
  if (ends_with(url, kIndexPage)) {
    // "./" seen from "/docs/index.html" is "/docs/". The index lookup below does not test the URL
    // again, so this cannot loop.
    local_redirect(w, req, "./");
    return;
  }
  Opened f = src.open(name);
  if (f.err != 0) {
    open_error(w, f.err);
    return;
  }
  bool is_dir = S_ISDIR(f.st.st_mode);
  if (redirect) {
    // "docs/" seen from "/docs" resolves to "/docs/".
    if (is_dir && (url.empty() || url.back() != '/')) {
      local_redirect(w, req, std::string(base_name(url)) + "/");
      return;
    }
    if (!is_dir && !url.empty() && url.back() == '/') {
      // "../a.txt" seen from "/a.txt/" resolves to "/a.txt".
      local_redirect(w, req, "../" + std::string(base_name(url)));
      return;
    }
  }
  std::string served_name = name;
  if (is_dir) {
    // This matters when `redirect` is false, as from ServeFile: a directory still needs the final
    // "/" for its relative links.
    if (url.empty() || url.back() != '/') {
      local_redirect(w, req, std::string(base_name(url)) + "/");
      return;
    }
    // "/docs" becomes "/docs/index.html"; "/" is emptied first and becomes "/index.html", not
    // "//index.html".
    std::string index = name;
    while (!index.empty() && index.back() == '/') index.pop_back();
    index += kIndexPage;
    Opened idx = src.open(index);
    // If the index cannot be opened for whatever reason, or is itself a directory, the listing is
    // sent instead.
    if (idx.err == 0 && S_ISREG(idx.st.st_mode)) {
      // The move closes the directory's descriptor and replaces its stat data, so serve_content
      // sees only the index file.
      f = std::move(idx);
      is_dir = false;
      served_name = index;
    }
  }
  if (is_dir) {
    std::time_t mtime = f.st.st_mtim.tv_sec;
    // A listing honours If-Modified-Since alone; the other preconditions and Range play no part.
    if (if_modified_since(req, mtime) == Cond::no) {
      write_not_modified(w);
      return;
    }
    set_last_modified(w, mtime);
    list_directory(w, f);
    return;
  }
  // The type follows the file actually opened: for "/docs/" that is "index.html", not "docs".
  serve_content(w, req, base_name(served_name), f);
}

// The decoded path cleaned as the router cleans it, without a trailing "/"
// (the caller looks at the request's own path for that).
std::string clean_decoded(std::string_view p) {
  std::string out = clean_path(p, PathForm::decoded);
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// Compares whole segments: "/a/../b" is true, "/a..b" is false. A backslash separates segments as
// well.
bool has_dot_dot(std::string_view p) {
  std::size_t start = 0;
  while (start <= p.size()) {
    std::size_t end = p.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = p.size();
    if (p.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

void file_server(ResponseWriter& w, const Request& req, const Source& src, std::string_view path) {
  std::string url;
  // StaticHandler passes "css/a.css" once "/static/" is stripped; the "/" is put back because
  // Source::open expects it. The cleaned form picks the file, while the uncleaned `url` keeps the
  // trailing "/" that decides the redirects.
  if (path.empty() || path.front() != '/') url.push_back('/');
  url.append(path);
  serve_file(w, req, src, clean_decoded(url), url, true);
}

}  // namespace

Handler FileServer(std::string root) {
  // The captured Source is not changed after construction, so concurrent calls need no lock.
  return [src = Source{std::move(root), true}](ResponseWriter& w, const Request& req) {
    file_server(w, req, src, req.path);
  };
}

Handler StaticHandler(std::string prefix, std::string root) {
  return [prefix = std::move(prefix), src = Source{std::move(root), true}](ResponseWriter& w,
                                                                           const Request& req) {
    std::string_view path = req.path;
    std::string_view raw = req.raw_path;
    // Both forms must carry the prefix: "/static%2Fa" decodes to "/static/a", but its escaped form
    // lacks "/static/" and gets 404. An empty raw_path skips the second test.
    if (path.substr(0, prefix.size()) != prefix ||
        (!raw.empty() && raw.substr(0, prefix.size()) != prefix)) {
      NotFound(w, req);
      return;
    }
    file_server(w, req, src, path.substr(prefix.size()));
  };
}

void ServeFile(ResponseWriter& w, const Request& req, const std::string& file) {
  if (has_dot_dot(req.path)) {
    Error(w, 400, "invalid URL path");
    return;
  }
  std::string_view f = file;
  // "web/home.html" splits into root "web" and name "/home.html", "home.html" into "." and
  // "/home.html". For "/home.html" the one character "/" is kept, since an empty root would make
  // the path relative.
  std::size_t slash = f.rfind('/');
  Source src{slash == std::string_view::npos ? std::string(".")
                                             : std::string(f.substr(0, slash == 0 ? 1 : slash)),
             false};
  std::string name(1, '/');
  name.append(slash == std::string_view::npos ? f : f.substr(slash + 1));
  // The request path need not resemble the file's name, so the slash redirects are off: "/" may
  // serve a regular file without being sent to "../".
  serve_file(w, req, src, name, req.path, false);
}

Handler HomeHandler(std::string index_file) {
  return [file = std::move(index_file)](ResponseWriter& w, const Request& req) {
    if (req.path == "/" || req.path == "/index.html") {
      ServeFile(w, req, file);
    } else {
      NotFound(w, req);
    }
  };
}

}  // namespace orvanta::platform::http
