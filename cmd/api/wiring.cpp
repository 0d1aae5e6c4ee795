/*
 * Turns environment settings into a Redis client and a schedule key; only the client can be
 * refused with an error.
 */
#include "cmd/api/wiring.hpp"

#include "internal/platform/redis/client.hpp"
#include "internal/platform/settings.hpp"

namespace orvanta::api {

platform::Result<std::unique_ptr<platform::redis::Client>> initRedis() {
  auto options =
      platform::redis::options_from_env(platform::env_or("ORVANTA_REDIS_ADDR", "localhost:6379"));
  // Must come before the dereference below; bad options pass their error on and no client is made.
  if (!options) return platform::fail(options.error());
  return std::make_unique<platform::redis::Client>(*options);
}

std::string scheduleKey() {
  std::string key = platform::env_or("YANDEX_API_KEY", "");
  if (!key.empty()) return key;
  return platform::env_or("ORVANTA_SCHEDULE_FALLBACK_KEY", "sample-word");
}

}  // namespace orvanta::api
