/*
 * Runs replicateJournal and replicateState against drive folders built by MirrorFixture and checks
 * what ends up on disk. The journal tests append entries to the archive's journal, replicate, then
 * compare each drive's copy byte for byte and list its folder for leftovers. Failures are provoked
 * with a missing root and an unreplaceable target, and are seen only through stderr, as
 * replicateJournal returns nothing. The last test passes a callback to replicateState to observe
 * the order of its two steps.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "engine/core/journal.h"
#include "engine/importing/mirrors.h"
#include "tests/support/mirror_test_fixture.h"

namespace qf::Mirrors {
namespace {

using testing::MirrorFixture;

// Sorted because directory iteration order is unspecified and callers compare whole lists. A
// folder that cannot be opened gives an empty list through the error code instead of an exception.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(JournalReplica, ReplacesEachDrivesJournalWithTheArchives) {
  MirrorFixture fx;
  Journal::append(fx.archive, {{"type", "file"}, {"dest", "2024/a.jpg"}});
  Journal::append(fx.archive, {{"type", "file"}, {"dest", "2024/b.jpg"}});
  const std::string archiveJournal = *fileio::readFile(Journal::path(fx.archive));

  auto fresh = fx.drive("fresh");
  auto used = fx.drive("used");
  // An entry the archive lacks, so appending to or merging with the old journal would fail the
  // comparison below.
  Journal::append(used.root, {{"type", "file"}, {"dest", "old.jpg"}, {"mirror_of", "archive"}});
  // Another writer's temporary file is not this replication's to touch.
  fx.tmp.write("drives/used/.quietframe/.journal.jsonl.tmp", "in flight");
  struct stat before;
  ASSERT_EQ(::stat(Journal::path(used.root).c_str(), &before), 0);

  replicateJournal(fx.archive, {fresh, used});
  for (const auto& drive : {fresh, used})
    EXPECT_EQ(fileio::readFile(Journal::path(drive.root)), archiveJournal) << drive.id;
  // No temporary file of its own is left behind.
  EXPECT_EQ(namesIn(fresh.root + "/.quietframe"), std::vector<std::string>{"journal.jsonl"});
  EXPECT_EQ(namesIn(used.root + "/.quietframe"),
            (std::vector<std::string>{".journal.jsonl.tmp", "journal.jsonl"}));
  EXPECT_EQ(fileio::readFile(used.root + "/.quietframe/.journal.jsonl.tmp"), "in flight");
  // Replaced by a rename of a new file, not rewritten in place.
  struct stat after;
  ASSERT_EQ(::stat(Journal::path(used.root).c_str(), &after), 0);
  // The old journal still holds its inode while the temporary file is created, so the two numbers
  // must differ after a rename.
  EXPECT_NE(after.st_ino, before.st_ino);
}

TEST(JournalReplica, ArchiveWithoutJournalTouchesNoDrive) {
  MirrorFixture fx;
  auto drive = fx.drive("usb");
  replicateJournal(fx.archive, {drive});
  EXPECT_TRUE(namesIn(drive.root).empty());
}

TEST(JournalReplica, FailingDriveWarnsKeepsItsJournalAndOthersAreServed) {
  MirrorFixture fx;
  Journal::append(fx.archive, {{"type", "file"}, {"dest", "a.jpg"}});
  auto unmounted = fx.drive("gone", /*mounted=*/false);
  // A drive whose journal place cannot be replaced: what is there stays.
  auto blocked = fx.drive("blocked");
  // This makes journal.jsonl a non-empty directory: the copy succeeds, the final rename onto it
  // fails, and the temporary file must then be unlinked.
  fx.tmp.write("drives/blocked/.quietframe/journal.jsonl/keep", "kept");
  auto good = fx.drive("good");

  ::testing::internal::CaptureStderr();
  replicateJournal(fx.archive, {unmounted, blocked, good});
  const std::string err = ::testing::internal::GetCapturedStderr();

  const std::string prefixGone = "WARNING: journal replica to " + unmounted.root + " failed: ";
  const std::string prefixBlocked = "WARNING: journal replica to " + blocked.root + " failed: ";
  // Searching back from position 0 matches only at the very start, so the warnings must follow the
  // order of the list.
  EXPECT_EQ(err.rfind(prefixGone, 0), 0u) << err;
  EXPECT_NE(err.find("\n" + prefixBlocked), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;

  EXPECT_FALSE(fileio::exists(unmounted.root));  // the mount point is not filled
  EXPECT_EQ(fileio::readFile(blocked.root + "/.quietframe/journal.jsonl/keep"), "kept");
  EXPECT_EQ(namesIn(blocked.root + "/.quietframe"), std::vector<std::string>{"journal.jsonl"});
  EXPECT_EQ(fileio::readFile(Journal::path(good.root)),
            fileio::readFile(Journal::path(fx.archive)));
}

TEST(ReplicateState, JournalThenRecordsOnTheSameDrives) {
  MirrorFixture fx;
  Journal::append(fx.archive, {{"type", "file"}, {"dest", "a.jpg"}});
  auto drive = fx.drive("usb");

  int calls = 0;
  RecordsToDrives records = [&](Manifest& m, const std::vector<MirrorSpec>& mirrors) {
    ++calls;
    EXPECT_EQ(&m, fx.manifest.get());
    // Leaves only the lambda on failure, which protects the index below.
    ASSERT_EQ(mirrors.size(), 1u);
    EXPECT_EQ(mirrors[0].id, "usb");
    EXPECT_TRUE(fileio::exists(Journal::path(drive.root)));  // the journal came first
  };
  // With no mirrors, replicateState returns before either step, so the drive still has no journal
  // when the second call starts.
  replicateState(*fx.manifest, fx.archive, {}, records);
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(fileio::exists(Journal::path(drive.root)));

  replicateState(*fx.manifest, fx.archive, {drive}, records);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace qf::Mirrors
