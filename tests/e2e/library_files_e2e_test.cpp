// Export, the trash purge and moving the library through the engine: what
// they do to files, checked on the files themselves.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "engine/cli/frame.h"
#include "engine/core/manifest_sql.h"
#include "engine/core/quick_key.h"
#include "tests/e2e/library_support.h"

namespace qf::e2e {
namespace {

namespace fs = std::filesystem;

// A folder that can't be opened gives an empty list instead of a throw, because the iterator is
// built with an error code. The names are sorted since directory order is unspecified and the
// tests compare whole lists.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

using LibraryExport = LibraryFixture;

TEST_F(LibraryExport, WritesVerifiedCopiesWithSidecarsARealReaderUnderstands) {
  auto tag = [&](const std::string& t, const std::string& name) {
    // A failed ASSERT inside the lambda leaves only the lambda; the test itself runs on.
    ASSERT_EQ(cli({"tag", "add", "--tag", t, "--keys", keyFile({name})}).status, 0);
  };
  // The characters &, <, > and the quotes all have to be escaped in XML, so this tag shows whether
  // the sidecar survives a round trip.
  tag("R&D <raw> \"best\"", "IMG_0001.JPG");
  tag("Beach", "IMG_0001.JPG");
  ASSERT_EQ(cli({"rate", "--stars", "4", "--keys", keyFile({"IMG_0001.JPG", "DSC_0001.JPG"})}).status, 0);
  // DSC_0001.JPG has four stars by now; the rejection wins, and its sidecar is read back below
  // with rating -1.
  ASSERT_EQ(cli({"reject", "--keys", keyFile({"DSC_0001.JPG"})}).status, 0);
  const std::string out = dir / "out";
  // Takes the name IMG_0001.JPG in the target folder, so the exported photo has to land beside it
  // as IMG_0001_1.JPG.
  dir.write("out/IMG_0001.JPG", "a file the user already had");

  // The 64 letters "e" name no photo, so keyFile writes them unchanged as a key the manifest
  // doesn't hold. Of the four keys three are exported; IMG_0002.JPG has neither tag nor rating and
  // gets no sidecar, which leaves two. The one key not found is enough for status 1.
  auto r = cli({"export", "--to", out, "--keys",
                keyFile({"IMG_0001.JPG", "IMG_0002.JPG", "DSC_0001.JPG", std::string(64, 'e')})});
  EXPECT_EQ(r.out, "exported 3 of 4, verified · 2 with XMP sidecars (tags, ratings) · 1 not exported: no photo "
                   "with key " + std::string(64, 'e') + "\n");
  EXPECT_EQ(r.status, 1);
  // The sidecar takes the name the copy ended up with, IMG_0001_1, so it can't be taken for one
  // belonging to the user's own IMG_0001.JPG.
  EXPECT_EQ(namesIn(out), (std::vector<std::string>{"DSC_0001.JPG", "DSC_0001.xmp", "IMG_0001.JPG",
                                                    "IMG_0001_1.JPG", "IMG_0001_1.xmp", "IMG_0002.JPG"}));
  EXPECT_EQ(fileio::readFile(out + "/IMG_0001.JPG"), "a file the user already had");
  EXPECT_EQ(fileio::readFile(out + "/IMG_0001_1.JPG"),
            fileio::readFile(archive + "/2024/2024-05-01/IMG_0001.JPG"));

  // exiftool prints one JSON object per file in argument order: tags[0] is IMG_0001_1.xmp, tags[1]
  // is DSC_0001.xmp.
  auto read = testing::runProcess({"exiftool", "-j", "-XMP:Rating", "-XMP:Subject",
                                   out + "/IMG_0001_1.xmp", out + "/DSC_0001.xmp"});
  ASSERT_EQ(read.status, 0) << read.err;
  const json::Value tags = json::parse(read.out);
  ASSERT_EQ(tags.size(), 2u) << read.out;
  EXPECT_EQ(tags[0]["Rating"], 4);
  EXPECT_EQ(tags[0]["Subject"], json::parse(R"(["Beach", "R&D <raw> \"best\""])"));
  EXPECT_EQ(tags[1]["Rating"], -1);
  EXPECT_FALSE(tags[1].contains("Subject"));

  // A photo whose bytes are nowhere to be read.
  fs::remove(archive + "/2024/2024-05-01/IMG_0002.JPG");
  // With "-" the keys come from standard input. The first export left a copy of IMG_0002.JPG in
  // this very folder, yet the photo still counts as unreachable.
  r = cli({"export", "--to", out, "--keys", "-"}, keyLines({"IMG_0002.JPG", "IMG_0003.JPG"}));
  EXPECT_EQ(r.out, "exported 1 of 2, verified · 1 on no connected drive\n");
  EXPECT_EQ(r.status, 1);
  // Neither "fresh" nor "folder" exists yet; the export creates both.
  r = cli({"export", "--to", dir / "fresh/folder", "--keys", "-"}, keyLines({"IMG_0003.JPG"}));
  EXPECT_EQ(r.out, "exported 1 of 1, verified\n");
  EXPECT_EQ(r.status, 0);
  // Twice into one folder: the copy there is the photo's, and it is said.
  r = cli({"export", "--to", dir / "fresh/folder", "--keys", "-"}, keyLines({"IMG_0003.JPG"}));
  // Nothing was exported, but an identical copy already in place is no failure, so the status
  // stays 0.
  EXPECT_EQ(r.out, "exported 0 of 1 · 1 already there (identical, skipped)\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(namesIn(dir / "fresh/folder"), std::vector<std::string>{"IMG_0003.JPG"});
}

class TrashEmpty : public LibraryFixture {
 protected:
  // Puts the desktop Trash inside the test's temporary folder, so that the Trash of whoever runs
  // the tests isn't touched.
  std::map<std::string, std::optional<std::string>> xdg() { return {{"XDG_DATA_HOME", dir / "xdg"}}; }
};

TEST_F(TrashEmpty, MovesEveryReachableCopyToTheDesktopTrash) {
  const std::string drive = dir / "drive";
  fileio::makeDirs(drive);
  auto sync = engine({"sync", "--archive", archive, "--db", state + "/manifest.db", "--mirror",
                      "backup:" + drive},
                     dir.path());
  ASSERT_EQ(sync.status, 0) << sync.out << sync.err;
  // "backup" is the folder just synced; the path of "away" is never created, so it acts as a drive
  // that isn't connected.
  writeConfig({{"mirrors", {{{"id", "backup"}, {"path", drive}}, {{"id", "away"}, {"path", dir / "gone"}}}}});
  ASSERT_EQ(cli({"trust-drive", "--id", "backup"}).status, 0);  // settings written by hand
  {
    // Plants one copy of each kind the purge must tell apart: on a configured but absent drive, in
    // Google Photos, and on "old-drive", which the settings don't name. The scope closes this
    // manifest handle before the next command runs.
    auto m = manifest();
    ASSERT_TRUE(m->recordCopy({key["IMG_0002.JPG"], "away", dir / "gone/x.JPG", std::nullopt, 1, "v"}).ok());
    ASSERT_TRUE(m->recordCopy({key["IMG_0001.JPG"], "gphotos", "gphotos:item1", std::nullopt, 1, "v"}).ok());
    ASSERT_TRUE(m->recordCopy({key["IMG_0001.JPG"], "old-drive", "/nowhere/x", std::nullopt, 1, "v"}).ok());
  }
  ASSERT_EQ(cli({"delete", "--keys", keyFile({"IMG_0001.JPG", "IMG_0002.JPG"})}).status, 0);

  // Another run holds the lock: nothing moves.
  {
    // An flock belongs to the open file, so the engine's own open of the lock file conflicts with
    // this one. Closing the descriptor at the end of the block frees it for the real purge.
    fileio::UniqueFd lock(::open((state + "/lock").c_str(), O_RDWR | O_CREAT, 0644));
    ASSERT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);
    auto held = cli({"trash", "empty"}, "", xdg());
    EXPECT_EQ(held.out, "an import or sync is running — try again when it's done\n");
    EXPECT_EQ(held.status, 1);
    EXPECT_FALSE(fs::exists(dir / "xdg/Trash"));
  }

  // Two photos with a copy each in the archive and on the backup drive make the 4 copies moved.
  // IMG_0002.JPG still waits for "away", so only IMG_0001.JPG counts as removed; its Google Photos
  // copy doesn't hold it back.
  auto r = cli({"trash", "empty"}, "", xdg());
  EXPECT_EQ(r.out,
            "removed 1 photo(s): 4 copies moved to the Trash or deleted · 1 copies wait for a drive "
            "or offsite backup to be reachable · 1 are still in Google Photos, in the album "
            "“Deleted in Quietframe”\n");
  EXPECT_EQ(r.status, 0) << r.err;
  // Each file sits in the Trash with its record of where it came from.
  std::vector<std::string> infos = namesIn(dir / "xdg/Trash/info");
  EXPECT_EQ(namesIn(dir / "xdg/Trash/files").size(), 4u);
  ASSERT_EQ(infos.size(), 4u);
  std::string origins;
  for (const auto& info : infos) {
    EXPECT_TRUE(info.ends_with(".trashinfo")) << info;
    origins += *fileio::readFile(dir / "xdg/Trash/info/" + info);
  }
  // One path from the archive and one from the drive stand for both places.
  for (const std::string& path : {archive + "/2024/2024-05-01/IMG_0001.JPG", drive + "/2024/2024-05-01/IMG_0002.JPG"}) {
    EXPECT_NE(origins.find("Path=" + path), std::string::npos) << origins;
    EXPECT_FALSE(fs::exists(path));
  }
  // A photo that wasn't deleted keeps its file.
  EXPECT_TRUE(fs::exists(archive + "/2024/2024-06-10/DSC_0001.JPG"));

  auto m = manifest();
  auto copies = [&](const std::string& name) {
    return ManifestSql::rows(*m, "SELECT dest_id, path, verified_at FROM copies WHERE quick_key=? ORDER BY dest_id",
                        {key[name]});
  };
  const std::string img1 = archive + "/2024/2024-05-01/IMG_0001.JPG";
  const std::string img2 = archive + "/2024/2024-05-01/IMG_0002.JPG";
  // The archive row stays, with its path prefixed "deleted:" and its verification time cleared. No
  // row for "backup" or "old-drive" remains.
  EXPECT_EQ(copies("IMG_0001.JPG"), (std::vector<Manifest::Row>{{"archive", "deleted:" + img1, std::nullopt},
                                                                 {"gphotos", "gphotos:item1", "v"}}));
  EXPECT_EQ(copies("IMG_0002.JPG"), (std::vector<Manifest::Row>{{"archive", "deleted:" + img2, std::nullopt},
                                                                 {"away", dir / "gone/x.JPG", "v"}}));
  // A photo is marked purged only once no copy waits for a drive, so IMG_0002.JPG isn't in the
  // list.
  auto marks = ManifestSql::rows(*m, "SELECT quick_key FROM library_marks WHERE purged_at IS NOT NULL");
  EXPECT_EQ(marks, (std::vector<Manifest::Row>{{key["IMG_0001.JPG"]}}));
  // The drive's records reflect the purge.
  EXPECT_TRUE(fs::exists(drive + "/.quietframe/journal.jsonl"));

  // Nothing left to move: the waiting copy still waits, nothing fails.
  r = cli({"trash", "empty"}, "", xdg());
  EXPECT_EQ(r.out, "removed 0 photo(s): 0 copies moved to the Trash or deleted · 1 copies wait for a "
                   "drive or offsite backup to be reachable · 1 are still in Google Photos, in the "
                   "album “Deleted in Quietframe”\n");
  EXPECT_EQ(r.status, 0);
}

class MoveLibrary : public LibraryFixture {
 protected:
  // Every name ends in "G", so the filler is the same for all photos; the name appended at the end
  // is what makes their contents, and so their keys, differ.
  std::string body(const std::string& name) const override {
    return std::string(1 << 20, name.back()) + name;  // a megabyte each
  }
  std::map<std::string, std::string> photos() const override {
    std::map<std::string, std::string> out;
    // Month and day stay valid because 1 + i % 9 is 1 to 9 and "1%d" gives 10 to 19: i = 23
    // becomes 2024:06:13.
    for (int i = 0; i < 24; ++i) {
      char name[32], date[32];
      std::snprintf(name, sizeof name, "IMG_%04d.JPG", i);
      std::snprintf(date, sizeof date, "2024:0%d:1%d 10:00:00", 1 + i % 9, i % 10);
      out[name] = date;
    }
    return out;
  }

  // Every photo at its recorded place under `root`, proven, and nothing left
  // at `old` but what the library never recorded.
  void expectLibraryAt(const std::string& root, const std::string& old, const std::string& journal) {
    auto m = manifest();
    const auto rows = ManifestSql::rows(*m, "SELECT dest_path, sha256, size FROM files");
    ASSERT_EQ(rows.size(), photos().size());
    for (const auto& r : rows) {
      // The slash matters: without it a sibling folder whose name merely begins like the root
      // would pass.
      EXPECT_TRUE(r[0]->starts_with(root + "/")) << *r[0];
      EXPECT_TRUE(QuickKey::verify(*r[0], *r[1], std::stoll(*r[2]))) << *r[0];
    }
    // The copies table holds the archive's paths a second time, and they must have moved along
    // with those in files.
    EXPECT_EQ(ManifestSql::rows(*m, "SELECT COUNT(*) FROM copies WHERE dest_id='archive' AND path NOT LIKE ?",
                           {root + "/%"})[0][0], "0");
    EXPECT_EQ(fileio::readFile(root + "/.quietframe/journal.jsonl"), journal);
    // This entry marks a move still under way; left behind, it would mean the move isn't complete.
    EXPECT_FALSE(m->metaGet("library_move"));
    EXPECT_EQ(json::parse(*fileio::readFile(state + "/config.json"))["archive"], root);
    EXPECT_FALSE(fs::exists(old)) << old;
  }
};

TEST_F(MoveLibrary, ChecksThenMovesEveryFileVerified) {
  const std::string journal = *fileio::readFile(archive + "/.quietframe/journal.jsonl");
  const std::string target = dir / "big disk/Photos";
  auto r = cli({"move-library", "--to", archive, "--check"});
  EXPECT_EQ(r.out, "can't move the library there: that's where the library already is\n");
  EXPECT_EQ(r.status, 1);
  r = cli({"move-library", "--to", archive + "/2024/inside", "--check"});
  EXPECT_EQ(r.out, "can't move the library there: that folder is inside the library\n");
  // A check only answers: the target, whose parent folder is missing too, must not exist
  // afterwards.
  r = cli({"move-library", "--to", target, "--check"});
  EXPECT_EQ(r.out, "ok\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(fs::exists(target));
  // A missing option is a usage error, told on stderr with status 2, unlike the refused targets
  // above, which are told on stdout.
  r = cli({"move-library"});
  EXPECT_EQ(r.err, cli::refusalLine("move-library", "needs --to <dir>") + "\n");
  EXPECT_EQ(r.status, 2);

  r = cli({"move-library", "--to", target});
  EXPECT_EQ(r.out, "moved the library to " + target + ": 24 photo(s), each verified\n") << r.err;
  EXPECT_EQ(r.status, 0);
  expectLibraryAt(target, archive, journal);
  EXPECT_FALSE(fs::exists(state + "/progress.json"));
}

// A move killed at any moment and run again ends with every photo proven at
// the new place and the journal whole.
TEST_F(MoveLibrary, AKilledMoveFinishesWhenRunAgain) {
  // Read once, before the first move, so all six rounds must hand on the same journal byte for
  // byte.
  const std::string journal = *fileio::readFile(archive + "/.quietframe/journal.jsonl");
  std::string from = archive;
  int n = 0;
  for (int delayMs : {5, 40, 90, 150, 250, 400}) {
    SCOPED_TRACE(delayMs);
    const std::string to = dir / ("disk" + std::to_string(n++));
    testing::ProcessOptions opts;
    // The process is started without cli(), so the state folder and home have to be set here.
    opts.env["QUIETFRAME_STATE"] = state;
    opts.env["HOME"] = dir.path();
    const int pid = testing::startProcess({kEngine, "move-library", "--to", to}, opts);
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    ::kill(pid, SIGKILL);
    // Waits until the killed process is really gone before its files are read.
    testing::waitProcess(pid);
    // Settings that name the new place don't prove the end of the move; the library_move entry
    // must be gone as well. A late kill may find the move done, and then it isn't run again.
    const bool finished = json::parse(*fileio::readFile(state + "/config.json"))["archive"] == to &&
                          !manifest()->metaGet("library_move");
    if (!finished) {
      auto r = cli({"move-library", "--to", to});
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      // The photo count is left out of the comparison.
      EXPECT_TRUE(r.out.starts_with("moved the library to " + to + ": ")) << r.out;
    }
    expectLibraryAt(to, from, journal);
    // Each round moves on from where the last one ended; `archive` still names the first place.
    from = to;
  }
}

}  // namespace
}  // namespace qf::e2e
