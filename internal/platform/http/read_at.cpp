/*
 * Reads a stretch of a file onto the end of a string by looping over pread, which leaves the
 * descriptor's own file position alone.
 */
#include "internal/platform/http/read_at.hpp"

#include <unistd.h>

#include <cerrno>

namespace orvanta::platform::http {

ReadAt append_at(std::string& out, int fd, std::int64_t offset, std::size_t length) {
  std::size_t old = out.size();
  out.resize(old + length);
  ReadAt r;
  while (r.bytes < length) {
    ssize_t n = ::pread(fd, out.data() + old + r.bytes, length - r.bytes,
                        static_cast<off_t>(offset + static_cast<std::int64_t>(r.bytes)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      r.failed = n < 0;
      break;
    }
    r.bytes += static_cast<std::size_t>(n);
  }
  // Cuts off the zero bytes that resize() added beyond what was read.
  out.resize(old + r.bytes);
  return r;
}

}  // namespace orvanta::platform::http
