// Throughput of the preferences store against a private redis-server, side by
// side with redis-benchmark's raw GET and SET at the same client count and
// value size, in one run:
//
//   redis_prefs_bench [--clients 1,4,16,64] [--seconds 2] [--cities 8]
//
// For each client count N: N threads, each its own user and each with a
// connection of its own (pool size N), run AddSavedCity (a read-modify-write
// transaction: WATCH+GET, then MULTI+SET+EXEC) and then GetSavedCities (one
// GET) for the given time; redis-benchmark -c N runs GET and SET with values
// of the stored list's size. A raw "request" is one GET plus one SET, so its
// rate is 1 / (1/GET + 1/SET).

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/cache/preferences.hpp"
#include "internal/cache/store.hpp"
#include "internal/metrics/metrics.hpp"
#include "internal/platform/redis/client.hpp"
#include "tests/support/redis_server.hpp"

namespace {

using namespace orvanta;
using Clock = std::chrono::steady_clock;

std::vector<int> parse_list(const std::string& s) {
  std::vector<int> out;
  std::stringstream in(s);
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(std::stoi(item));
  return out;
}

struct Rates {
  double get = 0;
  double set = 0;
};

// Runs redis-benchmark and reads the requests per second of GET and SET from its CSV.
Rates redis_benchmark(std::uint16_t port, int clients, int requests, std::size_t value_size) {
  std::string cmd = "redis-benchmark -h 127.0.0.1 -p " + std::to_string(port) + " -c " +
                    std::to_string(clients) + " -n " + std::to_string(requests) + " -d " +
                    std::to_string(value_size) + " -t get,set --csv 2>/dev/null";
  Rates r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  char line[512];
  while (std::fgets(line, sizeof line, p) != nullptr) {
    std::string l(line);
    auto rate = [&](const char* name) {
      std::string prefix = std::string("\"") + name + "\",\"";
      if (l.rfind(prefix, 0) != 0) return -1.0;
      return std::stod(l.substr(prefix.size()));
    };
    if (double v = rate("GET"); v >= 0) r.get = v;
    if (double v = rate("SET"); v >= 0) r.set = v;
  }
  ::pclose(p);
  return r;
}

// Runs `op(thread, i)` on `threads` threads for `seconds`; operations per second.
template <class Op>
double run_for(int threads, double seconds, Op op, std::atomic<long>& errors) {
  std::atomic<bool> stop{false};
  std::atomic<long> done{0};
  std::vector<std::thread> pool;
  auto start = Clock::now();
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      long n = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        if (!op(t, n)) errors++;
        ++n;
      }
      done += n;
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& th : pool) th.join();
  double took = std::chrono::duration<double>(Clock::now() - start).count();
  return static_cast<double>(done.load()) / took;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> clients = {1, 4, 16, 64};
  double seconds = 2;
  int cities = 8;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--clients") clients = parse_list(argv[i + 1]);
    if (a == "--seconds") seconds = std::stod(argv[i + 1]);
    if (a == "--cities") cities = std::stoi(argv[i + 1]);
  }

  testing::RedisServer server;
  auto metrics = metrics::New();
  platform::Context ctx;

  std::printf("redis-server on port %u; %.1f s per measurement; each user keeps %d saved cities\n",
              server.port(), seconds, cities);
  std::printf("%8s %14s %14s %14s %14s %14s %10s %10s\n", "clients", "AddSavedCity/s", "GetSaved/s",
              "raw GET/s", "raw SET/s", "raw GET+SET/s", "add/pair", "get/GET");
  for (int n : clients) {
    platform::redis::Options o;
    o.address.host = "127.0.0.1";
    o.address.port = server.port();
    o.pool_size = static_cast<std::size_t>(n);
    platform::redis::Client client(o);
    auto store = cache::NewCacheStore(client, *metrics);
    cache::Preferences prefs(*store);

    auto user = [](int t) { return "bench user " + std::to_string(t); };
    // Each user starts with its full list, so every addition renames in place
    // and the stored value keeps one size.
    for (int t = 0; t < n; ++t) {
      for (int c = 0; c < cities; ++c) {
        (void)prefs.AddSavedCity(ctx, user(t), "CITY" + std::to_string(c),
                                 "City number " + std::to_string(c));
      }
    }
    std::string stored = *(
        *store->Get(ctx, cache::CacheKey{"prefs:saved_city:" + user(0), user(0), "", "", "", ""}));

    std::atomic<long> errors{0};
    double add = run_for(
        n, seconds,
        [&](int t, long i) {
          return static_cast<bool>(prefs.AddSavedCity(ctx, user(t),
                                                      "CITY" + std::to_string(i % cities),
                                                      "City number " + std::to_string(i % cities)));
        },
        errors);
    double get = run_for(
        n, seconds,
        [&](int t, long) { return static_cast<bool>(prefs.GetSavedCities(ctx, user(t))); }, errors);

    int requests = static_cast<int>(std::max(20000.0, std::max(add, get) * seconds));
    Rates raw = redis_benchmark(server.port(), n, requests, stored.size());
    double pair = raw.get > 0 && raw.set > 0 ? 1.0 / (1.0 / raw.get + 1.0 / raw.set) : 0;
    std::printf(
        "%8d %14.0f %14.0f %14.0f %14.0f %14.0f %10.2f %10.2f%s\n", n, add, get, raw.get, raw.set,
        pair, pair > 0 ? add / pair : 0, raw.get > 0 ? get / raw.get : 0,
        errors.load() > 0 ? ("  (" + std::to_string(errors.load()) + " errors)").c_str() : "");
    if (n == clients.front())
      std::printf("%8s (stored list and raw value: %zu bytes)\n", "", stored.size());
    std::fflush(stdout);
  }
  return 0;
}
