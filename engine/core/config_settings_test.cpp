/*
 * Writes settings text to a temporary state folder, loads it through Config::load and checks the
 * fields and the fault that come out. Tables of bad input show that the defaults stay and that the
 * right member is blamed. The remaining tests cover values that are kept, normalised or clamped,
 * and list entries that are kept or dropped. HOME points at a temporary folder, so "~" paths have
 * a known result.
 */
#include "engine/core/config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "tests/support/temp_dir.h"

namespace qf {
namespace {

using Exts = std::set<std::string>;

// Points HOME at a fresh folder for the test and puts it back afterwards.
class SettingsLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("HOME");
    // Copied into a string before setenv runs, because changing the variable may invalidate the
    // pointer getenv returned.
    if (old) oldHome_ = old;
    ::setenv("HOME", home_.path().c_str(), 1);
  }
  void TearDown() override {
    if (oldHome_) ::setenv("HOME", oldHome_->c_str(), 1);
    else ::unsetenv("HOME");
  }
  // The file name is the same on each call, so the cases of a table share one state folder and a
  // load sees the latest text.
  Config loadText(const std::string& json) {
    state_.write("config.json", json);
    return Config::load(state_.path());
  }
  const std::string& home() const { return home_.path(); }

 private:
  testing::TempDir home_;
  testing::TempDir state_;
  std::optional<std::string> oldHome_;
};

// The expected defaults are written out as literals, so changing a default in Config fails here.
// The archive is left out because the cases do not all set it the same way.
void expectDefaultsBeyondArchive(const Config& c) {
  EXPECT_TRUE(c.mirrors.empty());
  EXPECT_TRUE(c.remotes.empty());
  EXPECT_EQ(c.requiredCopies, 1);
  EXPECT_FALSE(c.cloudSync);
  EXPECT_TRUE(c.cloudExtensions.empty());
  EXPECT_TRUE(c.cloudAuto);
  EXPECT_EQ(c.cloudWorkers, 4);
  EXPECT_EQ(c.autoImport, "known");
  EXPECT_EQ(c.autoCameraImport, "known");
  EXPECT_FALSE(c.ejectAfterImport);
  EXPECT_FALSE(c.deleteFromCameraAfterImport);
  EXPECT_FALSE(c.deleteFromCardAfterImport);
  EXPECT_TRUE(c.notify);
  EXPECT_TRUE(c.extraExtensions.empty());
  EXPECT_TRUE(c.ignoreExtensions.empty());
  EXPECT_TRUE(c.extraSkipDirs.empty());
  EXPECT_TRUE(c.folders.empty());
  EXPECT_TRUE(c.cloudAlbums.empty());
  EXPECT_FALSE(c.photosLibraryEnabled);
  EXPECT_FALSE(c.photosLibraryAlbum);
  EXPECT_EQ(c.archiveMode, "library");
  EXPECT_EQ(c.trashDays, 30);
}

TEST_F(SettingsLoad, MissingKeysAndWrongTypesGiveDefaults) {
  // In the third group the sound elements must vanish too: mirror "m" is well formed, yet "junk"
  // beside it leaves c.mirrors empty. In the last case 18446744073709551615 is above the signed
  // limit of 9223372036854775807, and 1e3 is a whole number but its exponent makes it a float.
  const char* cases[] = {
      "{}",
      R"({"archive":"/a","unknown":{"x":1}})",
      // Every key with a JSON type other than its own.
      R"({"archive":"/a","mirrors":{},"remotes":5,"required_copies":"2","cloud_sync":1,
          "cloud_extensions":"jpg","cloud_auto":"no","cloud_workers":2.5,"cloud_albums":"a",
          "photos_library":true,"auto_import":5,"auto_camera_import":null,
          "eject_after_import":"true","delete_from_camera_after_import":0,
          "delete_from_card_after_import":[],"notify":null,"archive_mode":["staging"],
          "trash_days":"7","extra_extensions":{"jpg":1},"ignore_extensions":true,
          "extra_skip_dirs":"MISC","folders":"x"})",
      // Arrays with one element of the wrong type count as missing whole.
      R"({"archive":"/a","mirrors":[{"id":"m","path":"/m"},"junk"],
          "remotes":[{"id":"r","bucket":"b","region":"x"},7],
          "cloud_extensions":["jpg",1],"cloud_albums":["a",2],"extra_extensions":["raw",null],
          "ignore_extensions":["png",false],"extra_skip_dirs":["MISC",{}],
          "folders":[{"path":"/f"},3]})",
      // Integers outside the signed 64-bit range are another type.
      R"({"archive":"/a","cloud_workers":18446744073709551615,"trash_days":1e3})",
  };
  for (const char* json : cases) {
    SCOPED_TRACE(json);
    ::testing::internal::CaptureStderr();
    // What the load prints to stderr is captured and thrown away, as only the fields matter here.
    Config c = loadText(json);
    (void)::testing::internal::GetCapturedStderr();
    expectDefaultsBeyondArchive(c);
  }
}

// A member present with another type, or an entry without what it needs, is
// the settings' fault: the first in the key table's order is named, with why.
// Its value still reads as missing (above), for the commands that only read.
TEST_F(SettingsLoad, MembersOfAnotherTypeAreNamedAsTheFault) {
  struct Case {
    const char* json;
    const char* member;
    const char* reason;
  };
  // Indexes count from zero, so "junk" in second place is "mirrors[1]". The last case has two
  // faults: "trash_days" is written first, but "mirrors" is read first and is the one named.
  const Case cases[] = {
      {R"({"required_copies":"three"})", "required_copies", "is a string, not an integer"},
      {R"({"mirrors":{"id":"d","path":"/d"}})", "mirrors", "is an object, not an array of objects"},
      {R"({"mirrors":[{"id":"d","path":"/d"},"junk"]})", "mirrors[1]", "is a string, not an object"},
      {R"({"mirrors":[{"path":"/d"}]})", "mirrors[0].id", "is missing"},
      {R"({"mirrors":[{"id":"d","path":"/d","required":"yes"}]})", "mirrors[0].required",
       "is a string, not a boolean"},
      {R"({"mirrors":[{"id":"d","path":"/d","extensions":["jpg",1]}]})", "mirrors[0].extensions[1]",
       "is an integer, not a string"},
      {R"({"remotes":[{"id":"r","bucket":"","region":"x"}]})", "remotes[0].bucket", "is empty"},
      {R"({"remotes":[{"id":"r","bucket":"b","region":"x","required":1}]})", "remotes[0].required",
       "is an integer, not a boolean"},
      {R"({"folders":[{"path":""}]})", "folders[0].path", "is empty"},
      {R"({"folders":[{"path":"/f","date_from":7}]})", "folders[0].date_from",
       "is an integer, not a string"},
      {R"({"cloud_workers":2.5})", "cloud_workers",
       "is a number with a fraction or an exponent, not an integer"},
      {R"({"trash_days":18446744073709551615})", "trash_days", "is too large for an integer"},
      {R"({"extra_extensions":"xyz"})", "extra_extensions", "is a string, not an array of strings"},
      {R"({"extra_skip_dirs":["PRIVATE",{}]})", "extra_skip_dirs[1]", "is an object, not a string"},
      {R"({"notify":null})", "notify", "is null, not a boolean"},
      {R"({"photos_library":{"enabled":"yes"}})", "photos_library.enabled",
       "is a string, not a boolean"},
      {R"({"archive":42})", "archive", "is an integer, not a string"},
      {R"({"trash_days":"7","mirrors":5})", "mirrors", "is an integer, not an array of objects"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.json);
    ::testing::internal::CaptureStderr();
    Config c = loadText(tc.json);
    (void)::testing::internal::GetCapturedStderr();
    // The lines below dereference the fault, so this must be an ASSERT. A failure ends the test
    // and the remaining cases do not run.
    ASSERT_TRUE(c.fault);
    EXPECT_EQ(c.fault->member, tc.member);
    EXPECT_EQ(c.fault->reason, tc.reason);
    // MemberFault has no file, so this checks what Config::load adds to the fault that
    // readSettings found.
    EXPECT_EQ(c.fault->file, *c.stateDir + "/config.json");
  }
  // Source routes keep their shapes (source_route.h); unknown keys are
  // ignored; a sound file has no fault.
  for (const char* sound : {R"({})", R"({"archive":"/a","x_custom":{"y":[1]}})",
                            R"({"folders":[{"path":"/f","destination":"nope","album":3}],
                                "photos_library":{"destination":{"album":5}}})"}) {
    SCOPED_TRACE(sound);
    // A destination of "nope" and an album of 3 are unusable, yet they must not be reported.
    EXPECT_FALSE(loadText(sound).fault);
  }
}

TEST_F(SettingsLoad, ValuesAreTakenAsWrittenOrNormalised) {
  struct Case {
    const char* json;
    // A function for each case, since the cases look at different fields.
    std::function<void(const Config&)> check;
  };
  const Case cases[] = {
      {R"({"required_copies":0,"cloud_workers":-3,"trash_days":-5,"archive_mode":"Staging"})",
       [](const Config& c) {
         EXPECT_EQ(c.requiredCopies, 0);
         EXPECT_EQ(c.cloudWorkers, -3);
         // The only one of the three numbers that is clamped: -5 becomes 0, while -3 workers and 0
         // copies stay as written.
         EXPECT_EQ(c.trashDays, 0);
         // The mode is compared with its case, so "Staging" is not "staging".
         EXPECT_EQ(c.archiveMode, "library");
       }},
      {R"({"archive_mode":"staging","trash_days":7,"required_copies":3})",
       [](const Config& c) {
         EXPECT_EQ(c.archiveMode, "staging");
         EXPECT_EQ(c.trashDays, 7);
         EXPECT_EQ(c.requiredCopies, 3);
       }},
      {R"({"cloud_sync":true,"cloud_auto":false,"notify":false,"eject_after_import":true,
          "delete_from_camera_after_import":true,"delete_from_card_after_import":true,
          "auto_import":"off","auto_camera_import":"anything"})",
       [](const Config& c) {
         EXPECT_TRUE(c.cloudSync);
         EXPECT_FALSE(c.cloudAuto);
         EXPECT_FALSE(c.notify);
         EXPECT_TRUE(c.ejectAfterImport);
         EXPECT_TRUE(c.deleteFromCameraAfterImport);
         EXPECT_TRUE(c.deleteFromCardAfterImport);
         EXPECT_EQ(c.autoImport, "off");
         // Any string is accepted for this key; its type is checked, not its value.
         EXPECT_EQ(c.autoCameraImport, "anything");
       }},
      {R"({"extra_extensions":[".JPG","Heic.","..raw..",".","jpg"],"ignore_extensions":["PNG"],
          "cloud_extensions":[],"extra_skip_dirs":["Misc","DCIM/.x"],"cloud_albums":["B","A","B"]})",
       [](const Config& c) {
         // Letters are lowered and dots stripped from both ends: ".JPG" and "jpg" both give "jpg",
         // "..raw.." gives "raw" and "." gives an empty string. Five inputs leave four extensions.
         EXPECT_EQ(c.extraExtensions, (Exts{"jpg", "heic", "raw", ""}));
         EXPECT_EQ(c.ignoreExtensions, (Exts{"png"}));
         EXPECT_TRUE(c.cloudExtensions.empty());
         // Folder names keep their case and their dots, unlike extensions.
         EXPECT_EQ(c.extraSkipDirs, (Exts{"Misc", "DCIM/.x"}));
         // The repeated "B" and the written order both survive.
         EXPECT_EQ(c.cloudAlbums, (std::vector<std::string>{"B", "A", "B"}));
       }},
      {R"({"photos_library":{"enabled":true,"album":"Phone"}})",
       [](const Config& c) {
         EXPECT_TRUE(c.photosLibraryEnabled);
         EXPECT_EQ(c.photosLibraryAlbum, "Phone");
       }},
      {R"({"photos_library":{"enabled":"yes","destination":{"service":"other","album":"Z"}}})",
       [](const Config& c) {
         // "yes" is a string, so the flag keeps its default of false.
         EXPECT_FALSE(c.photosLibraryEnabled);
         // The destination names another service, so its album "Z" is not taken.
         EXPECT_FALSE(c.photosLibraryAlbum);
       }},
      {R"({"remotes":[{"id":"r1","bucket":"b","region":"eu"},{"id":"","bucket":"b","region":"x"},
          {"id":"r3","bucket":"b","region":"r","required":false}]})",
       [](const Config& c) {
         // The middle entry has an empty id and is dropped, which moves "r3" to index 1. A failed
         // ASSERT returns from this lambda only, which is enough to keep the indexing below in
         // range.
         ASSERT_EQ(c.remotes.size(), 2u);
         EXPECT_EQ(c.remotes[0].id, "r1");
         EXPECT_EQ(c.remotes[1].id, "r3");
         EXPECT_FALSE(c.remotes[1].required);
       }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.json);
    // The temporary Config lives until the end of this statement, so the reference given to the
    // check stays valid.
    tc.check(loadText(tc.json));
  }
}

TEST_F(SettingsLoad, MirrorEntries) {
  Config c = loadText(R"({"mirrors":[
      {"id":"a","path":"~/drive","extensions":[]},
      {"id":"b","path":"/mnt/b","required":false,"extensions":["MOV",1]},
      {"id":"c"},
      {"path":"/p"},
      {"id":5,"path":"/q"},
      {"id":"d","path":"/mnt/d/","extensions":".jpg","required":"no"},
      {"id":"e","path":"/mnt/e","extensions":[".JPG","heic."]}]})");
  // Three of the seven entries go: "c" has no path, "/p" has no id, and the id 5 is not a string.
  ASSERT_EQ(c.mirrors.size(), 4u);
  EXPECT_EQ(c.mirrors[0].id, "a");
  // "~" is expanded with the HOME that SetUp put in place.
  EXPECT_EQ(c.mirrors[0].root, home() + "/drive");
  ASSERT_TRUE(c.mirrors[0].extensions);  // an empty list is an empty set, not "every file"
  EXPECT_TRUE(c.mirrors[0].extensions->empty());
  EXPECT_TRUE(c.mirrors[0].required);
  EXPECT_EQ(c.mirrors[1].id, "b");
  // The 1 in ["MOV",1] discards the whole list, so this is no list at all rather than one with
  // "mov". The mirror itself stays.
  EXPECT_FALSE(c.mirrors[1].extensions);
  EXPECT_FALSE(c.mirrors[1].required);
  EXPECT_EQ(c.mirrors[2].id, "d");
  // The trailing slash stays, because expand() trims only paths that begin with "~".
  EXPECT_EQ(c.mirrors[2].root, "/mnt/d/");
  EXPECT_FALSE(c.mirrors[2].extensions);
  // "no" is a string and not a boolean, so the default of true stands.
  EXPECT_TRUE(c.mirrors[2].required);
  EXPECT_EQ(c.mirrors[3].extensions, (Exts{"jpg", "heic"}));
}

TEST_F(SettingsLoad, FolderEntries) {
  Config c = loadText(R"({"folders":[
      {"path":"~/Inbox/"},
      {"path":""},
      {"path":"/f2","id":"two","date_from":"import","destination":{"service":"other","album":"X"}},
      {"path":"/f3","album":"Trip","date_from":7},
      {"path":"/f4","destination":"nope","album":"Legacy"},
      {"path":"/f5","destination":{"album":"New"},"album":"Old"},
      {"path":"/f6","destination":{"service":"gphotos","album":3},"album":"Old"},
      {"id":"noPath"},
      {"path":7}]})");
  struct Want {
    std::string id, root, dateFrom;
    std::optional<std::string> album;
  };
  // Six of the nine entries remain; those with an empty, missing or numeric path are dropped. The
  // albums show which member wins: "/f4" falls back to "album" because its destination is not an
  // object, and in "/f5" the destination beats "album". In "/f6" the destination is an object with
  // an unusable album, and "Old" is still not used.
  const std::vector<Want> want = {
      {"Inbox", home() + "/Inbox", "capture", std::nullopt},
      {"two", "/f2", "import", std::nullopt},
      {"f3", "/f3", "capture", "Trip"},
      {"f4", "/f4", "capture", "Legacy"},
      {"f5", "/f5", "capture", "New"},
      {"f6", "/f6", "capture", std::nullopt},
  };
  // Must stop the test on a mismatch, since the loop indexes c.folders by the size of `want`.
  ASSERT_EQ(c.folders.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].root);
    EXPECT_EQ(c.folders[i].id, want[i].id);
    EXPECT_EQ(c.folders[i].root, want[i].root);
    // The date_from of 7 on "/f3" has the wrong type, so "capture" is expected there as for
    // entries without the member.
    EXPECT_EQ(c.folders[i].dateFrom, want[i].dateFrom);
    EXPECT_EQ(c.folders[i].album, want[i].album);
  }
}

}  // namespace
}  // namespace qf
