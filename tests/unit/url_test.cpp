// Addresses as curl reads them: the parts and origin, curl's normalisation,
// relative references, user names and passwords, and which addresses a
// secret meant for another may go to.
#include "platform/url.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tovrin::platform {
namespace {

TEST(Url, PartsAndOriginAsCurlReadsThem) {
  struct Case {
    std::string text;
    std::optional<Origin> origin;
    std::string host_text, credentials;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:9000/sse", Origin{"http", "127.0.0.1", 9000}, "127.0.0.1:9000", ""},
      {"HTTPS://Host.Example/x", Origin{"https", "host.example", 443}, "Host.Example", ""},
      {"http://u:p@h:80?x", Origin{"http", "h", 80}, "h:80", "u:p"},
      {"http://h:/x", Origin{"http", "h", 80}, "h", ""},
      {"http://[::1]", Origin{"http", "[::1]", 80}, "[::1]", ""},
      // Curl's normalisation: numeric and percent-encoded hosts.
      {"http://127.1:5000/x", Origin{"http", "127.0.0.1", 5000}, "127.0.0.1:5000", ""},
      {"http://0x7f000001/", Origin{"http", "127.0.0.1", 80}, "127.0.0.1", ""},
      {"http://%31%32%37.0.0.2:6000/", Origin{"http", "127.0.0.2", 6000}, "127.0.0.2:6000", ""},
      // What a splitter of its own takes for 127.0.0.1 curl sends to 127.0.0.2.
      {"http://127.0.0.1:5000\\@127.0.0.2:6000/m", Origin{"http", "127.0.0.2", 6000}, "127.0.0.2:6000",
       "127.0.0.1:5000\\"},
      {"http://h:65536", std::nullopt, "", ""},
      {"http://h:8a", std::nullopt, "", ""},
      {"http://h:+80", std::nullopt, "", ""},
      {"http://:80/", std::nullopt, "", ""},
      {"http://a@@b/", std::nullopt, "", ""},
      {"not a url", std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.text);
    ASSERT_EQ(url.has_value(), c.origin.has_value()) << c.text;
    if (!url) continue;
    EXPECT_EQ(url->origin(), *c.origin) << c.text;
    EXPECT_EQ(url->host_text(), c.host_text) << c.text;
    EXPECT_EQ(url->credentials(), c.credentials) << c.text;
  }
  EXPECT_EQ(shown_host("http://h:+80"), "an address Tovrin could not read");
}

TEST(Url, ReferencesCredentialsAndWhereASecretMayGo) {
  auto base = Url::parse("http://127.0.0.1:9000/a/b/sse");
  ASSERT_TRUE(base);
  struct Resolved {
    const char* reference;
    const char* text;
  };
  for (const auto& r : std::vector<Resolved>{{"m", "http://127.0.0.1:9000/a/b/m"},
                                             {"/x?y=1", "http://127.0.0.1:9000/x?y=1"},
                                             {"../c", "http://127.0.0.1:9000/a/c"},
                                             {"//other:1/x", "http://other:1/x"},
                                             {"HTTP://127.0.0.1:9000/z", "http://127.0.0.1:9000/z"}})
    EXPECT_EQ(base->resolve(r.reference)->text(), r.text) << r.reference;

  struct Target {
    const char* text;
    bool safe;
  };
  for (const auto& t : std::vector<Target>{{"http://127.0.0.1:9000/m", true},
                                           {"HTTP://127.0.0.1:9000/m", true},
                                           {"http://127.1:9000/m", true},
                                           {"http://localhost:9000/m", false},
                                           {"https://127.0.0.1:9000/m", false},
                                           {"http://127.0.0.1:9001/m", false},
                                           {"http://me@127.0.0.1:9000/m", false},
                                           {"http://127.0.0.1:9000/a\\b", false}})
    EXPECT_EQ(Url::parse(t.text)->safe_for(*base), t.safe) << t.text;

  auto remote = Url::parse("http://me:p%40ss@10.0.0.5:8080/v1");
  EXPECT_EQ(remote->credentials(), "me:p%40ss");
  EXPECT_EQ(remote->without_credentials(), "http://10.0.0.5:8080/v1");
  EXPECT_EQ(Url::parse(remote->without_credentials())->with_credentials(remote->credentials()), remote->text());
  EXPECT_EQ(shown_address("http://h:8080"), "http://h:8080");
  // An address written without a path keeps that form.
  EXPECT_EQ(Url::parse("http://u:p@h:8080")->without_credentials(), "http://h:8080");
  EXPECT_EQ(Url::parse("http://h:8080")->with_credentials("u:p"), "http://u:p@h:8080");
  EXPECT_EQ(shown_address("http://u:p@h:8080/x"), "http://h:8080/x");
}

}  // namespace
}  // namespace tovrin::platform
