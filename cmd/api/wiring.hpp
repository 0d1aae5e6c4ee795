#pragma once

#include <memory>
#include <string>

#include "internal/platform/error.hpp"
#include "internal/platform/redis/client.hpp"

namespace orvanta::api {

// The Redis client for ORVANTA_REDIS_ADDR (default "localhost:6379"). It
// connects on first use, so making it sends nothing and works with no Redis.
platform::Result<std::unique_ptr<platform::redis::Client>> initRedis();

// The schedule service key: YANDEX_API_KEY, or, when that is unset or empty,
// the fallback key setting ORVANTA_SCHEDULE_FALLBACK_KEY ("sample-word" by default).
std::string scheduleKey();

}  // namespace orvanta::api
