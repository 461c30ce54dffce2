/*
 * Checks with fixed tables how addresses are split into scheme, host and port, and how form values
 * are encoded.
 */
#include "engine/offsite/cloud_http.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

TEST(CloudHttp, OriginOfTellsWhereARequestGoes) {
  using O = CloudHttp::Origin;
  struct Case {
    const char* url;
    std::optional<O> origin;
  };
  // An address with a user part before the host yields nothing, as do port 0 and 99999, which lie
  // outside 1 to 65535.
  for (const Case& c : std::vector<Case>{
           {"https://photoslibrary.googleapis.com/v1", O{"https", "photoslibrary.googleapis.com", 443}},
           {"HTTP://127.0.0.1:8080/v1/uploads?x=1", O{"http", "127.0.0.1", 8080}},
           {"http://Example.TEST", O{"http", "example.test", 80}},
           {"http://token@evil.test/", std::nullopt},
           {"http://host:0/", std::nullopt},
           {"http://host:99999/", std::nullopt},
           {"ftp://host/", std::nullopt},
           {"not a url", std::nullopt},
           {"https:///path", std::nullopt},
       }) {
    EXPECT_EQ(CloudHttp::originOf(c.url), c.origin) << c.url;
  }
}

TEST(CloudHttp, FormValuesKeepOnlyLettersAndDigits) {
  // The "é" is two bytes in UTF-8, C3 and A9, so it becomes two escapes.
  EXPECT_EQ(CloudHttp::formEncode("a-b.c_d~e f/é"), "a%2Db%2Ec%5Fd%7Ee%20f%2F%C3%A9");
  EXPECT_EQ(CloudHttp::formBody({{"code", "4/0A"}, {"grant_type", "authorization_code"}}),
            "code=4%2F0A&grant_type=authorization%5Fcode");
}

}  // namespace
}  // namespace qf
