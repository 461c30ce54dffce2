// Test bed of the staging tests: an archive with a manifest and one
// required backup drive "d", and photos recorded in it.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/core/config.h"
#include "engine/core/manifest_sql.h"
#include "engine/core/world.h"
#include "tests/support/mirror_test_fixture.h"
#include "tests/support/trusted_drives.h"

namespace qf::testing {


// An archive with a manifest and one required backup drive "d".
struct Bed {
  using Photo = MirrorFixture::Photo;
  static constexpr const char* day = "2024/2024-05-01/";

  // The drive set up by the user (trust-drive): a folder on the computer's
  // own disk is no drive otherwise.
  Bed() : drive(fx.drive("d")) {
    Config c = settings();
    trustDrives(c, *c.stateDir);
  }

  Config settings(const std::string& mode = "staging", int64_t required = 1) const {
    Config c(fx.archive);
    c.stateDir = fx.tmp / "state";
    c.archiveMode = mode;
    c.requiredCopies = required;
    c.mirrors = {drive};
    return c;
  }
  // The picture of the drives and keys, as a command starting now finds it.
  World picture() const { return World::take(settings(), fx.manifest.get()); }

  // A photo in the archive with (optionally) a verified copy on the drive and
  // its key (optionally) in the staging set.
  Photo photo(const std::string& name, bool onDrive = true, bool passThrough = true,
              const std::string& bytes = "") {
    Photo p = fx.addPhoto(std::string(day) + name, bytes.empty() ? "bytes of " + name : bytes);
    if (onDrive) copyToDrive(p);
    if (passThrough) addPassThrough(p.key);
    return p;
  }

  void copyToDrive(const Photo& p, std::optional<std::string> bytes = std::nullopt) {
    std::string path = fileio::join(drive.root, p.rel);
    fileio::makeDirs(fileio::parentPath(path));
    ASSERT_TRUE(fileio::replaceFile(path, bytes.value_or(*fileio::readFile(p.destPath))).ok());
    ASSERT_TRUE(fx.manifest
                    ->recordCopy({p.key, drive.id, path, p.sha, p.size,
                                  std::string("2024-05-02T00:00:00.000000")})
                    .ok());
  }

  void addPassThrough(const std::string& key) {
    ASSERT_TRUE(
        ManifestSql::run(*fx.manifest, "INSERT OR IGNORE INTO pass_through (quick_key) VALUES (?)", {key})
            .ok());
  }

  bool inPassThrough(const std::string& key) const {
    return !ManifestSql::rows(*fx.manifest, "SELECT 1 FROM pass_through WHERE quick_key = ?", {key})
                .empty();
  }

  std::string archiveRowPath(const Photo& p) const { return fx.copyRow(p.key, "archive")->path; }

  MirrorFixture fx;
  MirrorSpec drive;
};

}  // namespace qf::testing
