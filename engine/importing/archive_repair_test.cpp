// Archive copies found damaged, made again from a drive's copy or an
// offsite one: written beside, proven, then put in place; never from bytes
// that do not prove.
#include "engine/importing/archive_repair.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "engine/importing/mirrors.h"
#include "tests/support/folder_names.h"
#include "tests/support/mirror_test_fixture.h"

namespace qf::ArchiveRepair {
namespace {

using testing::MirrorFixture;

constexpr const char* kFound = "2024-06-01T10:00:00.000000";

TEST(ArchiveRepair, RestoresFromADriveCopyAndEndsTheDamage) {
  MirrorFixture fx;
  auto a = fx.addPhoto("2024/2024-05-01/a.jpg", "photo a");
  auto drive = fx.drive("usb");
  // The sync has to run while the archive file is still sound, so that the drive receives "photo
  // a" and not the damaged bytes.
  ASSERT_EQ(Mirrors::sync(*fx.manifest, fx.archive, {drive})["usb"].copied, 1);
  // Both texts are seven bytes long, so the size still matches the records and only the digest
  // tells them apart.
  ASSERT_TRUE(fileio::replaceFile(a.destPath, "photo !").ok());
  // restore() does not look for damage itself; it goes through the rows the manifest lists as
  // damaged, so changing the file alone would give it nothing to do.
  ASSERT_TRUE(fx.manifest->markCopyDamaged(a.key, "archive", kFound, "other bytes").ok());

  // Without the drive nothing is within reach: the damaged file stays.
  Outcome r = restore(*fx.manifest, fx.archive, {});
  EXPECT_EQ(r.restored, 0);
  ASSERT_EQ(r.unrestored.size(), 1u);
  EXPECT_EQ(r.unrestored[0].path, a.destPath);
  // With no drives and no fetch given, the reason is noSoundCopy, the one reason that sets this
  // flag.
  EXPECT_TRUE(r.unrestored[0].unreachable);
  EXPECT_EQ(fileio::readFile(a.destPath), "photo !");

  r = restore(*fx.manifest, fx.archive, {drive});
  EXPECT_EQ(r.restored, 1);
  EXPECT_TRUE(r.unrestored.empty());
  EXPECT_EQ(fileio::readFile(a.destPath), "photo a");
  EXPECT_TRUE(fx.manifest->damagedCopies().empty());
  EXPECT_TRUE(fx.copyRow(a.key, "archive")->verifiedAt);
}

TEST(ArchiveRepair, AnOffsiteCopyServesWhenNoDriveHoldsIt) {
  MirrorFixture fx;
  auto a = fx.addPhoto("2024/2024-05-01/a.jpg", "photo a");
  ASSERT_TRUE(fileio::replaceFile(a.destPath, "photo !").ok());
  ASSERT_TRUE(fx.manifest->markCopyDamaged(a.key, "archive", kFound, "other bytes").ok());

  // Expected results of fetchAndPlace(): when no copy was asked, the reason is noSoundCopy and the
  // file counts as unreachable; a failed request or a failed proof gives another reason, so
  // unreachable stays false.
  struct Case {
    const char* what;
    Fetched (*fetch)(const std::string& into);
    bool restored;
    bool unreachable;
  };
  const Case cases[] = {
      {"no offsite copy", [](const std::string&) { return Fetched{}; }, false, true},
      {"the request fails", [](const std::string&) { return Fetched{true, "HTTP 503"}; }, false, false},
      {"the bytes do not prove",
       [](const std::string& into) {
         (void)fileio::replaceFile(into, "photo ?");
         // The fetch reports success although its bytes are wrong. "photo ?" has the right length
         // of seven, so it is the digest that has to refuse it.
         return Fetched{true, std::nullopt};
       },
       false, false},
      {"the copy serves",
       [](const std::string& into) {
         (void)fileio::replaceFile(into, "photo a");
         return Fetched{true, std::nullopt};
       },
       true, false},
  };
  // The cases share one damaged file, and their order matters. The first three leave the file and
  // its row damaged, ready for the next case; the one that restores comes last, since after it no
  // damaged row is left and fetch would not be called.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome r = restore(*fx.manifest, fx.archive, {},
                              [&](const std::string& key, const std::string& sha, int64_t size, const std::string& into) {
                                EXPECT_EQ(key, a.key);
                                EXPECT_EQ(sha, a.sha);
                                EXPECT_EQ(size, a.size);
                                return c.fetch(into);
                              });
    EXPECT_EQ(r.restored, c.restored ? 1 : 0);
    EXPECT_EQ(r.unrestored.size(), c.restored ? 0u : 1u);
    if (!r.unrestored.empty()) {
      EXPECT_EQ(r.unrestored[0].unreachable, c.unreachable);
    }
    EXPECT_EQ(fileio::readFile(a.destPath), c.restored ? "photo a" : "photo !");
    EXPECT_EQ(fx.manifest->damagedCopies().empty(), c.restored);
  }
}

// A fetch a stopped run left beside the damaged file (the whole photo, under
// the older name or the present one) goes before the next fetch.
TEST(ArchiveRepair, AFetchLeftByAStoppedRunIsRemoved) {
  MirrorFixture fx;
  auto a = fx.addPhoto("2024/2024-05-01/a.jpg", "photo a");
  ASSERT_TRUE(fileio::replaceFile(a.destPath, "photo !").ok());
  ASSERT_TRUE(fx.manifest->markCopyDamaged(a.key, "archive", kFound, "other bytes").ok());
  // A child that exits at once and is waited for gives the id of a run that has ended. It leaves
  // by _exit so that it neither runs the rest of the test nor destroys the fixture it shares with
  // the parent.
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  const std::string folder = fileio::parentPath(a.destPath);
  const std::vector<std::string> left = {folder + "/.a.jpg." + std::to_string(ended) + ".part.fetched",
                                         folder + "/.a.jpg.fetched." + std::to_string(ended) + ".part"};
  for (const auto& file : left) ASSERT_TRUE(fileio::replaceFile(file, "photo a").ok());

  const Outcome r = restore(*fx.manifest, fx.archive, {}, [](const std::string&, const std::string&, int64_t,
                                                             const std::string& into) {
    // The partial file's name carries the id of the process that writes it, here this one, which
    // sets it apart from the two leftovers.
    EXPECT_EQ(fileio::lastComponent(into), ".a.jpg.fetched." + std::to_string(::getpid()) + ".part");
    (void)fileio::replaceFile(into, "photo a");
    return Fetched{true, std::nullopt};
  });
  EXPECT_EQ(r.restored, 1);
  for (const auto& file : left) EXPECT_FALSE(fileio::exists(file)) << file;
  // The listing also shows that this run's own fetched file is gone: fetchAndPlace() removes it
  // once copyProven() has returned, whatever the result.
  EXPECT_EQ(testing::namesIn(folder), std::set<std::string>{"a.jpg"});
}

TEST(ArchiveRepair, APathOutsideTheArchiveIsNeverWritten) {
  MirrorFixture fx;
  auto a = fx.addPhoto("2024/2024-05-01/a.jpg", "photo a");
  auto drive = fx.drive("usb");
  ASSERT_EQ(Mirrors::sync(*fx.manifest, fx.archive, {drive})["usb"].copied, 1);
  const std::string outside = fx.tmp.write("elsewhere/a.jpg", "photo !");
  // The row is pointed outside the archive only after the sync, so the drive holds a good copy and
  // a source is there. What keeps the file from being written is the path check, which comes
  // before any source is looked for.
  ASSERT_TRUE(ManifestSql::run(*fx.manifest, "UPDATE copies SET path = ? WHERE dest_id = 'archive'", {outside}).ok());
  ASSERT_TRUE(fx.manifest->markCopyDamaged(a.key, "archive", kFound, "other bytes").ok());
  const Outcome r = restore(*fx.manifest, fx.archive, {drive});
  EXPECT_EQ(r.restored, 0);
  ASSERT_EQ(r.unrestored.size(), 1u);
  EXPECT_EQ(r.unrestored[0].path, outside);
  EXPECT_EQ(fileio::readFile(outside), "photo !");
}

}  // namespace
}  // namespace qf::ArchiveRepair
