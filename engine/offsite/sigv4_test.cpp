/*
 * Checks the signer at one fixed instant, so the expected stamps and signatures stay the same from
 * run to run. The first tests compare dates, encodings and header lists with literal values. The
 * last hands a table of requests as JSON to a Python script and compares each Authorization header
 * it returns with the one made here, which also covers the signature itself.
 */
#include "engine/offsite/sigv4.h"

#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "engine/core/json_text.h"
#include "tests/support/fake_s3.h"
#include "tests/support/run_process.h"
#include "tests/support/scoped_env.h"

namespace qf::SigV4 {
namespace {

using namespace std::chrono;

// 2 January 2026, 03:04:05 UTC.
const system_clock::time_point kTime = sys_days{2026y / January / 2} + 3h + 4min + 5s;

TEST(SigV4, DateIsUtcWhateverTheLocalZone) {
  {
    // This zone is 14 hours ahead of UTC, so a stamp in local time would read 20260102T170405Z.
    // tzset makes the C library take up the changed TZ.
    qf::testing::ScopedEnv tz("TZ", "Pacific/Kiritimati");
    tzset();
    EXPECT_EQ(amzDate(kTime), "20260102T030405Z");
    const auto h = Signer{{"AK", "SK", std::nullopt}, "eu-west-1"}.sign(
        "GET", "https://h", {}, emptyPayloadSha256, kTime);
    EXPECT_EQ(h.at("x-amz-date"), "20260102T030405Z");
    EXPECT_NE(h.at("Authorization").find("Credential=AK/20260102/eu-west-1/s3/aws4_request, "),
              std::string::npos);
  }
  // Reads TZ again once the ScopedEnv is gone, so that the zone set above does not linger in the C
  // library for later tests.
  tzset();
}

TEST(SigV4, UriEncoding) {
  // The space becomes %20 and not a plus, the plus itself is escaped, and é gives one escape for
  // each of its two UTF-8 bytes.
  EXPECT_EQ(uriEncode("/b/a b+~é/x", false), "/b/a%20b%2B~%C3%A9/x");
  EXPECT_EQ(uriEncode("a/b", true), "a%2Fb");
  EXPECT_EQ(uriEncode("AZaz09-._~", true), "AZaz09-._~");
  EXPECT_EQ(uriEncode("", true), "");
  // %7e is decoded and comes out as a bare tilde, the two equal names are ordered by value, and
  // the lone c gains an equals sign.
  EXPECT_EQ(canonicalQuery("b=2&a=%7e&a=1&c"), "a=1&a=~&b=2&c=");
}

// The signed-header list and the returned headers, which the service checks.
TEST(SigV4, SignedHeadersAndReturnedHeaders) {
  struct Case {
    const char* name;
    std::optional<std::string> token;
    std::string url;
    Headers headers;
    const char* signedHeaders;
  };
  // Between them the cases have a token that is missing, empty and set, URLs with and without a
  // port, and a header name with capitals. The expected lists are in byte order, so checksum
  // stands before content, and content before date.
  const std::vector<Case> cases = {
      {"upload", std::nullopt, "http://h:9000/b/k", {{"x-amz-checksum-sha256", "x"}},
       "host;x-amz-checksum-sha256;x-amz-content-sha256;x-amz-date"},
      {"read-back", "", "http://h/b/k", {{"X-Amz-Checksum-Mode", " ENABLED "}},
       "host;x-amz-checksum-mode;x-amz-content-sha256;x-amz-date"},
      {"token", "tok", "http://h/", {},
       "host;x-amz-content-sha256;x-amz-date;x-amz-security-token"},
  };
  for (const auto& c : cases) {
    // "abc" is no digest; it shows that the signer passes on the payload hash as given.
    const auto h = Signer{{"AK", "SK", c.token}, "r"}.sign("PUT", c.url, c.headers, "abc", kTime);
    EXPECT_NE(h.at("Authorization").find(std::string("SignedHeaders=") + c.signedHeaders + ", "),
              std::string::npos)
        << c.name << ": " << h.at("Authorization");
    EXPECT_EQ(h.at("x-amz-content-sha256"), "abc") << c.name;
    EXPECT_EQ(h.count("x-amz-security-token"), c.token && !c.token->empty() ? 1u : 0u) << c.name;
    // The name host is in each signed list above, yet must not be among the returned headers.
    EXPECT_EQ(h.count("host"), 0u) << c.name;
  }
}

// The same requests signed by botocore, an independent implementation, give
// the same Authorization header, character for character.
TEST(SigV4, AgreesWithBotocore) {
  if (!qf::testing::FakeS3::available()) GTEST_SKIP() << "the system's python3-botocore is missing";
  struct Case {
    std::string method, url;
    Headers headers;
    std::string payload;
    RemoteCredentials creds;
    std::string region;
  };
  const std::string put = "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03";
  const std::vector<Case> cases = {
      {"PUT", "http://127.0.0.1:9000/photos/a%20b%2B~%C3%A9",
       {{"x-amz-checksum-sha256", "WJG1tSLV3whtD/CxEPvZ0hu0/HFjrzTQgoai6EZvvgM="}}, put,
       {"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", std::nullopt}, "us-east-1"},
      {"HEAD", "https://photos.s3.eu-central-1.amazonaws.com/2024/05/IMG%200001.JPG",
       {{"x-amz-checksum-mode", "ENABLED"}}, emptyPayloadSha256,
       {"AK2", "secret", std::string("FwoGZXIvYXdzEJr//session+token==")}, "eu-central-1"},
      {"DELETE", "http://bucket.localhost:4566/.quietframe/manifest.snapshot.db", {},
       emptyPayloadSha256, {"A", "S", std::nullopt}, "auto"},
      {"GET", "http://h.example/p?b=2&a=1&list-type=2", {{"Range", "bytes=0-9"}},
       emptyPayloadSha256, {"A", "S", std::nullopt}, "us-west-2"},
      // The requests about unfinished uploads: a parameter without a value,
      // encoded values, and markers.
      {"GET",
       "http://127.0.0.1:9000/photos?uploads&encoding-type=url&prefix=lib%2Fa%20b%2B%C3%A9%2F"
       "&key-marker=lib%2Fx%20y&upload-id-marker=a.b_c-d~e",
       {}, emptyPayloadSha256, {"A", "S", std::nullopt}, "us-east-1"},
      {"GET", "http://bucket.localhost:4566/?uploads&encoding-type=url&prefix=",
       {}, emptyPayloadSha256, {"A", "S", std::string("tok")}, "auto"},
      {"GET",
       "https://photos.s3.eu-central-1.amazonaws.com/2024/IMG%200001.MOV?uploadId=a.b_c-d~e%2Bf%3D"
       "&part-number-marker=7",
       {}, emptyPayloadSha256, {"AK2", "secret", std::nullopt}, "eu-central-1"},
      {"DELETE", "http://127.0.0.1:9000/photos/m%20v.mov?uploadId=XyZ%2F%2B%3D", {},
       emptyPayloadSha256, {"A", "S", std::nullopt}, "us-east-1"},
      {"POST", "http://127.0.0.1:9000/photos/m%20v.mov?uploads", {{"x-amz-checksum-algorithm", "SHA256"}},
       emptyPayloadSha256, {"A", "S", std::nullopt}, "us-east-1"},
  };
  json::Value input = json::Value::array();
  for (const auto& c : cases) {
    json::Value headers = json::Value::object();
    for (const auto& [n, v] : c.headers) headers[n] = v;
    // sign adds these two headers itself, so the script must be given them to sign the same set.
    headers["x-amz-date"] = amzDate(kTime);
    headers["x-amz-content-sha256"] = c.payload;
    input.push_back({{"method", c.method}, {"url", c.url}, {"headers", headers},
                     {"access_key", c.creds.accessKeyID}, {"secret_key", c.creds.secretAccessKey},
                     {"token", c.creds.sessionToken.value_or("")}, {"region", c.region},
                     {"amz_date", amzDate(kTime)}});
  }
  auto run = qf::testing::runProcess(
      {qf::testing::FakeS3::python,
       std::string(QUIETFRAME_SOURCE_DIR) + "/tests/fakes/s3/sign_cases.py"},
      {.input = input.dump()});
  // Stops here with the script's error output, since the parse below needs its answer.
  ASSERT_EQ(run.status, 0) << run.err;
  const auto theirs = json::Value::parse(run.out);
  ASSERT_EQ(theirs.size(), cases.size());
  // Answers are matched to cases by position, so the script has to keep the input order; the size
  // check above keeps the index in range.
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const auto ours = Signer{c.creds, c.region}.sign(c.method, c.url, c.headers, c.payload, kTime);
    EXPECT_EQ(ours.at("Authorization"), theirs[i].get<std::string>()) << c.method << " " << c.url;
  }
}

}  // namespace
}  // namespace qf::SigV4
