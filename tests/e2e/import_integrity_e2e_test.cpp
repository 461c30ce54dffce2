// The direct "run" and "sync" forms where data is at stake: what is already
// in the archive or on a backup drive, drives that fail, runs that were
// killed, and names at the length limit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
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

const std::string kDay = "2024/2024-05-01/";
const std::string kDate = "2024:05:01 14:03:22";

// A photo of `bytes` bytes whose every byte depends on `seed`.
std::string photo(int seed, size_t bytes) {
  std::string body(bytes, '\0');
  uint32_t x = 2166136261u ^ static_cast<uint32_t>(seed);
  for (auto& c : body) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return testing::fakeJpeg(kDate, body);
}

std::optional<std::string> column(const std::string& db, const std::string& sql) {
  auto m = Manifest::open(db).value();
  auto rows = ManifestSql::rows(*m, sql);
  if (rows.empty()) return std::nullopt;
  return rows[0][0];
}

// Every file below `root` whose name ends with ".part".
std::vector<std::string> partials(const std::string& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root, ec))
    if (e.path().filename().string().ends_with(".part")) out.push_back(e.path().string());
  return out;
}

struct Import {
  testing::TempDir dir;
  std::string card = dir / "card", archive = dir / "archive", drive = dir / "drive",
              db = dir / "m.db";

  testing::ProcessResult run(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"run", card, "--archive", archive, "--db", db};
    args.insert(args.end(), extra.begin(), extra.end());
    return engine(args, dir.path());
  }
};

// A file already at a photo's place in the archive is taken as the photo only
// when all its bytes are the photo's: one damaged where the quick key does not
// look keeps its place, and the photo is copied beside it.
TEST(ImportIntegrity, AdoptsOnlyAFileWithTheSameBytes) {
  Import t;
  const std::string same = photo(1, 5'000'000), good = photo(2, 5'000'000);
  t.dir.write("card/IMG_0001.JPG", same);
  t.dir.write("card/IMG_0002.JPG", good);
  t.dir.write("archive/" + kDay + "IMG_0001.JPG", same);
  std::string damaged = good;
  damaged[4'500'000] ^= 0x55;  // past the first 4 MiB, before the last 64 KiB
  t.dir.write("archive/" + kDay + "IMG_0002.JPG", damaged);

  auto r = t.run();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, ::testing::StartsWith("2 new ("));
  EXPECT_EQ(fio::readFile(t.archive + "/" + kDay + "IMG_0002.JPG"), damaged);
  EXPECT_EQ(fio::readFile(t.archive + "/" + kDay + "IMG_0002_1.JPG"), good);
  EXPECT_FALSE(fio::exists(t.archive + "/" + kDay + "IMG_0001_1.JPG"));
  EXPECT_EQ(column(t.db, "SELECT dest_path FROM files WHERE src_name = 'IMG_0002.JPG'"),
            t.archive + "/" + kDay + "IMG_0002_1.JPG");
  EXPECT_EQ(column(t.db, "SELECT dest_path FROM files WHERE src_name = 'IMG_0001.JPG'"),
            t.archive + "/" + kDay + "IMG_0001.JPG");
}

// A file on a drive that the manifest does not record as this photo's copy is
// never replaced: an identical one is taken as the copy, a different one stays
// and the copy goes to the next free name, with a line saying so.
TEST(ImportIntegrity, NeverReplacesAFileOnADriveItDidNotWrite) {
  Import t;
  const std::string a = photo(1, 1000), b = photo(2, 1000);
  t.dir.write("card/IMG_0001.JPG", a);
  t.dir.write("card/IMG_0002.JPG", b);
  t.dir.write("drive/" + kDay + "IMG_0001.JPG", a);
  t.dir.write("drive/" + kDay + "IMG_0002.JPG", "the user's own file");

  auto r = t.run({"--mirror", "usb:" + t.drive});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fio::readFile(t.drive + "/" + kDay + "IMG_0002.JPG"), "the user's own file");
  EXPECT_EQ(fio::readFile(t.drive + "/" + kDay + "IMG_0002_1.JPG"), b);
  EXPECT_FALSE(fio::exists(t.drive + "/" + kDay + "IMG_0001_1.JPG"));
  EXPECT_THAT(r.err, HasSubstr("WARNING: " + t.drive + "/" + kDay + "IMG_0002.JPG on backup drive usb"));
  EXPECT_THAT(r.err, HasSubstr(t.drive + "/" + kDay + "IMG_0002_1.JPG"));
  EXPECT_EQ(column(t.db, "SELECT COUNT(*) FROM copies WHERE dest_id = 'usb' AND verified_at IS NOT NULL"), "2");
}

// A drive named on the command line that cannot take a copy is an error in
// the summary and the status: a missing folder, and a full drive (a real,
// small file system), where "sync" names the file that failed.
TEST(ImportIntegrity, DriveFailuresAreErrors) {
  {
    Import t;
    t.dir.write("card/IMG_0001.JPG", photo(1, 1000));
    auto r = t.run({"--mirror", "usb:" + t.dir / "unplugged"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "1 new (" + std::to_string(photo(1, 1000).size()) + " bytes), 0 already imported, 1 errors\n");
    EXPECT_THAT(r.err, HasSubstr("ERROR backup drive usb: " + t.dir / "unplugged" + ": No such file or directory"));

    r = engine({"sync", "--archive", t.archive, "--db", t.db, "--mirror", "usb:" + t.dir / "unplugged"}, t.dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "usb: 0 copied, 1 errors, 0 missing from archive\n");
    EXPECT_THAT(r.err, HasSubstr("ERROR backup drive usb: " + t.dir / "unplugged"));
  }

  Import t;
  testing::LoopVolume volume;
  const std::string why = volume.mount(t.dir / "drive.img", "QF_FULL", "1b2c3d4e-0000-4000-8000-00000000f011", t.drive);
  if (!why.empty()) GTEST_SKIP() << why;
  const std::string big = photo(3, 12'000'000);  // more than the 8 MB drive holds
  const std::string card = t.dir.write("card/IMG_0003.JPG", big);
  auto r = t.run({"--mirror", "usb:" + t.drive});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "1 new (" + std::to_string(big.size()) + " bytes), 0 already imported, 1 errors\n");
  EXPECT_THAT(r.err, HasSubstr("ERROR copying " + card + " to backup drive usb: "));
  EXPECT_THAT(r.err, HasSubstr("No space left on device"));
  EXPECT_EQ(fio::readFile(t.archive + "/" + kDay + "IMG_0003.JPG"), big);
  EXPECT_EQ(partials(t.drive), std::vector<std::string>{});

  r = engine({"sync", "--archive", t.archive, "--db", t.db, "--mirror", "usb:" + t.drive}, t.dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "usb: 0 copied, 1 errors, 0 missing from archive\n");
  EXPECT_THAT(r.err, HasSubstr("ERROR copying " + t.archive + "/" + kDay + "IMG_0003.JPG to backup drive usb: "));
  EXPECT_THAT(r.err, HasSubstr("No space left on device"));
}

TEST(ImportIntegrity, MalformedDriveOptionsAreRefused) {
  for (const std::vector<std::string>& mirror :
       {std::vector<std::string>{"--mirror", "nocolon"}, {"--mirror", "usb:"}, {"--mirror", ":"},
        {"--mirror"}}) {
    Import t;
    t.dir.write("card/IMG_0001.JPG", photo(1, 1000));
    auto r = t.run(mirror);
    EXPECT_EQ(r.status, 2) << mirror.back();
    EXPECT_THAT(r.err, ::testing::StartsWith("quietframe-native: run: --mirror takes "));
    EXPECT_FALSE(fio::exists(t.archive)) << mirror.back();
  }
}

// A run killed while it copies to a drive leaves the file imported but not on
// the drive, and a partial file there. The next run completes the drive copy
// and clears what the killed run left; so does a run that finds a drive the
// first run never had.
TEST(ImportIntegrity, NextRunCompletesDriveCopiesAndClearsStalePartials) {
  Import t;
  const std::string big = photo(1, 48'000'000);
  t.dir.write("card/IMG_0001.JPG", big);
  t.dir.write("card/IMG_0002.JPG", photo(2, 1000));
  fio::makeDirs(t.drive);

  const std::vector<std::string> argv{kEngine,   "run", t.card,  "--archive", t.archive,
                                      "--db",    t.db,  "--mirror", "usb:" + t.drive};
  int pid = testing::startProcess(argv, {});
  bool ended = false;
  while (!ended && partials(t.drive).empty()) {
    ended = ::waitpid(pid, nullptr, WNOHANG) == pid;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  if (!ended) {
    ::kill(pid, SIGKILL);
    testing::waitProcess(pid);
  }

  // Whatever moment the kill met, a partial file of an ended process and one
  // of the older form lie beside the drive copy's place as well.
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  t.dir.write("drive/" + kDay + ".IMG_0001.JPG." + std::to_string(gone) + ".part", "stale");
  t.dir.write("drive/" + kDay + ".IMG_0001.JPG.part", "stale");

  auto r = t.run({"--mirror", "usb:" + t.drive});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fio::readFile(t.drive + "/" + kDay + "IMG_0001.JPG"), big);
  EXPECT_EQ(fio::readFile(t.drive + "/" + kDay + "IMG_0002.JPG"), photo(2, 1000));
  EXPECT_EQ(partials(t.drive), std::vector<std::string>{});
  EXPECT_EQ(partials(t.archive), std::vector<std::string>{});
  EXPECT_EQ(column(t.db, "SELECT COUNT(*) FROM copies WHERE dest_id = 'usb' AND verified_at IS NOT NULL"), "2");

  // A second drive, new to this card: the already imported files go there too.
  const std::string second = t.dir / "second";
  fio::makeDirs(second);
  r = t.run({"--mirror", "usb:" + t.drive, "--mirror", "two:" + second});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0 new (0 bytes), 2 already imported, 0 errors\n");
  EXPECT_EQ(fio::readFile(second + "/" + kDay + "IMG_0001.JPG"), big);
  EXPECT_EQ(fio::readFile(second + "/" + kDay + "IMG_0002.JPG"), photo(2, 1000));
}

// Names up to the file system's limit of 255 bytes: the partial file a copy
// goes through must fit as well, in the archive and on the drive.
TEST(ImportIntegrity, ImportsNamesAtTheLengthLimit) {
  Import t;
  fio::makeDirs(t.drive);
  for (size_t length : {250u, 255u}) {
    const std::string name = std::string(length - 4, 'n') + ".JPG";
    t.dir.write("card/" + name, photo(static_cast<int>(length), 1000));
  }
  auto r = t.run({"--mirror", "usb:" + t.drive});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, ::testing::StartsWith("2 new ("));
  for (size_t length : {250u, 255u}) {
    const std::string name = std::string(length - 4, 'n') + ".JPG";
    EXPECT_EQ(fio::readFile(t.archive + "/" + kDay + name), photo(static_cast<int>(length), 1000));
    EXPECT_EQ(fio::readFile(t.drive + "/" + kDay + name), photo(static_cast<int>(length), 1000));
  }
}

}  // namespace
}  // namespace qf::e2e
