#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::testing {

// A child process owned by the test: started with extra environment variables
// and a working directory, its standard error captured to a file, and killed
// when the object goes away.
class ChildProcess {
 public:
  struct Options {
    std::vector<std::string> argv;
    std::map<std::string, std::string> env;  // added to (or replacing) the test's environment
    std::vector<std::string> unset_env;
    std::string cwd;          // empty: the test's own
    std::string stderr_path;  // empty: inherit
  };

  explicit ChildProcess(Options options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Waits for the process to end; its exit status, or nullopt on time-out
  // (or when it was ended by a signal: then -signal).
  std::optional<int> wait(std::chrono::milliseconds timeout);
  bool running();
  void kill_now();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Reads a whole file; empty when it does not exist.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
// A fresh directory under the system's temp dir, removed by the caller (or left for inspection).
std::string make_temp_dir(const std::string& prefix);
// A file of the source tree, `rel` from its root: ctest gives the tests that
// root in ORVANTA_SOURCE_DIR; without it, the working directory.
std::string source_path(const std::string& rel);
// True once something accepts TCP connections on 127.0.0.1:port.
bool wait_for_port(std::uint16_t port, std::chrono::milliseconds timeout);

}  // namespace orvanta::testing
