// The strict status decoder: on documents the built engine prints for fixture
// state directories, and on documents broken one key at a time.
#include "app/core/status.h"

#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>

#include "app/tests/fake_engine.h"

namespace qf::app {
namespace {

using testing::writeFile;

// ---- Documents printed by the engine -------------------------------------

struct EngineFixture {
  // QTemporaryDir deletes its tree when the fixture goes out of scope, so each fixture starts from
  // nothing and the paths below are valid only while it lives.
  QTemporaryDir temp;
  QString home() const { return temp.path() + "/home"; }
  // Only builds the path. Neither this nor status() creates the directory, unlike home() and
  // volumes().
  QString state() const { return temp.path() + "/state"; }
  QString volumes() const { return temp.path() + "/volumes"; }

  // Runs the real engine's "status" command against this fixture's directories and waits for it to
  // end. Callers check started() before they look at run, which holds the exit status and the
  // output.
  EngineOutcome status() const {
    // Starts from the inherited environment so the engine process keeps the other variables it may
    // need; the three inserts replace any inherited values and point it away from the user's own
    // home and state.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home());
    env.insert("QUIETFRAME_STATE", state());
    env.insert("QUIETFRAME_VOLUMES", volumes());
    QDir().mkpath(home());
    QDir().mkpath(volumes());
    return testing::runToEnd({{testing::kRealEngine}, env}, {"status"});
  }
};

// A state directory with settings, trusted cards, a mounted card, a watched
// folder, a backup drive, a finished run and a live progress record.
void fillRichState(const EngineFixture& f) {
  // These three directories are created for real because config.json names them; the test later
  // expects the inbox folder to be reported as connected.
  const QString archive = f.temp.path() + "/archive";
  const QString drive = f.temp.path() + "/drive";
  const QString inbox = f.temp.path() + "/inbox";
  QDir().mkpath(archive);
  QDir().mkpath(drive);
  QDir().mkpath(inbox);
  // The volume's name is the one cards.json below lists with "match": "name". That entry's uuid is
  // null, so the name is what ties the mounted card to the trusted one.
  QDir().mkpath(f.volumes() + "/EOS_DIGITAL/DCIM");
  const QJsonObject config{
      {"archive", archive},
      {"required_copies", 2},
      {"eject_after_import", true},
      {"mirrors", QJsonArray{QJsonObject{{"id", "backup1"}, {"path", drive}}}},
      {"folders", QJsonArray{QJsonObject{{"id", "inbox"}, {"path", inbox}, {"date_from", "import"}}}},
  };
  writeFile(f.state() + "/config.json", QJsonDocument(config).toJson());
  // The entry carries two different albums, "Trips" in the destination and "Old" at the top level,
  // so the test can tell which one resolvedAlbum() picked.
  writeFile(f.state() + "/cards.json",
            R"([{"uuid": null, "name": "EOS_DIGITAL", "match": "name", "added": "2024-06-01T10:00:00.000000",
                 "destination": {"service": "gphotos", "album": "Trips"}, "album": "Old"}])");
  writeFile(f.state() + "/pending_cameras.json", R"([{"model": "Nikon Z6"}])");
  // "error_files" has no counterpart in LastRun and must be ignored. The fraction .25 is exact in
  // binary, so the time can survive the round trip through the engine unchanged.
  writeFile(f.state() + "/last_run.json",
            R"({"finished_at": 1718390000.25, "kind": "card", "imported": 3, "skipped": 1,
                "errors": 0, "bytes": 6400, "error_files": []})");
  // Seconds since 1970 at the moment of the test, because the progress record stands for a run
  // that is live now. Format 'f' with three decimals writes 1718390000.250 in full; the default
  // 'g' format would shorten it to an exponent form and lose the seconds.
  const double now = QDateTime::currentMSecsSinceEpoch() / 1000.0;
  writeFile(f.state() + "/progress.json",
            QStringLiteral(R"({"kind": "card", "phase": "copying", "done": 2, "total": 5, "updated_at": %1, "pid": 4242})")
                .arg(now, 0, 'f', 3)
                .toUtf8());
}

// With no state files, the required parts come out as zero or empty, the records of a run stay
// absent, and protection and recent are still present.
TEST(StatusFromEngine, AnEmptyStateDirectoryDecodes) {
  EngineFixture f;
  const EngineOutcome outcome = f.status();
  // Must come before any use of outcome.run, and as an ASSERT it ends the test instead of
  // dereferencing a run that never began.
  ASSERT_TRUE(outcome.started()) << outcome.error.toStdString();
  ASSERT_EQ(outcome.run->status, 0) << outcome.run->output.toStdString();
  QString error;
  const auto status = decodeStatus(outcome.run->output.toUtf8(), &error);
  ASSERT_TRUE(status) << error.toStdString() << "\n" << outcome.run->output.toStdString();
  EXPECT_EQ(status->manifest.files, 0);
  EXPECT_TRUE(status->trusted_cards.isEmpty());
  EXPECT_FALSE(status->last_run);
  EXPECT_FALSE(status->progress);
  EXPECT_FALSE(status->records_missing);
  ASSERT_TRUE(status->protection);
  // Checks presence first and emptiness second: an absent list would fail here too, since the
  // decoder keeps absent and empty apart.
  EXPECT_TRUE(status->recent && status->recent->isEmpty());
}

// Follows each file written by fillRichState through the engine and the decoder, so a key that
// either side renames shows up here.
TEST(StatusFromEngine, ARichStateDirectoryDecodesEveryPart) {
  EngineFixture f;
  fillRichState(f);
  const EngineOutcome outcome = f.status();
  ASSERT_TRUE(outcome.started());
  ASSERT_EQ(outcome.run->status, 0) << outcome.run->output.toStdString();
  QString error;
  const auto status = decodeStatus(outcome.run->output.toUtf8(), &error);
  ASSERT_TRUE(status) << error.toStdString() << "\n" << outcome.run->output.toStdString();

  ASSERT_EQ(status->trusted_cards.size(), 1);
  EXPECT_EQ(status->trusted_cards[0].resolvedAlbum(), "Trips");
  EXPECT_FALSE(status->trusted_cards[0].uuid);  // null reads as absent
  // The machine's own mounted cards, if any, come before or after the fixture's.
  const auto card = std::find_if(status->mounted.begin(), status->mounted.end(),
                                 [](const MountedCard& m) { return m.name == "EOS_DIGITAL"; });
  // Guards the dereferences of card below, which would be invalid if the search ended without a
  // match.
  ASSERT_NE(card, status->mounted.end());
  EXPECT_EQ(card->path, f.volumes() + "/EOS_DIGITAL");
  EXPECT_TRUE(card->trusted);
  ASSERT_TRUE(status->pending_cameras);
  // value(0) yields a default PendingCamera for an empty list, so that case fails on the model
  // text instead of indexing out of range.
  EXPECT_EQ(status->pending_cameras->value(0).model, "Nikon Z6");
  ASSERT_TRUE(status->folders);
  ASSERT_EQ(status->folders->size(), 1);
  EXPECT_TRUE(status->folders->at(0).connected);
  // Compares an optional with a text: an absent date_from is unequal to "import" and fails the
  // check without being dereferenced.
  EXPECT_EQ(status->folders->at(0).date_from, "import");
  ASSERT_TRUE(status->protection);
  EXPECT_EQ(status->protection->required_copies, 2);
  ASSERT_EQ(status->protection->mirrors.size(), 1);
  EXPECT_EQ(status->protection->mirrors[0].id, "backup1");
  ASSERT_TRUE(status->last_run);
  EXPECT_EQ(status->last_run->bytes, 6400);
  EXPECT_DOUBLE_EQ(status->last_run->finished_at, 1718390000.25);
  ASSERT_TRUE(status->progress);
  EXPECT_EQ(status->progress->pid, 4242);
  EXPECT_EQ(status->progress->done, 2);
  EXPECT_EQ(status->eject_after_import, true);
  ASSERT_TRUE(status->staging);
  // fillRichState sets no staging mode, so this is the one the engine reports by itself.
  EXPECT_EQ(status->staging->mode, "library");
}

// The engine copies these records into its output and still exits with 0; it is the decoder that
// refuses them, and one bad record is enough to lose the whole status.
TEST(StatusFromEngine, OneMalformedRecordFailsTheWholeDocument) {
  struct Case {
    const char* name;
    const char* file;
    const char* content;
    // The exact message, which begins with the path to the value: keys joined by dots and list
    // positions counted from 0 in brackets.
    const char* error;
  };
  const Case cases[] = {
      {"a last run written without its byte count", "last_run.json",
       R"({"finished_at": 1718390000, "kind": "card", "imported": 2, "skipped": 0, "errors": 0})",
       "last_run.bytes: missing"},
      {"a trusted card whose name is a number", "cards.json", R"([{"name": 5, "match": "name"}])",
       "trusted_cards[0].name: not a text"},
      {"a pending camera without a model", "pending_cameras.json", R"([{"seen_at": "x"}])",
       "pending_cameras[0].model: missing"},
  };
  for (const Case& c : cases) {
    // A new fixture for each case keeps the previous case's broken file out of the next run.
    EngineFixture f;
    writeFile(f.state() + "/" + c.file, c.content);
    const EngineOutcome outcome = f.status();
    ASSERT_TRUE(outcome.started()) << c.name;
    // Establishes that the engine itself succeeded, so the failure expected below can come only
    // from decoding its output.
    ASSERT_EQ(outcome.run->status, 0) << c.name;
    QString error;
    EXPECT_FALSE(decodeStatus(outcome.run->output.toUtf8(), &error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

// ---- Documents changed one key at a time ----------------------------------

const char* kMinimal = R"({
  "manifest": {"files": 3, "bytes": 300},
  "archive": "/photos",
  "auto_import": "known",
  "trusted_cards": [],
  "mounted": [],
  "importing": false
})";

// The minimal document with `patch`'s top-level keys set (null included)
// and the keys of `drop` removed.
QByteArray patched(const QByteArray& patch, const QStringList& drop = {}) {
  // Parsed anew on each call, so changes made for one case never reach another.
  QJsonObject doc = QJsonDocument::fromJson(kMinimal).object();
  // The patch must be a valid JSON object. Otherwise object() is empty and the case quietly tests
  // the unchanged minimal document.
  const QJsonObject changes = QJsonDocument::fromJson(patch).object();
  // Replaces whole top-level values and does not merge them: patching "manifest" with {"files": 3}
  // also loses the "bytes" of 300, which is how the "manifest.bytes: missing" case arises. A null
  // is stored as null and does not remove the key.
  for (auto it = changes.begin(); it != changes.end(); ++it) doc[it.key()] = it.value();
  // Runs after the patch, so a key named in both ends up removed.
  for (const QString& key : drop) doc.remove(key);
  return QJsonDocument(doc).toJson();
}

// Marks out what the decoder tolerates: absent or null optional keys, unknown keys, whole numbers
// written as 2.0 and surrounding white space.
TEST(StatusDecoder, DocumentsThatDecode) {
  struct Case {
    const char* name;
    QByteArray doc;
    // Receives the decoded status, so it runs only for documents that were accepted.
    std::function<void(const Status&)> check;
  };
  const Case cases[] = {
      {"only the six required keys", patched("{}"),
       [](const Status& s) {
         EXPECT_EQ(s.manifest.bytes, 300);
         EXPECT_FALSE(s.recent);
         EXPECT_FALSE(s.protection);
         EXPECT_FALSE(s.attention);
         EXPECT_FALSE(s.eject_after_import);
       }},
      {"null and missing lists both stay absent", patched(R"({"recent": null, "history": null})"),
       [](const Status& s) {
         EXPECT_FALSE(s.recent);
         EXPECT_FALSE(s.history);
       }},
      {"an empty list stays present and empty", patched(R"({"attention": []})"),
       [](const Status& s) { EXPECT_TRUE(s.attention && s.attention->isEmpty()); }},
      {"unknown keys at every level are ignored",
       patched(R"({"source_tags": [{"kind": "card"}], "manifest": {"files": 1, "bytes": 2, "extra": "x"},
                   "staging": {"mode": "library", "active": false, "future": [1, 2]}})"),
       [](const Status& s) {
         EXPECT_EQ(s.manifest.files, 1);
         // Inside a lambda a failed ASSERT returns from the lambda alone; the loop then goes on to
         // the next case.
         ASSERT_TRUE(s.staging);
         EXPECT_FALSE(s.staging->evicted);
       }},
      {"a mounted card without uuid and verdict",
       patched(R"({"mounted": [{"path": "/media/u/C", "name": "C", "trusted": true}]})"),
       [](const Status& s) {
         EXPECT_FALSE(s.mounted[0].uuid);
         EXPECT_FALSE(s.mounted[0].safety);
       }},
      {"a verdict with only its time", patched(R"({"mounted": [{"path": "/p", "name": "p", "trusted": false,
                                                   "safety": {"checked_at": "2024-06-01T10:00:00.000000"}}]})"),
       [](const Status& s) {
         ASSERT_TRUE(s.mounted[0].safety);
         // safe is an optional bool, so this tests for absence. A verdict that is present and
         // false would count as true here and fail the check.
         EXPECT_FALSE(s.mounted[0].safety->safe);
         EXPECT_FALSE(s.mounted[0].safety->copies);
       }},
      {"a mirror with only connected",
       patched(R"({"protection": {"required_copies": 2, "fully_protected": 0, "total": 0,
                                  "mirrors": [{"connected": false}]}})"),
       [](const Status& s) { EXPECT_FALSE(s.protection->mirrors[0].id); }},
      {"a remote without endpoint", patched(R"({"remotes": [{"id": "o", "bucket": "b", "region": "r"}]})"),
       [](const Status& s) { EXPECT_FALSE(s.remotes->at(0).endpoint); }},
      {"records backup with no copies", patched(R"({"records_backup": {"copies": []}})"),
       [](const Status& s) {
         EXPECT_FALSE(s.records_backup->since);
         EXPECT_FALSE(s.records_backup->problem);
       }},
      {"records missing without a best copy", patched(R"({"records_missing": {"copies": 0}})"),
       [](const Status& s) { EXPECT_FALSE(s.records_missing->best); }},
      {"a recent file without thumbnail",
       patched(R"({"recent": [{"path": "/a.jpg", "name": "a.jpg", "size": 10,
                               "imported_at": "2024-06-01T10:00:00.000000"}]})"),
       [](const Status& s) { EXPECT_FALSE(s.recent->at(0).thumb); }},
      {"a whole-number byte count written with a fraction part", patched(R"({"manifest": {"files": 1, "bytes": 2.0}})"),
       [](const Status& s) { EXPECT_EQ(s.manifest.bytes, 2); }},
      {"white space around the document", "\n  " + patched("{}") + "\n\n", [](const Status&) {}},
  };
  for (const Case& c : cases) {
    QString error;
    const auto status = decodeStatus(c.doc, &error);
    // Ends the whole test at the first rejected document, since check would otherwise dereference
    // an empty status.
    ASSERT_TRUE(status) << c.name << ": " << error.toStdString();
    c.check(*status);
  }
}

// The counterpart of the test above: one wrong value at any of these depths leaves no status at
// all, and the error names the place.
TEST(StatusDecoder, DocumentsThatFailAsAWhole) {
  struct Case {
    const char* name;
    QByteArray doc;
    // Null where the case does not fix the wording, as with output that is not one whole JSON
    // document; such a case must still give some message.
    const char* error;
  };
  // The two number cases share one message: 1.5 has a fraction, and 1e30 lies far beyond the
  // largest qint64, about 9.2e18. Stray lines before or after the document also fail, because the
  // decoder does not search for JSON within other text.
  const Case cases[] = {
      {"a number where a boolean belongs", patched(R"({"importing": 1})"), "importing: not a boolean"},
      {"totals without bytes", patched(R"({"manifest": {"files": 3}})"), "manifest.bytes: missing"},
      {"a required key missing", patched("{}", {"mounted"}), "mounted: missing"},
      {"a required key null", patched(R"({"archive": null})"), "archive: null"},
      {"a mounted card without trusted", patched(R"({"mounted": [{"path": "/p", "name": "p"}]})"),
       "mounted[0].trusted: missing"},
      {"protection without mirrors",
       patched(R"({"protection": {"required_copies": 1, "fully_protected": 0, "total": 0}})"),
       "protection.mirrors: missing"},
      {"a remote without region", patched(R"({"remotes": [{"id": "o", "bucket": "b"}]})"),
       "remotes[0].region: missing"},
      {"a last run without bytes",
       patched(R"({"last_run": {"finished_at": 1, "kind": "card", "imported": 1, "skipped": 0, "errors": 0}})"),
       "last_run.bytes: missing"},
      {"a recent file without its import time",
       patched(R"({"recent": [{"path": "/a.jpg", "name": "a.jpg", "size": 10}]})"),
       "recent[0].imported_at: missing"},
      {"a fraction where a count belongs", patched(R"({"manifest": {"files": 1.5, "bytes": 2}})"),
       "manifest.files: not an integer"},
      {"a count beyond 64 bits", patched(R"({"manifest": {"files": 1e30, "bytes": 2}})"),
       "manifest.files: not an integer"},
      {"text where a list belongs", patched(R"({"trusted_cameras": "Canon"})"), "trusted_cameras: not a list"},
      {"a wrong element deep in a list",
       patched(R"({"records_backup": {"copies": [{"dest": "d", "kind": "drive"}, {"dest": "e", "kind": 3}]}})"),
       "records_backup.copies[1].kind: not a text"},
      {"a progress record without its time", patched(R"({"progress": {"pid": 3}})"),
       "progress.updated_at: missing"},
      {"a line from standard error after the document", patched("{}") + "WARNING: something\n", nullptr},
      {"a line from standard error before the document", "WARNING: x\n" + patched("{}"), nullptr},
      {"a list instead of an object", "[]", "not a JSON object"},
      {"no output at all", "", nullptr},
  };
  for (const Case& c : cases) {
    QString error;
    EXPECT_FALSE(decodeStatus(c.doc, &error)) << c.name;
    // Skips the comparison when no wording is given, as a null pointer cannot be compared as a
    // text.
    if (c.error) {
      EXPECT_EQ(error, c.error) << c.name;
    }
    // Applies to every case, so a rejection without an explanation counts as a failure.
    EXPECT_FALSE(error.isEmpty()) << c.name;
  }
}

TEST(StatusDecoder, TrustedCardAlbumFollowsTheDestinationRule) {
  struct Case {
    const char* name;
    const char* card;
    // The expected result of resolvedAlbum(); nullopt means the card must end up with no album,
    // even if an old one is present.
    std::optional<QString> album;
  };
  const Case cases[] = {
      {"photo-cloud destination without album wins over the old album",
       R"({"album": "Old", "destination": {"service": "gphotos"}})", std::nullopt},
      {"destination album without service", R"({"album": "Old", "destination": {"album": "New"}})", "New"},
      {"another service falls back to the old album",
       R"({"album": "Old", "destination": {"service": "other", "album": "New"}})", "Old"},
      {"no destination", R"({"album": "Old"})", "Old"},
      {"nothing", R"({})", std::nullopt},
  };
  for (const Case& c : cases) {
    // Wraps the card as the only element of "trusted_cards", so index 0 below is the card under
    // test. The error argument is left out here, as the documents are expected to decode.
    const auto status = decodeStatus(patched(QByteArray(R"({"trusted_cards": [)") + c.card + "]}"));
    ASSERT_TRUE(status) << c.name;
    EXPECT_EQ(status->trusted_cards[0].resolvedAlbum(), c.album) << c.name;
  }
}

TEST(StatusDecoder, ValuesCompareAndHashByEveryField) {
  // Aggregate initialization follows declaration order, so the three nullopts are excluded,
  // date_from and album, and the 1 is seen. A field inserted earlier in the struct would shift
  // these values.
  FolderSourceStatus a{"id", "~/in", true, std::nullopt, std::nullopt, std::nullopt, 1};
  FolderSourceStatus b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(qHash(a), qHash(b));
  // seen is the last field, so a comparison or hash that stopped early would miss this change.
  b.seen = 2;
  EXPECT_NE(a, b);
  // Unequal values may in general share a hash; this pair is expected to differ because seen is
  // mixed in. Both calls use the default seed 0.
  EXPECT_NE(qHash(a), qHash(b));

  // An absent field differs from one present with an empty value.
  MirrorStatus absent;
  MirrorStatus empty;
  empty.id = "";
  EXPECT_NE(absent, empty);
  // The second absent finds the first through its equal hash and equality and is dropped, so three
  // insertions leave two elements.
  EXPECT_EQ((QSet<MirrorStatus>{absent, empty, absent}).size(), 2);
}

}  // namespace
}  // namespace qf::app
