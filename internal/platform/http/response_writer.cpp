#include "internal/platform/http/response_writer.hpp"

namespace orvanta::platform::http {

void ResponseWriter::WriteHeader(int status) {
  if (wrote_header_) return;
  wrote_header_ = true;
  status_ = (status >= 200 && status <= 999) ? status : 500;
  sent_headers_ = header_;
}

void ResponseWriter::Write(std::string_view bytes) {
  if (!wrote_header_) WriteHeader(200);
  body_.append(bytes);
}

}  // namespace orvanta::platform::http
