/*
 * Checks S3Client in two ways. URL building, hex conversion and error texts are compared with
 * fixed values and need no server; uploads, proofs, refusals and listings run against a fake
 * service that verifies signatures and digests. The fixture supplies the service, a client aimed
 * at it and files to send. A test sets faults as JSON, calls the client, then looks into the
 * fake's own store, so that a mistake the client makes alike in writing and reading still shows.
 */
#include "engine/offsite/s3_client.h"

#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "engine/core/hashing_writer.h"
#include "engine/offsite/s3_multipart.h"
#include "tests/support/fake_s3.h"
#include "tests/support/temp_dir.h"

namespace qf {
namespace {

using qf::testing::FakeS3;
using qf::testing::TempDir;

// An empty `endpoint` leaves the optional unset, which selects the AWS host. Storing the empty
// string instead would make it a set endpoint that is no URL, and objectUrl would give nothing.
RemoteSpec spec(const std::string& endpoint, bool pathStyle = true) {
  RemoteSpec s;
  s.id = "r";
  s.bucket = "photos";
  s.region = "us-east-1";
  if (!endpoint.empty()) s.endpoint = endpoint;
  s.pathStyle = pathStyle;
  return s;
}

TEST(S3Client, ObjectUrls) {
  http::Client session;
  const RemoteCredentials creds{"A", "S", std::nullopt};
  struct Case {
    RemoteSpec spec;
    std::optional<std::string> url;
  };
  // The region differs from the default of spec(), so these URLs prove that the host name takes it
  // from the spec.
  RemoteSpec aws = spec("", false);
  aws.region = "eu-west-3";
  RemoteSpec awsPath = aws;
  awsPath.pathStyle = true;
  const std::vector<Case> cases = {
      {spec("https://minio.lan:9000/ignored?x=1"), "https://minio.lan:9000/photos/a%20b+/c~%C3%A9"},
      {spec("http://localhost:9000", false), "http://photos.localhost:9000/a%20b+/c~%C3%A9"},
      {aws, "https://photos.s3.eu-west-3.amazonaws.com/a%20b+/c~%C3%A9"},
      {awsPath, "https://s3.eu-west-3.amazonaws.com/photos/a%20b+/c~%C3%A9"},
      // An endpoint that is no http(s) URL with a host never falls back to AWS.
      {spec("minio.lan:9000"), std::nullopt},
      {spec("ftp://minio.lan/"), std::nullopt},
  };
  for (const auto& c : cases) {
    S3Client client(c.spec, creds, session);
    // One key covers the encoding rules: the space becomes %20, "é" its two UTF-8 bytes %C3%A9,
    // while "~" and the slash stay as they are.
    auto got = client.objectUrl("a b+/c~é");
    // "+" is encoded by the signer's rules.
    if (c.url) {
      std::string want = *c.url;
      // Turns "a%20b+/c" into "a%20b%2B/c". A URL in the table must contain "+/": otherwise find()
      // gives npos and replace() throws.
      want.replace(want.find("+/"), 1, "%2B");
      EXPECT_EQ(got, want) << c.spec.endpoint.value_or("(aws)");
    } else {
      EXPECT_EQ(got, std::nullopt) << c.spec.endpoint.value_or("(aws)");
    }
  }
}

TEST(S3Client, HexToBase64) {
  EXPECT_EQ(S3Client::hexToBase64("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"),
            "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
  // The odd last digit is a byte of its own: FF and 0F, whose 16 bits 111111 110000 1111(00) read
  // "/w8" plus one "=".
  EXPECT_EQ(S3Client::hexToBase64("FFf"), "/w8=");
  // Empty input is valid and gives an empty string, so it stays distinct from the nothing returned
  // for bad hex.
  EXPECT_EQ(S3Client::hexToBase64(""), "");
  EXPECT_EQ(S3Client::hexToBase64("0g"), std::nullopt);
}

TEST(S3Client, ErrorTexts) {
  EXPECT_EQ(S3Error::http(403, "").describe(), "S3 returned HTTP 403");
  EXPECT_EQ(S3Error::http(500, "<x/>").describe(), "S3 returned HTTP 500: <x/>");
  EXPECT_EQ(S3Error::checksumMismatch("a=", "b=").describe(), "checksum mismatch: expected a=, got b=");
  EXPECT_EQ(S3Error::transport("bad sha256 hex").describe(), "network error: bad sha256 hex");
}

// googletest builds a new fixture for each test, so stored objects and faults do not carry over.
// Clients keep a pointer to `session_` and must not outlive the fixture.
class S3ClientFake : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip or a fatal failure here keeps the test body from running, so the bodies may use
    // `fake_` without checking it for null.
    if (!FakeS3::available()) GTEST_SKIP() << "the system's python3-botocore is missing";
    fake_ = std::make_unique<FakeS3>(FakeS3::Options{.token = "session-token"});
    ASSERT_NE(fake_->port(), 0);
  }
  S3Client client(bool pathStyle = true, RemoteCredentials creds = {}) {
    // An empty access key ID stands for the fake's own credentials; a test that wants wrong ones
    // passes a full set.
    if (creds.accessKeyID.empty()) {
      creds = {fake_->options().accessKey, fake_->options().secret, fake_->options().token};
    }
    // Virtual-hosted style puts the bucket in front of the host, giving "photos.localhost", so the
    // endpoint needs a host name; a numeric address could not take the prefix.
    std::string endpoint = pathStyle ? fake_->endpoint()
                                     : "http://localhost:" + std::to_string(fake_->port());
    return S3Client(spec(endpoint, pathStyle), creds, session_);
  }
  std::string file(const std::string& bytes) { return dir_.write("f" + std::to_string(n_++), bytes); }

  http::Client session_;
  TempDir dir_;
  int n_ = 0;
  std::unique_ptr<FakeS3> fake_;
};

// Keys the signer must encode exactly as the service decodes them, in both
// addressing styles.
TEST_F(S3ClientFake, UploadsProveAndDeleteAwkwardKeys) {
  const std::vector<std::string> keys = {"a b+~é/x.jpg", ".quietframe-probe", "p/.hidden/ü ü",
                                         "plain"};
  for (bool pathStyle : {true, false}) {
    for (const auto& key : keys) {
      // The content differs by key and by style, so an object from another round cannot pass for
      // this one.
      const std::string bytes = key + (pathStyle ? "path" : "virtual");
      const std::string sha = sha256Hex(bytes);
      auto put = client(pathStyle).putVerified(file(bytes), key, sha);
      ASSERT_TRUE(put.ok()) << key << ": " << put.error().describe();
      EXPECT_EQ(fake_->object("photos", key), bytes);
      EXPECT_EQ(fake_->checksum("photos", key), S3Client::hexToBase64(sha));
      EXPECT_EQ(client(pathStyle).exists(key).value(), true);
      ASSERT_TRUE(client(pathStyle).remove(key).ok());
      EXPECT_EQ(client(pathStyle).exists(key).value(), false);
    }
  }
  const auto seen = fake_->requests();
  // The last request belongs to the virtual-hosted pass because `false` comes second in the loop;
  // swapping the order breaks this check.
  EXPECT_EQ(seen.back()["host"], "photos.localhost:" + std::to_string(fake_->port()));
  // An HTTP library may add these headers by itself to a streamed body. Their absence shows that
  // the body is sent at once and with a known length.
  for (const auto& r : seen) {
    EXPECT_EQ(r["headers"].count("expect"), 0u);
    EXPECT_EQ(r["headers"].count("transfer-encoding"), 0u);
  }
}

TEST_F(S3ClientFake, RefusalsAndFailedProofs) {
  const std::string bytes = "photo bytes";
  const std::string sha = sha256Hex(bytes);
  const std::string path = file(bytes);
  const std::string b64 = *S3Client::hexToBase64(sha);
  struct Case {
    const char* name;
    std::string faults;
    std::function<S3Client()> make;
    std::string want;  // describe() of the error, or a prefix ending in "..."
    // True where the PUT succeeds and the proof fails, since a failed proof leaves the object
    // stored; false where the PUT itself fails.
    bool objectLeft;
  };
  // The inner lambda copies `c`: it runs after withCreds has returned, when a reference to the
  // parameter would dangle.
  auto withCreds = [&](RemoteCredentials c) { return [this, c] { return client(true, c); }; };
  const auto& o = fake_->options();
  const std::vector<Case> cases = {
      {"no checksum kept", R"({"no_checksum": true})", [&] { return client(); },
       "the store did not report a SHA-256 checksum on read-back", true},
      {"wrong checksum", R"({"wrong_checksum": true})", [&] { return client(); },
       "checksum mismatch: expected " + b64 + ", got " + *S3Client::hexToBase64(sha256Hex("other")),
       true},
      {"wrong secret", "{}", withCreds({o.accessKey, "nope", o.token}),
       "S3 returned HTTP 403: <?xml...", false},
      {"unknown key", "{}", withCreds({"AKIDOTHER", o.secret, o.token}),
       "S3 returned HTTP 403: <?xml...", false},
      {"server error", R"({"status": [{"method": "PUT", "status": 503, "code": "SlowDown"}]})",
       [&] { return client(); }, "S3 returned HTTP 503: <?xml...", false},
      {"dropped", R"({"drop": [{"method": "PUT"}]})", [&] { return client(); },
       "network error: ...", false},
  };
  for (const auto& c : cases) {
    fake_->setFaults(c.faults);
    auto got = c.make().putVerified(path, "k", sha);
    ASSERT_FALSE(got.ok()) << c.name;
    const std::string text = got.error().describe();
    // Cuts off the three dots and compares the rest as a prefix, for texts whose end depends on
    // the service's XML or the network layer.
    if (c.want.ends_with("...")) {
      EXPECT_TRUE(text.starts_with(c.want.substr(0, c.want.size() - 3))) << c.name << ": " << text;
    } else {
      EXPECT_EQ(text, c.want) << c.name;
    }
    EXPECT_EQ(fake_->object("photos", "k").has_value(), c.objectLeft) << c.name;
    // Faults go first, then the object: a copy left by a failed proof would otherwise break a
    // later case that expects none. The removal must succeed even where nothing was stored.
    fake_->setFaults("{}");
    ASSERT_TRUE(client().remove("k").ok());
  }
  // Swapping two digits for "zz" keeps the length at 64, so the refusal can come only from the
  // characters.
  auto bad = client().putVerified(path, "k", "zz" + sha.substr(2));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().describe(), "network error: bad sha256 hex");
}

// A file whose bytes differ from the digest the caller gives is refused by
// the service: a corrupted file is never proven.
TEST_F(S3ClientFake, BytesThatDoNotMatchTheDigestAreRefused) {
  // The digest is well-formed, so the client sends the request, and the mismatch is found by the
  // service when it hashes the body.
  auto got = client().putVerified(file("changed"), "k", sha256Hex("original"));
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().describe().find("XAmzContentSHA256Mismatch"), std::string::npos)
      << got.error().describe();
  EXPECT_EQ(fake_->object("photos", "k"), std::nullopt);
}

TEST_F(S3ClientFake, ExistsAndDeleteStatuses) {
  fake_->setFaults(R"({"status": [{"method": "HEAD", "key_contains": "locked", "status": 403}]})");
  // A 403 must surface as an error: returned as false, it would make a forbidden object look
  // missing. The text ends at the status because a HEAD answer has no body.
  auto locked = client().exists("locked");
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error().describe(), "S3 returned HTTP 403");

  fake_->setFaults(R"({"refuse_delete": true})");
  auto del = client().remove("k");
  ASSERT_FALSE(del.ok());
  EXPECT_EQ(del.error().status, 403);

}

// The unfinished uploads and their parts, as the service lists them page by
// page (two entries a page here), with keys that need encoding both ways.
TEST_F(S3ClientFake, ListsUploadsAndPartsPageByPage) {
  // Replaces the fixture's fake with one of short pages. Clients must be made after this, since
  // client() reads the port when called.
  fake_ = std::make_unique<FakeS3>(FakeS3::Options{.token = "session-token", .listPage = 2});
  ASSERT_NE(fake_->port(), 0);
  for (bool pathStyle : {true, false}) {
    const S3Client c = client(pathStyle);
    // Starts an upload with a hand-made request that names no checksum algorithm. An answer
    // without an id gives "", which the comparisons below would expose.
    auto start = [&](const std::string& key) {
      auto request = c.signedRequest("POST", key, SigV4::emptyPayloadSha256, std::nullopt, {},
                                     std::chrono::system_clock::now(), "uploads");
      auto answer = session_.perform(*request);
      return S3Multipart::elementText(answer.value().body, "UploadId").value_or("");
    };
    // The second of slack lets a listed start time that was rounded down still pass.
    const Date before = now() - std::chrono::seconds(1);
    // Started out of key order, with one key outside the prefix and "lib/a.mov" twice, because one
    // key may have several open uploads.
    const std::vector<std::string> keys = {"lib/b c+d.mov", "lib/a.mov", "outside.mov", "lib/é.mov",
                                           "lib/a.mov"};
    std::vector<std::string> ids;
    for (const auto& key : keys) ids.push_back(start(key));
    for (int number = 1; number <= 3; ++number) {
      // Part n is n bytes long, so its size identifies it. Three parts at two a page force a
      // second page.
      const std::string bytes(static_cast<size_t>(number), 'p');
      auto request = c.signedRequest("PUT", "lib/a.mov", sha256Hex(bytes), std::nullopt, {},
                                     std::chrono::system_clock::now(),
                                     "partNumber=" + std::to_string(number) + "&uploadId=" + ids[1]);
      // The body may be set after signing because the signature covers the digest passed above,
      // not the body itself.
      request->body = bytes;
      ASSERT_EQ(session_.perform(*request).value().status, 200);
    }

    auto listed = c.listUploads("lib/");
    ASSERT_TRUE(listed.ok()) << listed.error().describe();
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& u : listed.value()) {
      got.emplace_back(u.key, u.uploadId);
      ASSERT_TRUE(u.initiated.has_value()) << u.key;
      EXPECT_GE(*u.initiated, before) << u.key;
      EXPECT_LE(*u.initiated, now()) << u.key;
    }
    // Ordered by key, with the two uploads of "lib/a.mov" in starting order; "é" comes last as its
    // UTF-8 bytes are above ASCII. ids[2] is absent, being outside the prefix.
    const std::vector<std::pair<std::string, std::string>> want = {
        {"lib/a.mov", ids[1]}, {"lib/a.mov", ids[4]}, {"lib/b c+d.mov", ids[0]}, {"lib/é.mov", ids[3]}};
    EXPECT_EQ(got, want);

    auto parts = c.listParts("lib/a.mov", ids[1]);
    ASSERT_TRUE(parts.ok()) << parts.error().describe();
    ASSERT_EQ(parts.value().size(), 3u);
    for (int number = 1; number <= 3; ++number) {
      const HeldPart& p = parts.value()[number - 1];
      EXPECT_EQ(p.number, number);
      EXPECT_EQ(p.size, number);
      EXPECT_EQ(p.etag, "\"" + sha256Hex(std::string(number, 'p')).substr(0, 32) + "\"");
      EXPECT_EQ(p.checksum, std::nullopt);  // an upload without a checksum algorithm
    }
    // An open upload without parts gives an empty list, unlike an aborted one, which fails with
    // 404 below.
    EXPECT_TRUE(c.listParts("lib/a.mov", ids[4]).value().empty());

    // Aborting all five also clears the way for the second style: leftovers would appear in its
    // exact comparison.
    for (size_t i = 0; i < keys.size(); ++i) ASSERT_TRUE(c.abortUpload(keys[i], ids[i]).ok());
    EXPECT_EQ(c.listUploads("").value().size(), 0u);
    auto again = c.abortUpload(keys[0], ids[0]);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().status, 404);
    EXPECT_EQ(c.listParts(keys[0], ids[0]).error().status, 404);
  }
}

}  // namespace
}  // namespace qf
