/*
 * Pins the page's wording and state rules to exact strings and booleans. Rules that read a whole
 * status get one decoded from a JSON fragment, so the decoder's treatment of absent fields is part
 * of what is checked; the drive and remote lines start from structs filled by hand. Where a
 * caption holds a size or a relative time, the expected text is composed with humanBytes() or
 * isoRelative(), so such cases pin the words around the value and not its format. Grouped digits
 * depend on the process-wide default locale.
 */
#include "app/pages/destinations/destinations_rules.h"

#include <QLocale>

#include <gtest/gtest.h>

#include "app/core/formatters.h"
#include "app/tests/model_fixture.h"

namespace qf::app::destinations {
namespace {

// Puts the extra members into the fixture's status document and decodes it. A fragment that does
// not decode records a failure and yields a default Status, so the calling loop goes on with its
// other cases.
Status statusWith(const QByteArray& extra) {
  std::optional<Status> s = decodeStatus(testing::statusDocument(extra));
  if (!s) ADD_FAILURE() << "fixture does not decode: " << extra.constData();
  return s.value_or(Status{});
}

// The kind follows from want against ceiling: 2 against 1 is short of target, 2 against 2 and 3
// against 5 need no caption. A want of 1 is never short: ceiling 3 makes the extra place a bonus,
// while ceilings 1 and 0 read as a single copy, worded by whether staging is active.
TEST(DestinationRulesTest, PolicyCaptionCases) {
  struct Case {
    qint64 want, ceiling;
    bool staging;
    PolicyCaption::Kind kind;
    QString text;
  } cases[] = {
      // The engine never asks for more copies than there are places: what
      // counts now, and what makes the policy count.
      {2, 1, false, PolicyCaption::shortOfTarget,
       "⚠ You have 1 independent destination — a photo counts as protected with 1 verified copy until you add a "
       "backup drive or Google Photos to reach 2."},
      {3, 2, false, PolicyCaption::shortOfTarget,
       "⚠ You have 2 independent destinations — a photo counts as protected with 2 verified copies until you add "
       "a backup drive or Google Photos to reach 3."},
      // Pass-through with nowhere else to go: the library's copy counts.
      {1, 0, true, PolicyCaption::singleCopy,
       "With the local library off, each photo has one kept copy. Add a second destination and raise this to 2 for "
       "real redundancy."},
      {1, 3, false, PolicyCaption::bonusCopy,
       "You have a second destination (a backup drive), but the policy requires only 1 copy — it's kept as a bonus. "
       "Require it so a photo isn't protected until it's in both places."},
      {1, 1, true, PolicyCaption::singleCopy,
       "With the local library off, each photo has one kept copy. Add a second destination and raise this to 2 for "
       "real redundancy."},
      {1, 1, false, PolicyCaption::singleCopy,
       "The local archive only. Add a backup drive or Google Photos, then raise this to 2 for real redundancy."},
      {2, 2, false, PolicyCaption::none, ""},
      {3, 5, false, PolicyCaption::none, ""},
  };
  for (const Case& c : cases) {
    // Each row gets the same second name, but only the bonus caption shows it. Its leading space
    // belongs to the name, so it can follow "a second destination" directly.
    PolicyCaption got = policyCaption(c.want, c.ceiling, c.staging, " (a backup drive)");
    EXPECT_EQ(got.kind, c.kind) << c.want << "/" << c.ceiling;
    EXPECT_EQ(got.text, c.text) << c.want << "/" << c.ceiling;
  }
}

// Naming a destination and being able to sync to it are separate questions. An enabled cloud is
// named before anyone signs in, but is active only once authorized too. A drive is named when
// required, even if unplugged, and counts for syncing when connected, even if not required. A
// drive without a "required" field is named, so absence reads as required.
TEST(DestinationRulesTest, SecondNameSyncAndCloudState) {
  struct Case {
    QByteArray extra;
    QString second;
    bool cloudActive, anythingToSync;
  } cases[] = {
      {"", "", false, false},
      {R"("protection": {"required_copies": 1, "fully_protected": 0, "total": 0, "mirrors": [
           {"id": "a", "connected": false}]}, "cloud": {"enabled": true})",
       " (Google Photos and a backup)", false, false},
      {R"("protection": {"required_copies": 1, "fully_protected": 0, "total": 0, "mirrors": [
           {"id": "a", "connected": true, "required": false}]})",
       "", false, true},
      {R"("protection": {"required_copies": 1, "fully_protected": 0, "total": 0, "mirrors": [
           {"id": "a", "connected": false, "required": true}]})",
       " (a backup drive)", false, false},
      {R"("cloud": {"enabled": true, "authorized": true})", " (Google Photos)", true, true},
      {R"("cloud": {"authorized": true})", "", false, false},
      {R"("remotes": [{"id": "r", "bucket": "b", "region": "x"}])", "", false, false},
      {R"("remotes": [{"id": "r", "bucket": "b", "region": "x", "authorized": true}])", "", false, true},
  };
  for (const Case& c : cases) {
    Status s = statusWith(c.extra);
    EXPECT_EQ(secondName(&s), c.second) << c.extra.constData();
    EXPECT_EQ(cloudActive(&s), c.cloudActive) << c.extra.constData();
    EXPECT_EQ(anythingToSync(&s), c.anythingToSync) << c.extra.constData();
  }
  EXPECT_FALSE(anythingToSync(nullptr));
  EXPECT_EQ(secondName(nullptr), "");
}

TEST(DestinationRulesTest, BoxProgressMatchesKindAndSource) {
  ImportProgress sync;
  sync.kind = "sync";
  sync.source = "travel";
  // A record without a kind must match no list of kinds.
  ImportProgress noKind;
  EXPECT_TRUE(boxProgress(sync, {"sync"}, QString("travel")));
  EXPECT_FALSE(boxProgress(sync, {"sync"}, QString("home")));
  EXPECT_TRUE(boxProgress(sync, {"sync"}));
  EXPECT_FALSE(boxProgress(sync, {"card", "audit"}));
  EXPECT_FALSE(boxProgress(noKind, {"card"}));
  EXPECT_FALSE(boxProgress(std::nullopt, {"sync"}));
  // A record that names no source cannot be claimed by a box that asks for one, although its kind
  // still fits.
  sync.source.reset();
  EXPECT_FALSE(boxProgress(sync, {"sync"}, QString("travel")));
}

TEST(DestinationRulesTest, LibraryTitleAndStagingCaption) {
  // The comma in "1,234" comes from the default locale, so it is set here instead of taken from
  // the machine.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  // A kept library decides the title even while staging is active.
  EXPECT_EQ(libraryTitle(true, true), "Library");
  EXPECT_EQ(libraryTitle(false, true), "Staging on this computer");
  EXPECT_EQ(libraryTitle(false, false), "Keeping everything on this computer for now");
  // The caption follows the counts and not "mode" or "active": the first row is in library mode
  // and inactive, yet tells of its 1,234 evicted photos. Missing staged_bytes reads as 0 bytes,
  // and a status without a staging record gives the same text as an empty one.
  struct Case {
    QByteArray staging;
    QString caption;
  } cases[] = {
      {R"("staging": {"mode": "library", "active": false, "evicted": 1234})",
       "empty — every photo is protected elsewhere · 1,234 kept only on your backups"},
      {R"("staging": {"mode": "staging", "active": true, "staged": 0})", "empty — every photo is protected elsewhere"},
      {R"("staging": {"mode": "staging", "active": false, "staged": 12, "evicted": 3})",
       "12 photos on their way (" + humanBytes(0) + ") · 3 kept only on your backups"},
      {R"("staging": {"mode": "staging", "active": true, "staged": 2500, "staged_bytes": 7000000})",
       "2,500 photos on their way (" + humanBytes(7000000) + ")"},
      {"", "empty — every photo is protected elsewhere"},
  };
  for (const Case& c : cases) EXPECT_EQ(stagingCaption(statusWith(c.staging).staging), c.caption) << c.staging.constData();
  EXPECT_EQ(normalisedFolder("/media/me/Photos/"), "/media/me/Photos");
  EXPECT_EQ(normalisedFolder("/media/me//Photos/."), "/media/me/Photos");
}

TEST(DestinationRulesTest, DriveAndRemoteLines) {
  // A fixed clock, one day after `yesterday`, keeps the relative times independent of when the
  // test runs.
  const double now = QDateTime::fromString("2026-03-10T12:00:00", Qt::ISODate).toSecsSinceEpoch();
  const QString yesterday = "2026-03-09T12:00:00";
  MirrorStatus away;
  away.connected = false;
  away.last_seen = yesterday;
  away.pending = 5;
  EXPECT_EQ(mirrorCaption(away, now), "disconnected · last seen " + isoRelative(yesterday, now) + " · 5 files waiting");
  MirrorStatus here;
  here.connected = true;
  EXPECT_EQ(mirrorCaption(here, now), "connected · up to date");
  // The same pending count is worded by connection: "waiting" for a drive that is away, "behind"
  // for a connected one.
  here.pending = 1200;
  EXPECT_EQ(mirrorCaption(here, now), "connected · 1,200 files behind");

  RemoteStatus remote;
  remote.bucket = "photos";
  remote.prefix = "qf";
  remote.pending = 3;
  // The backlog includes the pending files, so 10 less the 3 waiting leaves the "7 older not
  // uploaded" expected below.
  remote.backlog = 10;
  remote.verified_copies = 4000;
  remote.last_sync = yesterday;
  // Without keys on this computer the counts and the last sync give way to the advice.
  EXPECT_EQ(remoteDetail(remote, now), "photos/qf · no access key on this computer — remove and add it again");
  remote.authorized = true;
  EXPECT_EQ(remoteDetail(remote, now),
            "photos/qf · 4000 verified · 3 waiting · 7 older not uploaded · last sync " + isoRelative(yesterday, now));
  // Each absent part drops out with its separator: no prefix means no "/", and a backlog of 3
  // equal to the 3 pending leaves no older files to mention. A missing verified count is still
  // shown, as 0.
  remote.prefix = "";
  remote.backlog = 3;
  remote.last_sync.reset();
  remote.verified_copies.reset();
  EXPECT_EQ(remoteDetail(remote, now), "photos · 0 verified · 3 waiting");
}

}  // namespace
}  // namespace qf::app::destinations
