#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvanta::platform::http {

// What append_at() read.
struct ReadAt {
  std::size_t bytes = 0;  // appended
  bool failed = false;    // a read failed (errno says why); false at end of file
};

// Appends `length` bytes of the open file `fd` from `offset` to `out`,
// reading again after short reads and interruptions, until all are read, the
// file ends or a read fails. `out` keeps exactly what was read.
ReadAt append_at(std::string& out, int fd, std::int64_t offset, std::size_t length);

}  // namespace orvanta::platform::http
