#pragma once

#include <hiredis/hiredis.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "internal/platform/context.hpp"
#include "internal/platform/redis/client.hpp"

// Private to the Redis client: what its blocking and its asynchronous
// connections share about hiredis.
namespace orvanta::platform::redis {

// Our copy of a hiredis reply.
inline Reply convert(const redisReply* r) {
  Reply out;
  switch (r->type) {
    case REDIS_REPLY_STRING:
      out.type = Reply::Type::string;
      out.str.assign(r->str, r->len);
      break;
    case REDIS_REPLY_STATUS:
      out.type = Reply::Type::status;
      out.str.assign(r->str, r->len);
      break;
    case REDIS_REPLY_ERROR:
      out.type = Reply::Type::error;
      out.str.assign(r->str, r->len);
      break;
    case REDIS_REPLY_INTEGER:
      out.type = Reply::Type::integer;
      out.integer = r->integer;
      break;
    case REDIS_REPLY_ARRAY:
      out.type = Reply::Type::array;
      out.elements.reserve(r->elements);
      for (std::size_t i = 0; i < r->elements; ++i) out.elements.push_back(convert(r->element[i]));
      break;
    default:
      out.type = Reply::Type::nil;
      break;
  }
  return out;
}

// The argument vector in the form hiredis takes, without copying the bytes.
class ArgvBuffer {
 public:
  explicit ArgvBuffer(Args argv) {
    ptrs_.reserve(argv.size());
    lens_.reserve(argv.size());
    for (std::string_view a : argv) {
      ptrs_.push_back(a.data());
      lens_.push_back(a.size());
    }
  }
  int argc() const { return static_cast<int>(ptrs_.size()); }
  const char** argv() { return ptrs_.data(); }
  const size_t* lens() const { return lens_.data(); }

 private:
  std::vector<const char*> ptrs_;
  std::vector<size_t> lens_;
};

// The command time-out, shortened to what is left of the caller's deadline.
inline std::chrono::milliseconds effective_timeout(const Context& ctx,
                                                   std::chrono::milliseconds base) {
  if (auto deadline = ctx.deadline()) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    if (left < base) return std::max(left, std::chrono::milliseconds(1));
  }
  return base;
}

}  // namespace orvanta::platform::redis
