/*
 * Checks the camera trust list by writing "cameras.json" into a temporary directory, calling the
 * operations and reading the result back, either through the queries or as raw JSON. The raw view
 * shows what the queries hide, such as entries without a text model and keys that must survive.
 * Where a call must not write, or must write although nothing changed, the tests compare the bytes
 * of the file instead.
 */
#include "engine/devices/trusted_cameras.h"

#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "engine/core/local_time.h"
#include "engine/devices/pending_cameras.h"
#include "tests/support/temp_dir.h"

namespace qf::Trust {
namespace {

using Models = std::vector<std::string>;

// A missing file gives a null value, which differs from an empty array; the is_array check in the
// first test relies on this to tell a written list from no file.
json::Value fileList(const testing::TempDir& dir, const std::string& name) {
  auto bytes = fileio::readFile(dir / name);
  return bytes ? json::parse(*bytes) : json::Value();
}

TEST(TrustCameras, AddsEachNewModelOnce) {
  struct Case {
    const char* what;
    std::string existing;
    Models models;
    Models added;
    Models modelsAfter;
  };
  // Each case starts from its own file. The last one shows that neither a numeric "model" nor a
  // "name" key makes a camera known: X100 is added, although an entry already carries that text
  // under "name".
  const Case cases[] = {
      {"new models in order", "[]", {"X100", "EOS R"}, {"X100", "EOS R"}, {"X100", "EOS R"}},
      {"a model listed twice", "[]", {"X100", "X100"}, {"X100"}, {"X100"}},
      {"already trusted", R"([{"model":"X100","added":"t"}])", {"X100", "Z6"}, {"Z6"}, {"X100", "Z6"}},
      {"models compare exactly", R"([{"model":"X100"}])", {"x100"}, {"x100"}, {"X100", "x100"}},
      {"an entry without a text model", R"([{"model":5},{"name":"X100"}])", {"X100"}, {"X100"},
       {"X100"}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    testing::TempDir dir;
    dir.write("cameras.json", tc.existing);
    EXPECT_EQ(trustCameras(dir.path(), tc.models).value(), tc.added);
    EXPECT_EQ(cameraModels(dir.path()), tc.modelsAfter);
    json::Value list = fileList(dir, "cameras.json");
    ASSERT_TRUE(list.is_array());
    EXPECT_EQ(list.size(), json::parse(tc.existing).size() + tc.added.size());
    // New entries stand at the end, so the check starts after the old ones. For "already trusted"
    // the list has 1 + 1 = 2 entries and the loop begins at index 1, leaving out the old entry
    // with its "added" of "t".
    for (size_t i = list.size() - tc.added.size(); i < list.size(); ++i) {
      EXPECT_EQ(list[i].size(), 2u);
      EXPECT_TRUE(localtime::parseIsoTimestamp(list[i]["added"].get<std::string>()));
    }
  }
}

TEST(TrustCameras, ClearsTrustedModelsFromThePendingList) {
  testing::TempDir dir;
  // A time far in the past, so any refreshed "seen_at" is sure to differ from it.
  const std::string old = "2020-01-01T00:00:00.000000";
  dir.write("pending_cameras.json", R"([{"model":"X100","seen_at":")" + old +
                                        R"("},{"model":"Z6","seen_at":")" + old + R"("}])");
  trustCameras(dir.path(), {"X100"});
  json::Value pending = pendingCameras(dir.path());
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0]["model"], "Z6");
  EXPECT_NE(pending[0]["seen_at"], old);  // the remainder gets the current time

  // An empty call still rewrites "cameras.json" and refreshes the pending times.
  dir.write("cameras.json", R"([{"model":"X100"}])");
  dir.write("pending_cameras.json", R"([{"model":"Z6","seen_at":")" + old + R"("}])");
  EXPECT_TRUE(trustCameras(dir.path(), {}).value().empty());
  // The text written above has no final newline, so this equality can hold only if the call
  // rewrote the file.
  EXPECT_EQ(fileio::readFile(dir / "cameras.json"),
            json::pretty(json::parse(R"([{"model":"X100"}])")) + "\n");
  EXPECT_NE(pendingCameras(dir.path())[0]["seen_at"], old);

  // The last pending model trusted: the pending file goes away.
  trustCameras(dir.path(), {"Z6"});
  EXPECT_FALSE(fileio::exists(dir / "pending_cameras.json"));
}

TEST(CameraEntries, ModelsAlbumsAndDeleteChoice) {
  testing::TempDir dir;
  dir.write("cameras.json", R"([
    {"model":"A","destination":{"service":"gphotos","album":"Trip"},"delete_after_import":true},
    {"model":"B","album":"Legacy","delete_after_import":"yes"},
    {"model":7,"album":"Lost"},
    {"model":"C","destination":{"service":"other","album":"X"},"delete_after_import":false},
    {"model":"A","delete_after_import":false}
  ])");
  auto entries = cameraEntries(dir.path());
  // Five objects give four entries: the one with the numeric model 7 is skipped, while both
  // entries for A are kept.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].model, "A");
  EXPECT_EQ(entries[0].album, "Trip");
  EXPECT_EQ(entries[1].album, "Legacy");
  EXPECT_EQ(entries[2].model, "C");
  // The album "X" belongs to a route of another service, so it is not reported.
  EXPECT_EQ(entries[2].album, std::nullopt);
  EXPECT_EQ(cameraModels(dir.path()), (Models{"A", "B", "C", "A"}));

  struct Case {
    std::string model;
    std::optional<bool> value;
  };
  // A is true because its first entry wins over the later false; B holds the text "yes", which is
  // not converted to a boolean; D has no entry at all.
  const Case cases[] = {{"A", true}, {"B", std::nullopt}, {"C", false}, {"D", std::nullopt}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.model);
    EXPECT_EQ(cameraDeleteAfter(dir.path(), tc.model), tc.value);
  }
}

TEST(CameraEntries, SettersChangeOnlyTheirKeyOfTheFirstEntry) {
  testing::TempDir dir;
  const std::string file =
      R"([{"model":"A","album":"Legacy","note":1},{"model":"A","album":"Second"}])";
  dir.write("cameras.json", file);

  EXPECT_TRUE(setCameraAlbum(dir.path(), "A", std::string("Trip")));
  // The legacy "album" of the first entry gives way to "destination", while "note" and the whole
  // second entry stay as they were.
  EXPECT_EQ(fileList(dir, "cameras.json"),
            json::parse(R"([{"model":"A","note":1,"destination":{"service":"gphotos","album":"Trip"}},
                            {"model":"A","album":"Second"}])"));
  EXPECT_TRUE(setCameraDeleteAfter(dir.path(), "A", true));
  EXPECT_EQ(cameraDeleteAfter(dir.path(), "A"), true);
  EXPECT_TRUE(setCameraDeleteAfter(dir.path(), "A", std::nullopt));
  EXPECT_TRUE(setCameraAlbum(dir.path(), "A", std::nullopt));
  // Both keys set above are gone again rather than left as null, and the legacy album does not
  // come back.
  EXPECT_EQ(fileList(dir, "cameras.json"),
            json::parse(R"([{"model":"A","note":1},{"model":"A","album":"Second"}])"));

  // An unknown model: false, nothing written.
  std::string before = *fileio::readFile(dir / "cameras.json");
  EXPECT_FALSE(setCameraAlbum(dir.path(), "Z", std::string("Trip")));
  EXPECT_FALSE(setCameraDeleteAfter(dir.path(), "Z", false));
  EXPECT_EQ(fileio::readFile(dir / "cameras.json"), before);
}

TEST(UntrustCamera, RemovesEveryEntryOfTheModel) {
  testing::TempDir dir;
  const std::string file = R"([{"model":"A"},{"model":"B"},{"model":"A","album":"x"},{"name":"A"}])";
  dir.write("cameras.json", file);
  // Models compare exactly, so "a" does not remove "A".
  EXPECT_FALSE(untrustCamera(dir.path(), "a").value());
  EXPECT_EQ(fileio::readFile(dir / "cameras.json"), file);  // not rewritten
  EXPECT_TRUE(untrustCamera(dir.path(), "A").value());
  // The first and third entries go. The object with only a "name" stays, since that key plays no
  // part in the match.
  EXPECT_EQ(fileList(dir, "cameras.json"), json::parse(R"([{"model":"B"},{"name":"A"}])"));
}

}  // namespace
}  // namespace qf::Trust
