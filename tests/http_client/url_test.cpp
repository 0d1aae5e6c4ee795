// Where a request goes, and how a URL reads in error texts.

#include "internal/platform/http_client/url.hpp"

#include <gtest/gtest.h>

namespace orvanta::platform::http_client {
namespace {

TEST(Origin, SameOriginMeansSchemeHostAndPort) {
  struct Case {
    const char* a;
    const char* b;
    bool want;
  };
  const Case cases[] = {
      {"https://api.rasp.yandex.net", "https://api.rasp.yandex.net/v3.0/search/?x=1", true},
      {"https://api.rasp.yandex.net", "https://api.rasp.yandex.net:443/other", true},
      {"https://api.rasp.yandex.net", "HTTPS://API.Rasp.Yandex.NET/", true},
      {"https://api.rasp.yandex.net", "https://user@api.rasp.yandex.net/", true},
      {"http://127.0.0.1:8000", "http://127.0.0.1:8000/a", true},
      {"http://h", "http://h:80/", true},
      {"https://api.rasp.yandex.net", "http://api.rasp.yandex.net/v3.0/search/", false},
      {"https://api.rasp.yandex.net", "http://api.rasp.yandex.net:443/", false},
      {"https://api.rasp.yandex.net", "https://api.rasp.yandex.net:8443/", false},
      {"https://api.rasp.yandex.net", "https://rasp.yandex.net/", false},
      {"https://api.rasp.yandex.net", "https://api.rasp.yandex.net.evil.example/", false},
      {"https://api.rasp.yandex.net", "https://api.rasp.yandex.net@evil.example/", false},
      {"http://127.0.0.1:8000", "http://127.0.0.1:8001/", false},
      {"http://127.0.0.1:8000", "http://localhost:8000/", false},
      {"not a url", "not a url", false},
  };
  for (const Case& c : cases) EXPECT_EQ(same_origin(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

TEST(Origin, PartsAreLowerCasedWithTheDefaultPortFilledIn) {
  auto o = origin_of("HTTPS://API.Rasp.Yandex.NET/v3.0/search/?a=B");
  ASSERT_TRUE(o) << o.error().text();
  EXPECT_EQ(o->scheme, "https");
  EXPECT_EQ(o->host, "api.rasp.yandex.net");
  EXPECT_EQ(o->port, "443");
  ASSERT_TRUE(origin_of("http://[::1]:8080/"));
  EXPECT_EQ(origin_of("http://[::1]:8080/")->host, "[::1]");
}

TEST(Origin, UnparsableURLsFailWithTheURLRedacted) {
  for (const char* url : {"not a url", "http://", "http://[not-a-host/x", "http://u:pw@[x/"}) {
    SCOPED_TRACE(url);
    auto o = origin_of(url);
    ASSERT_FALSE(o);
    EXPECT_EQ(o.error().text().rfind("parse \"" + redacted(url) + "\": ", 0), 0u)
        << o.error().text();
    EXPECT_EQ(o.error().text().find("pw"), std::string::npos);
  }
}

TEST(Redaction, UserAndPasswordAreMaskedAndNothingElse) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://user:secret@host:8443/p?q=1", "https://***@host:8443/p?q=1"},
      {"https://user@host/", "https://***@host/"},
      {"https://a@b@host/x@y", "https://***@host/x@y"},  // the last @ before the path ends it
      {"https://host/path?to=a@b", "https://host/path?to=a@b"},
      {"https://host#frag@x", "https://host#frag@x"},
      {"https://host", "https://host"},
      {"no scheme@host", "no scheme@host"},
      {"", ""},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(redacted(url), want) << url;
}

}  // namespace
}  // namespace orvanta::platform::http_client
