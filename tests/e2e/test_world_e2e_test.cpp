// The world every test runs in: the engine sees the volume folders and the
// mount table a test gives it, and the guard keeps this computer's volumes
// and mount table from every test and every program a test starts.
#include <gtest/gtest.h>
#include <mntent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "tests/e2e/e2e.h"

namespace qf::e2e {
namespace {

using testing::ProcessOptions;
using testing::ProcessResult;
using testing::runProcess;

// A table that mounts `point` as a card.
std::string tableWith(const std::string& point) {
  return "22 1 259:2 / / rw - ext4 /dev/nvme0n1p2 rw\n"
         "40 22 8:17 / /media/tester/ELSEWHERE rw - vfat /dev/sdb1 rw\n"
         "41 22 8:18 / " + point + " rw - exfat /dev/sdc1 rw\n";
}

TEST(TestWorld, TheEngineFindsCardsInTheVolumeFoldersAndTableATestGives) {
  testing::TempDir dir;
  const std::string media = dir / "media";
  for (const char* folder : {"home", "media/CARD/DCIM", "media/LOOSE/DCIM"}) fileio::makeDirs(dir / folder);
  ProcessOptions opts;
  opts.env["QUIETFRAME_STATE"] = dir / "state";
  opts.env["QUIETFRAME_TEST_VOLUMES"] = media;

  // CARD is mounted: it is the card found; LOOSE is a folder, not a volume.
  opts.env["QUIETFRAME_TEST_MOUNTS"] = dir.write("mounted", tableWith(media + "/CARD"));
  ProcessResult found = engine({"trust", "--no-import"}, dir / "home", opts);
  EXPECT_EQ(found.status, 0) << found.out << found.err;
  EXPECT_NE(found.out.find("CARD"), std::string::npos) << found.out;
  EXPECT_EQ(found.out.find("LOOSE"), std::string::npos) << found.out;
  EXPECT_EQ(found.out.find("ELSEWHERE"), std::string::npos) << found.out;

  // Taken out of the table, it is a folder that holds a DCIM folder.
  opts.env["QUIETFRAME_TEST_MOUNTS"] = dir.write("unmounted", tableWith(dir / "elsewhere"));
  ProcessResult none = engine({"trust", "--no-import"}, dir / "home", opts);
  EXPECT_EQ(none.status, 1) << none.out << none.err;
  EXPECT_NE(none.out.find("no card mounted: " + media + "/CARD holds a DCIM folder but is not a mount point"),
            std::string::npos)
      << none.out;
}

// The guard's record of refusals, for one program this test starts (not the
// test's own record, which would fail this test).
struct Guarded {
  testing::TempDir dir;
  ProcessOptions opts;
  Guarded() { opts.env["QF_TEST_WORLD_TRIPS"] = dir / "trips"; }
  std::string trips() const { return fileio::readFile(dir / "trips").value_or(""); }
};

TEST(TestWorld, ProgramsATestStartsCannotReachThisComputersVolumes) {
  struct Case {
    std::vector<std::string> argv;
    std::string cwd, refused;
  } cases[] = {
      {{"stat", "/media"}, "", "/media"},
      {{"ls", "/run/media/someone"}, "", "/run/media/someone"},
      {{"stat", "media/CARD"}, "/", "/media/CARD"},  // relative to the folder it runs in
      {{"stat", "/tmp/../media/./CARD"}, "", "/media/CARD"},
      {{"touch", "/media/qf-test-world-probe"}, "", "/media/qf-test-world-probe"},
      {{"mkdir", "/run/media/qf-test-world-probe"}, "", "/run/media/qf-test-world-probe"},
      {{"rm", "-rf", "/media/CARD/DCIM"}, "", "/media/CARD/DCIM"},
      {{"mv", "/media/CARD/a.jpg", "/tmp/a.jpg"}, "", "/media/CARD/a.jpg"},
  };
  for (const Case& c : cases) {
    Guarded guarded;
    guarded.opts.cwd = c.cwd;
    ProcessResult result = runProcess(c.argv, guarded.opts);
    EXPECT_NE(result.status, 0) << c.argv[0] << " " << c.argv.back();
    EXPECT_NE(result.err.find("test world: "), std::string::npos) << result.err;
    EXPECT_NE(guarded.trips().find("reached " + c.refused + ","), std::string::npos) << guarded.trips();
  }

  // Everything else is the program's to use; the media folder of a test is
  // not the computer's.
  Guarded guarded;
  fileio::makeDirs(guarded.dir / "media/CARD");
  ProcessResult own = runProcess({"stat", guarded.dir / "media/CARD"}, guarded.opts);
  EXPECT_EQ(own.status, 0) << own.err;
  EXPECT_EQ(guarded.trips(), "");
}

TEST(TestWorld, TheKernelsMountTableIsKeptFromTheApplicationsTestsAndShownWithoutVolumes) {
  // As an application test process (the guard knows it by its pid) a read
  // is refused.
  Guarded asTest;
  ProcessResult test = runProcess(
      {"sh", "-c", "QF_TEST_WORLD_NO_TABLE=$$; export QF_TEST_WORLD_NO_TABLE; exec cat /proc/self/mountinfo"},
      asTest.opts);
  EXPECT_NE(test.status, 0);
  EXPECT_EQ(test.out, "");
  EXPECT_NE(asTest.trips().find("reached /proc/self/mountinfo, this computer's mount table"), std::string::npos)
      << asTest.trips();

  // Any other process (the engine, its tests, a mount tool) reads it,
  // without the mount points in /media and /run/media.
  Guarded started;
  ProcessResult child = runProcess({"cat", "/proc/self/mountinfo"}, started.opts);
  EXPECT_EQ(child.status, 0) << child.err;
  EXPECT_NE(child.out.find(" / / "), std::string::npos) << child.out;
  EXPECT_EQ(child.out.find(" /media/"), std::string::npos) << child.out;
  EXPECT_EQ(child.out.find(" /run/media/"), std::string::npos) << child.out;
  EXPECT_EQ(started.trips(), "");
}

// Run only by the test below, in a mount namespace of its own: the tables as
// a library reads them through setmntent() (libgphoto2 does, and looks into
// every mount point it finds there).
TEST(TestWorld, DISABLED_ReadsTheTablesThroughSetmntent) {
  for (const char* table : {"/proc/self/mounts", "/etc/mtab", "/etc/fstab"}) {
    FILE* file = ::setmntent(table, "r");
    ASSERT_TRUE(file) << table;
    while (const mntent* entry = ::getmntent(file)) std::printf("%s: %s\n", table, entry->mnt_dir);
    ::endmntent(file);
  }
}

TEST(TestWorld, ATableReadThroughSetmntentIsShownWithoutVolumes) {
  if (::geteuid() != 0) GTEST_SKIP() << "a mount namespace of its own needs root";
  testing::TempDir dir;
  const std::string fstab = dir.write("fstab",
                                      "/dev/sr0 /media/cdrom0 udf,iso9660 user,noauto 0 0\n"
                                      "/dev/sdb1 /srv/photos ext4 defaults 0 2\n");
  // The namespace is made without the guard, which would refuse it /media;
  // the reader, a test program, runs with it again.
  const std::string script =
      "mount -t tmpfs qf-media /media && mkdir /media/CARD && mount -t tmpfs qf-card /media/CARD && "
      "mount --bind \"$1\" /etc/fstab && exec \"$2\" --gtest_also_run_disabled_tests "
      "--gtest_filter=TestWorld.DISABLED_ReadsTheTablesThroughSetmntent";
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  ProcessResult run = runProcess({"env", "-u", "LD_PRELOAD", "unshare", "-m", "--propagation", "private", "sh",
                                  "-c", script, "sh", fstab, self});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  for (const char* seen : {"/proc/self/mounts: / ", "/etc/mtab: / ", "/etc/fstab: /srv/photos"}) {
    std::string line = seen;
    if (line.back() == ' ') line.back() = '\n';
    EXPECT_NE(run.out.find(line), std::string::npos) << seen << " in\n" << run.out;
  }
  EXPECT_EQ(run.out.find(": /media"), std::string::npos) << run.out;
}

// Run only by the test below, in a program of its own: a test that looks at
// /media.
TEST(TestWorld, DISABLED_LooksAtThisComputersVolumes) {
  struct stat st;
  EXPECT_NE(::stat("/media", &st), 0);
}

TEST(TestWorld, ATestThatReachesThisComputersVolumesFails) {
  ProcessResult run = runProcess({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                  "--gtest_filter=TestWorld.DISABLED_LooksAtThisComputersVolumes"});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("this test reached this computer's volumes or mount table"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("[  FAILED  ] TestWorld.DISABLED_LooksAtThisComputersVolumes"), std::string::npos)
      << run.out;
}

}  // namespace
}  // namespace qf::e2e
