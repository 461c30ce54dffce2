// "audit" in both forms on an archive imported with one backup drive.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/cli/frame.h"
#include "engine/core/file_io.h"
#include "engine/core/json_text.h"
#include "engine/core/manifest.h"
#include "engine/core/manifest_sql.h"
#include "tests/e2e/card_library.h"

namespace qf::e2e {
namespace {

const char* kRecover =
    "  recover from another destination or a reinserted card — re-importing the original files "
    "will restore them\n";

const char* kDamaged =
    "  the damaged copies no longer count toward safe to format; the next sync or run makes them "
    "again from a sound copy\n";

struct Audited : Library {
  Audited() {
    auto r = import();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    configure("library");
  }
  std::string inArchive(size_t i) const { return archive + "/" + rels[i]; }
  std::string onDrive(size_t i) const { return mirror + "/" + rels[i]; }
  json::Value health() { return json::parse(run({"status"}).out)["archive_health"]; }
  std::string keyOf(size_t i) {
    auto m = Manifest::open(db).value();
    return *ManifestSql::rows(*m, "SELECT quick_key FROM files WHERE dest_path = ?", {inArchive(i)})[0][0];
  }
};

TEST(AuditCommand, FindsMissingAndDamagedCopiesAndSkipsTheDisconnectedDrive) {
  Audited lib;
  auto r = lib.run({"audit"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Archive health\n  6 copies checked\n  6 healthy\n  no problems found\n");
  EXPECT_TRUE(lib.health()["last_audit_at"].is_string());
  EXPECT_TRUE(lib.health()["last_full_audit_at"].is_null());

  // One archive file goes, another keeps its size but not its content.
  ASSERT_EQ(::unlink(lib.inArchive(0).c_str()), 0);
  std::string changed = *fileio::readFile(lib.inArchive(1));
  changed[changed.size() / 2] ^= 1;
  ASSERT_TRUE(fileio::replaceFile(lib.inArchive(1), changed).ok());

  r = lib.run({"audit"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Archive health\n  6 copies checked\n  5 healthy\n  MISSING  archive: " +
                       lib.inArchive(0) + "\n" + kRecover);

  r = lib.run({"audit", "--full"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Archive health\n  6 copies checked\n  4 healthy (content-verified)\n"
                   "  MISSING  archive: " + lib.inArchive(0) + "\n  DAMAGED  archive: " +
                       lib.inArchive(1) + "\n" + kDamaged + kRecover);
  EXPECT_TRUE(lib.health()["last_full_audit_at"].is_string());

  // A drive that is not connected is passed over and said so; alone that is
  // no problem.
  ASSERT_EQ(::rename(lib.mirror.c_str(), (lib.dir / "away").c_str()), 0);
  testing::ProcessOptions withKey = lib.opts;
  withKey.input = lib.keyOf(2) + "\n";
  r = engine({"audit", "--keys", "-"}, lib.dir.path(), withKey);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Archive health\n  1 copies checked\n"
                   "  (mirror 'backup' disconnected — its copies not checked)\n"
                   "  1 healthy\n  no problems found\n");
}

// Copies in Google Photos and in a remote are not files: they are reported as
// not checked, never as missing, in either form.
TEST(AuditCommand, OnlineCopiesAreNotCheckedNeverMissing) {
  Audited lib;
  {
    auto m = Manifest::open(lib.db).value();
    const std::string key = lib.keyOf(0);
    ASSERT_TRUE(m->recordCopy({key, "gphotos", "gphotos:AF1QipN", std::nullopt, 1, "t"}).ok());
    ASSERT_TRUE(m->recordCopy({key, "offsite", "s3://photos/qf/" + lib.rels[0], std::nullopt, 1, "t"}).ok());
  }
  auto r = lib.run({"audit"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Archive health\n  6 copies checked\n"
                   "  (Google Photos copies not checked — the audit reads files only)\n"
                   "  (remote 'offsite' copies not checked — the audit reads files only)\n"
                   "  6 healthy\n  no problems found\n");

  r = lib.run({"audit", "--db", lib.db});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "6 copies checked, 6 healthy\n");
}

TEST(AuditCommand, DirectFormReadsTheNamedDatabase) {
  Audited lib;
  ASSERT_EQ(::unlink(lib.onDrive(2).c_str()), 0);
  ASSERT_EQ(::truncate(lib.inArchive(1).c_str(), 10), 0);

  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::string missing = "MISSING  backup: " + lib.onDrive(2) + "\n";
  const std::string damaged = "DAMAGED  archive: " + lib.inArchive(1) + "\n";
  const Case cases[] = {
      {{}, "6 copies checked, 4 healthy\n" + missing + damaged},
      {{"--reachable", "archive:" + lib.archive}, "3 copies checked, 2 healthy\n" + damaged},
      {{"--reachable", "backup:" + lib.mirror}, "3 copies checked, 2 healthy\n" + missing},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"audit", "--db", lib.db};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = lib.run(args);
    EXPECT_EQ(r.status, 1) << c.out;
    EXPECT_EQ(r.out, c.out);
  }

  // A database that is not there is an error, and is not made.
  auto r = lib.run({"audit", "--db", lib.dir / "typo.db"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "cannot open manifest " + lib.dir / "typo.db" + ": No such file or directory\n");
  EXPECT_FALSE(fileio::exists(lib.dir / "typo.db"));
}

// A key list that cannot be read checks nothing, and an audit of chosen
// photos is not an audit of the archive: the audit times stay as they were.
// A key list that cannot be read is refused, never an audit of nothing
// that finds no problems.
TEST(AuditCommand, UnreadableKeyListIsRefusedAndChecksNothing) {
  Audited lib;
  auto r = lib.run({"audit", "--full", "--keys", lib.dir / "no-such-list"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, cli::refusalLine("audit", "can't read the key list \"" + lib.dir / "no-such-list" +
                                                 "\": No such file or directory") + "\n");
  EXPECT_TRUE(lib.health()["last_audit_at"].is_null());
  EXPECT_TRUE(lib.health()["last_full_audit_at"].is_null());
}

// A repair stopped halfway leaves the copy it fetched beside the archive
// file it was to replace, under this version's temporary name or the older
// one. The next sync, which repairs the file, removes what an ended process
// left there, and leaves alone the file of a process that still runs.
TEST(AuditCommand, TheNextRepairRemovesTheFetchedCopiesOfEndedProcesses) {
  Audited lib;
  std::string changed = *fileio::readFile(lib.inArchive(1));
  changed[changed.size() / 2] ^= 1;
  ASSERT_TRUE(fileio::replaceFile(lib.inArchive(1), changed).ok());
  ASSERT_EQ(lib.run({"audit", "--full"}).status, 1);

  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string ended = std::to_string(gone), running = std::to_string(::getpid());
  const std::string folder = fileio::parentPath(lib.inArchive(1));
  const std::string name = fileio::lastComponent(lib.inArchive(1));
  struct Case {
    std::string name;
    bool stays;
  };
  const std::vector<Case> cases = {
      {"." + name + ".fetched." + ended + ".part", false},
      {"." + name + "." + ended + ".part.fetched", false},
      {"." + name + ".fetched." + running + ".part", true},
      {"." + name + "." + running + ".part.fetched", true},
  };
  for (const Case& c : cases) ASSERT_TRUE(fileio::replaceFile(folder + "/" + c.name, "fetched halfway").ok());

  const auto r = lib.run({"sync"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(fileio::readFile(lib.inArchive(1)), fileio::readFile(lib.onDrive(1))) << "repaired";
  for (const Case& c : cases) EXPECT_EQ(fileio::exists(folder + "/" + c.name), c.stays) << c.name;
}

}  // namespace
}  // namespace qf::e2e
