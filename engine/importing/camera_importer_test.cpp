/*
 * Runs importCamera end to end against an in-memory camera, with a real manifest and archive in a
 * temporary folder. A test fills the camera, adjusts the options and calls run(), then compares
 * three records: the returned ImportResult, what the camera was asked for, and what the manifest
 * tables and folders hold. Manifest, archive and camera live as long as the test, so a second
 * run() acts as the next connection of the same camera. The camera's lists of requests only grow,
 * so a test clears them before a run it wants to judge by itself. The last test checks
 * isSafeFileName alone.
 */
#include "engine/core/manifest_sql.h"
#include "engine/importing/camera_importer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "engine/core/file_io.h"
#include "engine/core/local_time.h"
#include "engine/core/quick_key.h"
#include "tests/support/exif_fixture.h"
#include "tests/support/temp_dir.h"

namespace qf::CameraImporter {
namespace {

namespace fio = qf::fileio;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A camera held in memory: each entry's bytes, downloads that can be made to
// fail, and a record of what was asked.
class FixtureCamera : public CameraSource {
 public:
  struct File {
    CameraFileEntry entry;
    std::string bytes;
    // Breaks contentKey() as well as download(), so one flag stands for a file that cannot be read
    // at all.
    bool failDownload = false;
  };

  std::string model() const override { return "Fixture X1"; }
  Result<std::vector<CameraFileEntry>, CameraError> listFiles() override {
    if (failList) return CameraError{CameraError::Kind::failed, "no catalogue"};
    std::vector<CameraFileEntry> out;
    for (const auto& f : files) out.push_back(f.entry);
    return out;
  }
  // The request is noted before its outcome is decided, so `downloaded` also names the downloads
  // that failed. Tests rely on this to tell "tried and failed" from "never asked for".
  Result<std::string, CameraError> download(const CameraFileEntry& e, const std::string& to) override {
    downloaded.push_back(e.name);
    folders.push_back(to);
    struct stat st{};
    // The folder's mode has to be read now: importCamera removes the folder before it returns, and
    // a test could not look at it afterwards.
    if (::stat(to.c_str(), &st) == 0) folderModes.push_back(st.st_mode & 0777);
    for (const auto& f : files) {
      if (!(f.entry == e)) continue;
      if (f.failDownload) return CameraError{CameraError::Kind::failed, "transfer broke"};
      std::string dest = to + "/" + e.name;
      if (!fio::replaceFile(dest, f.bytes).ok()) return CameraError{CameraError::Kind::failed, "write"};
      return dest;
    }
    return CameraError{CameraError::Kind::denied, "gone"};
  }
  std::vector<Status<CameraError>> remove(const std::vector<CameraFileEntry>& entries) override {
    // The importer never deletes.
    return std::vector<Status<CameraError>>(entries.size(), CameraError{CameraError::Kind::denied, "not offered"});
  }
  // Notes each request in `keyed`, so a test can show that a file was judged without reading its
  // content.
  Result<std::string, CameraError> contentKey(const CameraFileEntry& e) override {
    keyed.push_back(e.name);
    for (const auto& f : files) {
      if (!(f.entry == e)) continue;
      if (f.failDownload) return CameraError{CameraError::Kind::failed, "transfer broke"};
      // The whole content is passed for both parts. A test that wants a manifest row to match must
      // build its key with the same call, as NameAndSizeMatchSkipsOnlyKnownContent does.
      return QuickKey::computeFromParts(f.entry.size, f.bytes, f.bytes);
    }
    return CameraError{CameraError::Kind::denied, "gone"};
  }
  void close() override {}

  void add(const std::string& name, std::string bytes, const std::string& folder = "/DCIM/100FIX") {
    // Taken before the next line moves `bytes` away. The entry gets no modification time; a test
    // that needs one sets it on files[i].entry afterwards, before run().
    int64_t size = static_cast<int64_t>(bytes.size());
    files.push_back({CameraFileEntry{folder, name, size, std::nullopt}, std::move(bytes), false});
  }

  bool failList = false;
  std::vector<File> files;
  std::vector<std::string> downloaded;
  std::vector<std::string> keyed;
  std::vector<std::string> folders;
  std::vector<mode_t> folderModes;
};

class CameraImporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto m = Manifest::open(dir / "manifest.db");
    ASSERT_TRUE(m.ok());
    manifest = std::move(m).value();
    fio::makeDirs(dir / "tmp");
    // Puts the download folder below this test's own folder, where tmpIsEmpty() can see whether
    // anything was left behind.
    options.tempRoot = dir / "tmp";
  }

  ImportResult run() { return importCamera(*manifest, camera, dir / "archive", media, options); }

  // `body` makes the bytes, and so the quick keys, of two photos differ. The default date files
  // them all under 2024/2024-05-01 in the archive.
  std::string photo(const std::string& body, const std::string& date = "2024:05:01 14:03:22") {
    return testing::fakeJpeg(date, body);
  }
  // Counts the files remembered as seen, which the next run skips without a download.
  int64_t seenRows() {
    return ManifestSql::rows(*manifest, "SELECT name FROM camera_files").size();
  }
  bool tmpIsEmpty() { return std::filesystem::is_empty(dir / "tmp"); }

  // Declared before `manifest`, so it is destroyed after it: the database is closed before its
  // folder goes.
  testing::TempDir dir;
  std::unique_ptr<Manifest> manifest;
  FixtureCamera camera;
  Options options;
  MediaRules media = MediaRules::builtIn();
};

TEST_F(CameraImporterTest, FailedListingCountsOneErrorAndTouchesNothing) {
  camera.failList = true;
  ImportResult r = run();
  EXPECT_EQ(r.errors, 1);
  // The counts are never negative, so a sum of 0 shows that each of them is 0.
  EXPECT_EQ(r.imported + r.skipped + r.bytes, 0);
  EXPECT_TRUE(r.errorNames.empty());
  // The listing comes before the download folder is made, so a failed listing must leave nothing
  // here.
  EXPECT_TRUE(tmpIsEmpty());
}

// Every line the import writes on standard error (a failed listing, a
// failed download, the import pipeline's own) also goes to the caller's log,
// as written.
TEST_F(CameraImporterTest, EveryLineOnStandardErrorAlsoGoesToTheLog) {
  struct Case {
    const char* what;
    // Run inside the loop after the camera has been refilled; files[0] does not exist yet when the
    // table is built.
    std::function<void()> fault;
    const char* line;
  };
  const Case cases[] = {
      {"a failed listing", [this] { camera.failList = true; },
       "ERROR listing Fixture X1: no catalogue\n"},
      {"a failed download", [this] { camera.files[0].failDownload = true; },
       "download error A.JPG: transfer broke\n"},
      // An archive that is a plain file: every copy into it fails.
      {"a failed copy", [this] { (void)fio::replaceFile(dir / "archive", "not a folder"); },
       "ERROR "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Undoes the previous case's fault. The manifest needs no reset: no case gets A.JPG recorded
    // or marked seen, so it is new again each time.
    camera.failList = false;
    camera.files.clear();
    camera.add("A.JPG", photo("a"));
    c.fault();
    std::string logged;
    // The log gets its lines without a line end. Adding one here makes the joined text comparable
    // with standard error, byte for byte.
    options.log = [&logged](const std::string& line) { logged += line + "\n"; };
    ::testing::internal::CaptureStderr();
    const ImportResult r = run();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_GE(r.errors, 1);
    EXPECT_THAT(err, StartsWith(c.line));
    EXPECT_EQ(logged, err);
    (void)::unlink((dir / "archive").c_str());
  }
}

TEST_F(CameraImporterTest, ImportsNewFilesThenSkipsThemByTheirRows) {
  camera.add("IMG_0001.JPG", photo("one"));
  camera.add("img_0002.jpg", photo("two"));
  // Names the media rules do not take are dropped before any count, so these two files appear
  // neither in `downloaded` nor in `skipped`: the second run skips 2, not 4.
  camera.add("README", "no extension");
  camera.add("NOTES.TXT", "not media");
  std::vector<std::tuple<int64_t, int64_t, int64_t, std::string>> progress;
  options.progress = [&](const Importer::Progress& p, const std::string& name) {
    progress.emplace_back(p.position, p.total, p.newFiles, name);
  };
  std::vector<std::string> collected;
  options.collectImported = [&](const CameraFileEntry& e, const std::string& key) {
    collected.push_back(e.name);
    EXPECT_TRUE(QuickKey::isWellFormed(key));
  };

  ImportResult first = run();
  EXPECT_EQ(first.imported, 2);
  EXPECT_EQ(first.errors, 0);
  EXPECT_THAT(camera.downloaded, ElementsAre("IMG_0001.JPG", "img_0002.jpg"));
  EXPECT_THAT(collected, ElementsAre("IMG_0001.JPG", "img_0002.jpg"));
  EXPECT_EQ(progress.size(), 2u);
  // Progress is told before each download: at position 2 of 2 only the first file is finished, so
  // newFiles is 1.
  EXPECT_EQ(progress[1], std::make_tuple(int64_t{2}, int64_t{2}, int64_t{1}, std::string("img_0002.jpg")))
      << "the first file counts as new before the second is read";
  EXPECT_EQ(seenRows(), 2);
  EXPECT_TRUE(tmpIsEmpty()) << "download folder left behind";
  EXPECT_TRUE(fio::exists(dir / "archive/2024/2024-05-01/IMG_0001.JPG"));

  camera.downloaded.clear();
  ImportResult second = run();
  EXPECT_EQ(second.skipped, 2);
  EXPECT_EQ(second.imported + second.errors, 0);
  EXPECT_TRUE(camera.downloaded.empty());
  EXPECT_TRUE(tmpIsEmpty());
}

// The caller's rules choose the camera's files, and the same rules take the
// downloaded file into the archive: an extra type arrives there (it used to be
// downloaded, passed over by the archive walk and remembered as seen), an
// ignored one is never downloaded.
TEST_F(CameraImporterTest, TheCallersMediaRulesChooseAndImport) {
  // The first list adds a type, the second takes one away: XYZ is imported and PNG, otherwise a
  // media type, is passed over.
  media = MediaRules::withSettings({"xyz"}, {"png"}, {});
  camera.add("IMG_0001.JPG", photo("one"));
  camera.add("CLIP_0001.XYZ", "extra type bytes");
  camera.add("SHOT.PNG", "ignored type");
  std::vector<std::string> collected;
  options.collectImported = [&](const CameraFileEntry& e, const std::string&) {
    collected.push_back(e.name);
  };
  ImportResult r = run();
  EXPECT_EQ(r.imported, 2);
  EXPECT_EQ(r.errors, 0);
  EXPECT_THAT(camera.downloaded, ElementsAre("IMG_0001.JPG", "CLIP_0001.XYZ"));
  EXPECT_THAT(collected, ElementsAre("IMG_0001.JPG", "CLIP_0001.XYZ"));
  // A download alone would not prove the import; the row shows that the pipeline applied the same
  // rules to the downloaded file.
  EXPECT_EQ(ManifestSql::rows(*manifest, "SELECT 1 FROM files WHERE src_name='CLIP_0001.XYZ'").size(), 1u);
}

TEST_F(CameraImporterTest, DownloadFolderIsFreshAndPrivate) {
  camera.add("IMG_0001.JPG", photo("one"));
  camera.add("IMG_0002.JPG", photo("two"));
  // A folder planted at the old predictable name must not be used.
  std::string predictable = dir / ("tmp/quietframe-cam-" + std::to_string(::getpid()));
  fio::makeDirs(predictable);
  ImportResult r = run();
  EXPECT_EQ(r.imported, 2);
  ASSERT_EQ(camera.folders.size(), 2u);
  // The final "-" matters: the planted folder has the same name without it, so it cannot satisfy
  // this check.
  EXPECT_THAT(camera.folders[0], StartsWith(predictable + "-"));
  // One folder serves the whole run and is emptied between files.
  EXPECT_EQ(camera.folders[0], camera.folders[1]);
  EXPECT_THAT(camera.folderModes, ElementsAre(0700, 0700));
  EXPECT_TRUE(std::filesystem::is_empty(predictable));
  EXPECT_FALSE(fio::exists(camera.folders[0]));
}

TEST_F(CameraImporterTest, FailedDownloadsAreReportedAndRetriedNextRun) {
  camera.add("A.JPG", photo("a"));
  camera.add("B.JPG", photo("b"));
  camera.add("C.JPG", photo("c"));
  // The first and last files fail and the middle one works, which shows that a failure neither
  // stops the loop nor spoils the file after it.
  camera.files[0].failDownload = true;
  camera.files[2].failDownload = true;
  std::vector<int64_t> positions;
  options.progress = [&](const Importer::Progress& p, const std::string&) {
    positions.push_back(p.position);
    EXPECT_EQ(p.total, 3);
  };
  ::testing::internal::CaptureStderr();
  ImportResult r = run();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.errors, 2);
  EXPECT_EQ(r.imported, 1);
  EXPECT_THAT(r.errorNames, ElementsAre("A.JPG", "C.JPG"));
  EXPECT_THAT(positions, ElementsAre(1, 2, 3));
  EXPECT_THAT(err, HasSubstr("download error A.JPG: transfer broke\n"));
  EXPECT_EQ(seenRows(), 1);

  camera.files[0].failDownload = false;
  camera.files[2].failDownload = false;
  camera.downloaded.clear();
  // The callback expects a total of 3, but the retry chooses only A.JPG and C.JPG, so it must be
  // taken off first.
  options.progress = nullptr;
  ImportResult again = run();
  EXPECT_THAT(camera.downloaded, ElementsAre("A.JPG", "C.JPG"));
  EXPECT_EQ(again.imported, 2);
  // B.JPG, passed over by the row its first import left.
  EXPECT_EQ(again.skipped, 1);
}

TEST_F(CameraImporterTest, FailedImportIsNotMarkedSeenAndIsRetried) {
  camera.add("IMG_0001.JPG", photo("one"));
  // An archive that is a plain file: every copy into it fails.
  fio::replaceFile(dir / "archive", "not a folder");
  ::testing::internal::CaptureStderr();
  ImportResult r = run();
  ::testing::internal::GetCapturedStderr();
  EXPECT_GE(r.errors, 1);
  EXPECT_EQ(r.imported, 0);
  // Any error in the import keeps the file out of camera_files. A row here would make the next run
  // skip a photo that never reached the archive.
  EXPECT_EQ(seenRows(), 0);

  ::unlink((dir / "archive").c_str());
  camera.downloaded.clear();
  ImportResult again = run();
  EXPECT_THAT(camera.downloaded, ElementsAre("IMG_0001.JPG"));
  EXPECT_EQ(again.imported, 1);
  EXPECT_EQ(again.errors, 0);
  EXPECT_EQ(seenRows(), 1);
}

TEST_F(CameraImporterTest, UnsafeNamesAreRefusedBeforeDownload) {
  // The explicit length 8 keeps the text after the zero byte, which a plain literal would lose.
  // The last name has 252 + 4 = 256 bytes, one more than isSafeFileName accepts.
  const std::vector<std::string> names = {
      "../escape.jpg", "DCIM/inner.jpg", std::string("nul\0.jpg", 8), std::string(252, 'x') + ".jpg"};
  for (const auto& n : names) camera.add(n, photo("evil"));
  // Chooses the files without asking the manifest, so nothing but the name check stands between
  // these entries and the download.
  options.ignoreSeen = true;
  ::testing::internal::CaptureStderr();
  ImportResult r = run();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.errors, 4);
  EXPECT_EQ(r.imported, 0);
  EXPECT_TRUE(camera.downloaded.empty());
  EXPECT_THAT(err, HasSubstr("refused file name"));
  // Where "../escape.jpg" would land if it were joined to a download folder directly below tmp.
  EXPECT_FALSE(fio::exists(dir / "tmp/escape.jpg"));
  EXPECT_EQ(seenRows(), 0);
}

// A row with the same name and a size within a KiB is only a hint: the file
// is skipped when its content key is in the manifest, and downloaded when
// the key differs (another camera's IMG_0001) or cannot be read.
TEST_F(CameraImporterTest, NameAndSizeMatchSkipsOnlyKnownContent) {
  const std::string bytes = photo("x");
  const int64_t size = static_cast<int64_t>(bytes.size());
  const std::string realKey = QuickKey::computeFromParts(size, bytes, bytes);
  struct Case {
    const char* name;
    // Sizes are compared in whole KiB. 500 bytes more moves that figure by 0 or 1, which still
    // matches; 3000 bytes more moves it by 2 or 3, which does not.
    int64_t rowSize;
    std::string rowKey;
    bool keyFails;
    bool downloaded;
  };
  const Case cases[] = {
      {"same content", size + 500, realKey, false, false},
      {"same name and size, other content", size + 500, std::string(64, 'a'), false, true},
      {"content key unreadable", size, realKey, true, true},
      {"size more than a KiB away: no key asked", size + 3000, realKey, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ManifestSql::run(*manifest, "DELETE FROM files").ok());
    // A seen row left by the case before would skip the file before its name and size were looked
    // up. The status is not checked: importCamera ensures this table itself, and no run has
    // happened before the first case.
    ManifestSql::run(*manifest, "DELETE FROM camera_files");
    ASSERT_TRUE(ManifestSql::run(*manifest, "INSERT INTO files (quick_key, size, src_name, imported_at)"
                                    " VALUES (?, ?, 'IMG_0001.JPG', '2024-04-30T08:00:00.000000')",
                                    {c.rowKey, std::to_string(c.rowSize)})
                    .ok());
    camera.files.clear();
    camera.add("IMG_0001.JPG", bytes);
    camera.downloaded.clear();
    camera.keyed.clear();
    // The download fails too, but `downloaded` still names the file, and that attempt is what the
    // case checks.
    if (c.keyFails) camera.files[0].failDownload = true;
    ::testing::internal::CaptureStderr();
    ImportResult r = run();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(!camera.downloaded.empty(), c.downloaded);
    if (!c.downloaded) {
      EXPECT_EQ(r.skipped, 1);
      // Known content is marked seen during the listing, so later runs need not read its key
      // again.
      EXPECT_EQ(seenRows(), 1);
    }
    if (c.rowSize == size + 3000) {
      // The name and size test comes first and fails here, so the camera is not asked to read the
      // file.
      EXPECT_TRUE(camera.keyed.empty());
    }
  }
}

TEST_F(CameraImporterTest, IgnoreSeenDownloadsKnownFilesAndReportsTheirKeys) {
  camera.add("IMG_0001.JPG", photo("one"));
  ASSERT_EQ(run().imported, 1);
  options.ignoreSeen = true;
  std::vector<std::string> keys;
  options.collectImported = [&](const CameraFileEntry&, const std::string& k) { keys.push_back(k); };
  camera.downloaded.clear();
  ImportResult r = run();
  EXPECT_THAT(camera.downloaded, ElementsAre("IMG_0001.JPG"));
  EXPECT_EQ(r.imported, 0);
  // With ignoreSeen the listing skips nothing; this count comes from the import pipeline, which
  // found the downloaded bytes already in the manifest.
  EXPECT_EQ(r.skipped, 1);
  EXPECT_EQ(keys.size(), 1u);
}

TEST_F(CameraImporterTest, EntryDateDatesAFileWithoutCaptureDate) {
  camera.add("CLIP.MP4", "not really a movie");
  // Midday of 2 January in the local zone: the archive's day is the local one.
  camera.files[0].entry.mtime = localtime::parseExifDate("2020:01:02 12:00:00").value();
  ImportResult r = run();
  EXPECT_EQ(r.imported, 1);
  // The content holds no capture date, so the day comes from the file's modification time, which
  // importCamera sets from the entry after the download.
  EXPECT_TRUE(fio::exists(dir / "archive/2020/2020-01-02/CLIP.MP4"));
}

// A camera file whose key is known under another name and time is read
// whole once, as a card's: the same bytes count as imported, with their
// facts proven for a later delete; other bytes beyond the quick key's reach
// are an error, never imported, never remembered as seen.
TEST_F(CameraImporterTest, AKnownKeyUnderAnotherNameIsProvenBeforeItCounts) {
  const std::string original = photo(std::string(5 << 20, 'c'));
  std::string other = original;
  // Changes one bit at 4608 * 1024 = 4,718,592 bytes, about 4.5 MiB into a file of just over 5
  // MiB. Size and quick key stay equal, so only a full read can tell the two files apart.
  other[4608 * 1024] ^= 1;
  camera.add("IMG_0001.JPG", original);
  camera.files[0].entry.mtime = fromSecondsSince1970(1714557802);
  ASSERT_EQ(run().imported, 1);

  camera.add("COPY.JPG", original);
  // Name and time both differ from the first import, so no recorded facts vouch for this file and
  // its bytes must be compared.
  camera.files[1].entry.mtime = fromSecondsSince1970(1717315200);
  camera.add("OTHER.JPG", other);
  camera.files[2].entry.mtime = fromSecondsSince1970(1717401600);
  std::vector<std::string> collected;
  options.collectImported = [&](const CameraFileEntry& e, const std::string&) { collected.push_back(e.name); };
  ::testing::internal::CaptureStderr();
  const ImportResult r = run();
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(r.imported, 0);
  // Only OTHER.JPG. Its error also keeps it from collectImported and from camera_files, so it is
  // offered again by the next run.
  EXPECT_EQ(r.errors, 1);
  EXPECT_THAT(err, HasSubstr("OTHER.JPG: its bytes differ from the imported file " + dir /
                             "archive/2024/2024-05-01/IMG_0001.JPG with the same quick key"));
  EXPECT_THAT(collected, ElementsAre("COPY.JPG"));
  const std::string key =
      QuickKey::compute(dir / "archive/2024/2024-05-01/IMG_0001.JPG", static_cast<int64_t>(original.size())).value();
  // The proof is asked for with COPY.JPG's time in microseconds: 1717315200 s * 1,000,000. The
  // first import had another time, so the answer `same` must come from the second run.
  EXPECT_EQ(manifest->sourceProof(key, static_cast<int64_t>(original.size()), 1717315200000000),
            Manifest::SourceProof::same);
  EXPECT_EQ(ManifestSql::rows(*manifest, "SELECT name FROM camera_files WHERE name = 'OTHER.JPG'").size(), 0u);
  EXPECT_EQ(r.differing.size(), 1u);
}

TEST(SafeFileNameTest, RefusesNamesThatLeaveTheFolder) {
  struct Case {
    std::string name;
    bool safe;
  };
  // The lengths 255 and 256 fix the limit on both sides. A leading dot is allowed; only the exact
  // names "." and ".." are refused for their dots.
  const std::vector<Case> cases = {
      {"IMG_0001.JPG", true},           {".hidden.jpg", true},
      {std::string(255, 'a'), true},    {"", false},
      {".", false},                     {"..", false},
      {"a/b.jpg", false},               {"/abs.jpg", false},
      {std::string("a\0b", 3), false},  {std::string(256, 'a'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(isSafeFileName(c.name), c.safe) << c.name;
}

}  // namespace
}  // namespace qf::CameraImporter
