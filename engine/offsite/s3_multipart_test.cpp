#include "engine/offsite/s3_multipart.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <map>
#include <memory>
#include <set>

#include "engine/core/file_io.h"
#include "engine/core/hashing_writer.h"
#include "engine/offsite/s3_client.h"
#include "engine/offsite/started_uploads.h"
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

// Repeated elements of a listing, each for elementText; elements whose names
// start with the one asked for are others.
TEST(S3Multipart, Elements) {
  const std::string xml =
      "<ListPartsResult><PartNumberMarker>0</PartNumberMarker><Part><PartNumber>1</PartNumber>"
      "<ETag>&quot;a&quot;</ETag></Part><Part/><Part x=\"1\"><PartNumber>3</PartNumber></Part>"
      "<Part><PartNumber>4</PartNumber>";
  const auto parts = S3Multipart::elements(xml, "Part");
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(S3Multipart::elementText(parts[0], "ETag"), "\"a\"");
  EXPECT_EQ(parts[1], "");
  EXPECT_EQ(S3Multipart::elementText(parts[2], "PartNumber"), "3");
  EXPECT_TRUE(S3Multipart::elements("<R></R>", "Part").empty());
}

// botocore's own S3 client, an independent implementation of the service's
// forms, finds the fake's multipart uploads and its refusals as the service
// gives them, among them a single PUT one byte over the limit.
TEST(S3Multipart, FakeStoreAgreesWithBotocore) {
  if (!FakeS3::available()) GTEST_SKIP() << "the system's python3-botocore is missing";
  const int64_t limit = 6 * MiB;
  FakeS3 fake(FakeS3::Options{.maxPutBytes = limit, .listPage = 2});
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
  S3Client client() const { return S3Client(fake_->remote("r"), fake_->credentials(), session_); }
  static std::string file() { return *dir_ / "movie.mov"; }
  // How often each part was sent, in the requests from `from` on.
  std::map<int, int> partsSent(size_t from = 0) const {
    std::map<int, int> out;
    const auto seen = fake_->requests();
    for (size_t i = from; i < seen.size(); ++i) {
      if (seen[i]["method"] == "PUT" && seen[i]["part"].is_number()) ++out[seen[i]["part"].get<int>()];
    }
    return out;
  }
  // An upload of the movie that part 6 keeps failing until its deadline:
  // the parts the service stored, all kept in `options.started`.
  std::set<int> cutShort(const PutOptions& options) {
    fake_->setFaults(R"({"status": [{"method": "PUT", "part": 6, "status": 503, "code": "SlowDown"}]})");
    PutOptions shortly = options;
    shortly.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    auto cut = client().putVerified(file(), "movie.mov", sha_, shortly);
    fake_->setFaults("{}");
    EXPECT_FALSE(cut.ok());
    if (!cut.ok()) {
      EXPECT_EQ(cut.error().note, "the parts sent stay for the next run");
    }
    std::set<int> stored;
    for (const auto& r : fake_->requests()) {
      if (r["part"].is_number() && r["status"] == 200) stored.insert(r["part"].get<int>());
    }
    const auto kept = options.started->find("r", "photos", "movie.mov");
    EXPECT_TRUE(kept.has_value());
    std::set<int> keptParts;
    if (kept) {
      for (const auto& p : kept->parts) keptParts.insert(p.number);
    }
    EXPECT_EQ(keptParts, stored);
    return stored;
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
    int part2Sends;  // -1: more than once
    bool objectLeft;
  };
  // After a pause of 1 s a part failing all the time is sent again before
  // this deadline, however long the file's read took.
  const auto deadline = std::chrono::milliseconds(4000);
  const std::vector<Case> cases = {
      {"part refused", R"({"status": [{"method": "PUT", "part": 2, "status": 403, "code": "AccessDenied"}]})",
       "S3 returned HTTP 403: <?xml...", 1, false},
      {"part failing until the deadline",
       R"({"status": [{"method": "PUT", "part": 2, "status": 500}]})", "S3 returned HTTP 500: <?xml...",
       -1, false},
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
    PutOptions options;
    options.deadline = std::chrono::steady_clock::now() + deadline;
    auto put = client().putVerified(file(), "movie.mov", sha_, options);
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
    if (c.part2Sends < 0) {
      EXPECT_GE(partsSent()[2], 2) << c.name;
    } else {
      EXPECT_EQ(partsSent()[2], c.part2Sends) << c.name;
    }
    EXPECT_EQ(requestsOf("DELETE", "uploadId="), c.objectLeft ? 0 : 1) << c.name;
    if (c.name != std::string("abort refused too")) {
      EXPECT_EQ(fake_->openUploads().second, 0) << c.name;
    }
    EXPECT_EQ(fake_->keys("photos").size(), c.objectLeft ? 1u : 0u) << c.name;
  }
}

// An upload cut short (here by a part that fails until the deadline) keeps
// its parts, and the next call sends only those the service lacks.
TEST_F(S3MultipartFake, AnUploadCutShortIsResumedWithTheMissingPartsOnly) {
  TempDir state;
  StartedUploads started(state.path());
  PutOptions options;
  options.started = &started;
  options.quickKey = "qk";
  const auto stored = cutShort(options);
  ASSERT_GE(stored.size(), 1u);
  EXPECT_EQ(fake_->openUploads(), std::make_pair(1, static_cast<int>(stored.size())));

  const size_t before = fake_->requests().size();
  auto resumed = client().putVerified(file(), "movie.mov", sha_, options);
  ASSERT_TRUE(resumed.ok()) << resumed.error().describe();
  std::map<int, int> rest;
  for (int i = 1; i <= 9; ++i) {
    if (!stored.count(i)) rest[i] = 1;
  }
  EXPECT_EQ(partsSent(before), rest);
  EXPECT_EQ(requestsOf("POST", "uploads"), 1);
  EXPECT_EQ(requestsOf("GET", "uploadId="), 1);
  EXPECT_EQ(fileSha256(fake_->objectFile("photos", "movie.mov")), sha_);
  EXPECT_EQ(fake_->openUploads(), std::make_pair(0, 0));
  EXPECT_TRUE(started.of("r", "photos").empty());
}

// A kept upload that cannot serve this file is started again: one of
// another file is aborted first, one the service no longer has is dropped.
TEST_F(S3MultipartFake, AKeptUploadThatCannotServeIsStartedAgain) {
  for (const bool otherFile : {true, false}) {
    fake_ = std::make_unique<FakeS3>();
    TempDir state;
    StartedUploads started(state.path());
    PutOptions options;
    options.started = &started;
    cutShort(options);
    auto kept = *started.find("r", "photos", "movie.mov");
    if (otherFile) {
      kept.sha256 = sha256Hex("another file");
      ASSERT_TRUE(started.begin(kept).ok());
    } else {
      ASSERT_TRUE(client().abortUpload("movie.mov", kept.uploadId).ok());
    }
    const size_t before = fake_->requests().size();
    auto put = client().putVerified(file(), "movie.mov", sha_, options);
    ASSERT_TRUE(put.ok()) << put.error().describe();
    std::map<int, int> all;
    for (int i = 1; i <= 9; ++i) all[i] = 1;
    EXPECT_EQ(partsSent(before), all) << otherFile;
    EXPECT_EQ(requestsOf("POST", "uploads"), 2) << otherFile;
    EXPECT_EQ(requestsOf("DELETE", "uploadId=" + kept.uploadId), 1) << otherFile;
    EXPECT_EQ(fake_->openUploads(), std::make_pair(0, 0)) << otherFile;
    EXPECT_TRUE(started.of("r", "photos").empty()) << otherFile;
  }
}

// With reuseProven a proven copy already there costs one HEAD and nothing is
// sent; an object of other bytes there is replaced. A file in parts and one
// sent whole alike.
TEST_F(S3MultipartFake, AProvenCopyThereIsNotSentAgain) {
  TempDir dir;
  const std::string smallBytes = "small photo bytes";
  const std::string small = dir.write("small.jpg", smallBytes);
  struct Case {
    std::string file, sha, other, otherSha;
  };
  const std::vector<Case> cases = {{file(), sha_, small, sha256Hex(smallBytes)},
                                   {small, sha256Hex(smallBytes), file(), sha_}};
  PutOptions reuse;
  reuse.reuseProven = true;
  for (const Case& c : cases) {
    fake_ = std::make_unique<FakeS3>();
    ASSERT_TRUE(client().putVerified(c.other, "k", c.otherSha).ok());
    size_t before = fake_->requests().size();
    ASSERT_TRUE(client().putVerified(c.file, "k", c.sha, reuse).ok()) << c.file;
    EXPECT_GT(fake_->requests().size(), before + 2) << c.file << ": sent";
    EXPECT_EQ(fileSha256(fake_->objectFile("photos", "k")), c.sha) << c.file;

    before = fake_->requests().size();
    ASSERT_TRUE(client().putVerified(c.file, "k", c.sha, reuse).ok()) << c.file;
    const auto seen = fake_->requests();
    ASSERT_EQ(seen.size(), before + 1) << c.file;
    EXPECT_EQ(seen.back()["method"], "HEAD") << c.file;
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
