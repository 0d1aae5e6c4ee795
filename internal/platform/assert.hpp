#pragma once

// ORVANTA_ASSERT(condition): checks a documented precondition. In the
// sanitizer builds (and any build without NDEBUG) a false condition prints
// where it failed and aborts, so the fault shows where it is made; in release
// builds the condition is not evaluated and costs nothing.

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVANTA_ASSERTIONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(undefined_behavior_sanitizer)
#define ORVANTA_ASSERTIONS 1
#endif
#endif
#if !defined(ORVANTA_ASSERTIONS) && !defined(NDEBUG)
#define ORVANTA_ASSERTIONS 1
#endif

namespace orvanta::platform {

[[noreturn]] inline void assertion_failed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: precondition failed: %s\n", file, line, condition);
  std::abort();
}

}  // namespace orvanta::platform

#if defined(ORVANTA_ASSERTIONS)
#define ORVANTA_ASSERT(condition)     \
  ((condition) ? static_cast<void>(0) \
               : ::orvanta::platform::assertion_failed(#condition, __FILE__, __LINE__))
#else
#define ORVANTA_ASSERT(condition) static_cast<void>(sizeof(!(condition)))
#endif
