// The upload pass of RemoteSync against the fake object store.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/hashing_writer.h"
#include "engine/core/local_time.h"
#include "engine/core/manifest_sql.h"
#include "engine/offsite/remote_sync.h"
#include "engine/offsite/s3_multipart.h"
#include "engine/platform/process_table.h"
#include "tests/support/fake_s3.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trusted_drives.h"

namespace qf {
namespace {

using qf::testing::FakeS3;

// Runs real passes over HTTP against a fake S3 service on this machine, with a fresh manifest and
// archive folder for each test. SetUp points the remote at that service, and the tests then read
// both sides: the copies rows in the manifest and the requests or objects the fake has seen.
class RemoteSyncUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FakeS3::available()) GTEST_SKIP() << "the system's python3-botocore is missing";
    fake = std::make_unique<FakeS3>();
    ASSERT_NE(fake->port(), 0);
    m = Manifest::open(dir / "manifest.db").value();
    remote.id = "off";
    remote.bucket = "photos";
    remote.region = "us-east-1";
    remote.prefix = "pre/";
    remote.endpoint = fake->endpoint();
    // With path style the bucket goes into the URL path, so the host stays the fake's own address
    // and no bucket host name has to be resolved.
    remote.pathStyle = true;
    creds = {fake->options().accessKey, fake->options().secret, std::nullopt};
  }

  // An archived file with these bytes at `path` (written unless `bytes` is
  // empty), imported now.
  std::string addFile(const std::string& key, const std::string& path, const std::string& bytes,
                      int64_t size = -1) {
    // With empty `bytes` the file on disk is left alone, so a test can prepare it itself or leave
    // it missing. The manifest row is written either way, with the digest of `bytes` and, when
    // `size` is negative, their length.
    if (!bytes.empty()) {
      fileio::makeDirs(fileio::parentPath(path));
      EXPECT_TRUE(fileio::replaceFile(path, bytes).ok());
    }
    Manifest::ImportRecord r;
    r.quickKey = key;
    r.sha256 = sha256Hex(bytes);
    r.size = size >= 0 ? size : static_cast<int64_t>(bytes.size());
    r.srcName = fileio::lastComponent(path);
    r.destPath = path;
    r.importedAt = "2024-05-01T10:00:00.000000";
    EXPECT_TRUE(m->recordImport(r).ok());
    return path;
  }

  RemoteSync::Result sync(RemoteSync::Options o = {}) {
    // No test here stores the time the remote was added, so without `includeAll` nothing would be
    // pending.
    o.includeAll = true;
    const World world = World::take(config, m.get());  // as the command does at its start
    return RemoteSync::sync(*m, config, world, remote, creds, session, o);
  }

  // Paths of the proven copies at remote "off", sorted, because uploads in flight together may
  // finish in any order.
  std::vector<std::string> copyRows() {
    std::vector<std::string> out;
    for (auto& row : ManifestSql::rows(*m,
             "SELECT path FROM copies WHERE dest_id = 'off' AND verified_at IS NOT NULL ORDER BY path")) {
      out.push_back(*row[0]);
    }
    return out;
  }

  // `archive` and `config` are initialized from the members above them, so this order of
  // declaration has to stay.
  testing::TempDir dir;
  std::string archive = dir / "archive";
  Config config{archive};
  std::unique_ptr<FakeS3> fake;
  std::unique_ptr<Manifest> m;
  RemoteSpec remote;
  RemoteCredentials creds;
  http::Client session;
};

TEST_F(RemoteSyncUpload, OneFailureAmongThree) {
  addFile("k1", archive + "/2024/a.jpg", "aaa");
  addFile("k2", archive + "/2024/b.jpg", "bbb");
  addFile("k3", archive + "/2024/c.jpg", "ccc");
  // The fault is limited to PUT requests whose key contains b.jpg, so the two other files go
  // through in the same pass.
  fake->setFaults(R"({"status": [{"method": "PUT", "key_contains": "b.jpg", "status": 500}]})");
  std::vector<std::pair<int64_t, int64_t>> seen;
  RemoteSync::Options o;
  o.progress = [&](int64_t d, int64_t t) { seen.emplace_back(d, t); };
  ::testing::internal::CaptureStderr();
  const auto r = sync(o);
  const std::string err = ::testing::internal::GetCapturedStderr();
  const UploadFailure failure{UploadFailure::Kind::service, "HTTP 500 from the service, will retry"};
  // The fields are uploaded, skipped, errors, heldElsewhere and the last failure: two files proven
  // and one failed.
  EXPECT_EQ(r, (RemoteSync::Result{2, 0, 1, 0, failure}));
  EXPECT_EQ(UploadFailures::last(*m, "off"), failure);  // kept until a pass goes through
  // Progress counts finished files, failed ones included, so the sequence is the same whichever
  // upload ends first.
  EXPECT_EQ(seen, (std::vector<std::pair<int64_t, int64_t>>{{1, 3}, {2, 3}, {3, 3}}));
  EXPECT_EQ(copyRows(), (std::vector<std::string>{"s3://photos/pre/2024/a.jpg",
                                                  "s3://photos/pre/2024/c.jpg"}));
  EXPECT_TRUE(err.starts_with("WARNING remote 'off' upload failed for pre/2024/b.jpg: S3 returned HTTP 500: "))
      << err;
  EXPECT_TRUE(m->metaGet("remote_last_sync_off").has_value());
  // The failed file's claim has to be dropped too, or a later pass could take it for an upload
  // still going on.
  EXPECT_TRUE(m->uploadClaims("off").empty());

  fake->setFaults("{}");
  ::testing::internal::CaptureStderr();
  // The first pass left rows for a.jpg and c.jpg, so b.jpg alone is still pending. With no failure
  // in this pass the stored one is cleared.
  EXPECT_EQ(sync(o), (RemoteSync::Result{1, 0, 0}));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(UploadFailures::last(*m, "off"), std::nullopt);
}

TEST_F(RemoteSyncUpload, AFileAnotherPassHoldsIsLeftToItUnlessItsHolderIsGone) {
  addFile("held", archive + "/held.jpg", "hhh");
  addFile("orphan", archive + "/orphan.jpg", "ooo");
  addFile("free", archive + "/free.jpg", "fff");
  // The test's parent runs; a process of this boot that does not run held
  // the other claim when it was killed.
  const std::string alive = platform::ProcessTable::identity(::getppid()).value();
  // The owner text begins with a part naming the boot, up to the first "/". Reusing it makes the
  // orphan's owner a process of this boot, so what tells the two claims apart is whether that
  // process runs.
  const std::string boot = alive.substr(0, alive.find('/'));
  const std::string at = localtime::isoTimestamp(now());
  const auto never = [](const Manifest::UploadClaim&) { return false; };
  ASSERT_TRUE(m->claimUploads("off", {"held"}, alive, at, never).ok());
  ASSERT_TRUE(m->claimUploads("off", {"orphan"}, boot + "/999999999/1", at, never).ok());

  const auto r = sync();
  // "free" and "orphan" are uploaded; "held" counts as held elsewhere, neither as skipped nor as
  // an error.
  EXPECT_EQ(r, (RemoteSync::Result{2, 0, 0, 1}));
  EXPECT_EQ(copyRows(), (std::vector<std::string>{"s3://photos/pre/free.jpg",
                                                  "s3://photos/pre/orphan.jpg"}));
  for (const auto& request : fake->requests()) EXPECT_NE(request["key"], "pre/held.jpg");
  // Only the other pass's claim is left.
  std::vector<std::string> owners;
  for (const auto& c : m->uploadClaims("off")) owners.push_back(c.quickKey + "=" + c.owner);
  EXPECT_EQ(owners, (std::vector<std::string>{"held=" + alive}));
}

TEST_F(RemoteSyncUpload, AllFailingWritesNoMeta) {
  addFile("k1", archive + "/a.jpg", "aaa");
  // The upload itself is accepted here, but the read-back carries no checksum. Acceptance alone is
  // no proof, so the file counts as an error and gets no copies row.
  fake->setFaults(R"({"no_checksum": true})");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(sync(), (RemoteSync::Result{0, 0, 1, 0,
                                        UploadFailure{UploadFailure::Kind::proof,
                                                      "the service reported no checksum to prove "
                                                      "the copy, will retry"}}));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                "the store did not report a SHA-256 checksum on read-back"),
            std::string::npos);
  EXPECT_TRUE(copyRows().empty());
  // The last sync time follows the last row written, and this pass wrote none.
  EXPECT_FALSE(m->metaGet("remote_last_sync_off").has_value());
}

// Where the bytes come from and which key they get.
TEST_F(RemoteSyncUpload, BytesFromADriveAndKeysOutsideTheArchive) {
  const std::string drive = dir / "usb";
  fileio::makeDirs(drive + "/2024");
  ASSERT_TRUE(fileio::replaceFile(drive + "/2024/d.jpg", "ddd").ok());
  addFile("kd", archive + "/2024/d.jpg", "ddd");
  ::unlink((archive + "/2024/d.jpg").c_str());
  // The destination "usb" is the id of the drive added to `config` below, which is how the pass
  // can find these bytes once the archive file is gone. A verified copy there does not count as
  // one at "off".
  ASSERT_TRUE(m->recordCopy({"kd", "usb", drive + "/2024/d.jpg", sha256Hex("ddd"), 3, "v"}).ok());
  config.mirrors.push_back({"usb", drive, std::nullopt, true});
  testing::trustDrives(config, dir / "state");
  addFile("ko", dir / "elsewhere/o.jpg", "ooo");
  addFile("kg", archive + "/gone.jpg", "");  // no bytes anywhere: skipped
  ::unlink((archive + "/gone.jpg").c_str());

  EXPECT_EQ(sync(), (RemoteSync::Result{2, 1, 0}));
  EXPECT_EQ(fake->object("photos", "pre/2024/d.jpg"), "ddd");
  // A file outside the archive folder is keyed by its absolute path without the leading "/", which
  // substr(1) removes, placed after the remote's prefix.
  EXPECT_EQ(fake->object("photos", "pre/" + (dir / "elsewhere/o.jpg").substr(1)), "ooo");
}

TEST_F(RemoteSyncUpload, LimitsWorkersAndKeyLists) {
  for (int i = 0; i < 6; ++i) {
    addFile("k" + std::to_string(i), archive + "/" + std::to_string(i) + ".jpg",
            "bytes " + std::to_string(i));
  }
  RemoteSync::Options limited;
  limited.limit = 0;
  // A limit of zero is a real limit, not "no limit": nothing is tried and no request is sent.
  EXPECT_EQ(sync(limited), RemoteSync::Result{});
  EXPECT_TRUE(fake->requests().empty());

  // Slow answers make uploads overlap whenever more than one may be in flight, so the peak
  // measured below means something.
  fake->setFaults(R"({"slow_ms": 200})");
  RemoteSync::Options one;
  one.workers = 0;
  one.limit = 2;
  // Three of these keys are pending and the fourth is unknown, which is no error. The limit
  // applies after the key list, so two of the three are uploaded, one at a time because 0 workers
  // count as 1.
  one.onlyKeys = std::set<std::string>{"k0", "k1", "k2", "not-pending"};
  EXPECT_EQ(sync(one), (RemoteSync::Result{2, 0, 0}));
  EXPECT_EQ(fake->peakInFlight(), 1);

  RemoteSync::Options four;
  // Six files less the two already proven leave four.
  EXPECT_EQ(sync(four), (RemoteSync::Result{4, 0, 0}));
  EXPECT_EQ(copyRows().size(), 6u);
}

// A file over the most one object can hold fails alone, without a request.
TEST_F(RemoteSyncUpload, FileTooLargeForOneObject) {
  const std::string big = archive + "/big.mov";
  fileio::makeDirs(archive);
  const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, S3Multipart::maxObjectSize + 1), 0);  // sparse: no disk used
  ::close(fd);
  // Empty `bytes` keep addFile from overwriting the sparse file, so its size is passed explicitly,
  // one byte over the maximum.
  addFile("kbig", big, "", S3Multipart::maxObjectSize + 1);
  addFile("ksmall", archive + "/small.jpg", "small");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(sync(), (RemoteSync::Result{1, 0, 1, 0,
                                        UploadFailure{UploadFailure::Kind::local,
                                                      big + " is larger than 5 TiB, the most one "
                                                            "object can hold"}}));
  // The whole of standard error is compared, so the small file must have gone through without a
  // word.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "WARNING remote 'off' upload failed for pre/big.mov: " + big +
                " is larger than 5 TiB, the most one object can hold\n");
  for (const auto& r : fake->requests()) EXPECT_NE(r["key"], "pre/big.mov");
}

}  // namespace
}  // namespace qf
