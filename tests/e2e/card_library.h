// A card of three photos taken on one day, imported by the tests into an
// archive with one backup drive ("backup") and a state directory of its own.
#pragma once

#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/json_text.h"
#include "engine/core/manifest.h"
#include "engine/core/manifest_sql.h"
#include "tests/e2e/e2e.h"
#include "tests/support/exif_fixture.h"

namespace qf::e2e {

// What a command prints when another run holds the state directory's lock.
inline const char* kLockHeld = "an import or sync is running — try again when it's done\n";

struct Library {
  testing::TempDir dir;
  std::string card = dir / "card", archive = dir / "archive", mirror = dir / "backup",
              state = dir / "state", db = state + "/manifest.db";
  std::vector<std::string> rels;  // the photos' paths below the archive
  int64_t bytes = 0;
  testing::ProcessOptions opts;

  Library() {
    fileio::makeDirs(state);
    fileio::makeDirs(mirror);
    for (int i = 0; i < 3; ++i) {
      std::string body = "photo " + std::to_string(i) + std::string(1000 * (i + 1), 'x');
      std::string path = dir.write("card/IMG_000" + std::to_string(i) + ".JPG",
                                   testing::fakeJpeg("2024:05:01 14:03:22", body));
      bytes += *fileio::fileSize(path);
      rels.push_back("2024/2024-05-01/IMG_000" + std::to_string(i) + ".JPG");
    }
    opts.env["QUIETFRAME_STATE"] = state;
  }

  // Settings naming the archive and the drive, in the given archive mode. The
  // drive, a folder beside the archive, is one by the user's word
  // (trust-drive), as no folder on the archive's disk is otherwise.
  void configure(const std::string& mode) {
    json::Value config = {{"archive", archive},
                          {"archive_mode", mode},
                          {"mirrors", {{{"id", "backup"}, {"path", mirror}, {"required", true}}}}};
    ASSERT_TRUE(fileio::replaceFile(state + "/config.json", json::compact(config)).ok());
    if (!fileio::isDirectory(mirror)) return;
    const auto r = run({"trust-drive", "--id", "backup"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }

  testing::ProcessResult run(const std::vector<std::string>& args) {
    return engine(args, dir.path(), opts);
  }

  // Imports `source` (the card unless named) into the archive and the drive.
  testing::ProcessResult import(const std::string& source = "") {
    return run({"run", source.empty() ? card : source, "--archive", archive, "--db", db,
                "--mirror", "backup:" + mirror});
  }

  std::vector<Manifest::Row> archiveRows() {
    auto m = Manifest::open(db).value();
    return ManifestSql::rows(*m, "SELECT COALESCE(c.path, f.dest_path), c.verified_at FROM copies c"
                                 " LEFT JOIN files f USING (quick_key) WHERE c.dest_id = 'archive'");
  }
};

}  // namespace qf::e2e
