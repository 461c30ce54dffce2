// Offsite uploads cut short are resumed and no file goes up twice: the real
// engine against the fake object store, with the fault proxy in front of it
// where a fault lies on the way (an outage, a lost answer, a status given in
// the service's place), and the store itself holding parts back so that the
// engine is killed after a known number of parts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "engine/core/file_io.h"
#include "engine/core/json_text.h"
#include "engine/core/manifest.h"
#include "engine/core/manifest_sql.h"
#include "engine/offsite/s3_client.h"
#include "engine/offsite/started_uploads.h"
#include "tests/e2e/e2e.h"
#include "tests/support/fake_s3.h"
#include "tests/support/fault_proxy.h"
#include "tests/support/patterned_file.h"

namespace qf::e2e {
namespace {

namespace fio = qf::fileio;
using ::testing::HasSubstr;
using ::testing::Not;
using qf::testing::FakeS3;
using qf::testing::FaultProxy;

constexpr int64_t MiB = int64_t{1} << 20;
constexpr int64_t smallMovie = 72 * MiB;  // nine parts of 8 MiB
const std::string kSynced = "offsite: 1 uploaded + verified, 0 errors, 0 on no connected drive\n";

class RemoteResume : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FakeS3::available()) GTEST_SKIP() << "the system's python3-botocore is missing";
  }

  // A new state, archive and card, a new store and proxy; `size` bytes as a
  // movie imported into the archive, and the remote added through the proxy
  // (under `prefix`). Sets `key` (the movie's object key) and `sha`.
  void fresh(int64_t size, const std::string& prefix = "") {
    proxy.reset();
    fake = std::make_unique<FakeS3>();
    ASSERT_NE(fake->port(), 0);
    proxy = std::make_unique<FaultProxy>(fake->port());
    ASSERT_NE(proxy->port(), 0);
    dir = std::make_unique<testing::TempDir>();
    state = *dir / "state";
    dir->write("state/config.json", json::compact({{"archive", *dir / "archive"}}));
    fio::makeDirs(*dir / "card/DCIM/100");
    movie = *dir / "card/DCIM/100/MVI_0001.MOV";
    sha = testing::writePatternedFile(movie, size);
    ASSERT_FALSE(sha.empty());
    auto imported = engine({"run", *dir / "card", "--archive", *dir / "archive", "--db",
                            state + "/manifest.db"},
                           *dir / "home");
    ASSERT_EQ(imported.status, 0) << imported.out << imported.err;
    std::vector<std::string> add = {"remote", "add", "--remote", "offsite", "--bucket", "photos",
                                    "--region", "us-east-1", "--endpoint", proxy->endpoint(),
                                    "--path-style", "--state", state};
    if (!prefix.empty()) add.insert(add.end(), {"--prefix", prefix});
    testing::ProcessOptions opts;
    opts.input = fake->options().accessKey + "\n" + fake->options().secret + "\n\n";
    auto added = engine(add, *dir / "home", opts);
    ASSERT_EQ(added.status, 0) << added.out << added.err;
    const auto rows = ManifestSql::rows(*Manifest::open(state + "/manifest.db").value(),
                                        "SELECT dest_path FROM files");
    ASSERT_EQ(rows.size(), 1u);
    archived = *rows[0][0];
    key = (prefix.empty() ? "" : prefix + "/") + archived.substr((*dir / "archive").size() + 1);
  }

  std::vector<std::string> syncArgs() const {
    return {kEngine, "remote", "sync", "--all", "--state", state};
  }
  testing::ProcessResult sync() const {
    return engine({"remote", "sync", "--all", "--state", state}, *dir / "home");
  }
  // A sync that the store holds after `parts` parts, killed there.
  void killedAfter(int parts) const {
    fake->setFaults(R"({"hold_parts_after": )" + std::to_string(parts) + "}");
    testing::ProcessOptions opts;
    opts.env.emplace("HOME", *dir / "home");
    opts.env.emplace("QUIETFRAME_STATE", std::nullopt);
    const int pid = testing::startProcess(syncArgs(), opts);
    const bool held = fake->awaitHeldAfter(parts);
    ::kill(pid, SIGKILL);
    EXPECT_EQ(testing::waitProcess(pid), 128 + SIGKILL);
    fake->setFaults("{}");
    ASSERT_TRUE(held) << "the store held no part";
    // The held parts are logged as they are let go; a test that counts
    // requests from now on must not see them.
    ASSERT_TRUE(fake->awaitHeldLogged()) << "a held part was never let go";
  }

  // The requests about the movie's object (or `object`) that the store
  // answered from `from` on, with this method and a query that starts so.
  int answered(const std::string& method, const std::string& query, size_t from = 0,
               const std::optional<std::string>& object = std::nullopt) const {
    int n = 0;
    const auto seen = fake->requests();
    for (size_t i = from; i < seen.size(); ++i) {
      n += seen[i]["key"] == object.value_or(key) && seen[i]["method"] == method &&
           seen[i]["query"].get<std::string>().starts_with(query);
    }
    return n;
  }
  // The objects in the bucket but the copies of the records.
  std::vector<std::string> objects() const {
    std::vector<std::string> out = fake->keys("photos");
    std::erase_if(out, [](const std::string& k) { return k.find(".quietframe/") != std::string::npos; });
    return out;
  }
  // How often the store stored each part, from request `from` on.
  std::map<int, int> partsStored(size_t from = 0) const {
    std::map<int, int> out;
    const auto seen = fake->requests();
    for (size_t i = from; i < seen.size(); ++i) {
      if (seen[i]["part"].is_number() && seen[i]["status"] == 200) ++out[seen[i]["part"].get<int>()];
    }
    return out;
  }
  static std::map<int, int> eachOnce(int count, const std::set<int>& except = {}) {
    std::map<int, int> out;
    for (int i = 1; i <= count; ++i) {
      if (!except.count(i)) out[i] = 1;
    }
    return out;
  }

  int64_t remoteCopies() const {
    auto m = Manifest::open(state + "/manifest.db").value();
    return ManifestSql::rows(*m, "SELECT 1 FROM copies WHERE dest_id = 'offsite' AND verified_at IS NOT NULL")
        .size();
  }
  size_t keptUploads() const { return StartedUploads(state).of("offsite", "photos").size(); }

  // The object holds the movie, proven, and nothing else is open or kept.
  void expectOneProvenCopy(const std::string& label) const {
    EXPECT_EQ(testing::fileSha256(fake->objectFile("photos", key)), sha) << label;
    EXPECT_EQ(objects(), std::vector<std::string>{key}) << label;
    EXPECT_EQ(fake->openUploads(), std::make_pair(0, 0)) << label;
    EXPECT_EQ(remoteCopies(), 1) << label;
    EXPECT_EQ(keptUploads(), 0u) << label;
  }

  std::unique_ptr<FakeS3> fake;
  std::unique_ptr<FaultProxy> proxy;
  std::unique_ptr<testing::TempDir> dir;
  std::string state, movie, sha, archived, key;
};

// Killed after ten of 25 parts: the next run asks the service which parts it
// holds and sends only the other fifteen, into the same upload.
TEST_F(RemoteResume, AKilledUploadSendsOnlyTheMissingPartsNextTime) {
  fresh(200 * MiB);
  killedAfter(10);
  const std::map<int, int> first = partsStored();
  ASSERT_EQ(first.size(), 10u);
  EXPECT_EQ(fake->openUploads(), std::make_pair(1, 10));
  EXPECT_EQ(keptUploads(), 1u);

  const size_t before = fake->requests().size();
  auto resumed = sync();
  EXPECT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_EQ(resumed.out, kSynced);
  std::set<int> sent;
  for (const auto& [part, times] : first) sent.insert(part);
  EXPECT_EQ(partsStored(before), eachOnce(25, sent));
  EXPECT_EQ(answered("POST", "uploads", before), 0) << "no second upload";
  EXPECT_EQ(answered("GET", "uploadId=", before), 1);
  EXPECT_EQ(answered("POST", "uploadId="), 1);
  expectOneProvenCopy("resumed");
}

// Six seconds without a connection in the middle: the parts it caught are
// sent again once it is over, in the same run, and no other.
TEST_F(RemoteResume, AnOutageOfSixSecondsCostsOnlyThePartsItCaught) {
  fresh(smallMovie);
  proxy->setFaults(R"({"outage_after_parts": 3, "outage_seconds": 6})");
  auto r = sync();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kSynced);
  EXPECT_GE(proxy->count("outage"), 1);
  EXPECT_EQ(partsStored(), eachOnce(9));
  EXPECT_EQ(answered("POST", "uploads"), 1);
  EXPECT_EQ(answered("POST", "uploadId="), 1);
  EXPECT_EQ(answered("DELETE", "uploadId="), 0);
  expectOneProvenCopy("after the outage");
}

// The service completed the upload but its answer was lost: the object
// itself proves the copy, also when asking for it fails once and the
// completion sent again is told the upload is gone.
TEST_F(RemoteResume, ALostCompletionAnswerRecordsTheCopyWithoutASecondUpload) {
  struct Case {
    const char* name;
    std::string faults;
    int completions;
  };
  const std::vector<Case> cases = {
      {"answer lost", R"({"lose_answer": [{"method": "POST", "query_contains": "uploadId=", "times": 1}]})", 1},
      {"answer lost, then a HEAD fails",
       R"({"lose_answer": [{"method": "POST", "query_contains": "uploadId=", "times": 1}],
           "status": [{"method": "HEAD", "skip": 1, "times": 1, "status": 500}]})",
       2},
  };
  for (const auto& c : cases) {
    fresh(smallMovie);
    proxy->setFaults(c.faults);
    auto r = sync();
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, kSynced) << c.name;
    EXPECT_THAT(r.err, Not(HasSubstr("WARNING"))) << c.name;
    EXPECT_EQ(proxy->count("answer lost"), 1) << c.name;
    EXPECT_EQ(answered("POST", "uploads"), 1) << c.name;
    EXPECT_EQ(answered("POST", "uploadId="), c.completions) << c.name;
    EXPECT_EQ(answered("DELETE", "uploadId="), 0) << c.name;
    EXPECT_EQ(partsStored(), eachOnce(9)) << c.name;
    expectOneProvenCopy(c.name);

    const size_t before = fake->requests().size();
    auto again = sync();
    EXPECT_EQ(again.out, "offsite: 0 uploaded + verified, 0 errors, 0 on no connected drive\n") << c.name;
    const auto seen = fake->requests();
    for (size_t i = before; i < seen.size(); ++i) {
      EXPECT_NE(seen[i]["key"], key) << c.name << ": nothing pending, nothing asked";
    }
  }
}

// The HEAD that proves a copy fails once: a 500 is asked again in the same
// run; after a refusal the run fails, and the next finds the proven copy and
// sends nothing. A file sent whole and one in parts alike.
TEST_F(RemoteResume, AProvingHeadThatFailsSendsNothingTwice) {
  struct Case {
    int64_t size;
    int status;
  };
  for (const Case& c : {Case{3 * MiB, 500}, Case{smallMovie, 500}, Case{3 * MiB, 403},
                        Case{smallMovie, 403}}) {
    const std::string name = std::to_string(c.size / MiB) + " MiB, " + std::to_string(c.status);
    fresh(c.size);
    // The first HEAD asks whether the copy is there before anything is sent.
    proxy->setFaults(R"({"status": [{"method": "HEAD", "skip": 1, "times": 1, "status": )" +
                     std::to_string(c.status) + "}]}");
    auto first = sync();
    const int sends = c.size > 64 * MiB ? 9 : 1;
    EXPECT_EQ(answered("PUT", ""), sends) << name;
    if (c.status == 500) {
      EXPECT_EQ(first.status, 0) << name << ": " << first.err;
      EXPECT_EQ(first.out, kSynced) << name;
    } else {
      EXPECT_EQ(first.status, 1) << name;
      EXPECT_THAT(first.err, HasSubstr("upload failed for " + key + ": S3 returned HTTP 403")) << name;
      EXPECT_EQ(remoteCopies(), 0) << name;
      const size_t before = fake->requests().size();
      auto second = sync();
      EXPECT_EQ(second.status, 0) << name << ": " << second.err;
      EXPECT_EQ(second.out, kSynced) << name;
      EXPECT_EQ(answered("HEAD", "", before), 1) << name;
      EXPECT_EQ(answered("PUT", "", before) + answered("POST", "", before), 0) << name;
    }
    EXPECT_EQ(answered("POST", "uploads"), sends == 9 ? 1 : 0) << name;
    expectOneProvenCopy(name);
  }
}

// After its uploads a run aborts the open uploads under the library's prefix
// that nothing needs: its own, whose file got its copy meanwhile, and another
// client's begun two days ago. Another's begun now may be in progress and
// stays, and so does one outside the prefix; "remote test" tells of what is
// left.
TEST_F(RemoteResume, LeftoversAreRemovedAndALiveUploadIsLeftAlone) {
  fresh(smallMovie, "lib");
  killedAfter(3);
  ASSERT_EQ(keptUploads(), 1u);
  const std::string stale = fake->addOpenUpload("lib/2024/old.mov", 2 * 86400);
  const std::string live = fake->addOpenUpload("lib/2024/live.mov", 60);
  const std::string outside = fake->addOpenUpload("elsewhere/old.mov", 2 * 86400);
  // The copy arrives another way (another computer sent it).
  http::Client session;
  const S3Client client(fake->remote("offsite"), fake->credentials(), session);
  ASSERT_TRUE(client.putVerified(archived, key, sha).ok());

  const size_t before = fake->requests().size();
  auto r = sync();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kSynced);
  EXPECT_THAT(r.err, HasSubstr("remote 'offsite': removed 2 unfinished uploads that nothing needs\n"));
  // A part of the killed upload that the proxy was still passing on may
  // reach the store from here on. The copy sent again would be a whole PUT,
  // or a multipart upload, which needs a POST (none, below).
  int sent = 0;
  const auto seen = fake->requests();
  for (size_t i = before; i < seen.size(); ++i) {
    sent += seen[i]["key"] == key && seen[i]["method"] == "PUT" && seen[i]["part"].is_null();
  }
  EXPECT_EQ(sent, 0) << "the proven copy is not sent again";
  EXPECT_EQ(answered("POST", "", before), 0);
  std::vector<std::pair<std::string, std::string>> open = {{live, "lib/2024/live.mov"},
                                                           {outside, "elsewhere/old.mov"}};
  std::sort(open.begin(), open.end());
  EXPECT_EQ(fake->openUploadKeys(), open);
  EXPECT_EQ(remoteCopies(), 1);
  EXPECT_EQ(keptUploads(), 0u);
  EXPECT_EQ(answered("DELETE", "uploadId=" + stale, before, "lib/2024/old.mov"), 1);

  auto tested = engine({"remote", "test", "--remote", "offsite", "--state", state}, *dir / "home");
  EXPECT_EQ(tested.status, 0);
  EXPECT_THAT(tested.out, HasSubstr("offsite: verified a test upload — ready; 1 unfinished upload is open "
                                    "there, started "));
  EXPECT_THAT(tested.out, HasSubstr(" — a sync resumes or removes this computer's, and removes others "
                                    "once they are a day old\n"));
}

}  // namespace
}  // namespace qf::e2e
