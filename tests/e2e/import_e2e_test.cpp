// The direct "run" and "sync" forms on a card folder built here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <utime.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "engine/cli/frame.h"
#include "engine/core/file_io.h"
#include "engine/core/json_text.h"
#include "engine/core/local_time.h"
#include "engine/core/manifest.h"
#include "engine/core/manifest_sql.h"
#include "engine/core/quick_key.h"
#include "tests/e2e/e2e.h"
#include "tests/support/exif_fixture.h"
#include "tests/support/test_seed.h"

namespace qf::e2e {
namespace {

namespace fio = qf::fileio;
using ::testing::HasSubstr;

// A real, decodable JPEG of random pixels (so every one differs).
std::string noiseJpeg(const testing::TempDir& dir, int seed) {
  std::string path = dir / ("noise" + std::to_string(seed) + ".jpg");
  // The two numbers are width and height, so the seed changes the size as well as the noise: seed
  // 1 gives 41 by 30 pixels, seed 2 gives 42 by 30. A fixed seed also repeats the same picture on
  // every run.
  auto r = testing::runProcess({"vips", "gaussnoise", path, std::to_string(40 + seed), "30",
                                "--seed", std::to_string(seed)});
  EXPECT_EQ(r.status, 0) << r.err;
  return fio::readFile(path).value_or("");
}

// Dates the card files that carry no EXIF date; the import then files them under the day of their
// modified time. The text has the EXIF form, such as "2023:03:04 12:00:00".
void setMtime(const std::string& path, const char* exifStyleLocal) {
  auto d = localtime::parseExifDate(exifStyleLocal).value();
  struct utimbuf t;
  // utime() sets both times at once, so the access time is given the same value.
  t.actime = t.modtime = static_cast<time_t>(secondsSince1970(d));
  ::utime(path.c_str(), &t);
}

std::vector<json::Value> journalLines(const std::string& root) {
  std::vector<json::Value> out;
  // A journal that does not exist yet reads as empty text and gives no records, so the kill test
  // can poll before the import has written one.
  std::istringstream in(fio::readFile(root + "/.quietframe/journal.jsonl").value_or(""));
  // A line a killed run left without its end is skipped, as the engine's own
  // reader skips it.
  for (std::string line; std::getline(in, line);) {
    json::Value record = json::parse(line);
    if (record.is_object()) out.push_back(std::move(record));
  }
  return out;
}

int64_t count(Manifest& m, const std::string& sql) {
  auto rows = ManifestSql::rows(m, sql);
  // No row and a NULL both come out as -1, which cannot be mistaken for a real count.
  return rows.empty() ? -1 : std::stoll(rows[0][0].value_or("-1"));
}

struct Card {
  std::string root;
  int64_t bytes = 0;  // of the four distinct files
};

// Each file stands for one case: two different photos with the same name and day (a and b), a
// photo without an EXIF date (c), an exact duplicate of a, a movie, and two files in folders that
// the import must pass over. An import therefore meets five files, of which four are distinct.
Card makeCard(const testing::TempDir& dir) {
  Card card{dir / "card"};
  std::string a = dir.write("card/DCIM/100/IMG_0001.JPG", testing::withExifDate(noiseJpeg(dir, 1), "2024:05:01 14:03:22"));
  std::string b = dir.write("card/DCIM/101/IMG_0001.JPG", testing::withExifDate(noiseJpeg(dir, 2), "2024:05:01 18:00:00"));
  std::string c = dir.write("card/DCIM/100/IMG_0002.JPG", noiseJpeg(dir, 3));
  setMtime(c, "2023:03:04 12:00:00");
  dir.write("card/DCIM/100/IMG_0003.JPG", *fio::readFile(a));  // the same photo again
  std::string movie = dir / "card/DCIM/100/MVI_0004.MOV";
  auto r = testing::runProcess({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                                "testsrc=duration=2:size=160x120:rate=10", "-f", "mov", movie});
  EXPECT_EQ(r.status, 0) << r.err;
  // Has to follow ffmpeg, whose writing would otherwise leave the current time on the file.
  setMtime(movie, "2023:03:04 13:00:00");
  dir.write("card/.Trashes/IMG_0009.JPG", "hidden");
  dir.write("card/MISC/IMG_0010.JPG", "skipped folder");
  // The duplicate is left out because the engine's "new" byte total does not include it.
  for (const auto& p : {a, b, c, movie}) card.bytes += *fio::fileSize(p);
  return card;
}

TEST(ImportCommand, ImportsACardWithOneMirrorThenCopiesNothing) {
  testing::TempDir dir;
  Card card = makeCard(dir);
  std::string archive = dir / "archive", mirror = dir / "backup", state = dir / "state";
  fio::makeDirs(state);
  fio::makeDirs(mirror);
  // Kept in the state directory under this name so that the thumbnail pass further down works on
  // the same manifest.
  std::string db = state + "/manifest.db";

  auto r = engine({"run", card.root, "--archive", archive, "--db", db, "--mirror", "backup:" + mirror},
                  dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  // Five files, not seven: the ones in .Trashes and MISC are in neither number. The duplicate
  // counts as already imported although its twin came in during this same run.
  EXPECT_EQ(r.out, "4 new (" + std::to_string(card.bytes) + " bytes), 1 already imported, 0 errors\n");

  // The two photos named IMG_0001.JPG share a day folder, so the second is given the suffix _1.
  for (const char* rel : {"2024/2024-05-01/IMG_0001.JPG", "2024/2024-05-01/IMG_0001_1.JPG",
                          "2023/2023-03-04/IMG_0002.JPG", "2023/2023-03-04/MVI_0004.MOV"}) {
    EXPECT_TRUE(fio::exists(archive + "/" + rel)) << rel;
    // The existence check above is needed, since two unreadable files could compare as equal.
    // Comparing inside EXPECT_TRUE keeps a failure from printing whole pictures.
    EXPECT_TRUE(fio::readFile(archive + "/" + rel) == fio::readFile(mirror + "/" + rel)) << rel;
  }
  // Shows that the suffixed copy is the photo from folder 101 and that neither photo replaced the
  // other.
  EXPECT_TRUE(fio::readFile(archive + "/2024/2024-05-01/IMG_0001_1.JPG") ==
              fio::readFile(card.root + "/DCIM/101/IMG_0001.JPG"));

  {
    auto m = Manifest::open(db).value();
    EXPECT_EQ(m->stats().files, 4);
    EXPECT_EQ(m->stats().bytes, card.bytes);
    EXPECT_EQ(count(*m, "SELECT COUNT(*) FROM copies WHERE dest_id='archive' AND verified_at IS NOT NULL"), 4);
    EXPECT_EQ(count(*m, "SELECT COUNT(*) FROM copies WHERE dest_id='backup' AND verified_at IS NOT NULL"), 4);
    // A direct "run" verifies its files but ties them to no session.
    EXPECT_EQ(count(*m, "SELECT COUNT(*) FROM files WHERE verified_at IS NOT NULL AND session_id IS NULL"), 4);
  }

  auto archiveJournal = journalLines(archive);
  auto mirrorJournal = journalLines(mirror);
  ASSERT_EQ(archiveJournal.size(), 4u);
  ASSERT_EQ(mirrorJournal.size(), 4u);
  EXPECT_EQ(archiveJournal[0]["dest"], "2024/2024-05-01/IMG_0001.JPG");
  EXPECT_EQ(archiveJournal[0]["src_name"], "IMG_0001.JPG");
  // Only a mirror's journal names the place it mirrors, which tells the two kinds of journal
  // apart.
  EXPECT_FALSE(archiveJournal[0].contains("mirror_of"));
  for (const auto& line : mirrorJournal) EXPECT_EQ(line["mirror_of"], "archive");

  // Thumbnails come from the state directory's own pass over the library.
  fio::replaceFile(state + "/config.json", json::compact({{"archive", archive}}));
  testing::ProcessOptions opts;
  // The command line gives neither archive nor database, so the engine has to find both through
  // this directory: the config written above and the manifest from the import.
  opts.env["QUIETFRAME_STATE"] = state;
  auto thumbs = engine({"thumbs", "--backfill"}, dir.path(), opts);
  EXPECT_EQ(thumbs.status, 0) << thumbs.err;
  int written = 0;
  // The iterator throws if the folder is missing, which fails the test too. Each matching file
  // adds one; the movie is expected to have a thumbnail like the three photos.
  for (const auto& e : std::filesystem::recursive_directory_iterator(state + "/thumbs"))
    written += e.is_regular_file() && e.path().extension() == ".jpg";
  EXPECT_EQ(written, 4) << thumbs.out;

  r = engine({"run", card.root, "--archive", archive, "--db", db, "--mirror", "backup:" + mirror},
             dir.path());
  EXPECT_EQ(r.out, "0 new (0 bytes), 5 already imported, 0 errors\n");
  // Still four lines: files that are already imported add nothing to the journal.
  EXPECT_EQ(journalLines(archive).size(), 4u);
}

TEST(ImportCommand, ErrorsGiveStatusOne) {
  testing::TempDir dir;
  dir.write("card/IMG_0001.JPG", testing::fakeJpeg("2024:05:01 14:03:22", "photo"));
  // The photo's EXIF date sends it to 2024/2024-05-01, and a plain file named 2024 keeps that
  // folder from being made.
  dir.write("archive/2024", "a file where the year folder should be");
  auto r = engine({"run", dir / "card", "--archive", dir / "archive", "--db", dir / "m.db"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "0 new (0 bytes), 0 already imported, 1 errors\n");
  EXPECT_THAT(r.err, HasSubstr("ERROR copying " + dir / "card/IMG_0001.JPG" + ": "));
}

TEST(ImportCommand, RefusedForMissingSourceOrDatabase) {
  testing::TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  } cases[] = {
      {{"run", "--archive", dir / "a"}, "needs <source>"},
      {{"run", dir / "card", "--archive", dir / "a"}, "needs --db"},
      {{"sync", "--archive", dir / "a", "--db", dir / "m.db", "--mirror", "nocolon"},
       "--mirror takes id:path, not \"nocolon\""},
      {{"sync", "--db", dir / "m.db", "--mirror", "b:" + dir / "b"}, "needs --archive"},
  };
  // Status 2 marks a command line that was refused, apart from the 1 of an import that ran and had
  // errors. The refusal goes to the error output and names the command, which is args[0].
  for (const Case& c : cases) {
    auto r = engine(c.args, dir.path());
    EXPECT_EQ(r.status, 2) << c.reason;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, cli::refusalLine(c.args[0], c.reason) + "\n");
  }
  // Holds after all four cases, so a refused command must not have created the database it named.
  EXPECT_FALSE(fio::exists(dir / "m.db"));
}

TEST(SyncCommand, CatchesDrivesUpFromTheArchiveOrAnotherDrive) {
  testing::TempDir dir;
  for (int i = 0; i < 3; ++i)
    dir.write("card/IMG_000" + std::to_string(i) + ".JPG",
              testing::fakeJpeg("2024:05:01 14:03:22", "photo " + std::to_string(i)));
  std::string archive = dir / "archive", db = dir / "m.db";
  fio::makeDirs(dir / "b");
  ASSERT_EQ(engine({"run", dir / "card", "--archive", archive, "--db", db, "--mirror", "b:" + dir / "b"}, dir.path()).status, 0);

  // Drive c is new; the archive lost one file, which drive b still holds.
  fio::makeDirs(dir / "c");
  ::unlink((archive + "/2024/2024-05-01/IMG_0001.JPG").c_str());
  // Drive c needs all three files: two come from the archive, and IMG_0001 can only come from b.
  // Naming b in the same call is what makes it available as a source.
  auto r = engine({"sync", "--archive", archive, "--db", db, "--mirror", "c:" + dir / "c", "--mirror", "b:" + dir / "b"},
                  dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  // b is reported first although c was named first, so the order does not follow the command line.
  // With b as a source, nothing counts as missing.
  EXPECT_EQ(r.out, "b: 0 copied, 0 errors, 0 missing from archive\nc: 3 copied, 0 errors, 0 missing from archive\n");
  EXPECT_EQ(fio::readFile(dir / "c/2024/2024-05-01/IMG_0001.JPG"), fio::readFile(dir / "b/2024/2024-05-01/IMG_0001.JPG"));

  // A drive that nothing can fill: the file counts as missing, not as an error.
  fio::makeDirs(dir / "d");
  // Neither b nor c is named here, so IMG_0001 has no source even though both drives hold it. The
  // other two files are copied and the status stays 0.
  r = engine({"sync", "--archive", archive, "--db", db, "--mirror", "d:" + dir / "d"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "d: 2 copied, 0 errors, 1 missing from archive\n");
}

// Regular files below `root` (hidden partial files included), by path below
// it, leaving out the journal's folder.
std::set<std::string> filesBelow(const std::string& root) {
  std::set<std::string> out;
  std::error_code ec;
  // With the error code given, a root that does not exist yields an empty set instead of an
  // exception; the kill test may look before the archive has been created.
  for (const auto& e : std::filesystem::recursive_directory_iterator(root, ec)) {
    if (!e.is_regular_file() || e.path().string().find("/.quietframe/") != std::string::npos) continue;
    // Cuts off the root and the slash after it, so the archive's and the drive's files can be
    // compared by the same relative paths.
    out.insert(e.path().string().substr(root.size() + 1));
  }
  return out;
}

// Kills an import with a backup drive at several moments, some chosen at
// random, on a card whose folders repeat file names, and checks that running
// it again ends with every file imported exactly once: recorded, verified and
// journalled, in the archive and on the drive, with nothing half-written or
// doubled left.
TEST(ImportCommand, SurvivesBeingKilledMidway) {
  testing::TempDir dir;
  const int perFolder = 30;
  // Sixty files in two folders: number 0 is 100/IMG_1000.JPG and number 30 is 101/IMG_1000.JPG.
  // With one date for all, every name meets its double in the same day folder. The fill letter
  // repeats after 26 files, but the length and the number at the end keep the contents apart.
  // Sizes grow from about 400 kB to about 1.6 MB, so copying takes long enough to be interrupted.
  for (int i = 0; i < 2 * perFolder; ++i)
    dir.write("card/DCIM/" + std::to_string(100 + i / perFolder) + "/IMG_" + std::to_string(1000 + i % perFolder) + ".JPG",
              testing::fakeJpeg("2024:05:01 14:03:22", std::string(400'000 + 20'000 * i, static_cast<char>('a' + i % 26)) +
                                                           std::to_string(i)));
  std::string archive = dir / "archive", drive = dir / "drive", db = dir / "m.db";
  fio::makeDirs(drive);
  std::vector<std::string> argv{kEngine, "run", dir / "card", "--archive", archive, "--db", db, "--mirror", "usb:" + drive};

  // Copies under way have names ending in ".part", so finding one means the engine is in the
  // middle of a copy.
  auto partialExists = [&] {
    for (const auto& f : filesBelow(archive))
      if (f.ends_with(".part")) return true;
    return false;
  };
  auto journalCount = [&] { return journalLines(archive).size(); };
  const unsigned seed = testing::testSeed();
  // Any failure below then prints the seed, so the same random choices can be made again.
  SCOPED_TRACE("random kill moments from seed " + std::to_string(seed));
  std::mt19937 random(seed);
  auto after = [&](int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    return [until] { return std::chrono::steady_clock::now() >= until; };
  };
  // Kill points: while the first copies are under way, once the first and
  // the second batch are journalled (between their renames and their rows),
  // and at random moments.
  std::vector<std::function<bool()>> moments = {
      partialExists, [&] { return journalCount() >= 3; }, [&] { return journalCount() >= 35; }};
  for (int i = 0; i < 4; ++i) moments.push_back(after(static_cast<int>(random() % 400)));
  // Nothing is tidied up between rounds: each import starts from what the killed one before it
  // left behind.
  for (auto& reached : moments) {
    int pid = testing::startProcess(argv, {});
    // Looks every half millisecond, at most 4000 times, so about two seconds or somewhat more. The
    // engine is then killed even if the moment never came, and SIGKILL gives it no chance to tidy
    // up.
    for (int i = 0; i < 4000 && !reached(); ++i) std::this_thread::sleep_for(std::chrono::microseconds(500));
    ::kill(pid, SIGKILL);
    // Waits until the process is really gone, so that two imports never work on the same archive
    // and database.
    testing::waitProcess(pid);
  }
  // The one run that is left to finish. Its counts are not checked, since they depend on how far
  // the killed runs got.
  auto r = engine({"run", dir / "card", "--archive", archive, "--db", db, "--mirror", "usb:" + drive}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;

  auto m = Manifest::open(db).value();
  EXPECT_EQ(m->stats().files, 2 * perFolder);
  std::set<std::string> dests, driveCopies;
  for (const auto& row : ManifestSql::rows(*m, "SELECT dest_path, sha256, size FROM files")) {
    // Checks the file on disk against the recorded digest and size, so a row whose file was cut
    // short would fail.
    EXPECT_TRUE(QuickKey::verify(*row[0], *row[1], std::stoll(*row[2]))) << *row[0];
    dests.insert(row[0]->substr(archive.size() + 1));
  }
  for (const auto& row : ManifestSql::rows(*m, "SELECT c.path, f.sha256, f.size FROM copies c JOIN files f USING (quick_key)"
                                      " WHERE c.dest_id = 'usb' AND c.verified_at IS NOT NULL")) {
    EXPECT_TRUE(QuickKey::verify(*row[0], *row[1], std::stoll(*row[2]))) << *row[0];
    driveCopies.insert(row[0]->substr(drive.size() + 1));
  }
  std::set<std::string> journalled;
  for (const auto& line : journalLines(archive)) journalled.insert(line["dest"].get<std::string>());
  // The manifest's paths are the yardstick: the journal, the files on disk and the drive's copies
  // must each give exactly the same set.
  EXPECT_EQ(journalled, dests);
  // Equality works both ways: a leftover ".part" or a second copy under another suffix would be
  // one name too many, a lost file one too few.
  EXPECT_EQ(filesBelow(archive), dests) << "no partial or duplicate files";
  EXPECT_EQ(driveCopies, dests);
  EXPECT_EQ(filesBelow(drive), dests) << "no partial or duplicate files on the drive";
}

}  // namespace
}  // namespace qf::e2e
