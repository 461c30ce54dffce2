// The commands that take the state directory's run lock themselves tell a
// lock file that cannot be made as that failure, never as a run under way.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "tests/e2e/card_library.h"
#include "tests/e2e/e2e.h"

namespace qf::e2e {
namespace {

TEST(RunLock, ALockFileThatCannotBeMadeIsThatFailureNotARunUnderWay) {
  Library lib;
  ASSERT_EQ(lib.import().status, 0);
  lib.configure("library");
  ::unlink((lib.state + "/lock").c_str());
  ASSERT_TRUE(fileio::makeDirs(lib.state + "/lock"));

  const std::vector<std::vector<std::string>> commands = {
      {"trash", "empty"},
      {"move-library", "--to", lib.dir / "big disk/Photos"},
      {"rebuild", "--archive", lib.archive, "--db", lib.db},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    auto r = lib.run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "cannot take the run lock: open " + lib.state + "/lock: Is a directory\n");
  }
  EXPECT_TRUE(fileio::exists(lib.archive + "/" + lib.rels[0]));
  EXPECT_FALSE(fileio::exists(lib.dir / "big disk/Photos"));
}

}  // namespace
}  // namespace qf::e2e
