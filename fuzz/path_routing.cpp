// Path cleaning and routing: any request target, through the router and the
// static file server over a small tree on disk, never serves a byte from a
// file outside the static root, and the cleaned form of a path is clean.
//
// Input: the first byte picks the method, the bytes up to the first line feed
// are the request target, and the rest, when present, is a Range header.
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "internal/platform/http/file_server.hpp"
#include "internal/platform/http/mux.hpp"
#include "internal/platform/http/request.hpp"
#include "internal/platform/http/response_writer.hpp"

namespace http = orvanta::platform::http;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSecret = "OUTSIDE-THE-ROOT";

void check(bool ok) {
  if (!ok) std::abort();
}

// A static root with files, a subdirectory and symlinks, next to files that
// must stay out of reach: one beside the root, one in a sibling whose name
// starts with the root's name.
struct Site {
  fs::path base;
  http::ServeMux mux;

  Site() {
    char tmpl[] = "/tmp/orvanta-fuzz-site-XXXXXX";
    check(::mkdtemp(tmpl) != nullptr);
    base = tmpl;
    fs::path root = base / "root";
    fs::create_directories(root / "dir" / "sub");
    fs::create_directories(base / "rootx");
    put(base / "secret.txt", kSecret);
    put(base / "rootx" / "index.html", kSecret);
    put(root / "index.html", "<h1>home</h1>");
    put(root / "a.txt", "alpha");
    put(root / "dir" / "b.css", "b{}");
    put(root / "dir" / "sub" / "c.js", "c()");
    fs::create_symlink("../secret.txt", root / "link_out");
    fs::create_symlink(base / "secret.txt", root / "abs_link_out");
    fs::create_symlink("..", root / "dir" / "up_out");
    fs::create_symlink("a.txt", root / "link_in");
    check(mux.handle("/static/", http::StaticHandler("/static/", root.string())).has_value());
    check(mux.handle("/files/", http::FileServer(root.string())).has_value());
    check(mux.handle("/", http::HomeHandler((root / "index.html").string())).has_value());
    check(mux.handle("/v1/cities",
                     [](http::ResponseWriter& w, const http::Request&) { w.Write("cities"); })
              .has_value());
  }
  ~Site() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }

  static void put(const fs::path& p, std::string_view content) {
    std::ofstream(p, std::ios::binary) << content;
  }
};

bool is_clean(std::string_view p) {
  if (p.empty() || p.front() != '/') return false;
  if (p.find("//") != std::string_view::npos) return false;
  std::size_t start = 1;
  while (start < p.size()) {
    std::size_t end = p.find('/', start);
    if (end == std::string_view::npos) end = p.size();
    std::string_view seg = p.substr(start, end - start);
    auto decoded = http::percent_decode(seg);
    std::string_view s = decoded ? std::string_view(*decoded) : seg;
    if (s == "." || s == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Site site;
  static constexpr std::array<const char*, 4> kMethods = {"GET", "HEAD", "POST", "OPTIONS"};
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string_view target = input.substr(0, input.find('\n'));
  std::string_view range =
      target.size() < input.size() ? input.substr(target.size() + 1) : std::string_view();

  std::string cleaned = http::clean_path(target);
  check(is_clean(cleaned));
  check(http::clean_path(cleaned) == cleaned);

  http::Request req;
  req.method = kMethods[data[0] % kMethods.size()];
  if (!http::set_target(req, target)) return 0;
  if (!range.empty()) req.headers.add("Range", range);
  http::ResponseWriter w;
  site.mux(w, req);
  w.materialize_file();
  check(w.body().find(kSecret) == std::string::npos);
  return 0;
}
