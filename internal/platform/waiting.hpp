#pragma once

// Waiting on a condition variable while honouring a Context. Nothing wakes a
// waiter when a context is cancelled, so a wait looks at its context again
// every kCancelCheckInterval; a context's deadline and the caller's own limit
// end it on time.
//
// The shape of a wait:
//   for (;;) {
//     if (ready) break;
//     if (auto e = context_error(ctx)) return fail(*e);
//     if (steady_clock::now() >= give_up) return fail("busy");
//     cv.wait_until(lock, next_wake(ctx, give_up));
//   }

#include <chrono>
#include <optional>

#include "internal/platform/context.hpp"
#include "internal/platform/error.hpp"

namespace orvanta::platform {

inline constexpr std::chrono::milliseconds kCancelCheckInterval{20};

// "context canceled" or "context deadline exceeded" once ctx has ended; nullopt
// while it runs.
std::optional<Error> context_error(const Context& ctx,
                                   Context::TimePoint now = std::chrono::steady_clock::now());

// When a wait that gives up at `give_up` next looks at ctx: the earliest of
// give_up, ctx's deadline and now + kCancelCheckInterval.
Context::TimePoint next_wake(const Context& ctx, Context::TimePoint give_up,
                             Context::TimePoint now = std::chrono::steady_clock::now());

}  // namespace orvanta::platform
