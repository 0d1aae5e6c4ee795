/*
 * Gathers one answer as bytes in body_ plus at most one pending file range that follows them. The
 * writing calls first fix the status, then read an earlier file range into body_, which keeps the
 * bytes in call order.
 */
#include "internal/platform/http/response_writer.hpp"

#include <unistd.h>

#include <utility>

#include "internal/platform/http/read_at.hpp"

namespace orvanta::platform::http {

void ResponseWriter::WriteHeader(int status) {
  if (wrote_header_) return;
  wrote_header_ = true;
  status_ = (status >= 200 && status <= 999) ? status : 500;
  sent_headers_ = header_;
}

void ResponseWriter::Write(std::string_view bytes) {
  if (!wrote_header_) WriteHeader(200);
  if (file_) materialize_file();
  body_.append(bytes);
}

void ResponseWriter::WriteOwned(std::string bytes) {
  if (!wrote_header_) WriteHeader(200);
  if (file_) materialize_file();
  if (body_.empty()) {
    body_ = std::move(bytes);
  } else {
    body_.append(bytes);
  }
}

void ResponseWriter::WriteFile(int fd, std::int64_t offset, std::int64_t length) {
  // Ownership is taken before anything else, so fd is closed even when length is 0 and no part is
  // kept.
  auto owned = std::shared_ptr<const int>(new int(fd), [](const int* p) {
    if (*p >= 0) ::close(*p);
    delete p;
  });
  if (!wrote_header_) WriteHeader(200);
  if (file_) materialize_file();
  if (length > 0) file_ = FilePart{std::move(owned), offset, length};
}

bool ResponseWriter::materialize_file() {
  if (!file_) return true;
  FilePart part = std::move(*file_);
  // Cleared before reading, so a failed read is not tried again.
  file_.reset();
  auto length = static_cast<std::size_t>(part.length);
  return append_at(body_, *part.fd, part.offset, length).bytes == length;
}

}  // namespace orvanta::platform::http
