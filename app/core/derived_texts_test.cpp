// Device rows, health texts, the last-run line and the count of places that
// can hold a counted copy, from small status documents.
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <gtest/gtest.h>

#include "app/core/attention_text.h"
#include "app/core/device_rows.h"
#include "app/core/health_text.h"

namespace qf::app {
namespace {

// A status document: the required keys plus `extra` (a JSON object's members).
Status doc(const char* extra = "") {
  // The text is joined by hand, so a case can repeat a key of this base, such as "mounted" or
  // "manifest". The member from `extra` comes later in the object, and the cases rely on that
  // later one being read.
  QByteArray text = R"({"manifest": {"files": 0, "bytes": 0}, "archive": "/a", "auto_import": "known",
                        "trusted_cards": [], "mounted": [], "importing": false)";
  // The comma is added only when something follows, because a trailing comma is not valid JSON and
  // an empty `extra` would then fail to decode.
  if (*extra) text += QByteArray(", ") + extra;
  text += "}";
  QString error;
  auto status = decodeStatus(text, &error);
  // A fatal gtest assertion cannot be used in a function that returns a value. This records the
  // failure with the full text and carries on with a default Status, so the caller's own checks
  // may then fail as well.
  if (!status) ADD_FAILURE() << error.toStdString() << "\n" << text.toStdString();
  return status.value_or(Status{});
}

// Both arguments are raw JSON. `safety` becomes the value of the card's "safety" key, while `more`
// adds members at the top level of the document, beside "mounted". An empty string leaves its part
// out completely, which is not the same as an empty object.
QString cardCaption(const char* safety, const char* more = "") {
  const QByteArray mounted = QByteArray(R"("mounted": [{"path": "/media/u/C", "name": "C", "trusted": true)") +
                             (*safety ? QByteArray(", \"safety\": ") + safety : QByteArray()) + "}]" +
                             (*more ? QByteArray(", ") + more : QByteArray());
  const Status status = doc(mounted.constData());
  // No cameras and no blocked devices are passed, so the single mounted card is the row at index
  // 0.
  const auto rows = deviceRows(&status, {}, {});
  // An empty list gives a visible placeholder, so that a missing row shows up as a caption
  // mismatch and not as an access past the end.
  return rows.isEmpty() ? QString("<no row>") : rows[0].caption;
}

// A connected drive on the library's disk.
constexpr const char* kSharedDisk = R"("protection": {"required_copies": 2, "fully_protected": 1, "total": 1,
    "mirrors": [{"id": "home", "connected": true, "same_device_as_archive": true},
                {"id": "away", "connected": false}]})";

// The card is trusted in every row, hence the constant "auto-imports" at the front; what varies is
// the verdict after it. Several rows set more than one reason at once, and these fix which reason
// is told.
TEST(DeviceRows, CardCaptionsCarryTheVerdict) {
  struct Case {
    const char* safety;
    // Further top-level members, needed where the wording depends on more than the card: staging
    // mode moves the only copy from "this computer" to "your backup drive", and the shared disk
    // adds its caveat.
    const char* more;
    const char* caption;
  };
  // Some rows fix precedence. A "not_imported" of 1 overrides "safe": true, while 0 adds nothing.
  // With 716 unread and 1 unprotected, the unread photos are told. A failed import hides its 2
  // unread photos, and "checked": false hides both other counts. A safe card without "copies" is
  // shown with 2. On the shared disk 2 copies carry the caveat, since "home" is on the library's
  // disk, but 3 copies do not.
  const Case cases[] = {
      {"", "", "auto-imports"},
      {R"({"checked_at": "x"})", "", "auto-imports"},
      {R"({"safe": true})", "", "auto-imports · safe to format ✓ (2 verified copies)"},
      {R"({"safe": true, "copies": 3})", "", "auto-imports · safe to format ✓ (3 verified copies)"},
      {R"({"safe": true, "copies": 1})", "", "auto-imports · safe to format ✓ — but the only copy is on this computer"},
      {R"({"safe": true, "copies": 1})", R"("staging": {"mode": "staging", "active": true})",
       "auto-imports · safe to format ✓ — but the only copy is on your backup drive"},
      {R"({"safe": false})", "", "auto-imports · NOT safe to format"},
      {R"({"safe": true, "not_imported": 1})", "", "auto-imports · 1 left on the card by choice — NOT safe to format"},
      {R"({"not_imported": 0, "safe": false})", "", "auto-imports · NOT safe to format"},
      // Why it is not safe, as far as the engine says.
      {R"({"safe": false, "files": 40, "unprotected": 1})", "",
       "auto-imports · NOT safe to format — 1 photo has fewer verified copies than your policy asks"},
      {R"({"safe": false, "files": 0})", "", "auto-imports · NOT safe to format — Quietframe found no photos on it to check"},
      {R"({"safe": false, "files": 40, "unprotected": 1, "unread": 716, "card_gone": true})", "",
       "auto-imports · NOT safe to format — 716 photos could not be read (was the card removed?)"},
      {R"({"safe": false, "files": 4, "card_gone": true})", "",
       "auto-imports · NOT safe to format — the card went away before it was judged"},
      // The question whether the card was removed only of a card gone.
      {R"({"safe": false, "files": 40, "unread": 1, "unlisted": 2})", "",
       "auto-imports · NOT safe to format — 1 photo could not be read, 2 folders could not be listed"},
      {R"({"safe": false, "files": 0, "not_read": true, "card_gone": true})", "",
       "auto-imports · NOT safe to format — the card went away before it was read: its photos were not imported"},
      {R"({"safe": false, "files": 0, "not_read": true})", "",
       "auto-imports · NOT safe to format — the card could not be read: its photos were not imported"},
      {R"({"safe": false, "files": 40, "import_failed": true, "unread": 2})", "",
       "auto-imports · NOT safe to format — the card's import failed: its photos may not all have been imported"},
      {R"({"safe": false, "files": 4, "not_read_again": "its file system reads /dev/sdb1 through a cache of its own"})",
       "",
       "auto-imports · NOT safe to format — nothing on it was deleted, as it could not be read again from the card "
       "itself: its file system reads /dev/sdb1 through a cache of its own"},
      {R"({"safe": false, "files": 4, "kept_by_clear": 1})", "",
       "auto-imports · NOT safe to format — its last clear kept 1 file, named in Quietframe's log"},
      // The steps after the import: what was read again, what differs, a
      // verdict the delete withdrew, and a card the delete emptied.
      {R"({"safe": false, "files": 1500, "unread_again": 1444, "card_gone": true})", "",
       "auto-imports · NOT safe to format — 1,444 photos could not be read again — they were imported, nothing was "
       "deleted"},
      {R"({"safe": false, "files": 40, "unprotected": 1, "not_as_imported": [
           {"name": "IMG_0001.JPG", "why": "read again from the card, its bytes differ from its copies'"}]})",
       "",
       "auto-imports · NOT safe to format — IMG_0001.JPG: read again from the card, its bytes differ from its "
       "copies' — import the card again: when a second read agrees, its bytes become its copies; keep the card "
       "until then"},
      {R"({"safe": false, "files": 40, "not_as_imported": [{"name": "A.JPG", "why": "w"}, {"name": "B.JPG", "why": "w"},
           {"name": "C.JPG", "why": "w"}]})",
       "",
       "auto-imports · NOT safe to format — A.JPG: w (and 2 more) — import the card again: when a second read "
       "agrees, its bytes become its copies; keep the card until then"},
      {R"({"safe": false, "files": 1500, "withdrawn": "backup drive 'qf' went away", "deleted": 201})", "",
       "auto-imports · NOT safe to format — its verdict is withdrawn: backup drive 'qf' went away (201 protected "
       "files were deleted from it)"},
      {R"({"safe": false, "files": 2, "withdrawn": "2 files could not be deleted", "deleted": 0})", "",
       "auto-imports · NOT safe to format — its verdict is withdrawn: 2 files could not be deleted"},
      {R"({"safe": false, "files": 0, "emptied": true, "deleted": 1500})", "",
       "auto-imports · emptied by Quietframe: its photos are protected"},
      // Copies that may all be on one disk carry the caveat the single copy has.
      {R"({"safe": true, "copies": 2})", kSharedDisk,
       "auto-imports · safe to format ✓ — but its copies may all be on one disk (“home” is on the library's disk)"},
      {R"({"safe": true, "copies": 3})", kSharedDisk, "auto-imports · safe to format ✓ (3 verified copies)"},
      // No verdict for the card as it is now, and why.
      {R"({"safe": false, "checked": false, "reason": "its last import did not finish", "since": "x"})", "",
       "auto-imports · not checked: its last import did not finish"},
      {R"({"safe": false, "checked": false, "reason": "3 new file(s) since it was checked", "new_files": 3,
           "not_imported": 2})",
       "", "auto-imports · not checked: 3 new file(s) since it was checked"},
  };
  // Both JSON inputs are printed on failure, because the rows have no names of their own.
  for (const Case& c : cases) EXPECT_EQ(cardCaption(c.safety, c.more), c.caption) << c.safety << c.more;
}

TEST(DeviceRows, AStoppedImportIsToldOnItsCardsRowInPlaceOfTheVerdict) {
  // Both cards carry the same safe verdict, so any difference between their rows comes from the
  // stopped import alone.
  const Status status = doc(R"("mounted": [
      {"path": "/media/u/C", "name": "C", "trusted": true, "safety": {"safe": true, "copies": 2}},
      {"path": "/media/u/D", "name": "D", "trusted": true, "safety": {"safe": true, "copies": 2}}])");
  // The default locale holds for the whole process, and it decides how counts are grouped. Without
  // this line, "1,500" could come out differently on a machine with other settings.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  CardChecks checks;
  // In order: the card's path, new photos imported, photos imported before, new photos found,
  // photos not checked yet, and the cause, which is empty for an import that was simply stopped.
  // The path is what ties the record to its row.
  checks.stopped = StoppedImport{"/media/u/C", 0, 3300, 1500, 0, {}};
  const auto rows = deviceRows(&status, {}, {}, checks);
  // Asserted, since the lines below index both rows.
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0].caption,
            "auto-imports · the import was stopped: 0 of 1,500 new photos imported; 3,300 were imported before — "
            "not safe to format");
  // The other card's path does not match the record, so its verdict stays as it was.
  EXPECT_EQ(rows[1].caption, "auto-imports · safe to format ✓ (2 verified copies)");
}

// The line counts this run's imports among the new photos, apart from those
// imported before; before every photo was checked, the new ones found so far
// and how many are left. A record without these counts (an older engine's)
// gives none: its "recorded" counts the photos imported before too.
TEST(DeviceRows, AStoppedImportCountsThisRunsNewPhotosApartFromThoseBefore) {
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  // An absent count differs from a count of 0: with no counts at all the line makes no statement
  // about photos, while zeros lead to phrases such as "no new photos".
  const std::optional<qint64> none;
  // With nothing left unchecked the number of new photos is final: "2 of 5 new photos imported".
  // With 4,188 unchecked it may still grow, so the text becomes "0 of 8 new photos found imported"
  // and names the rest. In the same way "no new photos" becomes "no new photos found yet". A count
  // of 0 imported before is left out, and the singular follows the number of new photos, as in "0
  // of 1 new photo".
  const struct {
    StoppedImport stopped;
    const char* line;
  } cases[] = {
      {{"/media/u/C", 1200, 3300, 1500, 0, {}},
       "the import was stopped: 1,200 of 1,500 new photos imported; 3,300 were imported before — not safe to format"},
      {{"/media/u/C", 0, 1, 1, 0, {}},
       "the import was stopped: 0 of 1 new photo imported; 1 was imported before — not safe to format"},
      {{"/media/u/C", 2, 0, 5, 0, {}}, "the import was stopped: 2 of 5 new photos imported — not safe to format"},
      {{"/media/u/C", 0, 604, 8, 4188, {}},
       "the import was stopped: 0 of 8 new photos found imported; 604 were imported before; 4,188 photos not "
       "checked yet — not safe to format"},
      {{"/media/u/C", 0, 0, 0, 1, "the engine was killed"},
       "the import ended unexpectedly (the engine was killed): no new photos found yet; 1 photo not checked yet — "
       "not safe to format"},
      {{"/media/u/C", 0, 40, 0, 0, {}},
       "the import was stopped: no new photos; 40 were imported before — not safe to format"},
      {{"/media/u/C", 1480, 514, 1608, 2488, "the engine was killed"},
       "the import ended unexpectedly (the engine was killed): 1,480 of 1,608 new photos found imported; 514 were "
       "imported before; 2,488 photos not checked yet — not safe to format"},
      {{"/media/u/C", none, none, none, none, {}}, "the import was stopped — not safe to format"},
      {{"/media/u/C", none, none, none, none, "the engine was killed"},
       "the import ended unexpectedly (the engine was killed) — not safe to format"},
  };
  for (const auto& c : cases) EXPECT_EQ(stoppedImportLine(c.stopped), c.line);
}

// Ended while the card was read again or its files deleted: every new photo
// was imported, and what was deleted from the card is told.
TEST(DeviceRows, AnImportEndedAfterItsCopiesTellsWhatWasDeleted) {
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  // Only the phase, the deleted count and the imported count vary. The record always has 1,500 new
  // photos and none unchecked, so whether the line says "all" depends on `imported` alone.
  auto record = [](const char* phase, std::optional<qint64> deleted, qint64 imported) {
    ImportProgress p;
    p.kind = "card";
    p.source = "/qf-test-volumes/u/C";
    p.phase = phase;
    // The progress of the phase that was running, such as files read again; this 400 must not turn
    // up in the line as a count of imported photos.
    p.done = 400;
    p.total = 1500;
    // Three different statements hang on this value: 201 gives "201 deleted from the card", 0
    // gives "nothing deleted", and no value gives "photos may have been deleted", because the
    // record then cannot rule it out.
    p.deleted = deleted;
    p.imported = imported;
    p.imported_before = 0;
    p.new_found = 1500;
    p.unchecked = 0;
    return p;
  };
  // The last row is the boundary: 1,499 of 1,500 is one short of "all", so the plain counts
  // appear, still followed by what was deleted.
  const struct {
    ImportProgress record;
    const char* cause;
    const char* line;
  } cases[] = {
      {record("deleting", 201, 1500), "the engine was killed",
       "the import ended unexpectedly (the engine was killed): all 1,500 new photos imported; 201 deleted from the "
       "card — not safe to format"},
      {record("reading again", 0, 1500), "",
       "the import was stopped: all 1,500 new photos imported; nothing deleted from the card — not safe to format"},
      {record("deleting", std::nullopt, 1500), "",
       "the import was stopped: all 1,500 new photos imported; photos may have been deleted from the card — not "
       "safe to format"},
      // Not every new photo imported: the counts as they are.
      {record("deleting", 3, 1499), "",
       "the import was stopped: 1,499 of 1,500 new photos imported; 3 deleted from the card — not safe to format"},
  };
  for (const auto& c : cases) {
    // The conversion takes the card's path and counts from the progress record; the cause is set
    // separately here.
    StoppedImport stopped = stoppedImportOf(c.record);
    // An empty cause gives "the import was stopped", any other text "the import ended
    // unexpectedly" with that text in brackets.
    stopped.cause = c.cause;
    EXPECT_EQ(stoppedImportLine(stopped), c.line);
  }
}

// An older engine's record, with "recorded" alone, makes no count of the
// run's imports.
TEST(DeviceRows, AStoppedImportOfAnOlderRecordClaimsNoCount) {
  // Only the fields of the older form are set at first. The 612 recorded files may include photos
  // imported before this run, so the first line must not present them as this run's work.
  ImportProgress record;
  record.source = "/media/u/C";
  record.done = 612;
  record.total = 4800;
  record.recorded = 612;
  EXPECT_EQ(stoppedImportLine(stoppedImportOf(record)), "the import was stopped — not safe to format");
  // The same record with the newer counts added. They agree with the total: 612 imported before
  // and 4,188 unchecked make 4,800. "recorded" is still set, yet the line now says that no new
  // photos were found, so the newer counts are the ones used.
  record.imported = 0;
  record.imported_before = 612;
  record.new_found = 0;
  record.unchecked = 4188;
  EXPECT_EQ(stoppedImportLine(stoppedImportOf(record)),
            "the import was stopped: no new photos found yet; 612 were imported before; 4,188 photos not checked "
            "yet — not safe to format");
}

// Where the window has the action, its attention texts name the window's way
// to it rather than a command line.
TEST(AttentionText, CommandLinesGiveWayToTheWindowsButtons) {
  // The rows cover different ways a command can sit in a message: as the only advice, which is
  // replaced by the way through Destinations; as an alternative after "or run:" or in brackets,
  // which is cut while the rest stays; and inside a longer bracket, where the closing bracket must
  // survive. The last row has no command and must come back unchanged.
  struct Case {
    const char* code;
    const char* message;
    const char* shown;
  } cases[] = {
      {"cloud_unauthorized", "Google Photos direct sync is on but not authorized — run: quietframe-native cloud setup",
       "Google Photos direct sync is on but not authorized — set it up in Destinations (Add Destination → Google "
       "Photos…)"},
      {"cloud_unauthorized",
       "Google Photos needs signing in again (expired) — sign in again in Quietframe (Destinations → Add "
       "Destination → Google Photos…) or run: quietframe-native cloud setup",
       "Google Photos needs signing in again (expired) — sign in again in Quietframe (Destinations → Add "
       "Destination → Google Photos…)"},
      {"mirror_disconnected",
       "Backup 'home' is disconnected (no drive identity at /m/Home — is the drive mounted? If this folder is the "
       "drive: quietframe-native trust-drive --id home)",
       "Backup 'home' is disconnected (no drive identity at /m/Home — is the drive mounted? Destinations shows what "
       "to do.)"},
      {"last_run_errors", "Card 'X' is not approved — approve it in Quietframe (or run `quietframe-native trust`)",
       "Card 'X' is not approved — approve it in Quietframe"},
      {"audit_stale", "Full byte verification is 40 days old — due for a Verify All",
       "Full byte verification is 40 days old — due for a Verify All"},
  };
  // The three values are severity, code and message. The severity is the same throughout, so the
  // differences between rows come from the code and the message.
  for (const Case& c : cases) EXPECT_EQ(attentionText({"warning", c.code, c.message}), c.shown) << c.message;
}

// The expected order is mounted cards, connected cameras, blocked cameras, and then cameras that
// wait for approval but are not connected.
TEST(DeviceRows, FourGroupsInOrder) {
  // The Nikon is both pending here and connected below, while the Sony is only pending. This
  // checks that a connected camera gets one row, not a second one among the pending.
  const Status status = doc(R"("mounted": [{"path": "/media/u/NEW", "name": "NEW", "trusted": false}],
                               "trusted_cameras": ["Canon EOS R6"],
                               "pending_cameras": [{"model": "Nikon Z6"}, {"model": "Sony A7"}])");
  const QList<BlockedCamera> blocked{{7, "Fuji X-T4", "in use by another program"}};
  // The second argument lists the connected cameras by model name, which is matched against the
  // trusted and pending names in the status.
  const auto rows = deviceRows(&status, {"Canon EOS R6", "Nikon Z6"}, blocked);
  // A row's id is a prefix for its group plus the path, model or number, so equal names in
  // different groups stay apart. The blocked camera has an empty button label and no command, as
  // the user cannot start anything from that row. The camera commands carry no model name, whereas
  // the card's command carries its path.
  const QList<DeviceRow> expected{
      {"card-/media/u/NEW", "sdcard", "NEW", "new card", false, "Always Import", {"trust", "/media/u/NEW"}},
      {"cam-Canon EOS R6", "camera", "Canon EOS R6", "auto-imports", true, "Import", {"camera"}, true},
      {"cam-Nikon Z6", "camera", "Nikon Z6", "new camera", false, "Always Import", {"trust-camera"}, true},
      {"blocked-7", "exclamationmark.triangle", "Fuji X-T4", "in use by another program", false, "", {}, false, true},
      {"pend-Sony A7", "camera.badge.ellipsis", "Sony A7", "new camera — not imported", false, "Always Import",
       {"trust-camera"}},
  };
  EXPECT_EQ(rows, expected);
  // Without a status document there are no rows at all, even for the camera and the blocked device
  // passed in.
  EXPECT_TRUE(deviceRows(nullptr, {"Canon EOS R6"}, blocked).isEmpty());
}

TEST(DeviceRows, TrustedRowsNameCardsByKey) {
  // The three cards have a uuid and a name, a name only, and neither.
  const Status status = doc(R"("trusted_cards": [{"uuid": "AB-12", "name": "EOS"}, {"name": "PHONE"}, {}],
                               "trusted_cameras": ["Canon"])");
  // The key given to "untrust" is the uuid if there is one, else the name, else the word "card".
  // For the first card the key is AB-12 while the row still shows the name EOS. The row id is
  // built from the same key.
  const QList<TrustedRow> expected{
      {"card-AB-12", "sdcard", "EOS", "card", {"untrust", "AB-12"}},
      {"card-PHONE", "sdcard", "PHONE", "card", {"untrust", "PHONE"}},
      {"card-card", "sdcard", "card", "card", {"untrust", "card"}},
      {"cam-Canon", "camera", "Canon", "camera", {"untrust-camera", "Canon"}},
  };
  EXPECT_EQ(trustedRows(&status), expected);
  EXPECT_TRUE(trustedRows(nullptr).isEmpty());
}

TEST(DeviceRows, ProgressNamesItsSourceAsTheUserKnowsIt) {
  // The folder's path is stored with a tilde while a progress record holds the full path. The two
  // match only after the tilde is replaced by the home directory given to the function.
  const Status status = doc(R"("mounted": [{"path": "/media/u/vols/BIGCARD", "name": "BIGCARD", "trusted": true}],
                               "folders": [{"id": "downloads", "path": "~/Downloads", "connected": true}])");
  // The rows cover a mounted card found by its path, the folder with and without a trailing slash,
  // a path the status does not know, which is named by its last component, and a camera, whose
  // source is already its name.
  struct Case {
    QString source, name;
  } cases[] = {
      {"/media/u/vols/BIGCARD", "BIGCARD"},
      {"/home/u/Downloads", "downloads"},
      {"/home/u/Downloads/", "downloads"},
      {"/media/u/OTHER/", "OTHER"},
      {"Canon EOS R6", "Canon EOS R6"},
  };
  for (const auto& c : cases) {
    ImportProgress p;
    p.source = c.source;
    // The home directory is passed in and not taken from the system, so "~/Downloads" means
    // /home/u/Downloads on whatever machine the test runs.
    EXPECT_EQ(progressSourceName(p, &status, "/home/u"), c.name) << c.source.toStdString();
  }
  ImportProgress card;
  card.source = "/media/u/vols/BIGCARD";
  // With no status to look in, the last component of the path serves as the name.
  EXPECT_EQ(progressSourceName(card, nullptr, "/home/u"), "BIGCARD");
}

TEST(DeviceRows, CardImportCaptionMovesWithTheCopies) {
  // Each field can be left unset, because a record may carry a phase without counts or counts
  // without a phase. The result is wrapped in an optional to match the table, where an empty
  // optional stands for an import that has no record yet.
  auto record = [](std::optional<QString> phase, std::optional<qint64> done, std::optional<qint64> total,
                   std::optional<qint64> fresh, std::optional<qint64> bytes) {
    ImportProgress p;
    p.phase = phase;
    p.done = done;
    p.total = total;
    p.new_ = fresh;
    p.bytes_new = bytes;
    return std::optional<ImportProgress>(p);
  };
  // A total of 0 reads as "starting the import…" rather than "0 of 0". Scanning ignores its 3 of
  // 60, and a missing number of new photos or bytes is shown as 0. Sizes use 1,048,576 bytes to
  // the MiB, so 151,000,000 bytes give 144.0 MiB. In the phases after the copy the caption counts
  // that phase's own progress and drops the new photos.
  struct Case {
    std::optional<ImportProgress> p;
    QString caption;
  } cases[] = {
      {std::nullopt, "starting the import…"},
      {record("scanning", 3, 60, {}, {}), "scanning the card…"},
      {record({}, 36, 60, 36, 151'000'000), "importing 36 of 60 · 36 new (144.0 MiB)"},
      {record({}, 1, 60, {}, {}), "importing 1 of 60 · 0 new (0 B)"},
      {record({}, 0, 0, {}, {}), "starting the import…"},
      {record("reading again", 812, 1500, 1500, 1'000'000'000), "reading the card again 812 of 1,500"},
      {record("deleting", 400, 1500, 1500, 1'000'000'000), "deleting 400 of 1,500"},
      {record("deleting", {}, {}, {}, {}), "deleting…"},
  };
  // Needed for the comma in "1,500". The expected captions are plain literals, so it is enough to
  // set this before the loop.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  for (const auto& c : cases) EXPECT_EQ(cardImportCaption(c.p), c.caption);
}

TEST(HealthText, HeadlineFollowsTheFirstAttentionItem) {
  // `extra` supplies members of the status document, whereas `importing` is handed to healthState
  // as a separate argument, so a case can combine an import with whatever the document says.
  struct Case {
    const char* extra;
    HealthState state;
    bool importing = false;
  };
  const HealthState importing{"arrow.triangle.2.circlepath", HealthColour::secondary, "Importing…"};
  const char* newCard = R"("mounted": [{"path": "/m/EOS_DIGITAL", "name": "EOS_DIGITAL", "trusted": false}])";
  const HealthState waiting{"sdcard", HealthColour::orange, "A new card is waiting: EOS_DIGITAL"};
  // The rows fix a ranking. An error wins even during an import, an import wins over a waiting
  // card, and a waiting card wins over a warning. An untrusted card that already has a safety
  // verdict does not count as waiting. For the policy rows the library counts 1 and a required
  // drive 1 even while disconnected: one drive makes 2 places, which is short of 3 but enough for
  // 2.
  const Case cases[] = {
      // What happens and what waits comes before "protected", and before a
      // warning; only an error comes first.
      {"", importing, true},
      {newCard, waiting},
      {R"("mounted": [{"path": "/m/A", "name": "A", "trusted": false}, {"path": "/m/B", "name": "B", "trusted": false}])",
       {"sdcard", HealthColour::orange, "New cards are waiting: A, B"}},
      {R"("mounted": [{"path": "/m/A", "name": "A", "trusted": true},
                      {"path": "/m/B", "name": "B", "trusted": false, "safety": {"safe": true, "copies": 2}}],
          "manifest": {"files": 3, "bytes": 30})",
       {"checkmark.shield.fill", HealthColour::green, "Everything is protected"}},
      {R"("mounted": [{"path": "/m/EOS_DIGITAL", "name": "EOS_DIGITAL", "trusted": false}],
          "attention": [{"severity": "warning", "code": "c", "message": "m"}])",
       waiting},
      {R"("mounted": [{"path": "/m/EOS_DIGITAL", "name": "EOS_DIGITAL", "trusted": false}],
          "attention": [{"severity": "info", "code": "c", "message": "m"}])",
       importing, true},
      {R"("attention": [{"severity": "error", "code": "c", "message": "m"}])",
       {"exclamationmark.shield.fill", HealthColour::red, "Action required"}, true},
      {"", {"photo.on.rectangle", HealthColour::secondary, "Nothing imported yet"}},
      {R"("attention": [])", {"photo.on.rectangle", HealthColour::secondary, "Nothing imported yet"}},
      {R"("manifest": {"files": 1, "bytes": 10})", {"checkmark.shield.fill", HealthColour::green, "Everything is protected"}},
      {R"("manifest": {"files": 1, "bytes": 10}, "mounted": [{"path": "/m/A", "name": "A", "trusted": true,
          "safety": {"safe": false, "checked": false, "reason": "its last import did not finish"}}])",
       {"sdcard", HealthColour::orange, "Not checked now: A"}},
      {R"("attention": [{"severity": "error", "code": "c", "message": "m"}, {"severity": "info", "code": "c", "message": "m"}])",
       {"exclamationmark.shield.fill", HealthColour::red, "Action required"}},
      {R"("attention": [{"severity": "warning", "code": "c", "message": "m"}])",
       {"exclamationmark.shield.fill", HealthColour::orange, "Attention needed"}},
      {R"("attention": [{"severity": "info", "code": "c", "message": "m"}])",
       {"info.circle.fill", HealthColour::secondary, "For your attention"}},
      // A policy the destinations cannot meet: never "Everything is protected".
      {R"("manifest": {"files": 1, "bytes": 10},
          "protection": {"required_copies": 2, "fully_protected": 1, "total": 1, "mirrors": []})",
       {"exclamationmark.shield.fill", HealthColour::orange, "Protected with 1 copy, not 2"}},
      {R"("manifest": {"files": 1, "bytes": 10},
          "protection": {"required_copies": 3, "fully_protected": 1, "total": 1, "mirrors": [{"connected": false}]})",
       {"exclamationmark.shield.fill", HealthColour::orange, "Protected with 2 copies, not 3"}},
      {R"("manifest": {"files": 1, "bytes": 10},
          "protection": {"required_copies": 2, "fully_protected": 1, "total": 1, "mirrors": [{"connected": false}]})",
       {"checkmark.shield.fill", HealthColour::green, "Everything is protected"}},
  };
  for (const Case& c : cases) {
    // Rows without a "manifest" keep the base document's 0 files, which is why an otherwise empty
    // case reads "Nothing imported yet" and not "Everything is protected".
    const Status status = doc(c.extra);
    EXPECT_EQ(healthState(&status, c.importing), c.state) << c.extra;
  }
  // The outer parentheses keep the commas inside the braces from being taken as separators between
  // the macro's arguments.
  EXPECT_EQ(healthState(nullptr), (HealthState{"questionmark.circle", HealthColour::secondary, "Starting…"}));
}

// The count is of places where a copy may be required, not of copies that exist, so a drive that
// is disconnected at the moment still counts.
TEST(HealthText, PlacesThatHoldACountedCopy) {
  struct Case {
    const char* extra;
    qint64 count;
  };
  // The library gives 1, or 0 while staging is active; staging that is set but not active changes
  // nothing. Of the three drives only the one with "required": false drops out, so 1 + 2 = 3. The
  // cloud adds 1 as soon as it is enabled, authorized or not. A remote has to be authorized and
  // required: only "a" is both, so the last row gives 1 + 1 = 2.
  const Case cases[] = {
      {"", 1},
      {R"("staging": {"mode": "staging", "active": true})", 0},
      {R"("staging": {"mode": "staging", "active": false})", 1},
      {R"("protection": {"required_copies": 2, "fully_protected": 0, "total": 0,
          "mirrors": [{"connected": true}, {"connected": false, "required": true}, {"connected": true, "required": false}]})",
       3},
      {R"("cloud": {"enabled": true, "authorized": true})", 2},
      // The engine asks for a copy there as soon as the sync is on.
      {R"("cloud": {"enabled": true, "authorized": false})", 2},
      {R"("cloud": {"enabled": true})", 2},
      {R"("cloud": {"enabled": false, "authorized": true})", 1},
      {R"("remotes": [{"id": "a", "bucket": "b", "region": "r", "authorized": true},
                      {"id": "b", "bucket": "b", "region": "r", "authorized": true, "required": false},
                      {"id": "c", "bucket": "b", "region": "r"}])",
       2},
  };
  for (const Case& c : cases) {
    const Status status = doc(c.extra);
    EXPECT_EQ(eligibleDestinationCount(&status), c.count) << c.extra;
  }
  // Without a status the library alone is assumed, which gives 1 and not 0.
  EXPECT_EQ(eligibleDestinationCount(nullptr), 1);
}

TEST(HealthText, DetailPieces) {
  // Built in local time, as the audit time in the JSON has no zone. Both must be read in the same
  // way for the difference to be exactly three days.
  const QDateTime audit(QDate(2024, 6, 1), QTime(10, 0, 0));
  // In seconds since the epoch, with 86,400 seconds to the day.
  const double now = audit.toMSecsSinceEpoch() / 1000.0 + 3 * 86400;
  struct Case {
    const char* extra;
    const char* detail;
  };
  // The number before the plus sign is the smaller of the required copies and the places
  // available. With 3 required but only the library there it is 1; with 2 required and library,
  // drive and cloud there it is 2. A total of 0 gives no piece at all. The cloud piece needs
  // authorization, so a confirmed count of 9 is dropped without it, while an authorized cloud with
  // no count shows 0. Pieces that are present are joined by a middle dot.
  const Case cases[] = {
      {"", ""},
      {R"("protection": {"required_copies": 1, "fully_protected": 0, "total": 0, "mirrors": []})", ""},
      {R"("protection": {"required_copies": 1, "fully_protected": 5, "total": 5, "mirrors": []})",
       "every photo has a verified copy in your library"},
      {R"("protection": {"required_copies": 3, "fully_protected": 1234, "total": 5000, "mirrors": []})",
       "1,234 of 5,000 files at 1+ verified copies"},
      {R"("protection": {"required_copies": 2, "fully_protected": 1, "total": 2, "mirrors": [{"connected": true}]},
          "cloud": {"enabled": true, "authorized": true, "confirmed": 4321},
          "archive_health": {"last_full_audit_at": "2024-06-01T10:00:00.000000"})",
       "1 of 2 files at 2+ verified copies · 4,321 cloud-confirmed · last re-checked 3 days ago"},
      {R"("cloud": {"enabled": true, "authorized": false, "confirmed": 9})", ""},
      {R"("cloud": {"enabled": true, "authorized": true})", "0 cloud-confirmed"},
  };
  for (const Case& c : cases) {
    const Status status = doc(c.extra);
    EXPECT_EQ(healthDetail(&status, now), c.detail) << c.extra;
  }
  // A missing status gives empty text, the same as a document with nothing to tell.
  EXPECT_EQ(healthDetail(nullptr, now), "");
}

TEST(HealthText, LastRunLine) {
  // A fixed time, so that ages do not depend on the clock: 1,799,996,400 is 3,600 seconds earlier
  // and reads as 1 hour, 1,799,999,940 is 60 seconds earlier and reads as 1 minute.
  const double now = 1'800'000'000;
  struct Case {
    const char* extra;
    // No value means that there is no line to show, which the caller can tell apart from an empty
    // text.
    std::optional<QString> line;
  };
  // Errors come first: the run with 2 errors does not mention its 5 imported items. With no errors
  // and nothing imported the line is "Nothing new", whatever was skipped. Sizes are in binary
  // units with one decimal: 2,500,000 bytes are about 2.38 MiB and show as 2.4, and 6,400 bytes
  // are 6.25 KiB and show as 6.2.
  const Case cases[] = {
      {"", std::nullopt},
      {R"("last_run": {"finished_at": 1799996400, "kind": "card", "imported": 5, "skipped": 0, "errors": 2, "bytes": 10})",
       "Last import had 2 errors · 1 hr. ago"},
      {R"("last_run": {"finished_at": 1799999940, "kind": "card", "imported": 0, "skipped": 40, "errors": 0, "bytes": 0})",
       "Nothing new · 1 min. ago"},
      {R"("last_run": {"finished_at": 1799999940, "kind": "card", "imported": 1, "skipped": 0, "errors": 0, "bytes": 2500000})",
       "Imported 1 item (2.4 MiB) · 1 min. ago"},
      {R"("last_run": {"finished_at": 1799999940, "kind": "folder", "imported": 12, "skipped": 0, "errors": 0, "bytes": 6400})",
       "Imported 12 items (6.2 KiB) · 1 min. ago"},
  };
  for (const Case& c : cases) {
    const Status status = doc(c.extra);
    EXPECT_EQ(lastRunLine(&status, now), c.line) << c.extra;
  }
  // Without a status document the result has no value, just as for a document without "last_run".
  EXPECT_FALSE(lastRunLine(nullptr, now));
}

}  // namespace
}  // namespace qf::app
