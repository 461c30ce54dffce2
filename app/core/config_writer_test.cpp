// The settings writer: each change of the application as a table, the file's
// form, files it must not write over, and writers that meet.
#include "app/core/config_writer.h"

#include <QDir>
#include <QJsonDocument>
#include <QProcess>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <thread>

#include "app/core/advisory_lock.h"
#include "app/core/config_changes.h"
#include "app/tests/fake_engine.h"

namespace qf::app {
namespace {

using testing::readFile;
using testing::writeFile;

// Text that does not parse yields a null document, whose object() is empty and raises no failure.
// A row with a slip in its JSON would therefore be compared as {}, so check the raw strings with
// care when adding one.
QJsonObject object(const char* json) { return QJsonDocument::fromJson(json).object(); }

// The changes run on objects in memory here, with no file and no lock, so a failure points at the
// change itself and not at reading or writing.
TEST(ConfigChanges, EachChangeOfTheApplication) {
  namespace C = ConfigChanges;
  struct Case {
    const char* name;
    const char* before;
    // A change that returns a value is checked inside its own lambda: the watchFolder rows expect
    // true for a folder appended and false for one already listed.
    std::function<void(QJsonObject&)> change;
    // The whole object afterwards, not just the key under test, so a change that touches another
    // key fails too. Key order in an object does not matter to the comparison, but the order of
    // array elements does.
    const char* after;
  };
  // The counts follow from the places that can hold a copy. Without b1, the library counts 1, the
  // optional drive c and the switched-off cloud 0, so 3 falls to 1. Without b2, library, b1 and
  // cloud still make 3, so the count stays. In staging mode the library is left out: drives a and
  // b make 2, and a counts although it has no "required" key.
  const Case cases[] = {
      {"keep the library again: one more copy", R"({"required_copies": 1, "archive_mode": "staging"})",
       [](QJsonObject& o) { C::setKeepLibrary(o, true); }, R"({"required_copies": 2, "archive_mode": "library"})"},
      {"keep the library again: at most 3", R"({"required_copies": 3})",
       [](QJsonObject& o) { C::setKeepLibrary(o, true); }, R"({"required_copies": 3, "archive_mode": "library"})"},
      {"pass through: at least 1", R"({"required_copies": 1})", [](QJsonObject& o) { C::setKeepLibrary(o, false); },
       R"({"required_copies": 1, "archive_mode": "staging"})"},
      {"a count that is text counts as 1", R"({"required_copies": "3"})",
       [](QJsonObject& o) { C::setKeepLibrary(o, true); }, R"({"required_copies": 2, "archive_mode": "library"})"},
      {"add a required drive: the count covers library and drives", R"({"required_copies": 1})",
       [](QJsonObject& o) { C::addBackupDrive(o, "b1", "/d/b1", true); },
       R"({"required_copies": 2, "mirrors": [{"id": "b1", "path": "/d/b1", "required": true}]})"},
      {"add a required drive in staging mode",
       R"({"archive_mode": "staging", "mirrors": [{"id": "a", "path": "/a"}]})",
       [](QJsonObject& o) { C::addBackupDrive(o, "b", "/b", true); },
       R"({"archive_mode": "staging", "required_copies": 2,
           "mirrors": [{"id": "a", "path": "/a"}, {"id": "b", "path": "/b", "required": true}]})"},
      {"add a convenience drive: the count stays", R"({"required_copies": 1})",
       [](QJsonObject& o) { C::addBackupDrive(o, "b1", "/d/b1", false); },
       R"({"required_copies": 1, "mirrors": [{"id": "b1", "path": "/d/b1", "required": false}]})"},
      {"add a drive whose path is listed: nothing changes",
       R"({"required_copies": 1, "mirrors": [{"id": "old", "path": "/d/b1", "required": false}]})",
       [](QJsonObject& o) { C::addBackupDrive(o, "b1", "/d/b1", true); },
       R"({"required_copies": 1, "mirrors": [{"id": "old", "path": "/d/b1", "required": false}]})"},
      {"remove the last required drive lowers 3 to 1",
       R"({"required_copies": 3, "archive_mode": "library", "cloud_sync": false,
           "mirrors": [{"id": "b1", "path": "/b1"}, {"id": "c", "path": "/c", "required": false}]})",
       [](QJsonObject& o) { C::removeMirror(o, "b1"); },
       R"({"required_copies": 1, "archive_mode": "library", "cloud_sync": false,
           "mirrors": [{"id": "c", "path": "/c", "required": false}]})"},
      {"remove a drive: the cloud still counts", R"({"required_copies": 3, "cloud_sync": true,
           "mirrors": [{"id": "b1", "path": "/b1"}, {"id": "b2", "path": "/b2"}]})",
       [](QJsonObject& o) { C::removeMirror(o, "b2"); },
       R"({"required_copies": 3, "cloud_sync": true, "mirrors": [{"id": "b1", "path": "/b1"}]})"},
      {"remove every drive with that id, in staging mode", R"({"required_copies": 2, "archive_mode": "staging",
           "mirrors": [{"id": "x", "path": "/1"}, {"id": "y", "path": "/2"}, {"id": "x", "path": "/3"}]})",
       [](QJsonObject& o) { C::removeMirror(o, "x"); },
       R"({"required_copies": 1, "archive_mode": "staging", "mirrors": [{"id": "y", "path": "/2"}]})"},
      {"watch a folder by import date into an album", R"({})",
       [](QJsonObject& o) { EXPECT_TRUE(C::watchFolder(o, "in", "/f/in", true, "Phone")); },
       R"({"folders": [{"id": "in", "path": "/f/in", "date_from": "import", "album": "Phone"}]})"},
      {"watch a folder without album or date", R"({"folders": "garbage"})",
       [](QJsonObject& o) { EXPECT_TRUE(C::watchFolder(o, "in", "/f/in", false, "")); },
       R"({"folders": [{"id": "in", "path": "/f/in"}]})"},
      {"watch a folder already watched", R"({"folders": [{"id": "x", "path": "/f/in"}]})",
       [](QJsonObject& o) { EXPECT_FALSE(C::watchFolder(o, "in", "/f/in", true, "A")); },
       R"({"folders": [{"id": "x", "path": "/f/in"}]})"},
      {"stop watching", R"({"folders": [{"id": "a", "path": "/a"}, {"id": "b", "path": "/b"}]})",
       [](QJsonObject& o) { C::unwatchFolder(o, "a"); }, R"({"folders": [{"id": "b", "path": "/b"}]})"},
      {"photo library on keeps the object's other keys", R"({"photos_library": {"album": "P", "enabled": false}})",
       [](QJsonObject& o) { C::setPhotosLibraryEnabled(o, true); },
       R"({"photos_library": {"album": "P", "enabled": true}})"},
      {"photo library off when it was not an object", R"({"photos_library": 3})",
       [](QJsonObject& o) { C::setPhotosLibraryEnabled(o, false); }, R"({"photos_library": {"enabled": false}})"},
      {"register an album", R"({"cloud_albums": ["A"]})", [](QJsonObject& o) { C::addAlbum(o, "B"); },
       R"({"cloud_albums": ["A", "B"]})"},
      {"register a listed album", R"({"cloud_albums": ["A"]})", [](QJsonObject& o) { C::addAlbum(o, "A"); },
       R"({"cloud_albums": ["A"]})"},
      {"forget an album", R"({"cloud_albums": ["A", "B", "A"]})", [](QJsonObject& o) { C::removeAlbum(o, "A"); },
       R"({"cloud_albums": ["B"]})"},
      {"forget an album when there is no list", R"({})", [](QJsonObject& o) { C::removeAlbum(o, "A"); },
       R"({"cloud_albums": []})"},
  };
  for (const Case& c : cases) {
    // Each row starts from its own freshly parsed object, so no row depends on the one before it.
    QJsonObject settings = object(c.before);
    c.change(settings);
    EXPECT_EQ(settings, object(c.after)) << c.name << "\n" << QJsonDocument(settings).toJson().toStdString();
  }
}

// gtest builds a new fixture for each test, so each one has its own state directory, and
// QTemporaryDir deletes it with the lock file and settings file inside.
class ConfigFile : public ::testing::Test {
 protected:
  QString state() const { return temp_.path(); }
  // This must stay the name that writeConfig builds from the state directory, because the tests
  // prepare and inspect the file behind the writer's back.
  QString path() const { return state() + "/config.json"; }
  QTemporaryDir temp_;
};

TEST_F(ConfigFile, KeepsUnknownKeysAndWritesTheEnginesSortedPrettyForm) {
  // The keys are out of order at both levels ("zeta" before "archive", "b" before "a") and all on
  // one line, so the order and layout expected below can only come from the writer. The nested
  // array, the null and the fraction must survive although the change does not touch them.
  writeFile(path(), R"({"zeta": {"b": [1, "two"], "a": null}, "archive": "/p", "future_key": 7.5})");
  EXPECT_EQ(writeConfig(state(), [](QJsonObject& o) { o["eject_after_import"] = true; }), ConfigWrite::written);
  // Compared as exact bytes: two spaces for each level, a space on both sides of the colon, and no
  // line feed after the last brace.
  EXPECT_EQ(readFile(path()),
            "{\n"
            "  \"archive\" : \"/p\",\n"
            "  \"eject_after_import\" : true,\n"
            "  \"future_key\" : 7.5,\n"
            "  \"zeta\" : {\n"
            "    \"a\" : null,\n"
            "    \"b\" : [\n"
            "      1,\n"
            "      \"two\"\n"
            "    ]\n"
            "  }\n"
            "}");
}

// A missing file is no error: the change is applied to an empty object, so the new file holds that
// one key and no defaults.
TEST_F(ConfigFile, AMissingFileIsCreatedWithTheChangeOnly) {
  EXPECT_EQ(writeConfig(state(), [](QJsonObject& o) { o["trash_days"] = 14; }), ConfigWrite::written);
  EXPECT_EQ(readFile(path()), "{\n  \"trash_days\" : 14\n}");
}

TEST_F(ConfigFile, AFileThatIsNotAJsonObjectIsNeverWrittenOver) {
  // Three ways to fail: an object cut off before its closing brace, valid JSON whose top level is
  // an array, and bytes that are no JSON at all.
  for (const QByteArray& content : {QByteArray("{\"archive\": \"/p\",  "), QByteArray("[1, 2]"),
                                    QByteArray("\xff\xfe not text")}) {
    writeFile(path(), content);
    // The writer returns before it calls the change, so nothing of this lambda reaches the disk.
    EXPECT_EQ(writeConfig(state(), [](QJsonObject& o) { o["eject_after_import"] = true; }),
              ConfigWrite::unreadableFile);
    EXPECT_EQ(readFile(path()), content);
  }
}

TEST_F(ConfigFile, AChangeNotWrittenNamesTheFileTheReasonAndARemedy) {
  writeFile(path(), "[1, 2]");
  QString problem;
  EXPECT_EQ(writeConfig(state(), [](QJsonObject& o) { o["a"] = 1; }, &problem), ConfigWrite::unreadableFile);
  // The words in brackets come from the parser through writeConfig's `why`; changing the parser's
  // reason for a non-object changes this text as well.
  EXPECT_EQ(problem, "“" + path() +
                         "” is not a readable settings file (not a JSON object), so Quietframe leaves it as it is. "
                         "Repair or remove the file, then change the setting again.");

  // This folder is not created, so its settings file counts as missing and reads as an empty
  // object. The failure comes only when the temporary file cannot be opened, which is why the
  // result is writeFailed and not unreadableFile.
  const QString gone = state() + "/gone";
  EXPECT_EQ(writeConfig(gone, [](QJsonObject& o) { o["a"] = 1; }, &problem), ConfigWrite::writeFailed);
  // Only the start and the end are compared, because the text between the brackets is the system's
  // own error message.
  EXPECT_TRUE(problem.startsWith("could not write “" + gone + "/config.json” (")) << problem.toStdString();
  EXPECT_TRUE(problem.endsWith("). Check that its folder can be written, then change the setting again."));
}

TEST_F(ConfigFile, ReplacesTheFileByRenameAndLeavesNoTemporaryFile) {
  writeFile(path(), R"({"a": 1})");
  struct stat before {};
  // An assertion and not an expectation: without a valid first inode number the comparison below
  // would mean nothing.
  ASSERT_EQ(::stat(path().toLocal8Bit().constData(), &before), 0);
  ASSERT_EQ(writeConfig(state(), [](QJsonObject& o) { o["b"] = 2; }), ConfigWrite::written);
  struct stat after {};
  ASSERT_EQ(::stat(path().toLocal8Bit().constData(), &after), 0);
  // Writing in place would keep the inode. The old file still exists while the new one is written
  // beside it, so the two cannot share a number.
  EXPECT_NE(before.st_ino, after.st_ino);
  // The lock file's name begins with a dot, so QDir::Hidden is needed to list it, and a hidden
  // leftover would show up as well. The lock file itself stays after the write.
  EXPECT_EQ(QDir(state()).entryList(QDir::Files | QDir::Hidden),
            (QStringList{".config.json.lock", "config.json"}));
}

TEST_F(ConfigFile, WaitsForAWriterHoldingTheLockAndKeepsItsKey) {
  writeFile(path(), R"({"archive": "/p"})");
  // Declared outside the block so that it can be joined after the lock is released; joining while
  // the lock is held would wait for ever.
  std::thread app;
  {
    // Another writer is between its read and its write.
    AdvisoryLock other(state() + "/.config.json.lock");
    // Checked before the thread starts, since leaving the test with a thread that is running and
    // not joined would end the whole program.
    ASSERT_TRUE(other.held());
    const QByteArray read = readFile(path());
    app = std::thread([&] { writeConfig(state(), [](QJsonObject& o) { o["eject_after_import"] = true; }); });
    // Gives the thread time to reach the lock. A thread that starts late makes the next check
    // weaker but cannot make it fail.
    QThread::msleep(200);
    EXPECT_EQ(readFile(path()), read) << "the application wrote while the lock was held";
    // Built from the text read before the application's thread started, as a real second writer
    // would do; it knows nothing of "eject_after_import".
    QJsonObject theirs = QJsonDocument::fromJson(read).object();
    theirs["auto_import"] = "all";
    writeFile(path(), QJsonDocument(theirs).toJson());
  }
  // The block's end has released the lock, so the waiting writer can now run to its end.
  app.join();
  const QJsonObject both = QJsonDocument::fromJson(readFile(path())).object();
  // This key survives only if writeConfig reads the file after it has the lock; a copy read
  // earlier would have put the old object back without it.
  EXPECT_EQ(both.value("auto_import"), "all");
  EXPECT_EQ(both.value("eject_after_import"), true);
}

TEST_F(ConfigFile, TheEngineWaitsOnTheSameLockAndNeitherLosesAKey) {
  // Without an "archive" key, the engine's settings load stores one, under
  // its settings lock.
  writeFile(path(), R"({"required_copies": 2})");
  QProcess engine;
  // Starts from a copy of the test's own environment, so the engine keeps variables such as PATH,
  // and only the two below are replaced to point it at the temporary directory.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", temp_.path());
  env.insert("QUIETFRAME_STATE", state());
  engine.setProcessEnvironment(env);
  std::thread app;
  {
    // Taken before the engine starts, so the engine cannot get its own rewrite in first.
    AdvisoryLock held(state() + "/.config.json.lock");
    engine.start(testing::kRealEngine, {"status"});
    ASSERT_TRUE(engine.waitForStarted());
    app = std::thread([&] { writeConfig(state(), [](QJsonObject& o) { o["delete_from_card_after_import"] = true; }); });
    // A timeout is the expected result: still running after half a second means that the engine is
    // held up.
    EXPECT_FALSE(engine.waitForFinished(500)) << "the engine did not wait for the settings lock";
    // Two writers are waiting by now, and neither may have changed a byte.
    EXPECT_EQ(readFile(path()), R"({"required_copies": 2})");
  }
  ASSERT_TRUE(engine.waitForFinished(60000));
  app.join();
  // Which of the two gets the lock first is left open. In either order the second must read what
  // the first wrote, so both new keys and the old count have to be there.
  const QJsonObject settings = QJsonDocument::fromJson(readFile(path())).object();
  EXPECT_TRUE(settings.value("archive").isString());
  EXPECT_EQ(settings.value("delete_from_card_after_import"), true);
  EXPECT_EQ(settings.value("required_copies"), 2);
}

}  // namespace
}  // namespace qf::app
