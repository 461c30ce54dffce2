/*
 * Runs locate against real files and a real manifest in a fixture. Each table case prepares drives
 * and copy rows, then gives the mirrors to pass and the path expected back. The loop builds a
 * fresh fixture with one archived photo, runs the case's setup, removes the archive file where the
 * case wants it missing, and only then calls locate. Most refusals are arranged so that a single
 * condition fails.
 */
#include "engine/core/byte_source.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "tests/support/mirror_test_fixture.h"

namespace qf::ByteSource {
namespace {

using testing::MirrorFixture;
using Photo = MirrorFixture::Photo;

// 22 bytes long, which is the size a drive copy must have; adding "+" makes 23 and spoils only the
// size.
const std::string kBytes = "the bytes of one photo";

// Puts a file of `bytes` at root/rel on a drive (when bytes are given) and
// records a copy row for it there.
std::string putCopy(MirrorFixture& fx, const Photo& p, const MirrorSpec& drive,
                    const std::optional<std::string>& bytes, bool verified = true,
                    const std::string& rel = "2024/2024-05-01/a.jpg") {
  // The path is joined but not checked here, so a case can pass a `rel` that leaves the drive's
  // root.
  std::string path = fileio::join(drive.root, rel);
  // Without bytes only the row is recorded, which lets a case describe a missing file or put
  // something else at the path itself.
  if (bytes) {
    fileio::makeDirs(fileio::parentPath(path));
    EXPECT_TRUE(fileio::replaceFile(path, *bytes).ok());
  }
  // The verification time alone makes a row verified; leaving it out gives an unverified copy of
  // otherwise equal data.
  Manifest::CopyRecord c{p.key, drive.id, path, p.sha, p.size,
                         verified ? std::optional<std::string>("2024-05-02T00:00:00.000000")
                                  : std::nullopt};
  EXPECT_TRUE(fx.manifest->recordCopy(c).ok());
  return path;
}

TEST(ByteSource, Locate) {
  using Mirrors = std::vector<MirrorSpec>;
  // Setup is a function because the paths it answers with exist only once that case's fixture has
  // been made.
  struct Case {
    const char* name;
    bool archivePresent;
    // Prepares drives and rows; gives the mirrors to pass and the answer.
    std::function<std::pair<Mirrors, std::optional<std::string>>(MirrorFixture&, const Photo&)>
        setup;
  } cases[] = {
      {"archive present, even with another size and with mirrors", true,
       [](MirrorFixture& fx, const Photo& p) {
         // 14 bytes in place of the recorded 22: the archive file is still chosen, since its size
         // is not compared.
         fileio::replaceFile(p.destPath, "changed length");
         auto a = fx.drive("a");
         putCopy(fx, p, a, kBytes);
         return std::pair{Mirrors{a}, std::optional(p.destPath)};
       }},
      {"archive missing, no mirrors", false,
       [](MirrorFixture& fx, const Photo& p) {
         // A good copy exists, so the empty mirror list is the only reason for no answer.
         putCopy(fx, p, fx.drive("a"), kBytes);
         return std::pair{Mirrors{}, std::optional<std::string>()};
       }},
      {"verified copy of the right size", false,
       [](MirrorFixture& fx, const Photo& p) {
         auto a = fx.drive("a");
         auto path = putCopy(fx, p, a, kBytes);
         return std::pair{Mirrors{a}, std::optional(path)};
       }},
      {"copy of another size", false,
       [](MirrorFixture& fx, const Photo& p) {
         auto a = fx.drive("a");
         putCopy(fx, p, a, kBytes + "+");
         return std::pair{Mirrors{a}, std::optional<std::string>()};
       }},
      {"unverified copy", false,
       [](MirrorFixture& fx, const Photo& p) {
         auto a = fx.drive("a");
         // The file has the right bytes and size, so only the missing verification rules it out.
         putCopy(fx, p, a, kBytes, /*verified=*/false);
         return std::pair{Mirrors{a}, std::optional<std::string>()};
       }},
      {"drive not reachable", false,
       [](MirrorFixture& fx, const Photo& p) {
         auto a = fx.drive("a", /*mounted=*/false);
         // The row is verified, but no file is written for it, as with a drive that is unplugged.
         putCopy(fx, p, a, std::nullopt);
         return std::pair{Mirrors{a}, std::optional<std::string>()};
       }},
      {"copy on a drive that is not given", false,
       [](MirrorFixture& fx, const Photo& p) {
         putCopy(fx, p, fx.drive("b"), kBytes);
         return std::pair{Mirrors{fx.drive("a")}, std::optional<std::string>()};
       }},
      {"row path outside its drive's root", false,
       [](MirrorFixture& fx, const Photo& p) {
         auto a = fx.drive("a");
         // Resolves to a place beside the drive's root, where putCopy does write a file of the
         // right size; the root check must refuse it.
         putCopy(fx, p, a, kBytes, true, "../elsewhere/a.jpg");
         return std::pair{Mirrors{a}, std::optional<std::string>()};
       }},
      {"row path escaping through ..", false,
       [](MirrorFixture& fx, const Photo& p) {
         auto a = fx.drive("a");
         // A real file of the right size waits at the place the row's path resolves to, so a
         // comparison of the unresolved text with the root would wrongly accept it.
         fx.tmp.write("drives/b/a.jpg", kBytes);
         putCopy(fx, p, a, std::nullopt, true, "x/../../b/a.jpg");
         return std::pair{Mirrors{a}, std::optional<std::string>()};
       }},
      {"the id that sorts first wins, not the list order", false,
       [](MirrorFixture& fx, const Photo& p) {
         auto a = fx.drive("a"), b = fx.drive("b");
         auto pathA = putCopy(fx, p, a, kBytes);
         putCopy(fx, p, b, kBytes);
         // Both copies are good and b is listed first, so the answer shows that the order of ids
         // decides.
         return std::pair{Mirrors{b, a}, std::optional(pathA)};
       }},
      {"the next id when the first has the wrong size", false,
       [](MirrorFixture& fx, const Photo& p) {
         auto a = fx.drive("a"), b = fx.drive("b");
         // The copy on a is 23 bytes, so the search must go on to b instead of stopping at the
         // first row.
         putCopy(fx, p, a, kBytes + "+");
         auto pathB = putCopy(fx, p, b, kBytes);
         return std::pair{Mirrors{a, b}, std::optional(pathB)};
       }},
      {"root with a trailing slash, . and ..", false,
       [](MirrorFixture& fx, const Photo& p) {
         auto a = fx.drive("a");
         auto path = putCopy(fx, p, a, kBytes);
         // Resolves to drives/a, the same root the copy was recorded under.
         a.root = fx.tmp / "drives/x/.././a/./";
         return std::pair{Mirrors{a}, std::optional(path)};
       }},
      {"row path with . and .. is given back resolved", false,
       [](MirrorFixture& fx, const Photo& p) {
         auto a = fx.drive("a");
         fx.tmp.write("drives/a/2024/a.jpg", kBytes);
         // The file is written at the plain path and the row holds the roundabout one, so the
         // expected answer differs from the recorded text.
         putCopy(fx, p, a, std::nullopt, true, "./2024/x/../a.jpg");
         return std::pair{Mirrors{a}, std::optional(fx.tmp / "drives/a/2024/a.jpg")};
       }},
      {"of two mirrors with one id the later counts", false,
       [](MirrorFixture& fx, const Photo& p) {
         auto a = fx.drive("a");
         putCopy(fx, p, a, kBytes);
         auto moved = a;
         // The copy lies below the first root only. Since the later mirror replaces the earlier
         // one under the shared id, the row's path falls outside the root that counts.
         moved.root = fx.tmp / "drives/other";
         return std::pair{Mirrors{a, moved}, std::optional<std::string>()};
       }},
      {"a link on the drive is not a copy", false,
       [](MirrorFixture& fx, const Photo& p) {
         auto a = fx.drive("a");
         // The link's target has the right bytes and size, so a check that followed links would
         // take it for a copy.
         std::string target = fx.tmp.write("outside.jpg", kBytes);
         auto path = putCopy(fx, p, a, std::nullopt);
         fileio::makeDirs(fileio::parentPath(path));
         EXPECT_EQ(::symlink(target.c_str(), path.c_str()), 0);
         return std::pair{Mirrors{a}, std::optional<std::string>()};
       }},
  };
  for (const auto& c : cases) {
    // A new fixture for each case keeps rows and drives of one from reaching the next.
    MirrorFixture fx;
    Photo p = fx.addPhoto("2024/2024-05-01/a.jpg", kBytes);
    auto [mirrors, want] = c.setup(fx, p);
    // Removed after the setup, and only from the disk: the manifest still has the photo's record,
    // as it would for an evicted or lost file.
    if (!c.archivePresent) ::unlink(p.destPath.c_str());
    EXPECT_EQ(locate(*fx.manifest, p.key, p.destPath, p.size, mirrors), want) << c.name;
  }
}

// A folder at the archive path exists but has no bytes to read, and with no mirrors given there is
// nothing to fall back on.
TEST(ByteSource, ArchivePathThatIsAFolderIsNoSource) {
  MirrorFixture fx;
  Photo p = fx.addPhoto("2024/2024-05-01/a.jpg", kBytes);
  ::unlink(p.destPath.c_str());
  // Creates a folder under the very name the photo's file had, so stat succeeds and only the
  // folder test can refuse it.
  fileio::makeDirs(p.destPath);
  EXPECT_EQ(locate(*fx.manifest, p.key, p.destPath, p.size, {}), std::nullopt);
}

}  // namespace
}  // namespace qf::ByteSource
