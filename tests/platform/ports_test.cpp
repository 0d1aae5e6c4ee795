// The free-port helper the tests share: a port one test process was given is
// not handed to another while the first runs.
#include "tests/support/ports.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace orvanta::testing {
namespace {

TEST(FreePort, ClaimedByItsProcessUntilItEnds) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child keeps its claim by staying alive in pause(). It must not return into the test
  // runner, so it ends by signal or _exit.
  if (child == 0) {
    const std::uint16_t port = free_port();
    (void)!::write(pipe_fds[1], &port, sizeof port);
    ::pause();
    ::_exit(0);
  }
  std::uint16_t port = 0;
  // Blocks until the child has written its port, so the claim exists before the parent looks for
  // it.
  ASSERT_EQ(::read(pipe_fds[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  const std::string claim =
      (std::filesystem::temp_directory_path() / "orvanta-test-ports" / std::to_string(port))
          .string();
  const int fd = ::open(claim.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0) << claim;
  // flock locks belong to an open file description, so the parent's separate open conflicts with
  // the child's lock.
  EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the child's port is not claimed";
  for (int i = 0; i < 200; ++i) EXPECT_NE(free_port(), port);

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // waitpid has returned by now, so the kernel has already closed the child's descriptors and
  // dropped its lock.
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the claim outlived its process";
  ::close(fd);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

}  // namespace
}  // namespace orvanta::testing
