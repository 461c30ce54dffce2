// A state folder signed in to a FakePhotosApi, with a manifest whose files
// are real archive files. For the Google Photos unit tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "engine/core/json_text.h"
#include "engine/core/local_time.h"
#include "engine/core/manifest.h"
#include "engine/core/manifest_sql.h"
#include "engine/offsite/cloud_client.h"
#include "engine/offsite/token_file.h"
#include "tests/fakes/fake_photos_api.h"
#include "tests/support/temp_dir.h"

namespace qf::testing {

// Writes a token file whose access token "stored" was obtained `age` seconds
// ago; `expiresIn` absent leaves the member out.
inline void writeTokenFile(const std::string& stateDir, double age,
                           std::optional<double> expiresIn = 3599) {
  json::Value t = {{"access_token", "stored"}, {"refresh_token", "refresh"},
                   {"client_id", "id"},         {"client_secret", "secret"},
                   {"obtained_at", secondsSince1970(now()) - age}};
  if (expiresIn) t["expires_in"] = *expiresIn;
  ASSERT_TRUE(GoogleToken::writeSecret(json::compact(t), GoogleToken::path(stateDir)).ok());
}

struct CloudTestBed {
  TempDir dir;
  FakePhotosApi api;
  std::unique_ptr<Manifest> manifest;
  std::unique_ptr<CloudClient> client;

  CloudTestBed() {
    writeTokenFile(dir.path(), 0);
    auto m = Manifest::open(dir / "manifest.db");
    EXPECT_TRUE(m.ok());
    manifest = std::move(m).value();
    auto c = CloudClient::create(dir.path(), FakePhotosApi::base, FakePhotosApi::tokenURL, api.send());
    EXPECT_TRUE(c.ok());
    client = std::move(c).value();
  }

  // An archived file "<day>/<name>" holding `bytes`, keyed "k<key>".
  std::string addFile(const std::string& key, const std::string& bytes,
                      const std::string& day = "2024-01-01", const std::string& name = "",
                      const std::optional<std::string>& album = std::nullopt,
                      const std::string& importedAt = "2024-05-01T10:00:00.000000") {
    Manifest::ImportRecord r;
    r.quickKey = "k" + key;
    r.sha256 = std::string(64, 'a');
    r.size = static_cast<int64_t>(bytes.size());
    r.srcName = name.empty() ? "IMG_" + key + ".JPG" : name;
    r.destPath = dir.write("archive/" + day + "/" + r.srcName, bytes);
    r.importedAt = importedAt;
    r.verifiedAt = importedAt;
    r.album = album;
    EXPECT_TRUE(manifest->recordImport(r).ok());
    return r.quickKey;
  }

  std::optional<std::string> copyPath(const std::string& key) {
    auto rows = ManifestSql::rows(*manifest,
        "SELECT path FROM copies WHERE quick_key=? AND dest_id='gphotos' AND verified_at IS NOT NULL",
        {key});
    return rows.empty() ? std::nullopt : rows[0][0];
  }
};

}  // namespace qf::testing
