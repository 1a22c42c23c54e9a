#include "policy/rpki_feed_url.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

namespace cvbgp::policy {
namespace {

TEST(RpkiFeedUrl, NormalisesTheAddress) {
  struct Case {
    const char* address;
    const char* want;
  };
  for (const Case& c : {
           Case{"", ""},
           Case{"https://rpki.example/rpki", "https://rpki.example/rpki/api/v1/origins"},
           Case{"https://rpki.example/rpki/", "https://rpki.example/rpki/api/v1/origins"},
           Case{"https://rpki.example/api/", "https://rpki.example/api/api/v1/origins"},
           Case{"https://rpki.example/export.json/", "https://rpki.example/export.json"},
           Case{"https://rpki.example/export.json", "https://rpki.example/export.json"},
           Case{"https://rpki.example/export/json", "https://rpki.example/export/json"},
           Case{"https://rpki.example/api/v1/vrps", "https://rpki.example/api/v1/vrps"},
           Case{"https://rpki.example//", "https://rpki.example//api/v1/origins"},
           Case{"json", "json/api/v1/origins"},
           Case{".json", ".json"},
       }) {
    EXPECT_EQ(rpki_feed_url(c.address), c.want) << c.address;
  }
}

TEST(RpkiFeedUrl, AddressFallsBackToEnvironmentThenDefault) {
  ::unsetenv("RPKI_VALIDATOR_URL");
  EXPECT_EQ(rpki_feed_address(""), kDefaultRpkiFeed);
  EXPECT_TRUE(rpki_feed_url(kDefaultRpkiFeed) == kDefaultRpkiFeed) << "the default is used unchanged";

  ::setenv("RPKI_VALIDATOR_URL", "http://env.example/feed.json", 1);
  EXPECT_EQ(rpki_feed_address(""), "http://env.example/feed.json");
  EXPECT_EQ(rpki_feed_address("http://cfg.example"), "http://cfg.example");
  // The example configuration's reference, left as written when the loader
  // found no value for it.
  EXPECT_EQ(rpki_feed_address("${RPKI_FEED_UNSET}"), "http://env.example/feed.json");
  ::setenv("RPKI_VALIDATOR_URL", "", 1);
  EXPECT_EQ(rpki_feed_address(""), kDefaultRpkiFeed);
  EXPECT_EQ(rpki_feed_address("${RPKI_VALIDATOR_URL}"), kDefaultRpkiFeed);
  ::unsetenv("RPKI_VALIDATOR_URL");
}

}  // namespace
}  // namespace cvbgp::policy
