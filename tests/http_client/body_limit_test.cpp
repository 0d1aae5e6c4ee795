// The client keeps at most the configured number of body bytes: a peer that
// sends more gets its answer cut short instead of filling memory.

#include <gtest/gtest.h>

#include <string>

#include "internal/platform/context.hpp"
#include "internal/platform/http_client/get.hpp"
#include "tests/support/schedule_standin.hpp"

namespace orvanta::platform::http_client {
namespace {

using ::orvanta::testing::ScheduleStandin;
using ::orvanta::testing::StandinAnswer;

TEST(BodyLimit, ABodyUpToTheLimitIsKeptWholeAndALongerOneIsCutShort) {
  const std::string body(100'000, 'x');
  struct Case {
    std::size_t limit;
    bool cut;
  };
  for (const Case k : {Case{body.size(), false}, Case{body.size() - 1, true}, Case{1000, true}}) {
    SCOPED_TRACE(k.limit);
    ScheduleStandin standin;
    standin.set_default(StandinAnswer::json(body));
    auto answer = get(Context{}, {.url = standin.base_url() + "/big"}, {.max_body_bytes = k.limit});
    ASSERT_TRUE(answer) << answer.error().error.text();
    EXPECT_EQ(answer->status, 200);
    EXPECT_LE(answer->body.size(), k.limit);
    ASSERT_EQ(answer->cut_short.has_value(), k.cut);
    if (k.cut) {
      EXPECT_EQ(answer->cut_short->text(),
                "the answer's body is longer than " + std::to_string(k.limit) + " bytes");
    } else {
      EXPECT_EQ(answer->body, body);
    }
  }
}

}  // namespace
}  // namespace orvanta::platform::http_client
