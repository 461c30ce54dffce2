// Test fixture for the mirror and byte-source tests: a manifest, an archive
// folder with recorded photos, and backup-drive folders, all in one
// temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "engine/core/file_io.h"
#include "engine/core/manifest.h"
#include "engine/core/manifest_sql.h"
#include "engine/core/mirror_spec.h"
#include "engine/core/quick_key.h"
#include "tests/support/temp_dir.h"

namespace qf::testing {

class MirrorFixture {
 public:
  struct Photo {
    std::string key;
    std::string sha;
    int64_t size = 0;
    std::string destPath;  // in the archive
    std::string rel;       // below the archive root
  };

  MirrorFixture() : archive(tmp / "archive") {
    auto opened = Manifest::open(tmp / "manifest.db");
    if (!opened) throw std::runtime_error("manifest did not open");
    manifest = std::move(opened).value();
    fileio::makeDirs(archive);
  }

  // Writes `bytes` at archive/rel and records it as imported and verified.
  Photo addPhoto(const std::string& rel, const std::string& bytes,
                 const std::string& srcName = "") {
    Photo p;
    p.rel = rel;
    p.destPath = tmp.write("archive/" + rel, bytes);
    p.size = static_cast<int64_t>(bytes.size());
    p.key = QuickKey::compute(p.destPath, p.size).value();
    p.sha = QuickKey::fullHash(p.destPath).value();
    record(p, srcName.empty() ? fileio::lastComponent(rel) : srcName);
    return p;
  }

  // Records a file row for a photo whose archive path is given as is.
  void record(const Photo& p, const std::string& srcName) {
    Manifest::ImportRecord r;
    r.quickKey = p.key;
    r.sha256 = p.sha;
    r.size = p.size;
    r.srcName = srcName;
    r.destPath = p.destPath;
    r.importedAt = "2024-05-01T10:00:00.000000";
    r.verifiedAt = r.importedAt;
    EXPECT_TRUE(manifest->recordImport(r).ok());
  }

  // A drive folder below the temporary folder (created unless `mounted` is
  // false).
  MirrorSpec drive(const std::string& id, bool mounted = true) const {
    MirrorSpec m;
    m.id = id;
    m.root = tmp / ("drives/" + id);
    if (mounted) fileio::makeDirs(m.root);
    return m;
  }

  struct CopyRow {
    std::string path;
    std::optional<std::string> sha;
    std::string size;
    std::optional<std::string> verifiedAt;
  };
  std::optional<CopyRow> copyRow(const std::string& key, const std::string& destId) const {
    // The copy's path and digest as readers take them: its own, else its file's.
    auto rows = ManifestSql::rows(*manifest,
        "SELECT COALESCE(c.path, f.dest_path), COALESCE(c.sha256, f.sha256), c.size, c.verified_at FROM copies c"
        " LEFT JOIN files f USING (quick_key) WHERE c.quick_key=? AND c.dest_id=?",
        {key, destId});
    if (rows.empty()) return std::nullopt;
    return CopyRow{rows[0][0].value_or(""), rows[0][1], rows[0][2].value_or(""), rows[0][3]};
  }

  TempDir tmp;
  std::string archive;
  std::unique_ptr<Manifest> manifest;
};

}  // namespace qf::testing
