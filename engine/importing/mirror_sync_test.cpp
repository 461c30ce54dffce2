#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <tuple>

#include "engine/core/journal.h"
#include "engine/importing/mirrors.h"
#include "tests/support/mirror_test_fixture.h"

namespace qf::Mirrors {
namespace {

using testing::MirrorFixture;
// (id, files handled, files to handle, copied so far)
using Calls = std::vector<std::tuple<std::string, int64_t, int64_t, int64_t>>;

Progress recorder(Calls& calls) {
  return [&calls](const std::string& id, int64_t k, int64_t n, const SyncResult& sofar) {
    calls.emplace_back(id, k, n, sofar.copied);
  };
}

std::vector<std::string> journalDests(const std::string& root) {
  std::vector<std::string> dests;
  std::ifstream in(Journal::path(root));
  for (std::string line; std::getline(in, line);) dests.push_back(json::parse(line)["dest"]);
  return dests;
}

// Every regular file below `root`, as paths relative to it.
std::set<std::string> filesBelow(const std::string& root) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file()) out.insert(std::filesystem::relative(it->path(), root).string());
  }
  return out;
}

TEST(MirrorSync, CatchesUpAcceptedFilesInPathOrderAndOnlyOnce) {
  MirrorFixture fx;
  auto b = fx.addPhoto("2024/2024-05-02/b.jpg", "bbb");
  auto a = fx.addPhoto("2024/2024-05-01/a_1.jpg", "aaa", "A.JPG");  // accepted by its source name
  fx.addPhoto("2024/2024-05-01/c.jpg", "ccc", "c.mov");             // refused by its source name
  auto drive = fx.drive("usb");
  drive.extensions = std::set<std::string>{"jpg"};

  Calls calls;
  auto results = sync(*fx.manifest, fx.archive, {drive}, std::nullopt, recorder(calls));
  EXPECT_EQ(results, (std::map<std::string, SyncResult>{{"usb", {2, 0, 0}}}));
  EXPECT_EQ(calls, (Calls{{"usb", 1, 2, 1}, {"usb", 2, 2, 2}}));
  EXPECT_EQ(filesBelow(drive.root),
            (std::set<std::string>{a.rel, b.rel, ".quietframe/journal.jsonl"}));
  EXPECT_EQ(journalDests(drive.root), (std::vector<std::string>{a.rel, b.rel}));
  EXPECT_TRUE(fx.copyRow(a.key, "usb"));
  EXPECT_TRUE(fx.copyRow(b.key, "usb"));

  calls.clear();
  results = sync(*fx.manifest, fx.archive, {drive}, std::nullopt, recorder(calls));
  EXPECT_EQ(results, (std::map<std::string, SyncResult>{{"usb", {0, 0, 0}}}));
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(journalDests(drive.root).size(), 2u);
}

TEST(MirrorSync, TakesBytesFromAnotherDriveWhenTheArchiveFileIsGone) {
  MirrorFixture fx;
  auto p = fx.addPhoto("2024/2024-05-01/a.jpg", "the bytes of one photo");
  auto first = fx.drive("a-first");
  auto second = fx.drive("b-second");
  ASSERT_EQ(sync(*fx.manifest, fx.archive, {first})["a-first"], (SyncResult{1, 0, 0}));
  ::unlink(p.destPath.c_str());

  // Sources absent: the drives being filled are the sources.
  auto results = sync(*fx.manifest, fx.archive, {first, second});
  EXPECT_EQ(results["a-first"], (SyncResult{0, 0, 0}));
  EXPECT_EQ(results["b-second"], (SyncResult{1, 0, 0}));
  EXPECT_EQ(fileio::readFile(second.root + "/" + p.rel), "the bytes of one photo");
  ASSERT_TRUE(fx.copyRow(p.key, "b-second"));
  EXPECT_EQ(fx.copyRow(p.key, "b-second")->path, second.root + "/" + p.rel);

  // A third drive with explicit sources that lack the copy: nothing found.
  auto third = fx.drive("c-third");
  results = sync(*fx.manifest, fx.archive, {third}, std::vector<MirrorSpec>{});
  EXPECT_EQ(results["c-third"], (SyncResult{0, 0, 1}));
  // With the first drive as the source it is found.
  results = sync(*fx.manifest, fx.archive, {third}, std::vector<MirrorSpec>{first});
  EXPECT_EQ(results["c-third"], (SyncResult{1, 0, 0}));
}

TEST(MirrorSync, CopiesLostFromADriveAreFoundAndCopiedAgain) {
  MirrorFixture fx;
  auto a = fx.addPhoto("2024/2024-05-01/a.jpg", "photo a");
  auto b = fx.addPhoto("2024/2024-05-01/b.jpg", "photo b");
  auto c = fx.addPhoto("2024/2024-05-01/c.jpg", "photo c");
  auto drive = fx.drive("usb");
  ASSERT_EQ(sync(*fx.manifest, fx.archive, {drive})["usb"], (SyncResult{3, 0, 0}));
  const std::string copyOf = drive.root + "/2024/2024-05-01/";

  // Gone, and cut short: both are pending again and copied in the same pass.
  ::unlink((copyOf + "a.jpg").c_str());
  ASSERT_TRUE(fileio::replaceFile(copyOf + "b.jpg", "photo").ok());
  EXPECT_EQ(sync(*fx.manifest, fx.archive, {drive})["usb"], (SyncResult{2, 0, 0, 2}));
  EXPECT_EQ(fileio::readFile(copyOf + "a.jpg"), "photo a");
  EXPECT_EQ(fileio::readFile(copyOf + "b.jpg"), "photo b");
  EXPECT_EQ(lostClause(SyncResult{0, 0, 0, 2}), ", 2 recorded copies were missing on the drive");

  // A drive whose identity is not there (pulled, its mount point left) keeps
  // the rows of the copies proven on it.
  ::unlink((copyOf + "a.jpg").c_str());
  MirrorSpec away = drive;
  away.identity = "0F8E9C3A-6B1D-4E2F-9A7C-5D3B1E8F2A64";
  EXPECT_TRUE(dropLost(*fx.manifest, away).empty());
  EXPECT_TRUE(fx.copyRow(a.key, "usb"));

  // Only the keys asked about are checked; a lost one is copied again.
  ::unlink((copyOf + "c.jpg").c_str());
  const Recheck r = recheck(*fx.manifest, fx.archive, drive, {drive}, {c.key, b.key});
  EXPECT_EQ(r.lost, (std::vector<Lost>{{c.key, copyOf + "c.jpg"}}));
  EXPECT_EQ(r.copied, 1);
  EXPECT_TRUE(r.failures.empty());
  EXPECT_TRUE(fx.copyRow(a.key, "usb"));
  EXPECT_EQ(fileio::readFile(copyOf + "c.jpg"), "photo c");
}

// A copy found damaged (its bytes changed, its size the same) is pending
// again and replaced in its place by a proven copy, which the pass tells;
// while no sound source proves, the damaged file stays as it was.
TEST(MirrorSync, ACopyFoundDamagedIsReplacedInItsPlaceOnlyByAProvenOne) {
  MirrorFixture fx;
  auto a = fx.addPhoto("2024/2024-05-01/a.jpg", "photo a");
  auto drive = fx.drive("usb");
  ASSERT_EQ(sync(*fx.manifest, fx.archive, {drive})["usb"].copied, 1);
  const std::string copy = drive.root + "/2024/2024-05-01/a.jpg";
  ASSERT_TRUE(fileio::replaceFile(copy, "photo A").ok());
  ASSERT_TRUE(fx.manifest->markCopyDamaged(a.key, "usb", "2024-06-01T10:00:00.000000", "other bytes").ok());

  // The archive's bytes have gone bad too: nothing proves, nothing moves.
  ASSERT_TRUE(fileio::replaceFile(a.destPath, "photo !").ok());
  EXPECT_EQ(sync(*fx.manifest, fx.archive, {drive})["usb"], (SyncResult{0, 1, 0}));
  EXPECT_EQ(fileio::readFile(copy), "photo A");
  EXPECT_EQ(fx.manifest->damagedCopies("usb").size(), 1u);

  ASSERT_TRUE(fileio::replaceFile(a.destPath, "photo a").ok());
  const SyncResult replaced{1, 0, 0, 0, 1};
  EXPECT_EQ(sync(*fx.manifest, fx.archive, {drive})["usb"], replaced);
  EXPECT_EQ(fileio::readFile(copy), "photo a");
  EXPECT_TRUE(fx.manifest->damagedCopies().empty());
  EXPECT_TRUE(fx.copyRow(a.key, "usb")->verifiedAt);
  EXPECT_EQ(lostClause(replaced), ", 1 damaged copy replaced");
}

// A drive that lost more copies than one transaction takes: every row goes,
// in transactions of its own, or in the caller's one when it has one.
TEST(MirrorSync, ManyLostCopiesAllStopCountingInTheirTransactions) {
  MirrorFixture fx;
  auto drive = fx.drive("usb");
  constexpr int kCopies = 2'500;
  auto recordAll = [&] {
    ASSERT_TRUE(fx.manifest->begin().ok());
    for (int i = 0; i < kCopies; ++i) {
      const std::string key = "k" + std::to_string(i);
      fx.record({key, "s", 1, fx.archive + "/" + key + ".jpg", key + ".jpg"}, key + ".jpg");
      ASSERT_TRUE(fx.manifest->recordCopy({key, "usb", drive.root + "/" + key + ".jpg", "s", 1, "v"}).ok());
    }
    ASSERT_TRUE(fx.manifest->commit().ok());
  };
  auto verifiedAtDrive = [&] { return fx.manifest->verifiedCopiesAt("usb").size(); };
  recordAll();

  EXPECT_EQ(dropLost(*fx.manifest, drive).size(), size_t{kCopies});
  EXPECT_EQ(verifiedAtDrive(), 0u);

  recordAll();
  ASSERT_TRUE(fx.manifest->begin().ok());
  EXPECT_EQ(dropLost(*fx.manifest, drive).size(), size_t{kCopies});
  EXPECT_EQ(verifiedAtDrive(), 0u);
  ASSERT_TRUE(fx.manifest->rollback().ok());
  EXPECT_EQ(verifiedAtDrive(), size_t{kCopies}) << "the rows were not in the caller's transaction";

  // Counted without a list, as the whole-drive checks do.
  EXPECT_EQ(dropLostCount(*fx.manifest, drive), kCopies);
  EXPECT_EQ(verifiedAtDrive(), 0u);
}

TEST(MirrorSync, FileFoundNowhereCountsAsNoSourceAndWritesNothing) {
  MirrorFixture fx;
  auto p = fx.addPhoto("2024/2024-05-01/a.jpg", "bytes");
  auto drive = fx.drive("usb");
  ::unlink(p.destPath.c_str());
  // A drive copy of the wrong size does not count either.
  auto other = fx.drive("other");
  std::string wrong = fx.tmp.write("drives/other/" + p.rel, "bytes, but longer");
  ASSERT_TRUE(fx.manifest->recordCopy({p.key, "other", wrong, p.sha, p.size, "2024-05-02T00:00:00.000000"}).ok());

  auto results = sync(*fx.manifest, fx.archive, {drive}, std::vector<MirrorSpec>{drive, other});
  EXPECT_EQ(results["usb"], (SyncResult{0, 0, 1}));
  EXPECT_TRUE(filesBelow(drive.root).empty());
  EXPECT_FALSE(fx.copyRow(p.key, "usb"));
}

TEST(MirrorSync, ArchivePathsOutsideTheArchiveAndEscapingPaths) {
  MirrorFixture fx;
  auto drive = fx.drive("usb");

  // Outside the archive: the copy goes directly under the drive root by name.
  auto outside = fx.addPhoto("ignored.jpg", "outside bytes");
  std::string elsewhere = fx.tmp.write("elsewhere/deep/x.jpg", "outside bytes");
  outside.destPath = elsewhere;
  fx.record(outside, "x.jpg");

  // Manifest paths that would leave the drive root once joined under it.
  auto escaping = fx.addPhoto("2024/e.jpg", "escaping bytes");
  escaping.destPath = fx.archive + "/2024/../../escape.jpg";
  fx.record(escaping, "escape.jpg");
  fx.tmp.write("escape.jpg", "escaping bytes");  // readable, were it looked up
  auto dots = fx.addPhoto("2024/d.jpg", "dots");
  dots.destPath = "..";
  fx.record(dots, "d.jpg");

  auto results = sync(*fx.manifest, fx.archive, {drive});
  EXPECT_EQ(results["usb"], (SyncResult{1, 2, 0}));
  EXPECT_EQ(fileio::readFile(drive.root + "/x.jpg"), "outside bytes");
  EXPECT_FALSE(fx.copyRow(escaping.key, "usb"));
  EXPECT_FALSE(fx.copyRow(dots.key, "usb"));
  EXPECT_EQ(filesBelow(fx.tmp / "drives"),
            (std::set<std::string>{"usb/x.jpg", "usb/.quietframe/journal.jsonl"}));
}

TEST(MirrorSync, ResultsPerMirror) {
  MirrorFixture fx;
  EXPECT_TRUE(sync(*fx.manifest, fx.archive, {}).empty());

  // Nothing pending: no progress, three zeros. The later of two drives with
  // one id gives the entry.
  auto empty = fx.drive("usb");
  empty.extensions = std::set<std::string>{};
  fx.addPhoto("2024/a.jpg", "aaa");
  auto unmounted = fx.drive("usb", /*mounted=*/false);
  unmounted.root = fx.tmp / "drives/gone";
  Calls calls;
  auto results = sync(*fx.manifest, fx.archive, {empty}, std::nullopt, recorder(calls));
  EXPECT_EQ(results, (std::map<std::string, SyncResult>{{"usb", {0, 0, 0}}}));
  EXPECT_TRUE(calls.empty());

  results = sync(*fx.manifest, fx.archive, {empty, unmounted});
  EXPECT_EQ(results, (std::map<std::string, SyncResult>{{"usb", {0, 1, 0}}}));
  EXPECT_FALSE(fileio::exists(unmounted.root));
}

}  // namespace
}  // namespace qf::Mirrors
