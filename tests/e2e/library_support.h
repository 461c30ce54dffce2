// A library built through the engine for the library commands' end-to-end
// tests: a folder of generated photos imported by the direct run into an
// archive whose state directory the commands then use.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/json_text.h"
#include "engine/core/manifest.h"
#include "engine/core/manifest_sql.h"
#include "tests/e2e/e2e.h"
#include "tests/support/exif_fixture.h"

namespace qf::e2e {

class LibraryFixture : public ::testing::Test {
 protected:
  // name -> EXIF capture time of the generated photos.
  virtual std::map<std::string, std::string> photos() const {
    return {{"IMG_0001.JPG", "2024:05:01 10:00:00"},
            {"IMG_0002.JPG", "2024:05:01 11:00:00"},
            {"IMG_0003.JPG", "2023:03:04 12:00:00"},
            {"DSC_0001.JPG", "2024:06:10 09:00:00"}};
  }
  // Bytes of one photo's body (the EXIF header comes first).
  virtual std::string body(const std::string& name) const { return "pixels of " + name; }

  void SetUp() override {
    state = dir / "state";
    archive = dir / "archive";
    fileio::makeDirs(state);
    for (const auto& [name, date] : photos()) {
      dir.write("photos/" + name, testing::fakeJpeg(date, body(name)));
    }
    auto r = engine({"run", dir / "photos", "--archive", archive, "--db", state + "/manifest.db"},
                    dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    writeConfig({});
    auto m = Manifest::open(state + "/manifest.db").value();
    for (const auto& row : ManifestSql::rows(*m, "SELECT src_name, quick_key FROM files")) {
      key[*row[0]] = *row[1];
    }
    ASSERT_EQ(key.size(), photos().size());
  }

  // Writes the settings: the archive plus `extra` members.
  void writeConfig(json::Value extra) {
    if (extra.is_null()) extra = json::Value::object();
    extra["archive"] = archive;
    ASSERT_TRUE(fileio::replaceFile(state + "/config.json", json::pretty(extra)).ok());
  }

  testing::ProcessResult cli(const std::vector<std::string>& args, const std::string& input = "",
                             std::map<std::string, std::optional<std::string>> env = {}) {
    testing::ProcessOptions opts;
    opts.env = std::move(env);
    opts.env["QUIETFRAME_STATE"] = state;
    opts.input = input;
    return engine(args, dir.path(), opts);
  }

  // The keys of the named photos, one a line.
  std::string keyLines(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (key.count(n) ? key[n] : n) + "\n";
    return out;
  }
  // A key-list file of the named photos (unknown names are written as they are).
  std::string keyFile(const std::vector<std::string>& names) {
    return dir.write("keys/" + std::to_string(files++), keyLines(names));
  }

  std::unique_ptr<Manifest> manifest() { return Manifest::open(state + "/manifest.db").value(); }

  testing::TempDir dir;
  std::string state, archive;
  std::map<std::string, std::string> key;  // photo name -> quick key
  int files = 0;
};

}  // namespace qf::e2e
