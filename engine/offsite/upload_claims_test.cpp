// Which claims another pass may take over: those of a process that is gone
// and those held too long, never those of a process that still runs.
#include "engine/offsite/upload_claims.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "engine/platform/process_table.h"

namespace qf {
namespace {

TEST(UploadClaims, AClaimIsTakenOverWhenItsHolderIsGoneOrItIsTooOld) {
  // A fixed time works because abandoned is given its "now" and does not read the clock.
  const Date at = localtime::parseIsoTimestamp("2024-05-01T10:00:00.000000").value();
  const std::string stamp = localtime::isoTimestamp(at);
  const std::string self = UploadClaims::self();
  ASSERT_FALSE(self.starts_with("unknown/")) << "this process cannot read its own identity";
  // The parent serves as a process that surely runs and is not this one.
  const std::string alive = platform::ProcessTable::identity(::getppid()).value();
  const std::string boot = self.substr(0, self.find('/'));
  struct Case {
    std::string what;
    std::string owner;
    std::string claimedAt;
    Date now;
    bool abandoned;
  };
  // The age cases lie at 23 h 59 min and 24 h 1 min, either side of maxAge, with a holder that
  // runs in both. Process id 999999999 is above what Linux hands out, so it cannot be running. The
  // other-boot owner keeps the rest of the parent's name, so only the boot part differs.
  const std::vector<Case> cases = {
      {"this process, just now", self, stamp, at, false},
      {"another process that runs, a day less a minute ago", alive, stamp,
       at + UploadClaims::maxAge - std::chrono::minutes(1), false},
      {"another process that runs, over a day ago", alive, stamp,
       at + UploadClaims::maxAge + std::chrono::minutes(1), true},
      {"a process of this boot that no longer runs", boot + "/999999999/1", stamp, at, true},
      {"a process of another boot", "other-boot" + alive.substr(boot.size()), stamp, at, true},
      {"a time that cannot be read", alive, "yesterday", at, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UploadClaims::abandoned({"k", "off", c.owner, c.claimedAt}, c.now), c.abandoned) << c.what;
  }
}

}  // namespace
}  // namespace qf
