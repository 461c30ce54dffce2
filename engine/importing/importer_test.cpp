#include "engine/core/manifest_sql.h"
#include "engine/importing/importer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <thread>
#include <tuple>
#include <utility>

#include "engine/core/file_io.h"
#include "engine/core/journal.h"
#include "engine/core/json_text.h"
#include "engine/core/quick_key.h"
#include "engine/importing/batch_pipeline.h"
#include "engine/importing/placement.h"
#include "engine/library/library_marks.h"
#include "tests/support/exif_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/without_file_override.h"

namespace qf::Importer {
namespace {

namespace fio = qf::fileio;
using ::testing::HasSubstr;
using ::testing::Not;

class ImporterTest : public ::testing::Test {
 protected:
  // The manifest waits for locks as the commands' does, so that a pass asks
  // its lookups on a reader of its own.
  void SetUp() override {
    auto m = Manifest::open(dir / "manifest.db", {std::chrono::seconds(10)});
    ASSERT_TRUE(m.ok());
    manifest = std::move(m).value();
  }

  // A photo taken on 1 May 2024 with the given body, written below the card.
  std::string photo(const std::string& rel, const std::string& body,
                    const std::string& date = "2024:05:01 14:03:22") {
    return dir.write("card/" + rel, testing::fakeJpeg(date, body));
  }

  // Sets a file's modification time to `secondsAgo` before now.
  void age(const std::string& path, int secondsAgo) {
    struct utimbuf t;
    t.actime = t.modtime = ::time(nullptr) - secondsAgo;
    ::utime(path.c_str(), &t);
  }
  // Sets a file's modification time to a local time given as EXIF writes it.
  void stamp(const std::string& path, const char* exifLocal) {
    const struct timespec t = toTimespec(*localtime::parseExifDate(exifLocal));
    const struct timespec both[2] = {t, t};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), both, 0), 0);
  }

  ImportResult run(const Options& o = {}) {
    return importSource(*manifest, dir / "card", dir / "archive", MediaRules::builtIn(), o);
  }

  std::string destOf(const std::string& key) {
    auto rows = ManifestSql::rows(*manifest, "SELECT dest_path FROM files WHERE quick_key = ?", {key});
    return rows.empty() ? "" : rows[0][0].value_or("");
  }

  std::string keyOf(const std::string& path) {
    return QuickKey::compute(path, *fio::fileSize(path)).value();
  }

  // A backup drive folder below the test folder.
  MirrorSpec drive() {
    fio::makeDirs(dir / "drive");
    MirrorSpec spec;
    spec.id = "usb";
    spec.root = dir / "drive";
    return spec;
  }

  static ino_t inode(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_ino;
  }

  // Regular files below `root`, hidden ones (partial files) included.
  static int filesBelow(const std::string& root) {
    int n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root, ec)) n += e.is_regular_file();
    return n;
  }

  testing::TempDir dir;
  std::unique_ptr<Manifest> manifest;
};

TEST_F(ImporterTest, EmptySourceGivesZeros) {
  fio::makeDirs(dir / "card");
  dir.write("card/notes.txt", "not media");
  ImportResult r = run();
  EXPECT_EQ(r.imported + r.skipped + r.errors + r.bytes + r.notChosen + r.recovered, 0);
}

TEST_F(ImporterTest, ImportsIntoDayFoldersRecordsAndJournals) {
  std::string a = photo("DCIM/100/IMG_0001.JPG", "first photo");
  std::string b = photo("DCIM/101/IMG_0001.JPG", "another photo, same name and day");
  std::string noExif = dir.write("card/DCIM/100/IMG_0002.PNG", "png bytes");
  stamp(noExif, "2023:03:04 23:30:00");
  ImportResult r = run();
  EXPECT_EQ(r.imported, 3);
  EXPECT_EQ(r.errors, 0);
  EXPECT_EQ(r.bytes, *fio::fileSize(a) + *fio::fileSize(b) + 9);

  EXPECT_EQ(destOf(keyOf(a)), dir / "archive/2024/2024-05-01/IMG_0001.JPG");
  EXPECT_EQ(destOf(keyOf(b)), dir / "archive/2024/2024-05-01/IMG_0001_1.JPG");
  EXPECT_EQ(destOf(keyOf(noExif)), dir / "archive/2023/2023-03-04/IMG_0002.PNG");
  EXPECT_EQ(fio::readFile(dir / "archive/2024/2024-05-01/IMG_0001_1.JPG"), fio::readFile(b));

  auto copies = ManifestSql::rows(*manifest,
      "SELECT COUNT(*) FROM copies WHERE dest_id = 'archive' AND verified_at IS NOT NULL");
  EXPECT_EQ(copies[0][0], "3");

  auto journal = fio::readFile(Journal::path(dir / "archive"));
  ASSERT_TRUE(journal);
  auto first = json::parse(journal->substr(0, journal->find('\n')));
  EXPECT_EQ(first["dest"], "2024/2024-05-01/IMG_0001.JPG");
  EXPECT_EQ(first["quick_key"], keyOf(a));
  EXPECT_EQ(first["verified"], true);
  EXPECT_TRUE(first["session_id"].is_null());
  EXPECT_FALSE(first.contains("album"));

  // A second pass over the same card, and the same photo on another card,
  // copy nothing.
  EXPECT_EQ(run().skipped, 3);
  dir.write("card2/x/IMG_9.JPG", *fio::readFile(a));
  ImportResult again = importSource(*manifest, dir / "card2", dir / "archive", MediaRules::builtIn(), {});
  EXPECT_EQ(again.skipped, 1);
  EXPECT_EQ(again.imported, 0);
}

TEST_F(ImporterTest, ImportDateModeAndAlbumAndSession) {
  photo("IMG_0001.JPG", "photo");
  Options o;
  o.dateMode = "import";
  o.album = "Trip";
  o.sessionId = 7;
  o.clock = [] { return *localtime::parseIsoTimestamp("2025-12-31T23:59:30"); };
  EXPECT_EQ(run(o).imported, 1);
  EXPECT_TRUE(fio::exists(dir / "archive/2025/2025-12-31/IMG_0001.JPG"));
  auto line = json::parse(fio::readFile(Journal::path(dir / "archive")).value());
  EXPECT_EQ(line["album"], "Trip");
  EXPECT_EQ(line["session_id"], 7);
}

// A pass stopped after its copies took their names but before their rows
// were written: the next pass adopts the files at the natural name and at the
// alternative ones, in the archive and on the drive, and copies nothing.
TEST_F(ImporterTest, AdoptsFilesWhoseRowsWereLost) {
  std::string a = photo("DCIM/100/IMG_0001.JPG", "photo");
  std::string b = photo("DCIM/101/IMG_0001.JPG", "another photo, same name");
  Options o;
  o.mirrors = {drive()};
  EXPECT_EQ(run(o).imported, 2);
  const std::vector<std::string> dests = {dir / "archive/2024/2024-05-01/IMG_0001.JPG",
                                          dir / "archive/2024/2024-05-01/IMG_0001_1.JPG",
                                          dir / "drive/2024/2024-05-01/IMG_0001.JPG",
                                          dir / "drive/2024/2024-05-01/IMG_0001_1.JPG"};
  std::vector<ino_t> before;
  for (const auto& d : dests) before.push_back(inode(d));
  ManifestSql::run(*manifest, "DELETE FROM files");
  ManifestSql::run(*manifest, "DELETE FROM copies");

  ImportResult r = run(o);
  EXPECT_EQ(r.imported, 2);
  EXPECT_EQ(r.errors, 0);
  EXPECT_EQ(destOf(keyOf(a)), dests[0]);
  EXPECT_EQ(destOf(keyOf(b)), dests[1]);
  for (size_t i = 0; i < dests.size(); ++i) EXPECT_EQ(inode(dests[i]), before[i]) << "adopted, not copied again: " << dests[i];
  EXPECT_EQ(filesBelow(dir / "archive/2024"), 2);
  EXPECT_EQ(filesBelow(dir / "drive/2024"), 2);
  EXPECT_EQ(ManifestSql::rows(*manifest, "SELECT COUNT(*) FROM copies WHERE dest_id = 'usb'")[0][0], "2");
}

TEST_F(ImporterTest, DryRunChangesNothing) {
  photo("IMG_0001.JPG", "photo");
  Options o;
  o.dryRun = true;
  o.thumbsFor = dir / "state";
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  ImportResult r = run(o);
  std::string err = ::testing::internal::GetCapturedStderr();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.imported, 1);
  // A dry run's plan is what was asked for, not an error.
  EXPECT_THAT(out, HasSubstr("would import " + dir / "card/IMG_0001.JPG" + " -> " +
                             dir / "archive/2024/2024-05-01/IMG_0001.JPG"));
  EXPECT_THAT(err, Not(HasSubstr("would import")));
  EXPECT_FALSE(fio::exists(dir / "archive"));
  EXPECT_EQ(manifest->stats().files, 0);
}

// A copy damaged between its write and its verification is an error with no
// row, no journal line and no file left, in the archive or on the drive; the
// other files of its batch are recorded.
TEST_F(ImporterTest, VerificationFailureRemovesOnlyWhatThePassWrote) {
  std::string a = photo("IMG_0001.JPG", "photo");
  std::string b = photo("IMG_0002.JPG", "a sound photo in the same batch");
  Options o;
  o.mirrors = {drive()};
  std::vector<std::string> seen;
  o.beforeVerify = [&](const std::string& path) {
    seen.push_back(path);
    if (path.find("IMG_0001") == std::string::npos) return;
    std::string bytes = fio::readFile(path).value();
    bytes.back() ^= 1;  // one flipped bit on the device
    fio::replaceFile(path, bytes);
  };
  ::testing::internal::CaptureStderr();
  ImportResult r = run(o);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.errors, 1);
  EXPECT_EQ(r.imported, 1);
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_THAT(err, HasSubstr("ERROR verification failed for " + dir / "archive/2024/2024-05-01/IMG_0001.JPG"));
  EXPECT_EQ(destOf(keyOf(a)), "");
  EXPECT_EQ(destOf(keyOf(b)), dir / "archive/2024/2024-05-01/IMG_0002.JPG");
  EXPECT_EQ(filesBelow(dir / "archive/2024"), 1) << "no damaged copy or partial file left";
  EXPECT_EQ(filesBelow(dir / "drive/2024"), 1);
  EXPECT_TRUE(fio::exists(dir / "drive/2024/2024-05-01/IMG_0002.JPG"));
  auto journal = fio::readFile(Journal::path(dir / "archive")).value_or("");
  EXPECT_EQ(journal.find(keyOf(a)), std::string::npos);

  // A file already in the archive that the pass adopts is never removed.
  std::string existing = dir.write("archive/2024/2024-05-01/IMG_0001.JPG", *fio::readFile(a));
  ::testing::internal::CaptureStderr();
  r = run(o);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.errors, 1);
  EXPECT_TRUE(fio::exists(existing));
  EXPECT_EQ(seen.back(), existing);
}

// A copy is read back as the file now holds it, through the descriptor it
// was written by: bytes changed in the file itself after the flush fail it.
TEST_F(ImporterTest, ACopyChangedInPlaceAfterItsFlushFailsItsVerification) {
  std::string a = photo("IMG_0001.JPG", "photo");
  Options o;
  o.mirrors = {drive()};
  o.beforeVerify = [&](const std::string& path) {
    fio::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_EQ(::pwrite(fd.get(), "P", 1, 0), 1);
    ASSERT_EQ(::fdatasync(fd.get()), 0);
  };
  ::testing::internal::CaptureStderr();
  ImportResult r = run(o);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.errors, 1);
  EXPECT_EQ(r.imported, 0);
  EXPECT_THAT(err, HasSubstr("ERROR verification failed for " + dir / "archive/2024/2024-05-01/IMG_0001.JPG"));
  EXPECT_EQ(destOf(keyOf(a)), "");
  EXPECT_EQ(filesBelow(dir / "archive/2024"), 0);
  EXPECT_EQ(filesBelow(dir / "drive/2024"), 0);
}

// More files than one batch holds, with names repeated across folders and
// the same photo twice: every photo lands once in the archive and on the
// drive, under distinct names, recorded and journalled in both places.
TEST_F(ImporterTest, ManyBatchesWithRepeatedNamesAndTheSamePhotoTwice) {
  const int perFolder = 40;
  for (int i = 0; i < perFolder; ++i) {
    const std::string name = "IMG_" + std::to_string(1000 + i) + ".JPG";
    photo("DCIM/100/" + name, "first folder " + std::to_string(i));
    photo("DCIM/101/" + name, "second folder " + std::to_string(i));
  }
  std::string again = photo("DCIM/100/IMG_0999.JPG", "first folder 0");  // the same photo twice
  Options o;
  o.mirrors = {drive()};
  int64_t lastPosition = 0;
  o.progress = [&](const Progress& p) { lastPosition = p.position; };
  ImportResult r = run(o);
  EXPECT_EQ(r.imported, 2 * perFolder);
  EXPECT_EQ(r.skipped, 1);
  EXPECT_EQ(r.errors, 0);
  EXPECT_EQ(lastPosition, 2 * perFolder + 1);
  EXPECT_EQ(filesBelow(dir / "archive/2024"), 2 * perFolder);
  EXPECT_EQ(filesBelow(dir / "drive/2024"), 2 * perFolder);
  EXPECT_TRUE(fio::exists(dir / "archive/2024/2024-05-01/IMG_1039_1.JPG"));
  EXPECT_EQ(fio::readFile(dir / "drive/2024/2024-05-01/IMG_1039_1.JPG"),
            fio::readFile(dir / "archive/2024/2024-05-01/IMG_1039_1.JPG"));
  for (const char* q : {"SELECT COUNT(DISTINCT dest_path) FROM files",
                               "SELECT COUNT(DISTINCT path) FROM copies WHERE dest_id = 'usb'",
                               "SELECT COUNT(*) FROM copies WHERE dest_id = 'archive' AND verified_at IS NOT NULL"})
    EXPECT_EQ(ManifestSql::rows(*manifest, q)[0][0], std::to_string(2 * perFolder)) << q;
  EXPECT_EQ(Journal::read(dir / "archive").size(), static_cast<size_t>(2 * perFolder));
  EXPECT_EQ(Journal::read(dir / "drive").size(), static_cast<size_t>(2 * perFolder));
  EXPECT_FALSE(destOf(keyOf(again)).empty());
}

// Lookups made after a batch was recorded and its report taken (four batches
// later here) see its rows: a photo seen again is known, and its name is
// taken. Before that, the files on their way answer for it.
TEST_F(ImporterTest, LookupsSeeTheRowsOfBatchesRecordedBeforeThem) {
  const std::string first = photo("DCIM/100/IMG_0001.JPG", "the first photo");
  const int fillers = 4 * static_cast<int>(BatchPipeline::batchFiles);
  for (int i = 0; i < fillers; ++i) photo("DCIM/100/IMG_" + std::to_string(2000 + i) + ".JPG", std::to_string(i));
  const std::string sameName = photo("DCIM/101/IMG_0001.JPG", "another photo of that day");
  photo("DCIM/101/IMG_0002.JPG", "the first photo");  // the first one again
  ImportResult r = run();
  EXPECT_EQ(r.errors, 0);
  EXPECT_EQ(r.imported, fillers + 2);
  EXPECT_EQ(r.skipped, 1);
  EXPECT_EQ(destOf(keyOf(first)), dir / "archive/2024/2024-05-01/IMG_0001.JPG");
  EXPECT_EQ(destOf(keyOf(sameName)), dir / "archive/2024/2024-05-01/IMG_0001_1.JPG");
  EXPECT_EQ(filesBelow(dir / "archive/2024"), fillers + 2);
}

// A drive copy whose row the manifest refuses is not counted as a copy: the
// pass says so, and the next pass records the copy it finds on the drive.
TEST_F(ImporterTest, ADriveCopyRowThatCannotBeRecordedIsAnError) {
  std::string a = photo("IMG_0001.JPG", "photo");
  Options o;
  o.mirrors = {drive()};
  ASSERT_TRUE(ManifestSql::run(*manifest, "CREATE TRIGGER refuse BEFORE INSERT ON copies WHEN NEW.dest_id = 'usb'"
                                  " BEGIN SELECT RAISE(ABORT, 'drive rows refused'); END").ok());
  ::testing::internal::CaptureStderr();
  ImportResult r = run(o);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.imported, 1);
  EXPECT_EQ(r.errors, 1);
  EXPECT_THAT(err, HasSubstr("ERROR recording IMG_0001.JPG on backup drive usb: "));
  EXPECT_THAT(err, HasSubstr("drive rows refused"));
  EXPECT_EQ(destOf(keyOf(a)), dir / "archive/2024/2024-05-01/IMG_0001.JPG");

  ASSERT_TRUE(ManifestSql::run(*manifest, "DROP TRIGGER refuse").ok());
  r = run(o);
  EXPECT_EQ(r.errors, 0);
  EXPECT_EQ(ManifestSql::rows(*manifest, "SELECT path FROM copies WHERE dest_id = 'usb'")[0][0],
            dir / "drive/2024/2024-05-01/IMG_0001.JPG");
  EXPECT_EQ(filesBelow(dir / "drive/2024"), 1);
}

// A drive pulled while its copies settle leaves its bare mount point behind:
// nothing is recorded on it and nothing stays in the folder, while the
// archive copy and the facts of its source are recorded.
TEST_F(ImporterTest, ADrivePulledWhileItsCopySettlesGetsNoCopy) {
  const std::string a = photo("IMG_0001.JPG", "photo");
  MirrorSpec usb = drive();
  usb.identity = "0F8E9C3A-6B1D-4E2F-9A7C-5D3B1E8F2A64";
  dir.write("drive/.quietframe/drive_id", usb.identity + "\n");
  Options o;
  o.mirrors = {usb};
  o.beforeVerify = [&](const std::string&) { ::unlink((dir / "drive/.quietframe/drive_id").c_str()); };
  ::testing::internal::CaptureStderr();
  const ImportResult r = run(o);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.imported, 1);
  EXPECT_EQ(r.errors, 1);
  EXPECT_THAT(err, HasSubstr("to backup drive usb: backup drive folder " + dir / "drive" +
                             ": the drive's identity is no longer there"));
  EXPECT_TRUE(ManifestSql::rows(*manifest, "SELECT 1 FROM copies WHERE dest_id = 'usb'").empty());
  EXPECT_EQ(filesBelow(dir / "drive"), 0);
  EXPECT_EQ(manifest->sourceProof(keyOf(a), *fio::fileSize(a),
                                  modificationTime(a)->time_since_epoch().count()),
            Manifest::SourceProof::same);
}

// The drive is checked once per batch, after all of the batch's proofs: one
// pulled while the first copy of a batch is proven gets none of its copies.
TEST_F(ImporterTest, ADrivePulledWhileABatchSettlesGetsNoneOfItsCopies) {
  for (const char* name : {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG"}) photo(name, name);
  MirrorSpec usb = drive();
  usb.identity = "0F8E9C3A-6B1D-4E2F-9A7C-5D3B1E8F2A64";
  dir.write("drive/.quietframe/drive_id", usb.identity + "\n");
  Options o;
  o.mirrors = {usb};
  bool pulled = false;
  o.beforeVerify = [&](const std::string&) {
    if (!std::exchange(pulled, true)) ::unlink((dir / "drive/.quietframe/drive_id").c_str());
  };
  ::testing::internal::CaptureStderr();
  const ImportResult r = run(o);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.imported, 3);
  EXPECT_EQ(r.errors, 3) << err;
  EXPECT_TRUE(ManifestSql::rows(*manifest, "SELECT 1 FROM copies WHERE dest_id = 'usb'").empty());
  EXPECT_EQ(filesBelow(dir / "drive"), 0);
}

// A batch that takes long to settle (a slow drive) does not freeze the
// progress: the pass reports its position again while it waits.
TEST_F(ImporterTest, ProgressStaysAliveWhileABatchSettles) {
  photo("IMG_0001.JPG", "photo");
  Options o;
  o.beforeVerify = [](const std::string&) { std::this_thread::sleep_for(std::chrono::milliseconds(3300)); };
  std::vector<int64_t> positions;
  o.progress = [&](const Progress& p) {
    EXPECT_EQ(p.total, 1);
    positions.push_back(p.position);
  };
  ImportResult r = run(o);
  EXPECT_EQ(r.imported, 1);
  ASSERT_GE(positions.size(), 3u) << "the first report and at least two while settling";
  for (int64_t position : positions) EXPECT_EQ(position, 1);
}

// The new files count as their bytes are copied, not when their batch is
// recorded: each report counts the new files before it, known files aside.
TEST_F(ImporterTest, ProgressCountsNewFilesAsTheyAreCopied) {
  const int64_t first = fio::readFile(photo("DCIM/IMG_0001.JPG", "first"))->size();
  const int64_t second = fio::readFile(photo("DCIM/IMG_0002.JPG", "second photo"))->size();
  photo("DCIM/IMG_0003.JPG", "first");  // the first photo again: not new
  photo("DCIM/IMG_0004.JPG", "fourth");
  Options o;
  // Slow proofs keep the first batch from settling while the rest are copied.
  o.beforeVerify = [](const std::string&) { std::this_thread::sleep_for(std::chrono::milliseconds(50)); };
  std::vector<Progress> reports;
  o.progress = [&](const Progress& p) {
    if (reports.empty() || reports.back().position != p.position) reports.push_back(p);
  };
  ImportResult r = run(o);
  EXPECT_EQ(r.imported, 3);
  ASSERT_EQ(reports.size(), 4u);
  const int64_t expectedNew[] = {0, 1, 2, 2}, expectedBytes[] = {0, first, first + second, first + second};
  for (size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].position, int64_t(i) + 1);
    EXPECT_EQ(reports[i].total, 4);
    EXPECT_EQ(reports[i].newFiles, expectedNew[i]) << "at file " << i + 1;
    EXPECT_EQ(reports[i].newBytes, expectedBytes[i]) << "at file " << i + 1;
  }
}

// Each report counts the files the records hold now, the known ones among
// them: a new file copied but not yet recorded is not counted, so a pass
// ended there leaves the count a later pass finds already imported.
TEST_F(ImporterTest, ProgressCountsTheFilesRecorded) {
  photo("DCIM/IMG_0001.JPG", "first");
  photo("DCIM/IMG_0002.JPG", "second photo");
  ASSERT_EQ(run().imported, 2);
  photo("DCIM/IMG_0003.JPG", "third");
  photo("DCIM/IMG_0004.JPG", "fourth photo");
  Options o;
  std::vector<Progress> reports;
  o.progress = [&](const Progress& p) {
    if (reports.empty() || reports.back().position != p.position) reports.push_back(p);
  };
  const ImportResult r = run(o);
  EXPECT_EQ(r.imported, 2);
  EXPECT_EQ(r.skipped, 2);
  ASSERT_EQ(reports.size(), 4u);
  const int64_t expectedRecorded[] = {0, 1, 2, 2};
  for (size_t i = 0; i < reports.size(); ++i) EXPECT_EQ(reports[i].recorded, expectedRecorded[i]) << "at file " << i + 1;
}

// This pass's own imports are counted apart from the files it found imported
// before, and the new files as it finds them: at each file (reported before
// it is checked) the files met so far, then, once every file is met, all the
// new ones, and at the end every one recorded.
TEST_F(ImporterTest, ProgressCountsThisPassesImportsApartFromThoseBefore) {
  photo("DCIM/IMG_0001.JPG", "first");
  photo("DCIM/IMG_0003.JPG", "third");
  ASSERT_EQ(run().imported, 2);
  photo("DCIM/IMG_0002.JPG", "second photo");
  photo("DCIM/IMG_0004.JPG", "fourth photo");
  photo("DCIM/IMG_0005.JPG", "fifth photo");
  Options o;
  // A report repeated while a batch settles (on a slow machine) is one.
  auto counts = [](const Progress& p) { return std::tuple(p.position, p.before, p.newFound, p.unchecked, p.imported); };
  std::vector<Progress> reports;
  o.progress = [&](const Progress& p) {
    if (reports.empty() || counts(reports.back()) != counts(p)) reports.push_back(p);
  };
  const ImportResult r = run(o);
  ASSERT_EQ(r.imported, 3);
  ASSERT_EQ(r.skipped, 2);
  struct Seen {
    int64_t position, before, newFound, unchecked, imported;
  };
  // Batches are recorded at the end of so small a pass: nothing of this
  // pass is recorded before every file is met.
  const Seen expected[] = {{1, 0, 0, 5, 0}, {2, 1, 0, 4, 0}, {3, 1, 1, 3, 0}, {4, 2, 1, 2, 0},
                           {5, 2, 2, 1, 0}, {5, 2, 3, 0, 0}, {5, 2, 3, 0, 3}};
  ASSERT_EQ(reports.size(), std::size(expected));
  for (size_t i = 0; i < reports.size(); ++i) {
    const Progress& p = reports[i];
    const Seen& e = expected[i];
    EXPECT_EQ(p.total, 5);
    EXPECT_EQ(counts(p), std::tuple(e.position, e.before, e.newFound, e.unchecked, e.imported))
        << "report " << i + 1;
    EXPECT_EQ(p.recorded, p.before + p.imported) << "report " << i + 1;
  }
}

TEST_F(ImporterTest, NoFreeNameIsAnErrorAndReplacesNothing) {
  photo("IMG.JPG", "new photo");
  std::string folder = dir / "archive/2024/2024-05-01";
  dir.write("archive/2024/2024-05-01/IMG.JPG", "someone else");
  for (int n = 1; n <= 999; ++n) dir.write("archive/2024/2024-05-01/IMG_" + std::to_string(n) + ".JPG", "x");
  ::testing::internal::CaptureStderr();
  ImportResult r = run();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.errors, 1);
  EXPECT_THAT(err, HasSubstr("no free name"));
  EXPECT_EQ(fio::readFile(folder + "/IMG.JPG"), "someone else");
}

// A file that cannot be read and a folder that cannot be listed are each
// one error, named as what they are, and each line on standard error also
// goes to the caller's log.
TEST_F(ImporterTest, WhatCannotBeReadIsNamedAsAFileOrAFolderAndLogged) {
  photo("DCIM/100/A.JPG", "readable");
  const std::string locked = photo("DCIM/100/B.JPG", "unreadable");
  photo("DCIM/101/C.JPG", "in a folder that cannot be listed");
  const std::string unlistable = dir / "card/DCIM/101";
  photo("DCIM/102/D.JPG", "in a folder whose entries cannot be looked at");
  const std::string unsearchable = dir / "card/DCIM/102";
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  ASSERT_EQ(::chmod(unlistable.c_str(), 0), 0);
  ASSERT_EQ(::chmod(unsearchable.c_str(), 0444), 0);
  std::vector<std::string> logged;
  Options o;
  o.log = [&logged](const std::string& line) { logged.push_back(line); };

  ImportResult r;
  std::string err;
  {
    const testing::WithoutFileOverride asAUser;
    ASSERT_TRUE(asAUser.permissionsBind());
    ::testing::internal::CaptureStderr();
    r = run(o);
    err = ::testing::internal::GetCapturedStderr();
  }

  EXPECT_EQ(r.imported, 1);
  EXPECT_EQ(r.errors, 3) << err;
  EXPECT_THAT(r.unread, ::testing::UnorderedElementsAre(locked, unsearchable + "/D.JPG"));
  EXPECT_EQ(r.unlisted, std::vector<std::string>{unlistable});
  EXPECT_THAT(err, HasSubstr("ERROR reading " + unlistable + ": Permission denied\n"));
  std::string told;
  for (const std::string& line : logged) told += line + "\n";
  EXPECT_EQ(told, err);
}

TEST_F(ImporterTest, WatchedFolderCacheAndFilesStillBeingWritten) {
  std::string fresh = photo("IMG_0001.JPG", "being written");
  std::string old = photo("IMG_0002.JPG", "finished");
  age(old, 60);
  Options o;
  o.seenSource = "folder:pics";
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  ImportResult r = run(o);
  std::string err = ::testing::internal::GetCapturedStderr();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.imported, 1);
  // Told as what it is: no error, and not counted as already imported.
  EXPECT_THAT(out, HasSubstr("waiting for IMG_0001.JPG to finish writing"));
  EXPECT_THAT(err, Not(HasSubstr("IMG_0001")));
  EXPECT_EQ(r.skipped + r.errors, 0);
  EXPECT_EQ(r.stillWriting, 1);

  // Handled before: skipped without reading (an unreadable file proves it).
  ::chmod(old.c_str(), 0);
  age(fresh, 60);
  r = run(o);
  EXPECT_EQ(r.skipped, 1);
  EXPECT_EQ(r.imported, 1);
  EXPECT_EQ(r.errors, 0);
}

TEST_F(ImporterTest, ChosenSetAndLibraryMarks) {
  std::string done = photo("DCIM/a.JPG", "imported earlier");
  run();
  std::string deleted = photo("DCIM/b.JPG", "deleted in the library");
  std::string purged = photo("DCIM/c.JPG", "purged from the library");
  Options first;
  first.only = std::set<std::string>{"DCIM/b.JPG", "DCIM/c.JPG"};
  run(first);
  ManifestSql::run(*manifest, "INSERT INTO library_marks (quick_key, deleted_at) VALUES (?, 'x')", {keyOf(deleted)});
  ManifestSql::run(*manifest, "INSERT INTO library_marks (quick_key, deleted_at, purged_at) VALUES (?, 'x', 'y')",
                      {keyOf(purged)});
  photo("DCIM/d.JPG", "new and not chosen");

  std::vector<std::string> collected;
  Options o;
  o.only = std::set<std::string>{"DCIM/b.JPG", "DCIM/c.JPG"};
  o.collect = [&](const SourceFile& f) { collected.push_back(f.name); };
  ImportResult r = run(o);
  EXPECT_EQ(r.recovered, 2);
  EXPECT_EQ(r.notChosen, 1);           // d
  EXPECT_EQ(r.skipped, 2);             // a (unchosen, imported) and b (restored, known)
  EXPECT_EQ(r.imported, 1);            // c, forgotten and imported again
  EXPECT_EQ(collected, (std::vector<std::string>{"a.JPG", "b.JPG", "c.JPG"}));
  EXPECT_EQ(LibraryMarks::state(*manifest, keyOf(deleted)), LibraryMarks::State::visible);
}

// A file whose quick key is known but whose size and time no import proved
// is read whole once. The quick key reads the first 4 MiB and the last
// 64 KiB, so these photos differ, where they do, beyond its reach.
TEST_F(ImporterTest, AKnownKeyMetWithUnprovenFactsIsReadWholeOnce) {
  const std::string body(5 << 20, 'p');
  std::string other = testing::fakeJpeg("2024:05:01 14:03:22", body);
  other[4608 * 1024] ^= 1;
  struct Case {
    const char* what;
    std::function<std::string()> arrange;  // gives the file met again
    bool same;                             // its bytes are the imported file's
  };
  const std::vector<Case> cases = {
      {"a copy under another name and time", [&] { return dir.write("card/COPY.JPG", *fio::readFile(dir / "card/IMG_0001.JPG")); }, true},
      {"the file imported by an engine that recorded no facts",
       [&] {
         ManifestSql::run(*manifest, "DELETE FROM proven_sources");
         return dir / "card/IMG_0001.JPG";
       },
       true},
      {"a copy that differs in its middle", [&] { return dir.write("card/OTHER.JPG", other); }, false},
      {"the file changed in its middle", [&] { return dir.write("card/IMG_0001.JPG", other); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir / "card");
    std::filesystem::remove_all(dir / "archive");
    manifest.reset();
    std::filesystem::remove(dir / "manifest.db");
    manifest = std::move(Manifest::open(dir / "manifest.db")).value();
    const std::string original = photo("IMG_0001.JPG", body);
    stamp(original, "2024:05:01 14:03:22");
    ASSERT_EQ(run().imported, 1);
    const std::string key = keyOf(original);
    const std::string met = c.arrange();
    stamp(met, "2024:06:02 10:00:00");
    ASSERT_EQ(keyOf(met), key);

    ::testing::internal::CaptureStderr();
    const ImportResult r = run();
    const std::string err = ::testing::internal::GetCapturedStderr();
    const auto proof = manifest->sourceProof(key, *fio::fileSize(met), modificationTime(met)->time_since_epoch().count());
    EXPECT_EQ(r.imported, 0);
    EXPECT_EQ(filesBelow(dir / "archive/2024"), 1);
    if (c.same) {
      EXPECT_EQ(r.errors, 0) << err;
      EXPECT_TRUE(r.differing.empty());
      EXPECT_EQ(proof, Manifest::SourceProof::same);
      // Proven once: the next pass finds the facts and reads nothing more.
      EXPECT_EQ(run().errors, 0);
    } else {
      EXPECT_EQ(r.errors, 1);
      EXPECT_THAT(err, HasSubstr("ERROR not importing " + met + ": its bytes differ from the imported file " +
                                 dir / "archive/2024/2024-05-01/IMG_0001.JPG" + " with the same quick key"));
      EXPECT_EQ(r.differing, std::vector<std::string>{met});
      EXPECT_EQ(proof, Manifest::SourceProof::changed);
    }
  }
}

// The size and time of a new file are what later verdicts and deletes check
// the card against: a failure to record them is an error naming the file.
TEST_F(ImporterTest, AFailureToRecordASourcesFactsIsAnError) {
  const std::string a = photo("IMG_0001.JPG", "photo");
  ASSERT_TRUE(ManifestSql::run(*manifest, "CREATE TRIGGER refuse BEFORE INSERT ON proven_sources"
                                          " BEGIN SELECT RAISE(ABORT, 'facts refused'); END").ok());
  ::testing::internal::CaptureStderr();
  const ImportResult r = run();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.imported, 1);
  EXPECT_EQ(r.errors, 1);
  EXPECT_THAT(err, HasSubstr("ERROR recording the size and time of IMG_0001.JPG: "));
  EXPECT_THAT(err, HasSubstr("facts refused"));
}

TEST_F(ImporterTest, ForeignArchiveIsRefused) {
  photo("IMG.JPG", "photo");
  dir.write("archive/.quietframe/owner.json", R"({"app":"quietframe","install":"someone-else","since":"x"})");
  Options o;
  o.thumbsFor = dir / "state";
  ::testing::internal::CaptureStderr();
  ImportResult r = run(o);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.errors, 1);
  EXPECT_EQ(r.imported, 0);
  EXPECT_THAT(err, HasSubstr("ERROR not importing: " + dir / "archive"));
}

TEST(CacheFolder, Entries) {
  EXPECT_EQ(cacheFolder("/w", "/w"), "/");
  EXPECT_EQ(cacheFolder("/w/DCIM/100CANON", "/w"), "/DCIM/100CANON");
  EXPECT_EQ(cacheFolder("/w2/x", "/w"), "/w2/x");
}

}  // namespace
}  // namespace qf::Importer
