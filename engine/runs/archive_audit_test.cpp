#include "engine/core/manifest_sql.h"
#include "engine/runs/archive_audit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/manifest.h"
#include "engine/core/quick_key.h"
#include "tests/support/temp_dir.h"

namespace qf::Maintenance {
namespace {

using testing::TempDir;

const char* kOldStamp = "2000-01-01T00:00:00.000000";

// One photo per situation the audit tells apart, each with an archive copy
// (and some with copies elsewhere) whose file is then spoilt as named.
struct Audited {
  TempDir dir;
  std::unique_ptr<Manifest> m = Manifest::open(dir / "manifest.db").value();

  // Records a photo whose archive file holds `body`; gives its archive path.
  std::string photo(const std::string& key, const std::string& body) {
    const std::string path = dir.write("archive/" + key + ".jpg", body);
    Manifest::ImportRecord r;
    r.quickKey = key;
    r.sha256 = QuickKey::fullHash(path).value();
    r.size = static_cast<int64_t>(body.size());
    r.srcName = key + ".JPG";
    r.destPath = path;
    r.importedAt = kOldStamp;
    r.verifiedAt = kOldStamp;
    EXPECT_TRUE(m->recordImport(r).ok());
    return path;
  }
  void copy(const std::string& key, const std::string& destId, const std::string& path) {
    auto files = ManifestSql::rows(*m, "SELECT size, sha256 FROM files WHERE quick_key=?", {key});
    EXPECT_TRUE(
        m->recordCopy({key, destId, path, files[0][1], std::stoll(*files[0][0]), kOldStamp}).ok());
  }
  std::optional<std::string> stamp(const std::string& key, const std::string& destId) {
    auto rows = ManifestSql::rows(*m, "SELECT verified_at FROM copies WHERE quick_key=? AND dest_id=?",
                             {key, destId});
    return rows.empty() ? std::nullopt : rows[0][0];
  }

  std::string good, gone, shorter, swapped;

  Audited() {
    good = photo("good", "good photo");
    copy("good", "drive", dir.write("drive/good.jpg", "good photo"));
    copy("good", "away", dir / "away/good.jpg");  // a drive not connected
    copy("good", "gphotos", "gphotos:AF1QipN");
    copy("good", "offsite", "s3://photos/qf/good.jpg");
    gone = photo("gone", "gone photo");
    ::unlink(gone.c_str());
    shorter = photo("shorter", "shorter photo");
    dir.write("archive/shorter.jpg", "short");
    swapped = photo("swapped", "swapped photo");
    dir.write("archive/swapped.jpg", "swapped PHOTO");  // same size, other bytes
    // Released and purged copies have no file by design.
    photo("released", "released photo");
    copy("released", "archive", "evicted:" + dir / "archive/released.jpg");
    photo("purged", "purged photo");
    copy("purged", "archive", "deleted:" + dir / "archive/purged.jpg");
    // Without a recorded digest a copy can only be checked by its size.
    photo("plain", "plain photo");
    dir.write("archive/plain.jpg", "PLAIN PHOTO");
    EXPECT_TRUE(ManifestSql::exec(*m, "UPDATE files SET sha256 = NULL WHERE quick_key = 'plain';"
                        "UPDATE copies SET sha256 = NULL WHERE quick_key = 'plain'")
                    .ok());
  }
};

// The manifest lists copies in no promised order.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

const Reachable kConnected = {{"archive", "/a"}, {"drive", "/d"}};

TEST(ArchiveAudit, QuickAuditFindsMissingAndResizedFiles) {
  Audited a;
  AuditResult r = audit(*a.m, false, kConnected, std::nullopt);
  EXPECT_EQ(r.tracked, 6);
  EXPECT_EQ(r.healthy, 4);  // good twice, swapped, plain
  EXPECT_EQ(r.missing, std::vector<std::string>{"archive: " + a.gone});
  EXPECT_EQ(r.damaged, std::vector<std::string>{"archive: " + a.shorter});
  EXPECT_EQ(r.skippedDestinations, std::set<std::string>{"away"});
  EXPECT_EQ(r.online, (std::set<std::string>{"gphotos", "offsite"}));
  EXPECT_TRUE(a.m->metaGet("last_audit_at"));
  EXPECT_FALSE(a.m->metaGet("last_full_audit_at"));
  EXPECT_EQ(a.stamp("good", "archive"), kOldStamp);  // a quick audit proves nothing
}

TEST(ArchiveAudit, FullAuditRereadsContentAndStampsWhatItProved) {
  Audited a;
  AuditResult r = audit(*a.m, true, kConnected, std::nullopt);
  EXPECT_EQ(r.tracked, 6);
  EXPECT_EQ(r.healthy, 3);
  EXPECT_EQ(sorted(r.damaged),
            (std::vector<std::string>{"archive: " + a.shorter, "archive: " + a.swapped}));
  EXPECT_EQ(r.missing, std::vector<std::string>{"archive: " + a.gone});

  for (const char* dest : {"archive", "drive"}) EXPECT_NE(a.stamp("good", dest), kOldStamp) << dest;
  auto fileStamp = ManifestSql::rows(*a.m, "SELECT verified_at FROM files WHERE quick_key='good'");
  EXPECT_EQ(fileStamp[0][0], a.stamp("good", "archive"));
  for (const char* dest : {"away", "gphotos"}) EXPECT_EQ(a.stamp("good", dest), kOldStamp) << dest;
  EXPECT_EQ(a.stamp("plain", "archive"), kOldStamp);  // healthy on size alone, not proven
  // The damaged copies no longer count: their verification is withdrawn, and
  // their rows say when and what was found.
  EXPECT_EQ(a.stamp("swapped", "archive"), std::nullopt);
  EXPECT_EQ(a.stamp("shorter", "archive"), std::nullopt);
  std::map<std::string, std::string> why;
  for (const auto& c : a.m->damagedCopies()) why[c.quickKey + "/" + c.destId] = c.why;
  EXPECT_EQ(why, (std::map<std::string, std::string>{
                     {"shorter/archive", "its size is 5 bytes, not the proven 13"},
                     {"swapped/archive", "its bytes are not the proven ones (another SHA-256)"}}));
  EXPECT_EQ(a.m->metaGet("last_audit_at"), a.m->metaGet("last_full_audit_at"));
  EXPECT_TRUE(a.m->metaGet("last_full_audit_at"));
}

// A copy found damaged stays so for a quick audit, which cannot prove it;
// a full audit that reads its bytes back as the proven ones ends it.
TEST(ArchiveAudit, AFoundDamageStandsUntilTheBytesAreProvenAgain) {
  Audited a;
  (void)audit(*a.m, true, kConnected, std::nullopt);
  AuditResult quick = audit(*a.m, false, kConnected, std::nullopt);
  EXPECT_EQ(sorted(quick.damaged), (std::vector<std::string>{"archive: " + a.shorter, "archive: " + a.swapped}));
  EXPECT_EQ(quick.healthy, 3);

  a.dir.write("archive/swapped.jpg", "swapped photo");
  AuditResult full = audit(*a.m, true, kConnected, std::nullopt);
  EXPECT_EQ(full.damaged, std::vector<std::string>{"archive: " + a.shorter});
  EXPECT_NE(a.stamp("swapped", "archive"), std::nullopt);
  EXPECT_EQ(a.m->damagedCopies().size(), 1u);
}

// Without a reachability map every file copy is read where it was recorded;
// copies kept online are still never taken for missing files.
TEST(ArchiveAudit, WithoutReachableMapOnlineCopiesAreNeverMissing) {
  Audited a;
  AuditResult r = audit(*a.m, false, std::nullopt, std::nullopt);
  EXPECT_EQ(r.tracked, 7);
  EXPECT_EQ(sorted(r.missing),
            (std::vector<std::string>{"archive: " + a.gone, "away: " + (a.dir / "away/good.jpg")}));
  EXPECT_TRUE(r.skippedDestinations.empty());
  EXPECT_EQ(r.online, (std::set<std::string>{"gphotos", "offsite"}));
}

TEST(ArchiveAudit, KeyListLimitsTheCopiesAndLeavesTheAuditTimesAlone) {
  Audited a;
  std::vector<std::pair<int64_t, int64_t>> calls;
  AuditResult r = audit(*a.m, true, kConnected, std::set<std::string>{"swapped", "released"},
                        [&](int64_t at, int64_t of) { calls.emplace_back(at, of); });
  EXPECT_EQ(r.tracked, 1);
  EXPECT_EQ(r.damaged, std::vector<std::string>{"archive: " + a.swapped});
  EXPECT_EQ(calls, (std::vector<std::pair<int64_t, int64_t>>{{1, 2}, {2, 2}}));
  EXPECT_FALSE(a.m->metaGet("last_audit_at"));
  EXPECT_FALSE(a.m->metaGet("last_full_audit_at"));

  // An empty list checks nothing (it is not the same as no list).
  r = audit(*a.m, false, kConnected, std::set<std::string>{});
  EXPECT_EQ(r, AuditResult{});
}

// More copies than the audit reads ahead, on two destinations (the drive's
// recorded after all of the archive's), spoilt or gone at scattered places,
// some of them several MiB: every verdict lands on its own copy, the damaged
// and missing lists keep the manifest's order whatever is read first, and
// every proven copy is stamped.
TEST(ArchiveAudit, FullAuditOfManyCopiesKeepsTheManifestsOrder) {
  Audited a;
  std::set<std::string> spoilt, lost;
  for (int i = 0; i < 200; ++i) {
    const std::string key = "many" + std::to_string(i);
    const std::string body = (i % 50 == 7 ? std::string(5 << 20, 'x') : "") + key;
    const std::string path = a.photo(key, body);
    if (i % 13 == 5) {  // same size, other bytes
      std::string other = body;
      other.back() ^= 1;
      a.dir.write("archive/" + key + ".jpg", other);
      spoilt.insert("archive: " + path);
    } else if (i % 31 == 3) {
      a.dir.write("archive/" + key + ".jpg", body + "!");
      spoilt.insert("archive: " + path);
    } else if (i % 37 == 2) {
      ::unlink(path.c_str());
      lost.insert("archive: " + path);
    }
  }
  for (int i = 0; i < 200; i += 2) {
    const std::string key = "many" + std::to_string(i);
    const std::string body = (i % 50 == 7 ? std::string(5 << 20, 'x') : "") + key;
    const std::string path = a.dir / ("drive/" + key + ".jpg");
    a.copy(key, "drive", path);
    if (i % 11 == 4) {
      a.dir.write("drive/" + key + ".jpg", "!" + body.substr(1));
      spoilt.insert("drive: " + path);
    } else if (i % 17 == 6) {
      lost.insert("drive: " + path);
    } else {
      a.dir.write("drive/" + key + ".jpg", body);
    }
  }
  spoilt.insert("archive: " + a.shorter);
  spoilt.insert("archive: " + a.swapped);
  lost.insert("archive: " + a.gone);
  std::vector<std::string> inOrder, lostInOrder;
  for (const auto& c : a.m->allCopies()) {
    if (spoilt.count(c.destId + ": " + c.path)) inOrder.push_back(c.destId + ": " + c.path);
    if (lost.count(c.destId + ": " + c.path)) lostInOrder.push_back(c.destId + ": " + c.path);
  }
  int64_t last = 0;
  bool ascending = true;
  AuditResult r = audit(*a.m, true, kConnected, std::nullopt, [&](int64_t at, int64_t) {
    ascending = ascending && at == last + 1;
    last = at;
  });
  EXPECT_TRUE(ascending);
  EXPECT_EQ(r.damaged, inOrder);
  EXPECT_EQ(r.missing, lostInOrder);
  EXPECT_EQ(r.tracked, 306);
  EXPECT_EQ(r.healthy, 306 - static_cast<int64_t>(inOrder.size() + lostInOrder.size()));
  for (int i = 0; i < 200; ++i) {
    const std::string key = "many" + std::to_string(i);
    const bool proven = !(i % 13 == 5 || i % 31 == 3 || i % 37 == 2);
    // Proven copies are stamped now; a damaged one loses its stamp, a
    // missing one keeps it.
    auto stampedNow = [&](const std::string& dest) {
      const auto at = a.stamp(key, dest);
      return at && at != kOldStamp;
    };
    EXPECT_EQ(stampedNow("archive"), proven) << key;
    if (i % 2 == 0) {
      EXPECT_EQ(stampedNow("drive"), !(i % 11 == 4 || i % 17 == 6)) << key;
    }
  }
}

}  // namespace
}  // namespace qf::Maintenance
