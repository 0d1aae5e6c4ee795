/*
 * Tells a waiting loop whether its context has ended and, if not, how long it may sleep before
 * looking again.
 */
#include "internal/platform/waiting.hpp"

#include <algorithm>

namespace orvanta::platform {

std::optional<Error> context_error(const Context& ctx, Context::TimePoint now) {
  // Cancellation is tested first, so it is the one reported when the deadline has passed too.
  if (ctx.cancelled()) return Error("context canceled");
  if (ctx.deadline_passed(now)) return Error("context deadline exceeded");
  return std::nullopt;
}

Context::TimePoint next_wake(const Context& ctx, Context::TimePoint give_up,
                             Context::TimePoint now) {
  auto wake = std::min(give_up, now + kCancelCheckInterval);
  if (auto d = ctx.deadline()) wake = std::min(wake, *d);
  return wake;
}

}  // namespace orvanta::platform
