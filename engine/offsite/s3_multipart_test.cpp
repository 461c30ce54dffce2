#include "engine/offsite/s3_multipart.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <map>
#include <memory>

#include "engine/core/file_io.h"
#include "engine/core/hashing_writer.h"
#include "engine/offsite/s3_client.h"
#include "tests/support/fake_s3.h"
#include "tests/support/patterned_file.h"
#include "tests/support/run_process.h"
#include "tests/support/temp_dir.h"

namespace qf {
namespace {

using qf::testing::FakeS3;
using qf::testing::TempDir;
using qf::testing::fileSha256;
using qf::testing::writePatternedFile;
constexpr int64_t MiB = int64_t{1} << 20;

TEST(S3Multipart, PartSizeKeepsEveryFileWithinTenThousandParts) {
  struct Case {
    int64_t fileSize;
    int64_t partSize;
  };
  const std::vector<Case> cases = {
      {64 * MiB + 1, 8 * MiB},
      {10000 * 8 * MiB, 8 * MiB},        // the most 8 MiB parts hold
      {10000 * 8 * MiB + 1, 9 * MiB},    // one byte more: the next whole MiB
      {S3Multipart::maxObjectSize, 525 * MiB},
  };
  for (const auto& c : cases) {
    const int64_t size = S3Multipart::partSize(c.fileSize);
    EXPECT_EQ(size, c.partSize) << c.fileSize;
    EXPECT_LE((c.fileSize + size - 1) / size, S3Multipart::maxParts) << c.fileSize;
  }
}

// The value the service gives two parts "a" and "b" (worked out apart from
// this code: base64 of SHA-256 over the two raw digests).
TEST(S3Multipart, CompositeChecksum) {
  EXPECT_EQ(S3Multipart::compositeChecksum({sha256Hex("a"), sha256Hex("b")}),
            "5aAf7hTg7VxIcU8iGA8lrYNltT+XefedxKPX6Tlj+Uo=-2");
  EXPECT_EQ(S3Multipart::compositeChecksum({"abc"}), std::nullopt);
}

TEST(S3Multipart, ElementText) {
  struct Case {
    std::string xml;
    std::optional<std::string> uploadId;
  };
  const std::vector<Case> cases = {
      {R"(<?xml version="1.0"?><InitiateMultipartUploadResult xmlns="x"><Bucket>b</Bucket>)"
       R"(<Key>k</Key><UploadId>a.b-c</UploadId></InitiateMultipartUploadResult>)",
       "a.b-c"},
      // A longer name that starts with the one asked for is another element.
      {"<R><UploadIdMarker>no</UploadIdMarker><UploadId attr=\"1\">yes</UploadId></R>", "yes"},
      {"<R><UploadId>&lt;&amp;&gt;&quot;&apos;&#65;&#x42;&#xE9;</UploadId></R>", "<&>\"'AB\xC3\xA9"},
      {"<R><UploadId/></R>", ""},
      {"<R><Key>k</Key></R>", std::nullopt},
      {"<R><UploadId>cut", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(S3Multipart::elementText(c.xml, "UploadId"), c.uploadId) << c.xml;
  EXPECT_EQ(S3Multipart::elementText(S3Multipart::completeBody({{1, "\"e&1\"", "c="}}), "ETag"),
            "\"e&1\"");
}

// botocore's own S3 client, an independent implementation of the service's
// forms, finds the fake's multipart uploads and its refusals as the service
// gives them, among them a single PUT one byte over the limit.
TEST(S3Multipart, FakeStoreAgreesWithBotocore) {
  if (!FakeS3::available()) GTEST_SKIP() << "the system's python3-botocore is missing";
  const int64_t limit = 6 * MiB;
  FakeS3 fake(FakeS3::Options{.maxPutBytes = limit});
  ASSERT_NE(fake.port(), 0);
  auto r = testing::runProcess(
      {FakeS3::python, std::string(QUIETFRAME_SOURCE_DIR) + "/tests/fakes/s3/botocore_multipart.py",
       fake.endpoint(), fake.options().accessKey, fake.options().secret, std::to_string(limit)});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(fake.openUploads(), std::make_pair(0, 0));
}

class S3MultipartFake : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    // Nine parts: eight of 8 MiB and one of 1 MiB + 5 bytes.
    sha_ = writePatternedFile(*dir_ / "movie.mov", 65 * MiB + 5);
  }
  static void TearDownTestSuite() { delete dir_; }
  void SetUp() override {
    if (!FakeS3::available()) GTEST_SKIP() << "the system's python3-botocore is missing";
    fake_ = std::make_unique<FakeS3>();
    ASSERT_NE(fake_->port(), 0);
  }
  S3Client client() const {
    RemoteSpec s;
    s.id = "r";
    s.bucket = "photos";
    s.region = "us-east-1";
    s.endpoint = fake_->endpoint();
    s.pathStyle = true;
    return S3Client(s, {fake_->options().accessKey, fake_->options().secret, std::nullopt}, session_);
  }
  static std::string file() { return *dir_ / "movie.mov"; }
  // How often each part was sent.
  std::map<int, int> partsSent() const {
    std::map<int, int> out;
    for (const auto& r : fake_->requests()) {
      if (r["method"] == "PUT" && r["part"].is_number()) ++out[r["part"].get<int>()];
    }
    return out;
  }
  int requestsOf(const std::string& method, const std::string& query) const {
    int n = 0;
    for (const auto& r : fake_->requests()) {
      n += r["method"] == method && r["query"].get<std::string>().starts_with(query);
    }
    return n;
  }

  static inline TempDir* dir_ = nullptr;
  static inline std::string sha_;
  http::Client session_;
  std::unique_ptr<FakeS3> fake_;
};

TEST_F(S3MultipartFake, SendsABigFileInPartsAndProvesIt) {
  fake_->setFaults(R"({"slow_ms": 100})");
  auto put = client().putVerified(file(), "p/movie.mov", sha_);
  ASSERT_TRUE(put.ok()) << put.error().describe();
  EXPECT_EQ(fileSha256(fake_->objectFile("photos", "p/movie.mov")), sha_);
  EXPECT_EQ(fake_->metadata("photos", "p/movie.mov")["x-amz-meta-sha256"], sha_);
  EXPECT_EQ(fake_->checksum("photos", "p/movie.mov").value_or("").substr(44), "-9");
  std::map<int, int> once;
  for (int i = 1; i <= 9; ++i) once[i] = 1;
  EXPECT_EQ(partsSent(), once);
  for (const auto& r : fake_->requests()) {
    if (r["part"].is_number()) {
      EXPECT_EQ(r["headers"].count("x-amz-checksum-sha256"), 1u);
    }
  }
  EXPECT_LE(fake_->peakInFlight(), S3Multipart::partsInFlight);
  EXPECT_GE(fake_->peakInFlight(), 2);
  EXPECT_EQ(fake_->openUploads(), std::make_pair(0, 0));
}

// A connection dropped in the middle of one part costs that part, not the
// file.
TEST_F(S3MultipartFake, ADroppedPartIsSentAgainAlone) {
  fake_->setFaults(R"({"drop": [{"method": "PUT", "part": 3, "times": 1, "mid_body": true}]})");
  auto put = client().putVerified(file(), "movie.mov", sha_);
  ASSERT_TRUE(put.ok()) << put.error().describe();
  EXPECT_EQ(fileSha256(fake_->objectFile("photos", "movie.mov")), sha_);
  const auto sent = partsSent();
  for (int i = 1; i <= 9; ++i) EXPECT_EQ(sent.at(i), i == 3 ? 2 : 1) << "part " << i;
  EXPECT_EQ(requestsOf("POST", "uploads"), 1);
}

// An upload that cannot finish is aborted: no part stays stored and there is
// no object. A failed proof leaves the object, as a single PUT does.
TEST_F(S3MultipartFake, AnUploadThatCannotFinishIsAborted) {
  struct Case {
    const char* name;
    std::string faults;
    std::string error;  // describe(), or a prefix ending in "..."
    int part2Sends;
    bool objectLeft;
  };
  const std::vector<Case> cases = {
      {"part refused", R"({"status": [{"method": "PUT", "part": 2, "status": 403, "code": "AccessDenied"}]})",
       "S3 returned HTTP 403: <?xml...", 1, false},
      {"part failing every time",
       R"({"status": [{"method": "PUT", "part": 2, "status": 500}]})", "S3 returned HTTP 500: <?xml...",
       S3Multipart::partAttempts, false},
      {"complete answers an error", R"({"complete_error": "InternalError"})",
       "S3 returned HTTP 200: <?xml...", 1, false},
      {"abort refused too",
       R"({"refuse_delete": true, "status": [{"method": "PUT", "part": 2, "status": 403}]})",
       "S3 returned HTTP 403: <?xml...; its parts could not be removed (S3 returned HTTP 403: <?xml...",
       1, false},
      {"no checksum on read-back", R"({"no_checksum": true})",
       "the store did not report a SHA-256 checksum on read-back", 1, true},
      {"another checksum on read-back", R"({"wrong_checksum": true})",
       "checksum mismatch: expected ...", 1, true},
  };
  for (const auto& c : cases) {
    fake_ = std::make_unique<FakeS3>();
    fake_->setFaults(c.faults);
    auto put = client().putVerified(file(), "movie.mov", sha_);
    ASSERT_FALSE(put.ok()) << c.name;
    const std::string text = put.error().describe();
    size_t at = 0;
    for (size_t dots; (dots = c.error.find("...", at)) != std::string::npos; at = dots + 3) {
      const std::string piece = c.error.substr(at, dots - at);
      EXPECT_NE(text.find(piece), std::string::npos) << c.name << ": " << text;
    }
    if (at == 0) {
      EXPECT_EQ(text, c.error) << c.name;
    }
    EXPECT_EQ(partsSent()[2], c.part2Sends) << c.name;
    EXPECT_EQ(requestsOf("DELETE", "uploadId="), c.objectLeft ? 0 : 1) << c.name;
    if (c.name != std::string("abort refused too")) {
      EXPECT_EQ(fake_->openUploads().second, 0) << c.name;
    }
    EXPECT_EQ(fake_->keys("photos").size(), c.objectLeft ? 1u : 0u) << c.name;
  }
}

// The file is read before anything is sent: one that cannot be read, or
// whose bytes no longer match its digest, starts no upload.
TEST_F(S3MultipartFake, AFileThatIsNotTheFileStartsNothing) {
  TempDir dir;
  const std::string copy = dir / "copy.mov";
  writePatternedFile(copy, 65 * MiB + 5);
  {
    const fileio::UniqueFd fd(::open(copy.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_EQ(::pwrite(fd.get(), "X", 1, 40 * MiB), 1);  // in the middle of part 6
  }
  auto differs = client().putVerified(copy, "k", sha_);
  ASSERT_FALSE(differs.ok());
  EXPECT_EQ(differs.error().describe(), copy + " no longer holds the bytes of its SHA-256 " + sha_);
  EXPECT_EQ(differs.error().kind, S3Error::Kind::file);

  auto missing = client().putVerified(dir / "gone.mov", "k", sha_);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().describe(), "couldn't read " + dir / "gone.mov" + ": No such file or directory");
  EXPECT_TRUE(fake_->requests().empty());
}

}  // namespace
}  // namespace qf
