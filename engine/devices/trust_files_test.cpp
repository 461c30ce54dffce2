/*
 * Checks the rules the trust lists share, both through the list functions and through the card,
 * camera and pending-camera functions built on them. The tests put chosen bytes under a list's
 * name in a temporary directory, call a reader or writer, and then compare the directory's names,
 * the file contents and standard error. Standard error is captured around the calls because the
 * warning line is part of what is promised. The last test runs a reader thread against repeated
 * saves.
 */
#include "engine/devices/trust_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <regex>
#include <thread>

#include "engine/core/file_io.h"
#include "engine/devices/pending_cameras.h"
#include "engine/devices/trusted_cameras.h"
#include "engine/devices/trusted_cards.h"
#include "tests/support/folder_names.h"
#include "tests/support/temp_dir.h"

namespace qf::Trust {
namespace {

std::vector<std::string> keptCopies(const std::string& dir, const std::string& name) {
  std::vector<std::string> kept;
  for (const auto& n : testing::sortedNamesIn(dir)) {
    // rfind with position 0 can match at the start only, which makes this a prefix test: the list
    // file itself does not count as a copy.
    if (n.rfind(name + ".damaged-", 0) == 0) kept.push_back(n);
  }
  return kept;
}

// Answers nothing for any argument. It is handed to trustVolumes together with the made-up path
// "/v/CARD".
std::optional<std::string> noUuid(const std::string&) { return std::nullopt; }

TEST(TrustFiles, ReadsOnlyArraysOfObjectsAndNamesWhatElseItFinds) {
  struct Case {
    const char* bytes;  // nullptr: no file
    size_t entries;
    const char* damage;  // the reason; nullptr: not damaged
  };
  const char* notList = "not a JSON array of objects";
  const Case cases[] = {
      {nullptr, 0, nullptr}, {"", 0, "empty"},  {"not json", 0, "not valid JSON"},
      {"{}", 0, notList},    {"[1]", 0, notList}, {"[{}, 2]", 0, notList},
      {"[null]", 0, notList}, {"[]", 0, nullptr}, {"[{}]", 1, nullptr},
      {R"([{"a":1},{"b":[]}])", 2, nullptr},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.bytes ? tc.bytes : "(missing)");
    testing::TempDir dir;
    // A null pointer leaves the file out, while "" creates an empty one. Both read as an empty
    // list, but the empty file counts as damaged and the missing one does not.
    if (tc.bytes) dir.write("cards.json", tc.bytes);
    json::Value list = readList(dir.path(), cardsFile);
    ASSERT_TRUE(list.is_array());
    EXPECT_EQ(list.size(), tc.entries);
    if (tc.damage) {
      EXPECT_EQ(damage(dir.path(), cardsFile), dir / "cards.json" + " is damaged (" + tc.damage + ")");
    } else {
      EXPECT_EQ(damage(dir.path(), cardsFile), std::nullopt);
    }
  }
}

TEST(TrustFiles, SavedListIsPrettySortedWithLineFeedAndNoLeftovers) {
  testing::TempDir dir;
  std::string state = dir / "state/not/yet";  // created on first write
  json::Value list = json::Value::array();
  // "name" is given before "added", and the expected text has them the other way round, which
  // shows that the keys are sorted.
  list.push_back({{"name", "A/B"}, {"added", "x"}});
  saveList(state, cardsFile, list);
  auto text = fileio::readFile(fileio::join(state, "cards.json"));
  ASSERT_TRUE(text);
  // The slash in "A/B" is expected in its escaped form, so the comparison fixes the exact bytes
  // and not just the parsed value.
  EXPECT_EQ(*text, "[\n  {\n    \"added\" : \"x\",\n    \"name\" : \"A\\/B\"\n  }\n]\n");
  // The list must be the sole name in the directory, so a temporary file left behind by the
  // replacement would fail here.
  EXPECT_EQ(testing::sortedNamesIn(state), std::vector<std::string>{"cards.json"});
}

// Every writer of the three files keeps a damaged file aside before writing,
// and says so once on standard error; readers for display leave it alone.
TEST(TrustFiles, DamagedFileIsKeptBeforeAnyWrite) {
  struct Writer {
    const char* file;
    const char* what;
    std::function<void(const std::string&)> write;
  };
  const Writer writers[] = {
      {"cards.json", "trustVolumes",
       [](const std::string& s) { trustVolumes(s, {"/v/CARD"}, false, noUuid); }},
      {"cameras.json", "trustCameras", [](const std::string& s) { trustCameras(s, {"X100"}); }},
      {"cameras.json", "trustCameras with no model",
       [](const std::string& s) { trustCameras(s, {}); }},
      {"pending_cameras.json", "savePendingCameras",
       [](const std::string& s) { savePendingCameras(s, {"X100"}); }},
      {"pending_cameras.json", "savePendingCameras, empty (a delete)",
       [](const std::string& s) { savePendingCameras(s, {}); }},
      {"pending_cameras.json", "clearTrustedFromPending",
       [](const std::string& s) { clearTrustedFromPending(s); }},
  };
  // Four kinds of damage: JSON that breaks off, an object in place of the array, an array with an
  // element that is no object, and an empty file.
  const char* damaged[] = {"[{\"uuid\":\"A\",\"name\":\"CARD\"", "{\"cards\":[]}", "[{}, 7]", ""};
  for (const auto& w : writers) {
    for (const char* bytes : damaged) {
      SCOPED_TRACE(std::string(w.what) + " over " + w.file + " holding " + bytes);
      // A new directory for each pairing of writer and damage, so that copies from an earlier pass
      // cannot be counted or force a "-2" name.
      testing::TempDir dir;
      dir.write(w.file, bytes);

      // Reading for display neither moves nor warns.
      ::testing::internal::CaptureStderr();
      // One of these three readers meets the damaged file and the other two find no file; all have
      // to give an empty list.
      EXPECT_TRUE(cards(dir.path()).empty());
      EXPECT_TRUE(cameraModels(dir.path()).empty());
      EXPECT_TRUE(pendingCameras(dir.path()).empty());
      EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
      EXPECT_TRUE(keptCopies(dir.path(), w.file).empty());

      ::testing::internal::CaptureStderr();
      w.write(dir.path());
      std::string err = ::testing::internal::GetCapturedStderr();

      auto kept = keptCopies(dir.path(), w.file);
      ASSERT_EQ(kept.size(), 1u);
      // The pattern ends after the seconds, so the copy must have the plain stamped name without a
      // number.
      EXPECT_TRUE(std::regex_match(kept[0], std::regex(std::string(w.file) +
                                                       R"(\.damaged-\d{8}T\d{6})")))
          << kept[0];
      // The copy has to hold the damaged bytes unchanged, since it is what remains of the old
      // content.
      EXPECT_EQ(fileio::readFile(dir / kept[0]), std::string(bytes));
      EXPECT_EQ(err.rfind("WARNING: ", 0), 0u) << err;
      // A single line is expected even from clearTrustedFromPending, which first reads the damaged
      // file and then has the list removed: the read is silent and the move warns.
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
      EXPECT_NE(err.find(kept[0]), std::string::npos) << err;
      // What is there now under the name is a good list (or nothing at all).
      auto now = fileio::readFile(dir / w.file);
      // An empty save deletes the file, so finding none is as good a result as finding an array.
      if (now) {
        EXPECT_TRUE(json::parse(*now).is_array()) << *now;
      }
    }
  }
}

TEST(TrustFiles, WritersThatChangeNothingLeaveADamagedFileAlone) {
  testing::TempDir dir;
  dir.write("cards.json", "garbage");
  dir.write("cameras.json", "garbage");
  ::testing::internal::CaptureStderr();
  // The garbage reads as an empty list, so these calls find no card or camera to change. They must
  // then write nothing, which means no move aside and no warning.
  EXPECT_EQ(untrustCard(dir.path(), "CARD").value(), 0);
  EXPECT_FALSE(setCardAlbum(dir.path(), "CARD", "Trip"));
  EXPECT_FALSE(untrustCamera(dir.path(), "X100").value());
  EXPECT_FALSE(setCameraAlbum(dir.path(), "X100", "Trip"));
  EXPECT_FALSE(setCameraDeleteAfter(dir.path(), "X100", true));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // Both files are still under their own names, with no ".damaged-" copy beside them.
  EXPECT_EQ(testing::sortedNamesIn(dir.path()), (std::vector<std::string>{"cameras.json", "cards.json"}));
}

TEST(TrustFiles, DamagedCopiesNeverOverwriteEachOther) {
  testing::TempDir dir;
  // Back to back, both moves usually fall in the same second: the second copy
  // must then take another name instead of replacing the first.
  ::testing::internal::CaptureStderr();
  dir.write("cards.json", "first");
  saveList(dir.path(), cardsFile, json::Value::array());
  dir.write("cards.json", "second");
  saveList(dir.path(), cardsFile, json::Value::array());
  ::testing::internal::GetCapturedStderr();
  auto kept = keptCopies(dir.path(), "cards.json");
  // Holds whether or not the second changed between the saves: equal stamps give the second copy a
  // "-2", different stamps give two plain names.
  ASSERT_EQ(kept.size(), 2u);
  std::vector<std::string> contents;
  for (const auto& k : kept) contents.push_back(*fileio::readFile(dir / k));
  // Sorted so that the comparison rests on the contents and not on how the copies are named.
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"first", "second"}));
}

// A reader in another process must never find the list missing or half
// written while it is being replaced.
TEST(TrustFiles, ReaderNeverSeesTheListMissing) {
  testing::TempDir dir;
  json::Value list = json::Value::array();
  for (int i = 0; i < 50; ++i) list.push_back({{"model", "Camera " + std::to_string(i)}});
  // Saved before the thread starts, so that the file is there at the reader's first look and a
  // missing one counts as a fault of the replacing.
  saveList(dir.path(), camerasFile, list);

  // Shared between the two threads without a lock, hence atomic: one tells the reader to stop, the
  // other counts its bad reads.
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!done) {
      auto bytes = fileio::readFile(dir / "cameras.json");
      if (!bytes || !json::parse(*bytes).is_array()) ++bad;
    }
  });
  // The same list is saved each time, so whichever version the reader meets has to be a complete
  // array.
  for (int i = 0; i < 100; ++i) saveList(dir.path(), camerasFile, list);
  // Set before the join, which would otherwise wait for a loop that does not end.
  done = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace qf::Trust
