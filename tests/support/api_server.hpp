#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/http_client.hpp"
#include "tests/support/process.hpp"

namespace orvanta::testing {

// The real orvanta-api binary, started for one test on a free port in a
// working directory of its own (with a small static/ fixture), and killed when
// the object goes away.
class ApiServer {
 public:
  struct Options {
    std::map<std::string, std::string> env;  // e.g. ORVANTA_REDIS_ADDR, ORVANTA_GRAPH_FILE
    std::vector<std::string> unset_env;
    std::map<std::string, std::string> static_files;  // path under static/ -> content
  };

  explicit ApiServer(Options options);
  ApiServer() : ApiServer(Options{}) {}

  std::uint16_t port() const { return port_; }
  const std::string& workdir() const { return workdir_; }
  std::string stderr_text() const { return read_file(stderr_path_); }
  ChildProcess& process() { return *process_; }

  HttpResponse get(const std::string& target) const { return http(port_, "GET", target); }
  HttpResponse request(const std::string& method, const std::string& target,
                       const std::string& body = "",
                       const std::vector<std::pair<std::string, std::string>>& headers = {}) const {
    return http(port_, method, target, body, headers);
  }

  // Path of the built binary.
  static std::string binary();

 private:
  std::uint16_t port_ = 0;
  std::string workdir_;
  std::string stderr_path_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace orvanta::testing
