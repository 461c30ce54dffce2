/*
 * Checks that a refusal is remembered for one particular manifest file and not for another at the
 * same path. Each test starts with a new folder holding a manifest and its journal, and the
 * record's inode serves to tell a rewritten record from an untouched one.
 */
#include "engine/core/refused_journal.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/core/file_io.h"
#include "tests/support/temp_dir.h"

namespace qf {
namespace {

// Members are initialized in the order declared, so dir must stay ahead of the paths built from
// it; record also needs manifest.
struct Refused {
  testing::TempDir dir;
  std::string manifest = dir / "manifest.db";
  std::string journal = manifest + "-journal";
  std::string record = RefusedJournal::recordPath(manifest);
  Refused() {
    dir.write("manifest.db", "records");
    dir.write("manifest.db-journal", "journal");
  }
  // Gives 0 when there is no record.
  ino_t recordInode() const {
    struct stat st {};
    return ::stat(record.c_str(), &st) == 0 ? st.st_ino : 0;
  }
};

TEST(RefusedJournal, IsRememberedForTheFileItWasRefusedBesideOnly) {
  Refused r;
  EXPECT_FALSE(RefusedJournal::remembered(r.manifest));
  RefusedJournal::remember(r.manifest, r.journal);
  EXPECT_TRUE(RefusedJournal::remembered(r.manifest));
  EXPECT_EQ(r.record, r.dir / "manifest-journal-refused.json");
  struct stat st {};
  ASSERT_EQ(::stat(r.record.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The same refusal again (every refresh of the status) writes nothing.
  const ino_t written = r.recordInode();
  RefusedJournal::remember(r.manifest, r.journal);
  EXPECT_EQ(r.recordInode(), written);
  // Another journal refused there is remembered in its place.
  std::filesystem::remove(r.journal);
  // The size goes from 7 to 15 bytes, so the record differs even if the file system gives the new
  // journal the old inode.
  r.dir.write("manifest.db-journal", "another journal");
  RefusedJournal::remember(r.manifest, r.journal);
  EXPECT_NE(r.recordInode(), written);
  EXPECT_TRUE(RefusedJournal::remembered(r.manifest));

  // A file put in the manifest's place (a restore) is another file.
  std::filesystem::rename(r.manifest, r.dir / "kept");
  // The first manifest still exists as "kept", so its inode cannot be reused for this file.
  r.dir.write("manifest.db", "restored records");
  EXPECT_FALSE(RefusedJournal::remembered(r.manifest));
  // A rename keeps the inode, so the old record matches again.
  std::filesystem::rename(r.dir / "kept", r.manifest);
  EXPECT_TRUE(RefusedJournal::remembered(r.manifest));

  RefusedJournal::forget(r.manifest);
  EXPECT_FALSE(RefusedJournal::remembered(r.manifest));
  EXPECT_FALSE(fileio::exists(r.record));
}

TEST(RefusedJournal, NothingIsRememberedBesideNoManifestOrOfADamagedRecord) {
  Refused r;
  // The journal stays, so the missing manifest alone must stop the record from being written.
  std::filesystem::remove(r.manifest);
  RefusedJournal::remember(r.manifest, r.journal);
  EXPECT_FALSE(fileio::exists(r.record));

  r.dir.write("manifest.db", "records");
  // JSON cut short beside an existing manifest: the answer depends on the record alone.
  r.dir.write("manifest-journal-refused.json", "{\"path\": ");
  EXPECT_FALSE(RefusedJournal::remembered(r.manifest));
}

}  // namespace
}  // namespace qf
