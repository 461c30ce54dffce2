// What the direct "run" and "sync" forms accept before they work: the
// manifest's lock, paths as given, drive folders against the archive, and
// sources that cannot be read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "engine/core/file_io.h"
#include "engine/core/manifest.h"
#include "engine/core/manifest_sql.h"
#include "tests/e2e/e2e.h"
#include "tests/support/exif_fixture.h"
#include "tests/support/loop_volume.h"

namespace qf::e2e {
namespace {

namespace fio = qf::fileio;
using ::testing::HasSubstr;

// Every fake photo gets the same capture time, which is why the tests below look for their files
// under 2024/2024-05-01. Only the body tells one photo from another.
std::string jpeg(const std::string& body) { return testing::fakeJpeg("2024:05:01 14:03:22", body); }

// Opens the manifest directly and gives the first column of each row as text, so a count comes
// back as "4" and a NULL as an empty string.
std::vector<std::string> column(const std::string& db, const std::string& sql) {
  std::vector<std::string> out;
  auto m = Manifest::open(db).value();
  for (const auto& row : ManifestSql::rows(*m, sql)) out.push_back(row[0].value_or(""));
  return out;
}

// The first run is frozen with SIGSTOP in the middle of its work, so whatever lock it holds stays
// held while the other commands try the same manifest. The outcome then does not depend on which
// process is faster.
TEST(DirectForms, SecondRunOnOneManifestIsRefused) {
  testing::TempDir dir;
  // Four files of 20 MB keep the first run busy long enough to be caught at work. Each is filled
  // with a letter of its own, 'a' to 'd', so no two have the same content.
  for (int i = 0; i < 4; ++i)
    dir.write("card/IMG_000" + std::to_string(i) + ".JPG", jpeg(std::string(20'000'000, static_cast<char>('a' + i))));
  fio::makeDirs(dir / "other");
  const std::string archive = dir / "archive", db = dir / "m.db";
  const std::string journal = archive + "/.quietframe/journal.jsonl";
  int first = testing::startProcess({kEngine, "run", dir / "card", "--archive", archive, "--db", db}, {});
  // Polls up to 20000 times with pauses of 500 microseconds, at least 10 seconds in all, until the
  // journal shows that the first run has begun to work.
  for (int i = 0; i < 20000 && !fio::exists(journal); ++i)
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  ASSERT_TRUE(fio::exists(journal)) << "the first run never got going";
  ::kill(first, SIGSTOP);  // holds still, with whatever it holds, until told to go on

  // The same database, named by another path, is the same manifest.
  testing::ProcessOptions inDir;
  // With this working folder "./m.db" names the very file that the first run was given as an
  // absolute path.
  inDir.cwd = dir.path();
  const std::vector<std::vector<std::string>> others = {
      {"run", dir / "card", "--archive", archive, "--db", "./m.db"},
      {"sync", "--archive", archive, "--db", db, "--mirror", "b:" + dir / "other"}};
  for (const auto& args : others) {
    auto r = engine(args, dir.path(), inDir);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    // The message gives the absolute path for both commands, also for the one that was given
    // "./m.db".
    EXPECT_EQ(r.err, "another import or sync is using the manifest " + db +
                         "; try again when it has finished\n")
        << args[0];
  }
  ::kill(first, SIGCONT);
  // A stopped process cannot exit, so the SIGCONT has to come before this wait or it would never
  // return. Status 0 shows that the refused commands did not disturb the first run.
  EXPECT_EQ(testing::waitProcess(first), 0);

  EXPECT_EQ(column(db, "SELECT COUNT(*) FROM files"), std::vector<std::string>{"4"});
  // With an error code the iterator's constructor does not throw on a missing folder but starts at
  // its end, so the test would report 0 stored files.
  std::error_code ec;
  int stored = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(archive + "/2024", ec))
    stored += e.is_regular_file();
  EXPECT_EQ(stored, 4);
}

// Paths given relative to the working folder are stored as absolute paths.
TEST(DirectForms, RelativePathsAreStoredAbsolute) {
  testing::TempDir dir;
  dir.write("card/IMG_0001.JPG", jpeg("one"));
  fio::makeDirs(dir / "drives/usb");
  fio::makeDirs(dir / "drives/late");
  testing::ProcessOptions opts;
  // Relative paths count from drives, not from the temporary folder: "../card" is the card beside
  // it, and the mirror "usb:usb" is drives/usb.
  opts.cwd = dir / "drives";
  auto r = engine({"run", "../card", "--archive", "../archive", "--db", "../m.db", "--mirror", "usb:usb"},
                  dir.path(), opts);
  ASSERT_EQ(r.status, 0) << r.err;
  // The leading "./" must not survive into the stored path, which is compared below as
  // drives/late/ and the file's place.
  r = engine({"sync", "--archive", "../archive", "--db", "../m.db", "--mirror", "late:./late"}, dir.path(), opts);
  ASSERT_EQ(r.status, 0) << r.err;

  const std::string file = "2024/2024-05-01/IMG_0001.JPG";
  const std::string db = dir / "m.db";
  EXPECT_EQ(column(db, "SELECT dest_path FROM files"), std::vector<std::string>{dir / "archive/" + file});
  EXPECT_EQ(column(db, "SELECT path FROM copies WHERE dest_id = 'usb'"),
            std::vector<std::string>{dir / "drives/usb/" + file});
  EXPECT_EQ(column(db, "SELECT path FROM copies WHERE dest_id = 'late'"),
            std::vector<std::string>{dir / "drives/late/" + file});
}

// A drive folder that is the archive, lies in it or holds it would count the
// archive file as its own second copy.
TEST(DirectForms, DriveOverlappingTheArchiveIsRefused) {
  testing::TempDir dir;
  dir.write("card/IMG_0001.JPG", jpeg("one"));
  const std::string archive = dir / "archive";
  fio::makeDirs(archive + "/backup");
  ASSERT_EQ(::symlink(archive.c_str(), (dir / "link").c_str()), 0);
  // The last folder does not exist when the command starts, so the overlap has to be found for a
  // path that is still to be made.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"the archive", archive},
      {"inside it", archive + "/backup"},
      {"its parent", dir.path()},
      {"a link to it", dir / "link"},
      {"not yet made, inside it", archive + "/new/drive"}};
  for (const auto& [what, root] : cases) {
    for (const char* command : {"run", "sync"}) {
      std::vector<std::string> args{command, "--archive", archive, "--db", dir / "m.db",
                                    "--mirror", "usb:" + root};
      // The card goes right after the command word, as in "run <card> --archive ..."; sync takes
      // no source.
      if (std::string(command) == "run") args.insert(args.begin() + 1, dir / "card");
      auto r = engine(args, dir.path());
      EXPECT_EQ(r.status, 2) << what << " " << command;
      EXPECT_THAT(r.err, HasSubstr("refusing backup drive usb: its folder " + root)) << what;
    }
  }
  // Checked after all ten commands, five folders with two forms each: a refusal comes before a
  // manifest is created or a photo is stored.
  EXPECT_FALSE(fio::exists(dir / "m.db"));
  EXPECT_FALSE(fio::exists(archive + "/2024"));
}

// A source that cannot be read is never reported as an empty card; neither is
// a folder or file in it that cannot be read.
TEST(DirectForms, UnreadableSourcesAreErrors) {
  testing::TempDir dir;
  // Root may read files whatever their mode bits say, so the chmod calls below would hide nothing
  // from an engine that kept that right.
  if (!canDropOverride())
    GTEST_SKIP() << "setpriv (util-linux) is needed to run without root's override";
  const std::string file = dir.write("plain.JPG", jpeg("a file, not a folder"));
  dir.write("locked/IMG_0001.JPG", jpeg("locked"));
  ::chmod((dir / "locked").c_str(), 0);
  struct Case {
    const char* what;
    std::string source;
    std::string line;
  } cases[] = {
      {"missing", dir / "no-card", "ERROR reading " + dir / "no-card" + ": No such file or directory\n"},
      {"a file", file, "ERROR reading " + file + ": Not a directory\n"},
      {"unreadable", dir / "locked", "ERROR reading " + dir / "locked" + ": Permission denied\n"},
  };
  for (const auto& c : cases) {
    auto r = engineWithoutOverride({"run", c.source, "--archive", dir / "archive", "--db", dir / "m.db"}, dir.path());
    EXPECT_EQ(r.status, 1) << c.what;
    // The source itself counts as the one error, which sets this summary apart from that of an
    // empty card.
    EXPECT_EQ(r.out, "0 new (0 bytes), 0 already imported, 1 errors\n") << c.what;
    EXPECT_EQ(r.err, c.line) << c.what;
  }

  // Below a readable card: one folder and one file that cannot be read.
  const std::string good = jpeg("good");
  dir.write("card/DCIM/100/IMG_0001.JPG", good);
  dir.write("card/DCIM/101/IMG_0002.JPG", jpeg("hidden by its folder"));
  const std::string sealed = dir.write("card/DCIM/100/IMG_0003.JPG", jpeg("sealed"));
  ::chmod((dir / "card/DCIM/101").c_str(), 0);
  ::chmod(sealed.c_str(), 0);
  auto r = engineWithoutOverride({"run", dir / "card", "--archive", dir / "archive", "--db", dir / "m.db"}, dir.path());
  EXPECT_EQ(r.status, 1);
  // The closed folder and the sealed file are one error each. IMG_0002.JPG adds none, because its
  // folder cannot be listed, and the readable photo is imported all the same.
  EXPECT_EQ(r.out, "1 new (" + std::to_string(good.size()) + " bytes), 0 already imported, 2 errors\n");
  EXPECT_THAT(r.err, HasSubstr("ERROR reading " + dir / "card/DCIM/101" + ": Permission denied\n"));
  EXPECT_THAT(r.err, HasSubstr("ERROR reading " + sealed + ": "));
  EXPECT_THAT(r.err, HasSubstr("Permission denied"));
}

TEST(DirectForms, UnopenableManifestSaysWhichAndWhy) {
  testing::TempDir dir;
  dir.write("card/IMG_0001.JPG", jpeg("one"));
  // The file exists and can be read, but 4096 letters 'x' lack the header that SQLite expects, so
  // the failure comes from the content and not from the path.
  const std::string garbage = dir.write("garbage.db", std::string(4096, 'x'));
  struct Case {
    std::string db;
    std::string line;
  } cases[] = {
      {dir / "no/such/m.db", "cannot open manifest " + dir / "no/such/m.db" + ": No such file or directory\n"},
      {garbage, "cannot open manifest " + garbage + ": file is not a database\n"},
  };
  for (const auto& c : cases) {
    auto r = engine({"run", dir / "card", "--archive", dir / "archive", "--db", c.db}, dir.path());
    EXPECT_EQ(r.status, 1) << c.db;
    EXPECT_EQ(r.err, c.line);
  }
}

}  // namespace
}  // namespace qf::e2e
