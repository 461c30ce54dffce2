// The card listing on card folders built here, against a small manifest.
#include "engine/core/manifest_sql.h"
#include "engine/protection/card_list.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/local_time.h"
#include "engine/core/quick_key.h"
#include "engine/core/remote_secrets.h"
#include "engine/importing/thumbnails.h"
#include "engine/offsite/cloud_sync.h"
#include "engine/offsite/remote_sync.h"
#include "tests/support/exif_fixture.h"
#include "tests/support/temp_dir.h"

namespace qf {
namespace {

// Writes "preview of <source>" as the picture, except for sources it is told
// to refuse; remembers every source it was asked for.
class FakePreviewMaker final : public PreviewMaker {
 public:
  // Notes the source before deciding whether to refuse it, so `asked` also contains the refused
  // ones; tests use it to see which files a listing tried to preview.
  bool write(const std::string& source, const std::string& jpegDest) override {
    asked.push_back(source);
    if (refuse.count(source)) return false;
    return fileio::replaceFile(jpegDest, "preview of " + source).ok();
  }
  std::vector<std::string> asked;
  std::set<std::string> refuse;
};

// Runs `body` on a thread of its own whose effective capabilities lack the two
// that let root read any file (capabilities belong to each thread, so the
// rest of the process keeps them). Gives whether `probe` was unreadable there.
bool onThreadWithoutReadOverride(const std::string& probe, const std::function<void()>& body) {
  // Written on the new thread and read after join(), which makes the plain bool sufficient.
  bool unreadable = false;
  std::thread t([&] {
    // A pid of 0 means the calling thread. Version 3 of the interface spreads each capability set
    // over two 32-bit words, hence the array of two.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) == 0) {
      // Both capabilities have numbers below 32 (1 and 2, so the cleared bits are 0b110), which
      // puts them in the first word. Only the effective set is changed.
      data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
      (void)::syscall(SYS_capset, &header, data);
    }
    // Opening the file is the real test; the result of the capability calls isn't relied on. An
    // ordinary user who owns a file of mode 000 also fails here, and then `body` runs just the
    // same.
    int fd = ::open(probe.c_str(), O_RDONLY | O_CLOEXEC);
    unreadable = fd < 0;
    if (fd >= 0) ::close(fd);
    // When the file can still be read, `body` doesn't run and the caller gets false, so it has to
    // check the result before using what `body` was to fill in.
    if (unreadable) body();
  });
  t.join();
  return unreadable;
}

// Sets a file's modification time to a local wall-clock time "yyyy:MM:dd HH:mm:ss".
void setModified(const std::string& path, const char* local) {
  const auto seconds = static_cast<time_t>(secondsSince1970(localtime::parseExifDate(local).value()));
  // The first entry is the access time, the second the modification time; utimensat wants both.
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class CardList : public ::testing::Test {
 protected:
  // The state folder has to exist before the manifest is opened in it. If opening fails, the fatal
  // ASSERT keeps the test body from running with a null manifest.
  void SetUp() override {
    fileio::makeDirs(card);
    fileio::makeDirs(state);
    auto opened = Manifest::open(state + "/manifest.db");
    ASSERT_TRUE(opened.ok()) << opened.error().describe();
    m = std::move(opened).value();
    config.stateDir = state;
  }

  // A JPEG-like file on the card with an EXIF capture date.
  std::string put(const std::string& rel, const std::string& date, const std::string& body) {
    // The date and body make up the content and so the quick key: the same pair written under
    // another name gives a file with the same key.
    return dir_.write("card/" + rel, testing::fakeJpeg(date, body));
  }
  // Uses the same computation as the listing, so rows recorded under this key are the ones the
  // listing finds.
  std::string keyOf(const std::string& path) {
    return QuickKey::compute(path, *fileio::fileSize(path)).value();
  }
  // Records the card file as imported (archive copy verified) with verified
  // copies at `dests`.
  std::string record(const std::string& path, const std::vector<std::string>& dests = {},
                     const std::string& importedAt = "2024-05-01T10:00:00.000000") {
    const std::string key = keyOf(path);
    // The verified time "v" is not a date; for the protection rule it is enough that there is one.
    // The archive copy comes with this record, and further copies are added below.
    EXPECT_TRUE(m->recordImport({key, "sha", *fileio::fileSize(path), fileio::lastComponent(path),
                                 "/arc/2024/2024-05-01/" + fileio::lastComponent(path), importedAt,
                                 "v", std::nullopt, std::nullopt})
                    .ok());
    for (const auto& d : dests) copy(key, d);
    return key;
  }
  void copy(const std::string& key, const std::string& dest) {
    EXPECT_TRUE(m->recordCopy({key, dest, "/copy/" + key, std::nullopt, 1, "v"}).ok());
  }
  void mark(const std::string& key, const std::string& columns) {
    // Gives one value for one column and two for two, so `columns` may name at most two. The names
    // go into the SQL text itself, while the key is bound as a parameter.
    const std::string values = columns.find(',') == std::string::npos ? "'x'" : "'x', 'x'";
    EXPECT_TRUE(ManifestSql::run(*m, "INSERT INTO library_marks (quick_key, " + columns + ") VALUES (?, " +
                                 values + ")",
                             {key})
                    .ok());
  }
  // The picture of `c`'s world as a command starting now finds it.
  World taken(const Config& c) const { return World::take(c, m.get()); }
  // The same, with every drive of the settings found connected.
  World reaching(const Config& c) const {
    // Replaces the drives that were found with all those in the settings, so a test needs neither
    // a folder nor a trust record for a drive to count as connected.
    World w = taken(c);
    w.drives.clear();
    for (const MirrorSpec& drive : c.mirrors) w.drives.push_back({drive, std::nullopt});
    return w;
  }
  // Uses a world in which each configured drive is connected; tests about absent drives call
  // CardPicker::list() with taken() instead.
  json::Value listing(bool thumbs = false) {
    return CardPicker::list(*m, config, reaching(config), card, state, thumbs, maker);
  }
  static std::map<std::string, std::string> statuses(const json::Value& doc) {
    std::map<std::string, std::string> out;
    // Keyed by bare file name, so two files of the same name in different folders would hide one
    // another; tests using this need distinct names.
    for (const auto& item : doc["items"]) out[item["name"]] = item["status"];
    return out;
  }
  // The arguments stand in the order new, imported, protected, deleted, removed, unreadable.
  static json::Value counts(int n, int i, int p, int d, int r, int u) {
    return {{"new", n}, {"imported", i}, {"protected", p}, {"deleted", d}, {"removed", r},
            {"unreadable", u}};
  }

  // Declared first because the paths and settings below are built from it, and destroyed last,
  // after the manifest inside it has been closed.
  testing::TempDir dir_;
  const std::string card = dir_ / "card";
  const std::string state = dir_ / "state";
  std::unique_ptr<Manifest> m;
  Config config{dir_ / "archive"};
  FakePreviewMaker maker;
};

// A folder without media and one that doesn't exist give the same document, apart from the path,
// which comes back as given. Previews are requested here, so the empty `asked` list shows that
// notes.txt was never offered to the maker.
TEST_F(CardList, EmptyOrMissingFolderListsNothing) {
  dir_.write("card/DCIM/notes.txt", "not media");
  for (const std::string& volume : {card, dir_ / "nowhere"}) {
    const json::Value expected = {{"volume", volume},
                                  {"total", 0},
                                  {"counts", counts(0, 0, 0, 0, 0, 0)},
                                  {"items", json::Value::array()}};
    EXPECT_EQ(CardPicker::list(*m, config, taken(config), volume, state, true, maker), expected)
        << volume;
  }
  EXPECT_TRUE(maker.asked.empty());
}

TEST_F(CardList, StatusComesFromTheManifestTheMarksAndTheRule) {
  // Two copies are wanted: the archive's, which record() adds, and one on drive "d". ARCHIVED.JPG
  // has one and is "imported"; SAFE.JPG has both and is "protected".
  config.requiredCopies = 2;
  config.mirrors = {MirrorSpec{"d", dir_ / "d", std::nullopt, true}};
  put("DCIM/100/NEW.JPG", "2024:05:01 10:00:00", "new");
  record(put("DCIM/100/ARCHIVED.JPG", "2024:05:01 10:00:00", "archive only"));
  record(put("DCIM/100/SAFE.JPG", "2024:05:01 10:00:00", "safe"), {"d"});
  // The same photo imported earlier from another card, under another name.
  const std::string earlier = dir_.write("other/IMG_9999.JPG", testing::fakeJpeg("2024:05:01 10:00:00", "earlier"));
  record(earlier, {"d"});
  // Same date and body as the file recorded above, hence the same quick key; the listing must
  // recognise it although no row has the name AGAIN.JPG.
  put("DCIM/101/AGAIN.JPG", "2024:05:01 10:00:00", "earlier");
  // These three have enough copies, so just the mark can make their statuses differ: hiding
  // changes nothing, while the trash and the emptied trash take precedence over "protected".
  mark(record(put("DCIM/100/HIDDEN.JPG", "2024:05:01 10:00:00", "hidden"), {"d"}), "hidden_at");
  mark(record(put("DCIM/100/TRASHED.JPG", "2024:05:01 10:00:00", "trashed"), {"d"}), "deleted_at");
  mark(record(put("DCIM/100/PURGED.JPG", "2024:05:01 10:00:00", "purged"), {"d"}),
       "deleted_at, purged_at");

  const json::Value doc = listing();
  EXPECT_EQ(doc["volume"], card);
  EXPECT_EQ(doc["total"], 7);
  // Protected are SAFE, AGAIN and HIDDEN; with one each of new, imported, deleted and removed that
  // makes the seven.
  EXPECT_EQ(doc["counts"], counts(1, 1, 3, 1, 1, 0));
  const std::map<std::string, std::string> expected = {
      {"NEW.JPG", "new"},         {"ARCHIVED.JPG", "imported"}, {"SAFE.JPG", "protected"},
      {"AGAIN.JPG", "protected"}, {"HIDDEN.JPG", "protected"},  {"TRASHED.JPG", "deleted"},
      {"PURGED.JPG", "removed"}};
  EXPECT_EQ(statuses(doc), expected);
  // As the card's verdict, the listing does not lean on a drive that is not
  // connected now.
  const json::Value away = CardPicker::list(*m, config, taken(config), card, state, false, maker);
  // The folder of drive "d" was never made, so this world finds it absent and its copies drop out.
  // The three protected files join ARCHIVED as imported, 1 + 3 = 4, and the marked ones keep their
  // status.
  EXPECT_EQ(away["counts"], counts(1, 4, 0, 1, 1, 0));
  for (const auto& item : doc["items"]) {
    const std::string path = card + "/" + item["path"].get<std::string>();
    EXPECT_EQ(item["key"], keyOf(path)) << path;
    EXPECT_EQ(item["size"], *fileio::fileSize(path)) << path;
    // "thumb" must be present and null for a readable file. The contains() test tells that from a
    // missing key, which is how unreadable files are listed.
    EXPECT_TRUE(item.contains("thumb") && item["thumb"].is_null()) << path;
  }
}

TEST_F(CardList, EachKnownFileIsJudgedWithItsOwnCloudAndRemoteScope) {
  const std::string importedAt = "2024-05-01T10:00:00.000000";
  const std::string key = record(put("DCIM/100/IMG_0001.JPG", "2024:05:01 10:00:00", "photo"),
                                 {"d"}, importedAt);
  ASSERT_TRUE(RemoteSecrets::save(state, "r", {"AKID", "secret", std::nullopt}).ok());
  RemoteSpec r;
  r.id = "r";
  r.bucket = "b";
  r.region = "eu-west-1";

  // The file has two copies in each case. What varies is whether a third destination is in force
  // for a file imported at that moment, which decides whether two are enough.
  struct Case {
    const char* what;
    bool cloudSync;
    std::optional<std::string> cloudSince;
    std::optional<std::string> remoteAddedAt;
    const char* status;  // with copies in the archive and on drive "d"
  };
  // Three copies are asked for, but destinations that don't apply to the file lower the demand:
  // with archive and drive alone, two suffice. A start time after the import leaves the file out
  // of that destination's scope, while a time equal to the import still includes it, so the limit
  // is inclusive.
  const Case cases[] = {
      {"drive only: two of three copies suffice", false, std::nullopt, std::nullopt, "protected"},
      {"Google Photos sync on, no start time", true, std::nullopt, std::nullopt, "imported"},
      {"Google Photos sync started after the import", true, "2024-06-01T00:00:00.000000",
       std::nullopt, "protected"},
      {"remote added before the import", false, std::nullopt, "2024-04-01T00:00:00.000000",
       "imported"},
      {"remote added at the import", false, std::nullopt, importedAt, "imported"},
      {"remote added after the import", false, std::nullopt, "2024-06-01T00:00:00.000000",
       "protected"},
  };
  // Three copies wanted; drive "d" (connected) is required.
  auto threeCopies = [&] {
    Config cfg = config;
    cfg.requiredCopies = 3;
    cfg.mirrors = {MirrorSpec{"d", dir_ / "d", std::nullopt, true}};
    return cfg;
  };
  for (const auto& c : cases) {
    // Start times are kept in the meta table, so those of the previous case have to go before the
    // next one sets its own.
    ASSERT_TRUE(ManifestSql::exec(*m, "DELETE FROM meta").ok());
    Config cfg = threeCopies();
    cfg.cloudSync = c.cloudSync;
    if (c.cloudSince) {
      ASSERT_TRUE(m->metaSet(CloudSync::enabledAtKey, *c.cloudSince).ok());
    }
    // The remote is in the settings only for cases that give it a time; the others run without a
    // remote.
    if (c.remoteAddedAt) {
      cfg.remotes = {r};
      ASSERT_TRUE(m->metaSet(RemoteSync::enabledAtKey("r"), *c.remoteAddedAt).ok());
    }
    const json::Value doc = CardPicker::list(*m, cfg, reaching(cfg), card, state, false, maker);
    EXPECT_EQ(doc["items"][0]["status"], c.status) << c.what;
  }

  // Two verified copies of the three required: imported; a third: protected.
  Config cfg = threeCopies();
  cfg.cloudSync = true;
  ASSERT_TRUE(ManifestSql::exec(*m, "DELETE FROM meta").ok());
  EXPECT_EQ(CardPicker::list(*m, cfg, reaching(cfg), card, state, false, maker)["items"][0]["status"],
            "imported");
  // Adds the third copy with nothing else changed, so the switch to "protected" comes from the
  // copy and not from the scope.
  copy(key, "gphotos");
  EXPECT_EQ(CardPicker::list(*m, cfg, reaching(cfg), card, state, false, maker)["items"][0]["status"],
            "protected");
}

TEST_F(CardList, NewestDayFirstThenByPathOfTheSettingsMedia) {
  // The capture times run against the path order: the file from 18:00 sorts before the one from
  // 07:00 because, within a day, the path decides and the time doesn't.
  put("DCIM/100/IMG_0002.JPG", "2024:05:01 18:00:00", "b");
  put("DCIM/101/IMG_0001.JPG", "2024:05:01 07:00:00", "c");
  put("DCIM/100/IMG_0001.JPG", "2024:05:01 09:00:00", "a");
  put("DCIM/100/IMG_0003.JPG", "2023:01:02 09:00:00", "d");
  // No capture date: the day of the modification time.
  setModified(dir_.write("card/DCIM/100/MVI_0004.MOV", "movie bytes"), "2024:07:04 12:00:00");
  // The settings add a type, ignore one and skip a folder; another system's
  // companion file and the built-in skipped folders stay out, a hidden
  // photo does not.
  setModified(dir_.write("card/DCIM/100/IMG_0005.XYZ", "other"), "2024:06:01 12:00:00");
  dir_.write("card/DCIM/100/IMG_0009.PNG", "ignored");
  config.extraExtensions = {"xyz"};
  config.ignoreExtensions = {"png"};
  config.extraSkipDirs = {"PRIVATE"};
  // The length is given because the text starts with a zero byte, at which a plain C string would
  // end: 8 bytes of header and the 8 of "Mac OS X" make 16.
  dir_.write("card/DCIM/100/._IMG_0006.JPG", std::string("\x00\x05\x16\x07\x00\x02\x00\x00Mac OS X", 16));
  // A leading dot alone doesn't exclude a photo. It sorts first in its folder because "." comes
  // before "I" in byte order.
  put("DCIM/100/.IMG_0010.JPG", "2024:05:01 09:30:00", "hidden");
  put("MISC/IMG_0007.JPG", "2024:05:01 09:00:00", "skipped");
  put("PRIVATE/IMG_0008.JPG", "2024:05:01 09:00:00", "skipped by the settings");

  const json::Value doc = listing();
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& item : doc["items"]) got.emplace_back(item["day"], item["path"]);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"2024-07-04", "DCIM/100/MVI_0004.MOV"}, {"2024-06-01", "DCIM/100/IMG_0005.XYZ"},
      {"2024-05-01", "DCIM/100/.IMG_0010.JPG"}, {"2024-05-01", "DCIM/100/IMG_0001.JPG"},
      {"2024-05-01", "DCIM/100/IMG_0002.JPG"},  {"2024-05-01", "DCIM/101/IMG_0001.JPG"},
      {"2023-01-02", "DCIM/100/IMG_0003.JPG"}};
  EXPECT_EQ(got, expected);
  EXPECT_EQ(doc["total"], 7);
  EXPECT_EQ(doc["items"][0]["name"], "MVI_0004.MOV");
  // The 11 is the length of "movie bytes".
  EXPECT_EQ(doc["items"][0]["size"], 11);
}

TEST_F(CardList, PreviewsAreReportedAndMadeOnlyWhenAsked) {
  const std::string had = put("DCIM/100/HAD.JPG", "2024:05:01 10:00:00", "had");
  const std::string lacks = put("DCIM/100/LACKS.JPG", "2024:05:01 10:00:00", "lacks");
  const std::string broken = put("DCIM/100/BROKEN.JPG", "2024:05:01 10:00:00", "broken");
  // The preview's place follows from the state folder and the key, so the test can put one there
  // before any listing has run.
  const std::string hadPreview = *Thumbnails::path(state, keyOf(had));
  fileio::makeDirs(fileio::parentPath(hadPreview));
  ASSERT_TRUE(fileio::replaceFile(hadPreview, "old preview").ok());
  // Refusal goes by the full source path, so this file alone stays without a preview.
  maker.refuse = {broken};

  auto thumbs = [](const json::Value& doc) {
    std::map<std::string, json::Value> out;
    for (const auto& item : doc["items"]) out[item["name"]] = item["thumb"];
    return out;
  };
  const std::string lacksPreview = *Thumbnails::path(state, keyOf(lacks));
  using Thumbs = std::map<std::string, json::Value>;

  // Without the request, the preview that exists is reported and the maker isn't called at all.
  EXPECT_EQ(thumbs(listing(false)),
            (Thumbs{{"HAD.JPG", hadPreview}, {"LACKS.JPG", nullptr}, {"BROKEN.JPG", nullptr}}));
  EXPECT_TRUE(maker.asked.empty());

  EXPECT_EQ(thumbs(listing(true)),
            (Thumbs{{"HAD.JPG", hadPreview}, {"LACKS.JPG", lacksPreview}, {"BROKEN.JPG", nullptr}}));
  // Compared as sets because the order in which the files are visited is not the point. HAD.JPG is
  // missing from it: an existing preview isn't made again.
  EXPECT_EQ(std::set<std::string>(maker.asked.begin(), maker.asked.end()),
            (std::set<std::string>{lacks, broken}));
  EXPECT_EQ(fileio::readFile(lacksPreview), "preview of " + lacks);
  EXPECT_EQ(fileio::readFile(hadPreview), "old preview");
}

TEST_F(CardList, UnreadableFileIsListedAndCountedWithoutStoppingTheListing) {
  const std::string locked = put("DCIM/100/IMG_0001.JPG", "2024:05:01 10:00:00", "locked");
  const int64_t size = *fileio::fileSize(locked);
  record(put("DCIM/100/IMG_0002.JPG", "2024:05:01 10:00:00", "readable"));
  // A day unlike the capture date in the file, so the listing shows which of the two it used.
  setModified(locked, "2022:02:02 12:00:00");
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);

  json::Value doc;
  // The listing has to run on the special thread, because root would otherwise read the file in
  // spite of its mode. If it is still readable there, `doc` was never filled and the test is
  // skipped.
  if (!onThreadWithoutReadOverride(locked, [&] { doc = listing(true); })) {
    GTEST_SKIP() << "this process reads files of mode 000";
  }
  ASSERT_EQ(doc["total"], 2);
  // The readable file is protected by its archive copy alone, as these settings have no other
  // destination.
  EXPECT_EQ(doc["counts"], counts(0, 0, 1, 0, 0, 1));
  // Without a capture date read, the day is the modification time's.
  const json::Value expected = {{"path", "DCIM/100/IMG_0001.JPG"},
                                {"name", "IMG_0001.JPG"},
                                {"size", size},
                                {"day", "2022-02-02"},
                                {"status", "unreadable"}};
  // The unreadable file is second because 2022 is older than 2024. Comparing the whole object also
  // proves that "key" and "thumb" are left out.
  EXPECT_EQ(doc["items"][1], expected);
  EXPECT_EQ(doc["items"][0]["status"], "protected");
  // Previews were requested for the whole card, yet the maker is asked for the readable file
  // alone.
  EXPECT_EQ(maker.asked, std::vector<std::string>{card + "/DCIM/100/IMG_0002.JPG"});
}

}  // namespace
}  // namespace qf
