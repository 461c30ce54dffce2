// The records listing: which copies are found and in what order, the
// "records list" document and the records-missing object.
#include "engine/protection/records_listing.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/journal.h"
#include "tests/support/temp_dir.h"

namespace qf::Records {
namespace {

namespace fio = qf::fileio;

// Writes a snapshot at `path` whose "files" rows were imported at the given
// times, with the file's modification time set to `savedAt` (seconds since
// 1970).
void makeSnapshot(const std::string& path, const std::vector<std::string>& importedAt,
                  int64_t savedAt) {
  // The snapshot may lie several folders deep, as a drive's history files do, and those folders do
  // not exist yet in a fresh temporary folder.
  fio::makeDirs(fio::parentPath(path));
  {
    // The inner block closes the manifest before the times are set below; a write on closing would
    // otherwise move the modification time again.
    auto m = Manifest::open(path).value();
    int n = 0;
    for (const auto& at : importedAt) {
      Manifest::ImportRecord r;
      // The last character makes each row's key distinct: '0' for the first row, '1' for the
      // second. It stays a digit for up to ten rows.
      r.quickKey = std::string(63, 'a') + static_cast<char>('0' + n++);
      r.sha256 = std::string(64, 'b');
      r.size = 10;
      r.srcName = "IMG.JPG";
      r.destPath = "/archive/IMG_" + std::to_string(n) + ".JPG";
      r.importedAt = at;
      // A failed ASSERT leaves only this helper, not the test that called it, so the test goes on
      // with an incomplete snapshot.
      ASSERT_TRUE(m->recordImport(r).ok());
    }
  }
  // The first element is the access time, the second the modification time; both are set to whole
  // seconds.
  struct timeval times[2] = {{savedAt, 0}, {savedAt, 0}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

MirrorSpec drive(const std::string& id, const std::string& root) {
  MirrorSpec m;
  m.id = id;
  m.root = root;
  return m;
}

Config settingsWith(const std::string& archive, std::vector<MirrorSpec> drives) {
  Config c(archive);
  c.mirrors = std::move(drives);
  // The drives that are there were set up by the user (trust-drive).
  c.stateDir = fio::parentPath(archive) + "/state";
  fio::makeDirs(*c.stateDir);
  // Only drives whose folder exists are trusted, so a test must create a drive's folder before
  // calling this. A drive without one stays in the settings as configured but not connected.
  for (const MirrorSpec& m : c.mirrors) {
    if (fio::isDirectory(m.root)) {
      EXPECT_TRUE(DriveIdentity::trust(m, c.mirrors, *c.stateDir, liveDiskFacts()));
    }
  }
  return c;
}

// The part of a Copy the order test compares. The times are left out, since their effect shows in
// the order itself.
struct Seen {
  std::string drive;
  std::string file;
  int64_t files;
  bool operator==(const Seen&) const = default;
};
std::vector<Seen> summary(const std::vector<Copy>& copies) {
  std::vector<Seen> out;
  for (const auto& c : copies) out.push_back({c.drive, c.file, c.files});
  return out;
}

// Four distinct files must come out of three readable ones on drives and sticks plus one loose
// one, although the paths given name some of them twice and others lead to nothing usable.
TEST(RecordsCopies, DrivesThenGivenPathsEachFileOnceBestFirst) {
  testing::TempDir dir;
  const std::string d1 = dir / "d1", d2 = dir / "d2";
  // d1: a current copy and two history files, one of them not a database.
  makeSnapshot(RecordsBackup::latestFile(d1), {"2024-05-03T10:00:00.000000"}, 3000);
  makeSnapshot(fio::join(RecordsBackup::historyDir(d1), "2024-05-01.db"),
               {"2024-05-01T10:00:00.000000", "2024-04-01T10:00:00.000000"}, 1000);
  dir.write("d1/.quietframe/records/2024-05-02.db", "not a database");
  // d2 is configured but not connected.
  // A loose snapshot with the same last import as d1's current one, saved later.
  const std::string loose = dir / "elsewhere/copy.db";
  makeSnapshot(loose, {"2024-05-03T10:00:00.000000"}, 4000);
  // A snapshot of a drive given by its hidden folder, with no files at all.
  makeSnapshot(RecordsBackup::latestFile(dir / "stick"), {}, 5000);

  // The folder of d2 was never created, so settingsWith leaves it untrusted and it contributes no
  // copies.
  const Config config = settingsWith(dir / "archive", {drive("d1", d1), drive("d2", d2)});
  auto copies =
      Records::copies(World::take(config, nullptr),
                      {loose, dir / "elsewhere/../elsewhere/copy.db",  // the same file again
                       d1,                                             // d1's current copy again
                       dir / "stick/.quietframe", dir / "nothing-here",
                       dir / "d1/.quietframe/records/2024-05-02.db"});

  // The first two share the import time of 3 May, so the saved time decides: 4000 before 3000. The
  // history file follows with its newest import, 1 May. The stick's snapshot was saved last of
  // all, at 5000, yet comes at the end because it has no import.
  EXPECT_EQ(summary(copies),
            (std::vector<Seen>{{"copy.db", loose, 1},
                               {"d1", RecordsBackup::latestFile(d1), 1},
                               {"d1", fio::join(RecordsBackup::historyDir(d1), "2024-05-01.db"), 2},
                               {".quietframe", RecordsBackup::latestFile(dir / "stick"), 0}}));
  // A snapshot without rows must give an absent import time, not an empty text, although the sort
  // treats the two alike.
  EXPECT_FALSE(copies[3].lastImport.has_value());
}

// Covers each step of the comparison: import time first, saved time between equal imports, and
// input order when both are equal.
TEST(RecordsCopies, SortPutsLatestImportFirstThenLatestSave) {
  auto copy = [](const char* label, std::optional<std::string> last, int64_t saved) {
    Copy c;
    c.drive = label;
    c.lastImport = std::move(last);
    c.savedAt = Date(std::chrono::seconds(saved));
    return c;
  };
  // The input is shuffled on purpose, except that tie-a stands before tie-b: they are equal in
  // both keys, so only a stable sort is sure to keep them that way round. The entry none-new has
  // the latest saved time, 900, and must still come after every copy with an import.
  std::vector<Copy> copies = {
      copy("none-new", std::nullopt, 900),     copy("old", "2024-01-01T00", 100),
      copy("new-early", "2024-06-01T00", 100), copy("tie-a", "2024-03-01T00", 50),
      copy("new-late", "2024-06-01T00", 200),  copy("tie-b", "2024-03-01T00", 50),
      copy("none-old", std::nullopt, 10)};
  sortBestFirst(copies);
  std::vector<std::string> order;
  for (const auto& c : copies) order.push_back(c.drive);
  EXPECT_EQ(order, (std::vector<std::string>{"new-late", "new-early", "tie-a", "tie-b", "old",
                                             "none-new", "none-old"}));
}

// Compares the whole text, so key order, escaped slashes and the null for an absent import are all
// pinned.
TEST(RecordsListing, DocumentOfAnEmptyAndAFilledManifest) {
  testing::TempDir dir;
  auto empty = Manifest::open(dir / "empty.db").value();
  EXPECT_EQ(json::compact(listing(*empty, {})),
            R"({"copies":[],"current":{"files":0,"last_import":null}})");

  makeSnapshot(dir / "filled.db", {"2024-05-01T10:00:00.000000", "2024-05-02T09:00:00.000000"}, 0);
  auto filled = Manifest::open(dir / "filled.db").value();
  // The copy is made by hand and has no file behind it, which shows that listing() only prints
  // what it is given. Its count of 3 differs from the manifest's 2, so a mix-up of the two would
  // show.
  Copy c;
  c.drive = "d1";
  c.file = "/media/d1/.quietframe/manifest.snapshot.db";
  c.files = 3;
  c.savedAt = localtime::parseIsoTimestamp("2024-05-02T09:30:00.000001").value();
  EXPECT_EQ(
      json::compact(listing(*filled, {c})),
      R"({"copies":[{"drive":"d1","files":3,"last_import":null,)"
      R"("path":"\/media\/d1\/.quietframe\/manifest.snapshot.db","saved_at":"2024-05-02T09:30:00.000001"}],)"
      R"("current":{"files":2,"last_import":"2024-05-02T09:00:00.000000"}})");
}

// Each row combines a manifest, a drive snapshot and a journal, and states what missing() must
// give for them.
TEST(RecordsMissing, OnlyAnEmptyManifestWithEarlierRecordsCounts) {
  struct Case {
    const char* what;
    bool manifestHasFiles;
    std::optional<int> driveFiles;  // the connected drive's current copy
    std::optional<std::string> journal;
    std::optional<std::string> expected;  // compact JSON, or nothing
  };
  // The word "copy" in the last column is a marker, not JSON: the loop then builds the expected
  // object itself, because the path in it changes with the temporary folder. In the first row both
  // a copy and a journal are there, yet the manifest's own file settles the answer.
  const std::vector<Case> cases = {
      {"records present", true, 2, "line\n", std::nullopt},
      {"nothing anywhere", false, std::nullopt, std::nullopt, std::nullopt},
      {"empty journal", false, std::nullopt, "", std::nullopt},
      {"journal only", false, std::nullopt, "line\n", R"({"copies":0})"},
      {"copy without files, journal", false, 0, "line\n", R"({"copies":0})"},
      {"copy without files, no journal", false, 0, std::nullopt, std::nullopt},
      {"copy with files", false, 2, std::nullopt, "copy"},
  };
  for (const auto& c : cases) {
    // A new folder for each row keeps one row's snapshots and journal out of the next.
    testing::TempDir dir;
    const std::string archive = dir / "archive", root = dir / "d1";
    fio::makeDirs(archive);
    fio::makeDirs(root);
    if (c.journal) dir.write("archive/.quietframe/journal.jsonl", *c.journal);
    if (c.driveFiles) {
      // A count of 0 still writes a snapshot, one without rows, which is not the same case as no
      // snapshot at all.
      std::vector<std::string> times(*c.driveFiles, "2024-05-01T10:00:00.000000");
      makeSnapshot(RecordsBackup::latestFile(root), times, 1000);
    }
    // This is the engine's own manifest. It lies outside the drive's root, so it is not found as a
    // copy, and only whether it has a row matters, hence the short import time.
    makeSnapshot(dir / "manifest.db",
                 c.manifestHasFiles ? std::vector<std::string>{"2024"} : std::vector<std::string>{},
                 0);
    auto m = Manifest::open(dir / "manifest.db").value();

    const Config config = settingsWith(archive, {drive("d1", root)});
    auto got = missing(*m, config, World::take(config, nullptr));
    if (c.expected && *c.expected == "copy") {
      ASSERT_TRUE(got.has_value()) << c.what;
      // Read again under the same label, "d1", so that every field of the two objects can be
      // compared.
      auto best = inspect(RecordsBackup::latestFile(root), "d1").value();
      EXPECT_EQ(*got, (json::Value{{"copies", 1}, {"best", best.json()}})) << c.what;
    } else if (c.expected) {
      ASSERT_TRUE(got.has_value()) << c.what;
      EXPECT_EQ(json::compact(*got), *c.expected) << c.what;
    } else {
      EXPECT_FALSE(got.has_value()) << c.what << ": " << json::compact(got.value_or(nullptr));
    }
  }
}

}  // namespace
}  // namespace qf::Records
