// Manifests filled for tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "engine/core/manifest.h"

namespace qf::testing {

// A manifest at `path` (created when missing) holding `n` (at most 10) files
// "IMG.JPG" of 10 bytes, archived as "/archive/<i>.jpg".
inline void makeManifest(const std::string& path, int n) {
  auto m = Manifest::open(path);
  ASSERT_TRUE(m.ok()) << path;
  for (int i = 0; i < n; ++i) {
    Manifest::ImportRecord rec;
    rec.quickKey = std::string(63, 'a') + static_cast<char>('0' + i);
    rec.sha256 = std::string(64, 'f');
    rec.size = 10;
    rec.srcName = "IMG.JPG";
    rec.destPath = "/archive/" + std::to_string(i) + ".jpg";
    rec.importedAt = "2024-05-01T10:00:00.000000";
    ASSERT_TRUE(m.value()->recordImport(rec).ok());
  }
}

}  // namespace qf::testing
