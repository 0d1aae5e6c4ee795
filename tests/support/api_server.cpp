#include "tests/support/api_server.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "tests/support/ports.hpp"

namespace orvanta::testing {

std::string ApiServer::binary() {
  const char* dir = std::getenv("ORVANTA_BUILD_DIR");
  if (dir == nullptr) throw std::runtime_error("ORVANTA_BUILD_DIR is not set (run through ctest)");
  return std::string(dir) + "/cmd/api/orvanta-api";
}

ApiServer::ApiServer(Options options) {
  workdir_ = make_temp_dir("orvanta-api");
  std::filesystem::create_directories(workdir_ + "/static");
  if (options.static_files.empty()) {
    options.static_files["index.html"] = "<!doctype html><title>Orvanta</title>\n";
  }
  for (const auto& [path, content] : options.static_files) {
    std::filesystem::path p = std::filesystem::path(workdir_) / "static" / path;
    std::filesystem::create_directories(p.parent_path());
    write_file(p.string(), content);
  }
  stderr_path_ = workdir_ + "/stderr.log";
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = free_port();
    ChildProcess::Options o;
    o.argv = {binary()};
    o.cwd = workdir_;
    o.stderr_path = stderr_path_;
    o.env = options.env;
    o.env["ORVANTA_LISTEN_ADDR"] = "127.0.0.1:" + std::to_string(port_);
    if (!o.env.contains("ORVANTA_REDIS_ADDR")) {
      // Nothing listens here: preference requests fail fast instead of reaching a real Redis.
      o.env["ORVANTA_REDIS_ADDR"] = "127.0.0.1:" + std::to_string(free_port());
    }
    // The operator listener's fixed default port would be shared by every
    // instance a test run starts; tests of it choose a port.
    if (!o.env.contains("ORVANTA_OPS_ADDR")) o.env["ORVANTA_OPS_ADDR"] = "";
    o.unset_env = options.unset_env;
    process_ = std::make_unique<ChildProcess>(o);
    if (wait_for_port(port_, std::chrono::seconds(10))) return;
    if (!process_->running()) continue;  // lost a race for the port: try another
    break;
  }
  throw std::runtime_error("orvanta-api did not start; stderr: " + read_file(stderr_path_));
}

}  // namespace orvanta::testing
