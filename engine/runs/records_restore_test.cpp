// Records restore: the catch-up from the archive, a refused snapshot, the
// settings of a state directory that lost them, and the printed line.
#include "engine/core/manifest_sql.h"
#include "engine/runs/records_restore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/config.h"
#include "engine/core/file_io.h"
#include "engine/core/journal.h"
#include "engine/core/local_time.h"
#include "engine/core/manifest.h"
#include "engine/core/manifest_marks.h"
#include "engine/core/manifest_tags.h"
#include "engine/core/quick_key.h"
#include "engine/importing/placement.h"
#include "engine/protection/records_snapshot.h"
#include "tests/support/folder_names.h"
#include "tests/support/temp_dir.h"

namespace qf::Records {
namespace {

namespace fio = qf::fileio;

// Records an archive file the way an import does.
void recordFile(Manifest& m, const std::string& path, const std::string& importedAt) {
  // Reads the file as it is on disk now, so the path must exist and hold its final content: size,
  // quick key and full hash are all taken from it, and a missing file breaks the unchecked unwraps
  // here.
  const int64_t size = *fio::fileSize(path);
  Manifest::ImportRecord r;
  r.quickKey = QuickKey::compute(path, size).value();
  r.sha256 = QuickKey::fullHash(path).value();
  r.size = size;
  r.srcName = fio::lastComponent(path);
  r.destPath = path;
  r.importedAt = importedAt;
  // Import time and verification time are the same, so the archive copy counts as proven at the
  // moment of import. No session or album is set.
  r.verifiedAt = importedAt;
  // A fatal assertion returns from this helper alone. The calling test carries on, so a failed
  // record shows up there as further failed expectations.
  ASSERT_TRUE(m.recordImport(r).ok());
}

// Sets access and modification time from a timestamp in the engine's own text form. utime works in
// whole seconds, so stamps passed here should have a zero fraction if they are to read back
// unchanged, as "2024-05-02T08:00:00.000000" does.
void setMtime(const std::string& path, const char* engineStamp) {
  auto d = localtime::parseIsoTimestamp(engineStamp).value();
  struct utimbuf t;
  t.actime = t.modtime = static_cast<time_t>(secondsSince1970(d));
  ASSERT_EQ(::utime(path.c_str(), &t), 0);
}

// Looks a file up by its full archive path. The outer optional is empty when no row has that path;
// an inner one is empty when the column is NULL. Callers index by the order of the SELECT: 0
// source name, 1 import time, 2 verification time, 3 session, 4 album.
std::optional<std::vector<std::optional<std::string>>> fileRow(Manifest& m,
                                                               const std::string& destPath) {
  auto rows = ManifestSql::rows(m,
      "SELECT src_name, imported_at, verified_at, session_id, album FROM files WHERE dest_path=?",
      {destPath});
  if (rows.empty()) return std::nullopt;
  return rows[0];
}

// Follows six files through one restore: A and B are known to the snapshot, C and D are caught up,
// A_1.JPG is passed over for its content and notes.txt for its type. That gives 2 + 2 = 4 files, 2
// of them caught up.
TEST(RecordsRestore, CatchesUpArchiveFilesTheSnapshotLacks) {
  testing::TempDir dir;
  const std::string archive = dir / "archive", state = dir / "state";
  const std::string a = dir.write("archive/2024/2024-05-01/A.JPG", "photo a");
  const std::string b = dir.write("archive/2024/2024-05-01/B.JPG", "photo b");
  const std::string snapshot = dir / "snapshot.db";
  {
    // The old records live in their own file, apart from the state directory, and the block ends
    // their use before the restore begins.
    auto m = Manifest::open(dir / "old.db").value();
    recordFile(*m, a, "2024-05-01T10:00:00.000000");
    recordFile(*m, b, "2024-05-01T10:00:01.000000");
    ASSERT_TRUE(m->snapshot(snapshot).ok());
  }
  // Imported after the snapshot: one journalled with an empty import time,
  // one never journalled; a copy of A under another name; a file the scanner
  // does not take.
  const std::string c = dir.write("archive/2024/2024-05-02/C.JPG", "photo c");
  const std::string d = dir.write("archive/2024/2024-05-02/D.MOV", "movie d");
  dir.write("archive/2024/2024-05-02/A_1.JPG", "photo a");
  dir.write("archive/2024/2024-05-02/notes.txt", "not media");
  // The times are set after the files are written, since writing would move them to now. They
  // differ by an hour, so a mix-up of C and D would show.
  setMtime(c, "2024-05-02T08:00:00.000000");
  setMtime(d, "2024-05-02T09:00:00.000000");
  // Source name and import time fall back separately: the empty time is replaced by the file's
  // modification time, while the name "IMG_0042.JPG" is still taken from the entry.
  Journal::append(archive, {{"type", "file"},
                            {"dest", "2024/2024-05-02/C.JPG"},
                            {"imported_at", ""},
                            {"src_name", "IMG_0042.JPG"}});
  // A is already recorded under this path, so its entry must not lead to a second record.
  Journal::append(archive, {{"type", "file"},
                            {"dest", "2024/2024-05-01/A.JPG"},
                            {"imported_at", "2024-05-01T10:00:00.000000"},
                            {"src_name", "IMG_0001.JPG"}});

  // The state directory already holds a manifest, which becomes the ".bak".
  fio::makeDirs(state);
  const std::string db = state + "/manifest.db";
  // The manifest opened here lists no photo, so it is not sound records in the guard's sense and
  // the restore below passes without `replace`.
  Manifest::open(db).value();
  // Taken before the restore as the lower bound for the verification time the catch-up stamps on
  // C.
  const Date before = now();
  auto restored = restore(db, snapshot, archive, MediaRules::builtIn(), false);
  ASSERT_TRUE(restored.ok()) << Maintenance::describe(restored.error());
  // Files are 2 from the snapshot plus 2 caught up; the empty manifest that was in place is the
  // one kept as ".bak".
  EXPECT_EQ(restored.value(), (Restored{4, 2, db + ".bak"}));
  EXPECT_TRUE(fio::exists(db + ".bak"));

  auto m = Manifest::open(db).value();
  EXPECT_EQ(m->stats().files, 4);
  // One archive copy row for each of the four files: the catch-up must write the copy as well as
  // the file, or the next catch-up would not know the path.
  EXPECT_EQ(ManifestSql::rows(*m, "SELECT COUNT(*) FROM copies WHERE dest_id='archive'")[0][0], "4");
  auto rowC = fileRow(*m, c).value();
  EXPECT_EQ(rowC[0], "IMG_0042.JPG");
  EXPECT_EQ(rowC[1],
            "2024-05-02T08:00:00.000000");  // the empty journal time gives way to the file's
  ASSERT_TRUE(rowC[2].has_value());
  // Comparing the texts compares the times, because both are in the same fixed-width form with the
  // largest unit first.
  EXPECT_GE(*rowC[2], Importer::isoTimestamp(before));
  EXPECT_FALSE(rowC[3].has_value());
  EXPECT_FALSE(rowC[4].has_value());
  auto rowD = fileRow(*m, d).value();
  EXPECT_EQ(rowD[0], "D.MOV");
  EXPECT_EQ(rowD[1], "2024-05-02T09:00:00.000000");
  // The bytes equal those of A.JPG and so does the quick key, which already has a row. The path
  // alone would not have stopped it, as no copy row names it.
  EXPECT_FALSE(fileRow(*m, dir / "archive/2024/2024-05-02/A_1.JPG").has_value());
  // The snapshot's own rows are as they were.
  EXPECT_EQ(fileRow(*m, a).value()[1], "2024-05-01T10:00:00.000000");

  // Restoring the same snapshot again (over these sound records, so only
  // when told to) catches the same files up again, and nothing that is
  // known; the records it replaced are kept beside the earlier ones.
  EXPECT_EQ(restore(db, snapshot, archive, MediaRules::builtIn(), true).value(), (Restored{4, 2, db + ".bak.2"}));
  // The second restore took the next free name, ".bak.2", and left the first file where it was.
  EXPECT_TRUE(fio::exists(db + ".bak"));
}

// The restore is told to replace, so the sound records in place cannot be what stops it; the
// refusal has to come from the check of the snapshot itself.
TEST(RecordsRestore, RefusesAnUnreadableSnapshotAndKeepsTheManifest) {
  testing::TempDir dir;
  const std::string db = dir / "manifest.db";
  dir.write("archive/2024/A.JPG", "photo a");
  {
    auto m = Manifest::open(db).value();
    recordFile(*m, dir / "archive/2024/A.JPG", "2024-05-01T10:00:00.000000");
  }
  // 4096 bytes of 'x' have the size of a plausible database page but not the header SQLite
  // requires.
  const std::string notDb = dir.write("garbage.db", std::string(4096, 'x'));
  auto restored = restore(db, notDb, dir / "archive", MediaRules::builtIn(), true);
  ASSERT_FALSE(restored.ok());
  EXPECT_EQ(Maintenance::describe(restored.error()),
            notDb + " is not a readable Quietframe manifest");
  // The one photo recorded beforehand is still listed, so the failed restore did not touch the
  // manifest in place.
  EXPECT_EQ(Manifest::open(db).value()->stats().files, 1);
}

// Records in place that are sound hold the library's own work (tags,
// ratings, picks, marks): a restore over them is refused, saying what the
// copy lacks, unless told to replace them; then they are kept aside, and a
// later restore never removes them.
TEST(RecordsRestore, SoundRecordsAreReplacedOnlyWhenToldAndKeptAside) {
  testing::TempDir dir;
  const std::string db = dir / "state/manifest.db", snapshot = dir / "snapshot.db";
  const std::string a = dir.write("archive/A.JPG", "photo a"), b = dir.write("archive/B.JPG", "photo b");
  fio::makeDirs(dir / "state");
  std::string keyA, keyB;
  {
    auto m = Manifest::open(db).value();
    recordFile(*m, a, "2024-05-01T10:00:00.000000");
    ASSERT_TRUE(m->snapshot(snapshot).ok());  // A alone, without any work on it
    recordFile(*m, b, "2024-05-01T10:00:01.000000");
    // The 7 is the byte size of "photo a" and "photo b". It has to match the file, as the quick
    // key is computed from path and size together.
    keyA = QuickKey::compute(a, 7).value();
    keyB = QuickKey::compute(b, 7).value();
    // From here the records gain what the snapshot lacks: two tags, one rating and one mark. With
    // B itself as the one missing photo, these are the counts the refusal below must name.
    ASSERT_TRUE(ManifestTags::addTag(*m, keyA, "family", "2024-06-01T00:00:00.000000").ok());
    ASSERT_TRUE(ManifestTags::addTag(*m, keyB, "family", "2024-06-01T00:00:00.000000").ok());
    ASSERT_TRUE(ManifestTags::setStars(*m, keyA, "4").ok());
    ASSERT_TRUE(ManifestMarks::setHidden(*m, keyB, std::string("2024-06-01T00:00:00.000000")).ok());
  }
  // Opens the file anew on each call, so the count comes from what is on disk at that moment,
  // whichever file now has that name.
  auto tagsIn = [](const std::string& file) {
    return ManifestSql::integer(*Manifest::open(file).value(), "SELECT COUNT(*) FROM library_tags");
  };

  // A.JPG and B.JPG are both in the archive, so a catch-up could bring B back, but the guard
  // compares the records with the bare snapshot and still counts B as lacking.
  auto refused = restore(db, snapshot, dir / "archive", MediaRules::builtIn(), false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(Maintenance::describe(refused.error()),
            "the records in place are sound and hold 1 photo(s), 2 tag(s), 1 rating(s) or pick(s) and 1 mark(s) "
            "that this copy lacks \u2014 nothing was replaced; to replace them anyway (they are then kept aside), "
            "run records restore again with --replace");
  EXPECT_EQ(tagsIn(db), 2);
  // The exact set of names shows that a refusal leaves neither a backup nor a half-made copy in
  // the state directory.
  EXPECT_EQ(testing::namesIn(dir / "state"), std::set<std::string>{"manifest.db"});

  // Two rounds, because the records the first one installs list photos too and are sound in turn.
  // The second therefore needs `replace` again and has to find a free name beside ".bak".
  for (const char* kept : {".bak", ".bak.2"}) {
    SCOPED_TRACE(kept);
    auto replaced = restore(db, snapshot, dir / "archive", MediaRules::builtIn(), true);
    ASSERT_TRUE(replaced.ok()) << Maintenance::describe(replaced.error());
    EXPECT_EQ(replaced.value().keptAs, db + kept);
    // The snapshot had no tags, and the catch-up records B as a file without any, so the user's
    // work is now found in the kept copy alone.
    EXPECT_EQ(tagsIn(db), 0);
  }
  EXPECT_EQ(tagsIn(db + ".bak"), 2);  // the first restore's, never replaced
}

// What an audit found of a copy survives a restore of an older copy of the
// records, which still calls it verified: it counts nowhere until proven.
TEST(RecordsRestore, DamageMarksOfTheRecordsInPlaceAreKept) {
  testing::TempDir dir;
  const std::string db = dir / "manifest.db", snapshot = dir / "snapshot.db";
  const std::string a = dir.write("archive/A.JPG", "photo a");
  std::string key;
  {
    // Order matters in this block: the copy is recorded as verified, then the snapshot is taken,
    // then the damage is marked. The snapshot thus still calls the copy good while the records in
    // place know better.
    auto m = Manifest::open(db).value();
    recordFile(*m, a, "2024-05-01T10:00:00.000000");
    key = QuickKey::compute(a, 7).value();
    ASSERT_TRUE(m->recordCopy({key, "backup1", "/drive/A.JPG", std::nullopt, 7, "2024-05-01T10:00:00.000000"}).ok());
    ASSERT_TRUE(m->snapshot(snapshot).ok());
    ASSERT_TRUE(m->markCopyDamaged(key, "backup1", "2024-06-01T00:00:00.000000", "other bytes").ok());
  }
  // Needs `replace`, as the records in place list a photo. The test writes no damage line to the
  // archive's journal, so the mark found afterwards must have come through the guard.
  auto restored = restore(db, snapshot, dir / "archive", MediaRules::builtIn(), true);
  ASSERT_TRUE(restored.ok()) << Maintenance::describe(restored.error());
  auto m = Manifest::open(db).value();
  const auto damaged = m->damagedCopies();
  ASSERT_EQ(damaged.size(), 1u);
  EXPECT_EQ(damaged[0].destId, "backup1");
  EXPECT_EQ(damaged[0].why, "other bytes");
  // The mark is more than a note: the row for backup1 is still there, but it no longer counts as a
  // verified copy.
  EXPECT_EQ(m->destVerifiedCount("backup1"), 0);
}

// The records in place are lost: the damage the archive's journal notes is
// carried into the copy put in place, for each copy last proven before it
// was found, and only those.
TEST(RecordsRestore, DamageNotedInTheArchiveOutlivesLostRecords) {
  testing::TempDir dir;
  const std::string db = dir / "manifest.db", snapshot = dir / "snapshot.db", archive = dir / "archive";
  const std::string a = dir.write("archive/A.JPG", "photo a");
  const std::string b = dir.write("archive/B.JPG", "photo b");
  std::string keyA, keyB;
  {
    // Recorded under another name, so that nothing exists at `db` when the restore runs. The guard
    // then has no marks to carry, and the journal is the one source of the damage.
    auto m = Manifest::open(dir / "old.db").value();
    recordFile(*m, a, "2024-05-01T10:00:00.000000");
    recordFile(*m, b, "2024-05-01T10:00:00.000000");
    keyA = QuickKey::compute(a, 7).value();
    keyB = QuickKey::compute(b, 7).value();
    for (const auto& key : {keyA, keyB})
      ASSERT_TRUE(m->recordCopy({key, "backup1", "/drive/" + key, std::nullopt, 7, "2024-05-01T10:00:00.000000"}).ok());
    // B's copy was made again after its damage was found.
    ASSERT_TRUE(m->stampVerified(keyB, "backup1", "2024-07-01T00:00:00.000000").ok());
    ASSERT_TRUE(m->snapshot(snapshot).ok());
  }
  // Three outcomes against a finding of 2024-06-01: A was last proven on 2024-05-01, before it,
  // and is marked; B was proven on 2024-07-01, after it, and keeps its proof; the third key
  // matches no copy and must be passed over without failing the restore.
  noteDamage(archive, {{keyA, "backup1", "/drive/A", "2024-06-01T00:00:00.000000", "other bytes"},
                       {keyB, "backup1", "/drive/B", "2024-06-01T00:00:00.000000", "other bytes"},
                       {"no-such-key", "backup1", "/drive/C", "2024-06-01T00:00:00.000000", "other bytes"}});
  Journal::append(archive, {{"type", "damaged"}, {"quick_key", 7}});  // not of this shape: passed over

  // `replace` can stay false, since there are no records in place to protect.
  auto restored = restore(db, snapshot, archive, MediaRules::builtIn(), false);
  ASSERT_TRUE(restored.ok()) << Maintenance::describe(restored.error());
  auto m = Manifest::open(db).value();
  const auto damaged = m->damagedCopies();
  ASSERT_EQ(damaged.size(), 1u);
  EXPECT_EQ(damaged[0].quickKey, keyA);
  // The mark bears the time and reason from the journal line, not the time of the restore, so it
  // can still be compared rightly with later proofs.
  EXPECT_EQ(damaged[0].damagedAt, "2024-06-01T00:00:00.000000");
  EXPECT_EQ(damaged[0].why, "other bytes");
  // Of the two copies on backup1, B's alone still counts.
  EXPECT_EQ(m->destVerifiedCount("backup1"), 1);
}

// Calls the second half directly on a manifest that is already in place, with a failure planted in
// the middle of the walk, to show what stays recorded and what is not tried.
TEST(RecordsRestore, CatchUpStopsAtTheFirstRecordThatFails) {
  testing::TempDir dir;
  const std::string db = dir / "manifest.db";
  dir.write("archive/2024/C.JPG", "photo c");
  dir.write("archive/2024/D.JPG", "photo d");
  dir.write("archive/2024/E.JPG", "photo e");
  {
    auto m = Manifest::open(db).value();
    // The trigger is part of the database file, so it still acts when catchUp opens the manifest
    // anew. It matches on the source name, which is the file name here because nothing was
    // journalled.
    ASSERT_TRUE(ManifestSql::exec(*m, "CREATE TRIGGER refuse BEFORE INSERT ON files WHEN NEW.src_name = 'D.JPG'"
                        " BEGIN SELECT RAISE(ABORT, 'refused'); END")
                    .ok());
  }
  // The 7 is handed in as the snapshot's file count and is not checked against the manifest, which
  // is empty. It would matter for the total of a successful run.
  auto restored = catchUp(db, dir / "archive", MediaRules::builtIn(), 7);
  ASSERT_FALSE(restored.ok());
  EXPECT_EQ(Maintenance::describe(restored.error()), "sql(\"refused\")");
  auto m = Manifest::open(db).value();
  EXPECT_TRUE(fileRow(*m, dir / "archive/2024/C.JPG").has_value());
  // C was recorded before the failure and stays, D was refused, and E was not tried although
  // nothing would have stopped it. The test relies on the files being walked in name order.
  EXPECT_EQ(m->stats().files, 1);
}

// A snapshot carrying the given settings rows (name, content).
std::string snapshotWithSettings(const testing::TempDir& dir,
                                 const std::vector<std::pair<std::string, std::string>>& rows) {
  // The file name is fixed, so call this once per temporary directory: a second call would open
  // the same file, and a repeated settings name would break the primary key.
  const std::string path = dir / "carrying.db";
  auto m = Manifest::open(path).value();
  // EXPECT is used throughout this helper because the fatal assertions of GoogleTest work only in
  // functions returning void.
  EXPECT_TRUE(ManifestSql::exec(*m, "CREATE TABLE IF NOT EXISTS quietframe_settings (\n"
                      "    name TEXT PRIMARY KEY, content TEXT NOT NULL)")
                  .ok());
  for (const auto& [name, content] : rows) {
    EXPECT_TRUE(
        ManifestSql::run(*m, "INSERT INTO quietframe_settings VALUES (?, ?)", {name, content}).ok());
  }
  return path;
}

// Gives the permission bits without the file type. A missing file gives 0, which fails a
// comparison with 0600 instead of passing unnoticed.
mode_t modeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Each case sets up a snapshot and a state directory, runs the restore of settings and checks four
// things: the names reported, the untouched files, the modes, and the full listing of the
// directory.
TEST(RecordsRestoreSettings, UnchosenFilesAreWrittenInShapeChosenOnesStay) {
  const std::string config = R"({"archive":"/photos","required_copies":2})";
  const std::string cards = R"([{"uuid":"U1","label":"CARD"}])";
  const std::string cameras = R"([{"model":"Cam"}])";
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> rows;
    std::vector<std::pair<std::string, std::string>> present;  // files already in the state folder
    // Compared as a list, so the order counts: config.json, then cards.json, then cameras.json.
    std::vector<std::string> written;
  };
  const std::string mine = R"({"archive":"/mine","required_copies":3})";
  const std::string myCards = R"([{"uuid":"U9"}])";
  // Files are judged one by one. In "chosen settings stay", the user's config.json and cards.json
  // are kept while the missing cameras.json is still brought back.
  const std::vector<Case> cases = {
      {"all three into an empty folder",
       {{"config.json", config}, {"cards.json", cards}, {"cameras.json", cameras}},
       {},
       {"config.json", "cards.json", "cameras.json"}},
      {"settings the engine wrote by itself give way",
       {{"config.json", config}, {"cards.json", cards}},
       {{"config.json", R"({"archive":"~/Pictures/Quietframe"})"}, {"cards.json", "[]"}},
       {"config.json", "cards.json"}},
      {"chosen settings stay",
       {{"config.json", config}, {"cards.json", cards}, {"cameras.json", cameras}},
       {{"config.json", mine}, {"cards.json", myCards}},
       {"cameras.json"}},
      {"a damaged config.json is never replaced",
       {{"config.json", config}},
       {{"config.json", "{broken"}},
       {}},
      {"contents of the wrong shape are left out",
       {{"config.json", "[1]"}, {"cards.json", "{}"}, {"cameras.json", "[1]"}},
       {},
       {}},
      {"names outside the three are never written",
       {{"s3-credentials.json", R"({"r":{"secret":"x"}})"}, {"../escape.json", "{}"}},
       {},
       {}},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const std::string state = dir / "state";
    fio::makeDirs(state);
    for (const auto& [name, content] : c.present) dir.write("state/" + name, content);
    const std::string snapshot = snapshotWithSettings(dir, c.rows);

    // The names reported are checked against the disk below, so a wrong report and a wrong write
    // are both caught.
    EXPECT_EQ(restoreSettings(snapshot, state), c.written) << c.what;
    // Files that were present and not reported as written must be byte for byte as before,
    // including the damaged "{broken".
    for (const auto& [name, content] : c.present) {
      if (std::find(c.written.begin(), c.written.end(), name) != c.written.end()) continue;
      EXPECT_EQ(fio::readFile(state + "/" + name), content) << c.what << ": " << name;
    }
    for (const auto& name : c.written) {
      EXPECT_EQ(modeOf(state + "/" + name), 0600u) << c.what << ": " << name;
    }
    // The expected listing is the union of what was written and what was there already; anything
    // else in the directory fails the case.
    std::set<std::string> names, expected(c.written.begin(), c.written.end());
    for (const auto& e : std::filesystem::directory_iterator(state)) {
      const std::string n = e.path().filename().string();
      // The log says the folder was made private.
      if (n != ".config.json.lock" && n != "quietframe.log") names.insert(n);
    }
    for (const auto& [name, content] : c.present) expected.insert(name);
    EXPECT_EQ(names, expected) << c.what;  // no temporary file left behind
    // "../escape.json" joined to the state directory would land here, one level up, where the
    // listing above does not look.
    EXPECT_FALSE(fio::exists(dir / "escape.json")) << c.what;
  }

  // What came back is what the snapshot carried.
  testing::TempDir dir;
  fio::makeDirs(dir / "state");
  restoreSettings(snapshotWithSettings(dir, {{"config.json", config}, {"cards.json", cards}}),
                  dir / "state");
  // Read back through Config::load, so the restored file is shown to work for its real reader and
  // not just to exist.
  EXPECT_EQ(Config::load(dir / "state").archive, "/photos");
  EXPECT_EQ(Config::load(dir / "state").requiredCopies, 2);
  // Compared as parsed JSON, since the writer may lay out the same content differently.
  EXPECT_EQ(json::parse(fio::readFile(dir / "state/cards.json").value()), json::parse(cards));
}

// Covers the two questions that together tell a lost state directory from a used one: whether the
// settings are unchosen, and whether the records list nothing.
TEST(RecordsRestoreSettings, LostOnlyWithoutRecordsAndWithoutChosenSettings) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    bool unchosen;
  };
  // A list entry or one key besides "archive" is enough to count as chosen, and so is a file that
  // cannot be parsed: replacing it could destroy something the user might still repair.
  const std::vector<Case> cases = {
      {"nothing at all", {}, true},
      {"the settled archive and empty lists",
       {{"config.json", R"({"archive":"~/Pictures/Quietframe"})"},
        {"cards.json", "[]"},
        {"cameras.json", "[]"}},
       true},
      {"a chosen setting", {{"config.json", R"({"archive":"/a","notify":false})"}}, false},
      {"a trusted card", {{"cards.json", R"([{"uuid":"U1"}])"}}, false},
      {"a damaged config.json", {{"config.json", "{"}}, false},
      {"a damaged trust list", {{"cameras.json", "nope"}}, false},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    fio::makeDirs(dir / "state");
    for (const auto& [name, content] : c.files) dir.write("state/" + name, content);
    EXPECT_EQ(settingsUnchosen(dir / "state"), c.unchosen) << c.what;
  }

  testing::TempDir dir;
  // Missing, unreadable and freshly created manifests all count as empty; the last line of the
  // test shows that a single recorded file ends that.
  EXPECT_TRUE(recordsEmpty(dir / "missing.db"));
  EXPECT_TRUE(recordsEmpty(dir.write("garbage.db", "not a database")));
  Manifest::open(dir / "empty.db").value();
  EXPECT_TRUE(recordsEmpty(dir / "empty.db"));
  dir.write("archive/A.JPG", "photo a");
  recordFile(*Manifest::open(dir / "one.db").value(), dir / "archive/A.JPG",
             "2024-05-01T10:00:00.000000");
  EXPECT_FALSE(recordsEmpty(dir / "one.db"));
}

// Both a file that is no database and a path with nothing at it give an empty list, not an error,
// and leave no config.json behind.
TEST(RecordsRestoreSettings, NothingFromASnapshotThatFailsItsCheck) {
  testing::TempDir dir;
  fio::makeDirs(dir / "state");
  const std::string notDb = dir.write("garbage.db", std::string(8192, 'x'));
  EXPECT_TRUE(restoreSettings(notDb, dir / "state").empty());
  EXPECT_TRUE(restoreSettings(dir / "missing.db", dir / "state").empty());
  EXPECT_FALSE(fio::exists(dir / "state/config.json"));
}

TEST(RecordsRestoreLine, CountsAreGroupedAndTheCatchUpSaidOnlyWhenThereIsOne) {
  struct Case {
    int64_t n;
    DigitGrouping g;
    const char* text;
  };
  // Sizes are used from the right and the last one repeats: with "\3\2", 12345678 splits into 678,
  // 45, 23 and 1. With CHAR_MAX after the 3, grouping stops after 567 and 1234 stays whole. The
  // sign is not a digit, so -1234 takes one separator. INT64_MIN has no positive counterpart in
  // int64_t, so format must not simply negate its argument.
  const std::vector<Case> cases = {
      {1234, {",", "\3"}, "1,234"},
      {1234567, {".", "\3"}, "1.234.567"},
      {123, {",", "\3"}, "123"},
      {0, {",", "\3"}, "0"},
      {-1234, {",", "\3"}, "-1,234"},
      {1234, {"", "\3"}, "1234"},
      {1234, {",", ""}, "1234"},
      {12345678, {",", "\3\2"}, "1,23,45,678"},
      {1234567, {",", std::string("\3") + static_cast<char>(CHAR_MAX)}, "1234,567"},
      {INT64_MIN, {",", "\3"}, "-9,223,372,036,854,775,808"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.g.format(c.n), c.text) << c.n;

  // A fixed grouping keeps the expected lines independent of the locale of the machine running the
  // test.
  const DigitGrouping comma{",", "\3"};
  // With nothing caught up and nothing kept aside, both optional parts of the line are absent; the
  // next two checks add one part each.
  EXPECT_EQ(restoredLine({1234, 0, std::nullopt}, comma), "restored Quietframe's records: 1,234 photo(s)");
  EXPECT_EQ(restoredLine({1, 0, "/s/manifest.db.bak.2"}, comma),
            "restored Quietframe's records: 1 photo(s); the records that were in place are kept as "
            "/s/manifest.db.bak.2");
  EXPECT_EQ(restoredLine({1234, 1001, std::nullopt}, comma),
            "restored Quietframe's records: 1,234 photo(s), 1,001 of them found in your library and"
            " added because the copy was saved before they were imported");
}

}  // namespace
}  // namespace qf::Records
