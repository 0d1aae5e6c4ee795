// What reading a request body costs in memory, the body reader against the
// tree it replaced (parse_first then Fields::decode), side by side in one run:
//   1. heap held at the peak of one read, over the body's size, per shape
//      (counted by this program's operator new);
//   2. 64 threads each reading its own 1 MB body at once, as 64 clients would:
//      the process's peak resident memory, what it still holds once every
//      body is freed, and after malloc_trim(0). Each case runs in a child
//      process of its own so that the peaks do not mix.
//
//   build/release/bench/json/body_memory
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/json/reader.hpp"
#include "tests/support/heap/heap_counter.hpp"
#include "tests/support/repeated_body.hpp"

namespace {

namespace json = orvanta::platform::json;
using orvanta::platform::Status;

constexpr std::size_t kBodyBytes = 1 << 20;
constexpr int kClients = 64;

std::string repeated(std::string_view open, std::string_view item, std::string_view close) {
  return orvanta::testing::repeated_body(open, item, close, kBodyBytes);
}

struct Shape {
  const char* name;
  std::string body;
};

std::vector<Shape> shapes() {
  return {
      {"[0,0,...]", repeated("[", "0", "]")},
      {"[{},{},...]", repeated("[", "{}", "]")},
      {"[\"a\",\"a\",...]", repeated("[", "\"a\"", "]")},
      {"{\"name\":[0,...]}", repeated(R"({"name":[)", "0", "]}")},
      {"{\"a\":\"b\",...}", repeated("{", R"("a":"b")", "}")},
      {"{\"name\":\"xx...\"}", R"({"name":")" + std::string(kBodyBytes - 11, 'x') + R"("})"},
  };
}

// A preference-like record, as the endpoints read it.
Status read_with(bool tree, const std::string& body) {
  std::string name, code;
  json::Fields fields;
  fields.text("name", name).text("city_code", code);
  if (!tree) return json::read_body(body, fields);
  auto v = json::parse_first(body);
  if (!v) return std::unexpected(v.error());
  return fields.decode(*v);
}

double peak_ratio(bool tree, const std::string& body) {
  std::size_t peak = orvanta::testing::peak_heap_during([&] { (void)read_with(tree, body); });
  return static_cast<double>(peak) / static_cast<double>(body.size());
}

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0)
      return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return -1;
}

struct Resident {
  long peak_kib, after_kib, trimmed_kib;
};

// How the allocator is treated around the requests.
enum class Release {
  none,            // glibc's defaults
  trim_after_big,  // malloc_trim(0) once a body of 256 KiB or more is freed
  fixed_mmap,      // M_MMAP_THRESHOLD fixed at 256 KiB: large blocks always unmapped on free
};
constexpr std::size_t kBigBody = 256 * 1024;

// In a child process: kClients threads, each with its own copy of the body
// (as each connection holds its request), read at once.
Resident clients_in_child(bool tree, const std::string& body, Release release = Release::none) {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  pid_t pid = ::fork();
  if (pid == 0) {
    if (release == Release::fixed_mmap) mallopt(M_MMAP_THRESHOLD, static_cast<int>(kBigBody));
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) {
      threads.emplace_back([&] {
        {
          std::string mine = body;
          (void)read_with(tree, mine);
        }
        if (release == Release::trim_after_big && body.size() >= kBigBody) malloc_trim(0);
      });
    }
    for (auto& t : threads) t.join();
    Resident r{status_kib("VmHWM:"), status_kib("VmRSS:"), 0};
    malloc_trim(0);
    r.trimmed_kib = status_kib("VmRSS:");
    if (::write(fds[1], &r, sizeof r) != sizeof r) std::_Exit(1);
    std::_Exit(0);
  }
  Resident r{};
  if (::read(fds[0], &r, sizeof r) != sizeof r) std::abort();
  ::waitpid(pid, nullptr, 0);
  ::close(fds[0]);
  ::close(fds[1]);
  return r;
}

}  // namespace

int main() {
  const auto all = shapes();
  std::printf("Heap held at the peak of one read, over the body's bytes (1 MiB bodies)\n");
  std::printf("%-20s %10s %12s %10s\n", "shape", "tree", "body reader", "tree/new");
  for (const auto& s : all) {
    double tree = peak_ratio(true, s.body);
    double now = peak_ratio(false, s.body);
    if (now >= 0.01) {
      std::printf("%-20s %9.2fx %11.2fx %9.1fx\n", s.name, tree, now, tree / now);
    } else {
      std::printf("%-20s %9.2fx %11.2fx %10s\n", s.name, tree, now, "-");
    }
  }

  std::printf("\n%d threads reading their own 1 MiB body at once: resident memory (MiB)\n",
              kClients);
  std::printf("%-16s %-34s %8s %8s %11s\n", "shape", "reader, allocator", "peak", "after",
              "after trim");
  long base = clients_in_child(false, "null").peak_kib;
  std::printf("%-16s %-34s %8.1f\n", "(no body)", "-", base / 1024.0);
  struct Variant {
    bool tree;
    Release release;
    const char* name;
  };
  const Variant variants[] = {
      {true, Release::none, "tree, defaults"},
      {false, Release::none, "body reader, defaults"},
      {false, Release::trim_after_big, "body reader, trim after >=256 KiB"},
      {false, Release::fixed_mmap, "body reader, mmap threshold 256 KiB"},
  };
  for (const auto& s : {all[0], all[1], all[2]}) {
    for (const auto& v : variants) {
      Resident r = clients_in_child(v.tree, s.body, v.release);
      std::printf("%-16s %-34s %8.1f %8.1f %11.1f\n", s.name, v.name, r.peak_kib / 1024.0,
                  r.after_kib / 1024.0, r.trimmed_kib / 1024.0);
    }
  }
  return 0;
}
