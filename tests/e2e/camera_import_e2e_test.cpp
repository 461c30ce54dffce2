// "camera-import" over a folder handled as a camera, and the camera trust
// commands.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "tests/e2e/e2e.h"
#include "tests/support/exif_fixture.h"

namespace qf::e2e {
namespace {

using ::testing::HasSubstr;

// Runs the engine's import and trust commands in a temporary directory and checks exit status,
// printed text and the files left on disk. The steps inside a test depend on their order: the
// second import must find the database the first one wrote, and each trust command reads the state
// folder the previous one left.
TEST(CameraImportE2E, ImportsAFolderOnceAndDownloadsNothingTheSecondTime) {
  testing::TempDir dir;
  dir.write("cam/DCIM/100FIX/IMG_0001.JPG", testing::fakeJpeg("2024:05:01 14:03:22", "one"));
  dir.write("cam/DCIM/100FIX/IMG_0002.JPG", testing::fakeJpeg("2024:05:02 09:00:00", "two"));
  // The counts below stay at 2, so this file is neither downloaded nor reported as an error.
  dir.write("cam/NOTES.TXT", "not media");
  const std::vector<std::string> args = {"camera-import", "--db", dir / "m.db", "--archive",
                                         dir / "archive", "--fake-source", dir / "cam"};

  auto first = engine(args, dir.path());
  EXPECT_EQ(first.status, 0) << first.err;
  // The match stops at the bracket because the byte count after it depends on the fixture's size.
  EXPECT_THAT(first.out, HasSubstr("downloads: 2\n2 new ("));
  EXPECT_THAT(first.out, HasSubstr(" 0 already imported, 0 errors\n"));
  // The folder comes from the EXIF time: 2024:05:01 gives 2024/2024-05-01.
  EXPECT_TRUE(fileio::exists(dir / "archive/2024/2024-05-01/IMG_0001.JPG"));
  EXPECT_TRUE(fileio::exists(dir / "archive/2024/2024-05-02/IMG_0002.JPG"));

  auto second = engine(args, dir.path());
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, "downloads: 0\n0 new (0 bytes), 2 already imported, 0 errors\n");
}

TEST(CameraImportE2E, MissingDatabaseOrArchiveIsAUsageError) {
  testing::TempDir dir;
  // The first set lacks --db, the second --archive.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"camera-import", "--archive", dir / "a", "--fake-source", dir.path()},
           {"camera-import", "--db", dir / "m.db", "--fake-source", dir.path()}}) {
    EXPECT_EQ(engine(args, dir.path()).status, 2);
  }
  // The second set names this database, so the refusal must come before it is created.
  EXPECT_FALSE(fileio::exists(dir / "m.db"));
}

TEST(CameraImportE2E, TrustAndUntrustACameraModel) {
  testing::TempDir dir;
  fileio::makeDirs(dir / "cam");
  fileio::makeDirs(dir / "state");
  const std::vector<std::string> trust = {"trust-camera", "--state", dir / "state", "--fake-source",
                                          dir / "cam", "--model", "Fixture X1", "--no-import"};
  auto first = engine(trust, dir.path());
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "trusted camera: Fixture X1\n");
  auto again = engine(trust, dir.path());
  EXPECT_EQ(again.out, "already trusted: Fixture X1\n");

  auto removed = engine({"untrust-camera", "Fixture X1", "--state", dir / "state"}, dir.path());
  EXPECT_EQ(removed.status, 0);
  EXPECT_EQ(removed.out, "removed trusted camera 'Fixture X1'\n");
  // Removing the same name twice ends with 1, while leaving the name out is a usage error, 2.
  auto missing = engine({"untrust-camera", "Fixture X1", "--state", dir / "state"}, dir.path());
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "no trusted camera named 'Fixture X1'\n");
  EXPECT_EQ(engine({"untrust-camera", "--state", dir / "state"}, dir.path()).status, 2);
}

}  // namespace
}  // namespace qf::e2e
