// A movie too big for one request goes to the fake object store in parts:
// a refused part aborts the upload and the copy does not count, a dropped
// part is sent again alone, and the engine's memory stays far below the
// file's size.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "engine/core/file_io.h"
#include "engine/core/json_text.h"
#include "engine/core/manifest.h"
#include "engine/core/manifest_sql.h"
#include "tests/e2e/e2e.h"
#include "tests/support/fake_s3.h"
#include "tests/support/patterned_file.h"

namespace qf::e2e {
namespace {

namespace fio = qf::fileio;
using qf::testing::FakeS3;

constexpr int64_t MiB = int64_t{1} << 20;
constexpr int64_t movieSize = 300 * MiB;
constexpr int movieParts = 38;  // 37 parts of 8 MiB and one of 4 MiB

class RemoteParts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FakeS3::available()) GTEST_SKIP() << "the system's python3-botocore is missing";
    fake = std::make_unique<FakeS3>();
    ASSERT_NE(fake->port(), 0);
    fio::makeDirs(state);
    fio::makeDirs(dir / "card/DCIM/100");
    dir.write("state/config.json", json::compact({{"archive", archive}}));
  }

  testing::ProcessResult remote(std::vector<std::string> words, const std::string& input = "") {
    words.insert(words.begin(), "remote");
    words.insert(words.end(), {"--state", state});
    testing::ProcessOptions opts;
    opts.input = input;
    return engine(words, home, opts);
  }

  // A sync under GNU time; gives the run and the engine's peak resident size.
  std::pair<testing::ProcessResult, int64_t> measuredSync() {
    const std::string report = dir / "time.txt";
    testing::ProcessOptions opts;
    opts.env.emplace("HOME", home);
    opts.env.emplace("QUIETFRAME_STATE", std::nullopt);
    auto r = testing::runProcess({"/usr/bin/time", "-o", report, "-f", "%M", kEngine, "remote",
                                  "sync", "--all", "--state", state},
                                 opts);
    return {r, std::stoll(fio::readFile(report).value_or("0")) * 1024};
  }

  // How often each part of the movie was sent, in the requests from `from` on.
  std::map<int, int> partsSent(size_t from) const {
    std::map<int, int> out;
    const auto seen = fake->requests();
    for (size_t i = from; i < seen.size(); ++i) {
      if (seen[i]["method"] == "PUT" && seen[i]["part"].is_number()) ++out[seen[i]["part"].get<int>()];
    }
    return out;
  }

  int64_t remoteCopies() const {
    auto m = Manifest::open(state + "/manifest.db").value();
    return ManifestSql::rows(*m, "SELECT 1 FROM copies WHERE dest_id = 'offsite'").size();
  }

  testing::TempDir dir;
  std::string state = dir / "state", archive = dir / "archive", home = dir / "home";
  std::unique_ptr<FakeS3> fake;
};

TEST_F(RemoteParts, ABigMovieGoesInPartsAndCountsOnlyWhenProven) {
  const std::string movie = dir / "card/DCIM/100/MVI_0001.MOV";
  const std::string sha = testing::writePatternedFile(movie, movieSize);
  ASSERT_FALSE(sha.empty());
  auto imported = engine({"run", dir / "card", "--archive", archive, "--db", state + "/manifest.db"}, home);
  ASSERT_EQ(imported.status, 0) << imported.out << imported.err;
  ::unlink(movie.c_str());
  auto added = remote({"add", "--remote", "offsite", "--bucket", "photos", "--region", "us-east-1",
                       "--endpoint", fake->endpoint(), "--path-style"},
                      fake->options().accessKey + "\n" + fake->options().secret + "\n\n");
  ASSERT_EQ(added.status, 0) << added.out << added.err;
  auto rows = ManifestSql::rows(*Manifest::open(state + "/manifest.db").value(),
                                "SELECT dest_path, sha256 FROM files");
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0][1], sha);
  const std::string key = rows[0][0]->substr(archive.size() + 1);

  // A refused part: the upload is aborted, nothing stays stored, no copy.
  fake->setFaults(R"({"status": [{"method": "PUT", "part": 7, "status": 403, "code": "AccessDenied"}]})");
  auto refused = remote({"sync", "--all"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "offsite: 0 uploaded + verified, 1 errors, 0 on no connected drive\n");
  EXPECT_NE(refused.err.find("WARNING remote 'offsite' upload failed for " + key +
                             ": S3 returned HTTP 403"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(fake->openUploads(), std::make_pair(0, 0));
  EXPECT_FALSE(fio::fileSize(fake->objectFile("photos", key)).has_value());
  EXPECT_EQ(remoteCopies(), 0);

  // A connection dropped halfway through one part: that part alone again.
  const size_t before = fake->requests().size();
  fake->setFaults(R"({"drop": [{"method": "PUT", "part": 5, "times": 1, "mid_body": true}]})");
  auto [synced, peak] = measuredSync();
  EXPECT_EQ(synced.status, 0) << synced.err;
  EXPECT_EQ(synced.out, "offsite: 1 uploaded + verified, 0 errors, 0 on no connected drive\n");
  std::map<int, int> once;
  for (int i = 1; i <= movieParts; ++i) once[i] = i == 5 ? 2 : 1;
  EXPECT_EQ(partsSent(before), once);
  EXPECT_EQ(testing::fileSha256(fake->objectFile("photos", key)), sha);
  EXPECT_EQ(fake->metadata("photos", key)["x-amz-meta-sha256"], sha);
  EXPECT_EQ(fake->openUploads(), std::make_pair(0, 0));
  EXPECT_EQ(remoteCopies(), 1);
  // Four parts of 8 MiB in flight, streamed: nowhere near the file's size.
  EXPECT_GT(peak, 0);
#if defined(__SANITIZE_ADDRESS__)
  // A sanitized engine's resident size is mostly AddressSanitizer's own
  // memory (its shadow, the freed blocks it holds back, its runtime), which
  // says nothing about the parts in flight; the build without sanitizers
  // bounds it.
  std::printf("peak resident size %lld MiB not bounded: a sanitized engine measures the sanitizer\n",
              static_cast<long long>(peak / MiB));
#else
  EXPECT_LT(peak, movieSize / 3) << "peak resident size " << peak / MiB << " MiB";
#endif
}

}  // namespace
}  // namespace qf::e2e
