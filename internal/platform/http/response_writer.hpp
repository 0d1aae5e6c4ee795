#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/http/headers.hpp"

namespace orvanta::platform::http {

// Collects one response. Nothing reaches the client until the handler has
// returned: the server then sends the status, the headers and the whole body.
//
// The rules are those of a streaming writer: the first WriteHeader() fixes
// the status and the headers (later calls, and later header() changes, have no
// effect on what is sent); the first Write() without an earlier WriteHeader()
// means status 200. So a handler that fails before writing anything can still
// answer with an error form, and one that fails after writing cannot change
// what was already written.
class ResponseWriter {
 public:
  // The headers to send; changes take effect until the status is written.
  Headers& header() { return header_; }

  // Writes the status (200 to 999; anything else counts as 500). Only the
  // first call has an effect.
  void WriteHeader(int status);

  // Appends body bytes, writing status 200 first when no status was written.
  void Write(std::string_view bytes);
  // Write() that, while the body is still empty, takes `bytes` over instead of
  // copying them.
  void WriteOwned(std::string bytes);

  // Appends `length` bytes of the open file `fd` from `offset`, which the
  // server reads while sending instead of holding them in memory (for large
  // files). Takes ownership of `fd`. Writes status 200 first when no status
  // was written. A later Write() or WriteFile() reads this part into the body
  // first, so the order of the bytes is always the order of the calls.
  void WriteFile(int fd, std::int64_t offset, std::int64_t length);

  // A part of a file that follows body() on the wire.
  struct FilePart {
    std::shared_ptr<const int> fd;  // closed with the last copy
    std::int64_t offset = 0;
    std::int64_t length = 0;
  };

  // --- For the server and for tests: what was written. ---
  bool wrote_header() const { return wrote_header_; }
  // The status written, or 200 when the handler wrote nothing at all.
  int status() const { return wrote_header_ ? status_ : 200; }
  // The headers as they were when the status was written (header() when the
  // handler wrote nothing).
  const Headers& sent_headers() const { return wrote_header_ ? sent_headers_ : header_; }
  Headers& sent_headers() { return wrote_header_ ? sent_headers_ : header_; }
  const std::string& body() const { return body_; }
  std::string& body() { return body_; }
  const std::optional<FilePart>& file_part() const { return file_; }
  // Reads a pending file part into body(); false when the file could not be
  // read whole (body() then holds what could be read).
  bool materialize_file();

 private:
  Headers header_;
  Headers sent_headers_;
  std::string body_;
  std::optional<FilePart> file_;
  int status_ = 200;
  bool wrote_header_ = false;
};

}  // namespace orvanta::platform::http
