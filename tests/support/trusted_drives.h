// The user's word for the backup drives of a test's settings: a drive on a
// temporary folder lies on the computer's own disk, which the engine never
// takes as a drive at first sight, so tests set it up as a user does
// (trust-drive).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "engine/core/config.h"
#include "engine/core/disk_facts.h"
#include "engine/core/drive_identity.h"
#include "engine/core/file_io.h"

namespace qf::testing {

// Takes each drive of `config` whose folder exists, with the state directory
// `stateDir` (made when missing), which `config` gets when it has none.
inline void trustDrives(Config& config, const std::string& stateDir) {
  ASSERT_TRUE(fileio::makeDirs(stateDir));
  if (!config.stateDir) config.stateDir = stateDir;
  for (const MirrorSpec& m : config.mirrors) {
    if (fileio::isDirectory(m.root)) {
      ASSERT_TRUE(DriveIdentity::trust(m, config.mirrors, stateDir, liveDiskFacts())) << m.id;
    }
  }
}

}  // namespace qf::testing
