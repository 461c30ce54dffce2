// Pass-through ("staging") from the command line: photos imported into the
// state directory's manifest leave the archive once a backup drive holds
// them, and come back from that drive when the library is kept again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/json_text.h"
#include "engine/core/manifest.h"
#include "tests/e2e/e2e.h"
#include "tests/e2e/card_library.h"
#include "tests/support/held_lock.h"

namespace qf::e2e {
namespace {

namespace fio = qf::fileio;

TEST(StagingCommands, PhotosLeaveOnceProtectedAndComeBackProven) {
  Library lib;
  auto r = lib.import();
  ASSERT_EQ(r.status, 0) << r.err;

  // While the library is kept, nothing leaves.
  lib.configure("library");
  r = lib.run({"staging-release", "--preview"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "the library is on — nothing leaves this computer\n");

  lib.configure("staging");
  {
    testing::HeldLock lock(lib.state);
    // The preview takes no lock; the release refuses while a run holds it.
    r = lib.run({"staging-release", "--preview"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\"bytes\":" + std::to_string(lib.bytes) + ",\"count\":3}\n");
    r = lib.run({"staging-release"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kLockHeld);
    for (const auto& rel : lib.rels) EXPECT_TRUE(fio::exists(lib.archive + "/" + rel));
  }
  {
    // A lock file that cannot be made is that failure, not a run under way.
    ::unlink((lib.state + "/lock").c_str());
    ASSERT_TRUE(fio::makeDirs(lib.state + "/lock"));
    r = lib.run({"staging-release"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "cannot take the run lock: open " + lib.state + "/lock: Is a directory\n");
    ::rmdir((lib.state + "/lock").c_str());
  }

  r = lib.run({"staging-release"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "removed 3 photo(s) from this computer, each kept on your backups\n");
  for (const auto& rel : lib.rels) {
    EXPECT_FALSE(fio::exists(lib.archive + "/" + rel));
    EXPECT_TRUE(fio::exists(lib.mirror + "/" + rel));
  }
  EXPECT_FALSE(fio::exists(lib.archive + "/2024"));
  for (const auto& row : lib.archiveRows()) {
    EXPECT_EQ(row[0]->rfind("evicted:" + lib.archive + "/", 0), 0u) << *row[0];
    EXPECT_FALSE(row[1]);
  }
  r = lib.run({"staging-release", "--preview"});
  EXPECT_EQ(r.out, "{\"bytes\":0,\"count\":0}\n");

  // Back only once the library is kept again, and never under a run's lock.
  r = lib.run({"restore-archive"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "the local library is off — turn it on first, or the photos would only leave again\n");
  lib.configure("library");
  {
    testing::HeldLock lock(lib.state);
    r = lib.run({"restore-archive"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kLockHeld);
  }
  r = lib.run({"restore-archive"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "copied 3 photo(s) back to this computer, verified\n");
  for (const auto& rel : lib.rels)
    EXPECT_EQ(fio::readFile(lib.archive + "/" + rel), fio::readFile(lib.mirror + "/" + rel));
  for (const auto& row : lib.archiveRows()) {
    EXPECT_EQ(row[0]->rfind(lib.archive + "/", 0), 0u) << *row[0];
    EXPECT_TRUE(row[1]);
  }
  EXPECT_FALSE(fio::exists(lib.state + "/progress.json"));
}

TEST(StagingCommands, RestoreReportsUnreachableAndFailedPhotos) {
  Library lib;
  ASSERT_EQ(lib.import().status, 0);
  lib.configure("staging");
  ASSERT_EQ(lib.run({"staging-release"}).status, 0);
  lib.configure("library");

  // One drive copy changed at the same size, one missing from the drive.
  std::string changed = *fio::readFile(lib.mirror + "/" + lib.rels[0]);
  changed.back() ^= 1;
  fio::replaceFile(lib.mirror + "/" + lib.rels[0], changed);
  ::unlink((lib.mirror + "/" + lib.rels[1]).c_str());
  auto r = lib.run({"restore-archive"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "copied 1 photo(s) back to this computer, verified · 1 are on a backup that isn't "
            "connected · 1 failed\n");
  EXPECT_FALSE(fio::exists(lib.archive + "/" + lib.rels[0]));
  EXPECT_TRUE(fio::exists(lib.archive + "/" + lib.rels[2]));
}

}  // namespace
}  // namespace qf::e2e
