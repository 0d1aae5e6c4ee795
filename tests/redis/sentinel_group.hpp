#pragma once

// A Redis master, one replica and three sentinels watching them, all private
// to a test and on free ports of 127.0.0.1, for failover tests.

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/redis/client.hpp"
#include "tests/support/ports.hpp"
#include "tests/support/process.hpp"
#include "tests/support/redis_server.hpp"

namespace orvanta::testing {

class SentinelGroup {
 public:
  static constexpr const char* kMasterName = "orvanta";
  static constexpr int kSentinels = 3;

  // Returns once the replica is in sync and every sentinel knows the master,
  // the replica and the other two sentinels, so that a failover can start.
  SentinelGroup()
      : master_(), replica_({"--replicaof", "127.0.0.1", std::to_string(master_.port())}) {
    dir_ = make_temp_dir("orvanta-sentinel-");
    for (int i = 0; i < kSentinels; ++i) start_sentinel(i);
    wait_for("the replica to sync", [&] {
      auto info = ask(replica_.port(), {"INFO", "replication"});
      return info && info->str.find("master_link_status:up") != std::string::npos;
    });
    for (std::uint16_t port : sentinel_ports_) {
      wait_for("the sentinels to see each other and the replica", [&] {
        auto m = ask(port, {"SENTINEL", "master", kMasterName});
        return m && field(*m, "num-slaves") == "1" && field(*m, "num-other-sentinels") == "2";
      });
    }
  }
  ~SentinelGroup() {
    sentinels_.clear();  // before the servers, so that no failover starts as they stop
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  RedisServer& master() { return master_; }
  RedisServer& replica() { return replica_; }

  // "127.0.0.1:p1,127.0.0.1:p2,...", the form ORVANTA_REDIS_SENTINELS takes.
  std::string sentinel_list() const {
    std::string out;
    for (std::uint16_t p : sentinel_ports_) {
      out += (out.empty() ? "" : ",") + std::string("127.0.0.1:") + std::to_string(p);
    }
    return out;
  }

  // The port of the server the first sentinel now names as the master.
  std::optional<int> reported_master_port() {
    auto r = ask(sentinel_ports_.front(), {"SENTINEL", "get-master-addr-by-name", kMasterName});
    if (!r || r->elements.size() != 2) return std::nullopt;
    return std::stoi(r->elements[1].str);
  }

 private:
  void start_sentinel(int i) {
    const std::uint16_t port = free_port();
    const std::string conf = dir_ + "/sentinel-" + std::to_string(i) + ".conf";
    write_file(conf, "port " + std::to_string(port) +
                         "\nbind 127.0.0.1\n"
                         "dir " +
                         dir_ + "\nsentinel monitor " + kMasterName + " 127.0.0.1 " +
                         std::to_string(master_.port()) + " 2\nsentinel down-after-milliseconds " +
                         kMasterName + " 1000\nsentinel failover-timeout " + kMasterName +
                         " 10000\nlogfile " + dir_ + "/sentinel-" + std::to_string(i) + ".log\n");
    sentinels_.push_back(std::make_unique<ChildProcess>(
        ChildProcess::Options{.argv = {"/usr/bin/redis-sentinel", conf}}));
    if (!wait_for_port(port, std::chrono::seconds(10))) {
      throw std::runtime_error("redis-sentinel did not start on port " + std::to_string(port));
    }
    sentinel_ports_.push_back(port);
  }

  static platform::Result<platform::redis::Reply> ask(
      std::uint16_t port, std::initializer_list<std::string_view> argv) {
    platform::redis::Options o;
    o.address = {"127.0.0.1", port};
    o.pool_size = 1;
    o.connect_timeout = std::chrono::milliseconds(500);
    o.command_timeout = std::chrono::milliseconds(500);
    platform::redis::Client c(o);
    return c.command(platform::Context{}, argv);
  }

  // A field of a flat name/value reply such as SENTINEL MASTER's.
  static std::string field(const platform::redis::Reply& r, std::string_view name) {
    for (std::size_t i = 0; i + 1 < r.elements.size(); i += 2) {
      if (r.elements[i].str == name) return r.elements[i + 1].str;
    }
    return "";
  }

  template <class Ready>
  static void wait_for(const char* what, Ready ready) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ready()) {
      if (std::chrono::steady_clock::now() > give_up) {
        throw std::runtime_error(std::string("gave up waiting for ") + what);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  RedisServer master_;
  RedisServer replica_;
  std::string dir_;
  std::vector<std::uint16_t> sentinel_ports_;
  std::vector<std::unique_ptr<ChildProcess>> sentinels_;
};

}  // namespace orvanta::testing
