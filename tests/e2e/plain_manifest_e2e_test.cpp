// The manifest is a plain SQLite file: the stock sqlite3 shell checks,
// vacuums, dumps, recovers and changes a manifest the engine wrote after an
// import, tags, ratings, marks and uploads to the fake object store, and the
// engine's counts stay right after the shell's changes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/library_support.h"
#include "tests/support/fake_s3.h"

namespace qf::e2e {
namespace {

using qf::testing::FakeS3;

class PlainManifest : public LibraryFixture {
 protected:
  void SetUp() override {
    shell = testing::systemTool("sqlite3").value_or("");
    if (shell.empty()) GTEST_SKIP() << "the sqlite3 shell is missing (scripts/setup.sh installs it)";
    if (!FakeS3::available()) GTEST_SKIP() << "the system's python3-botocore is missing";
    ASSERT_NO_FATAL_FAILURE(LibraryFixture::SetUp());
    fake = std::make_unique<FakeS3>();
    ASSERT_NE(fake->port(), 0);
    // Everything the engine writes of a library: tags, ratings, marks, and
    // the copies of an upload.
    expectOk({"tag", "add", "--tag", "Beach", "--keys", "-"}, keyLines({"IMG_0001.JPG", "IMG_0003.JPG"}));
    expectOk({"rate", "--stars", "4", "--keys", "-"}, keyLines({"IMG_0002.JPG"}));
    expectOk({"pick", "--keys", "-"}, keyLines({"IMG_0001.JPG"}));
    expectOk({"hide", "--keys", "-"}, keyLines({"IMG_0002.JPG"}));
    expectOk({"delete", "--keys", "-"}, keyLines({"IMG_0003.JPG"}));
    expectOk({"remote", "add", "--remote", "offsite", "--bucket", "photos", "--region", "us-east-1",
              "--endpoint", fake->endpoint(), "--path-style"},
             fake->options().accessKey + "\n" + fake->options().secret + "\n");
    expectOk({"remote", "sync", "--remote", "offsite", "--all"});
    db = state + "/manifest.db";
  }

  void expectOk(const std::vector<std::string>& args, const std::string& input = "") {
    auto r = cli(args, input);
    ASSERT_EQ(r.status, 0) << args[0] << " " << args[1] << ": " << r.out << r.err;
  }

  // The stock shell on `file`, SQL or dot-commands on its standard input.
  testing::ProcessResult sqlite(const std::string& file, const std::string& input) {
    testing::ProcessOptions opts;
    opts.input = input;
    return testing::runProcess({shell, "-batch", "-bail", file}, opts);
  }

  // What the user is told of the library: the status document's counts and
  // protection, and each view's page.
  json::Value told() {
    auto status = cli({"status"});
    EXPECT_EQ(status.status, 0) << status.err;
    const json::Value doc = json::parse(status.out);
    json::Value out = {{"manifest", doc["manifest"]}, {"protection", doc.value("protection", json::Value())}};
    for (const char* view : {"photos", "hidden", "deleted"}) {
      auto page = cli({"library", "--view", view});
      EXPECT_EQ(page.status, 0) << page.err;
      json::Value listed = json::parse(page.out);
      json::Value names = json::Value::array();
      for (const auto& item : listed["items"]) names.push_back({item["name"], item["day"], item["copies"]});
      out[view] = {{"total", listed["total"]}, {"items", names}, {"tags", listed["all_tags"]}};
    }
    return out;
  }

  std::string shell, db;
  std::unique_ptr<FakeS3> fake;
};

TEST_F(PlainManifest, TheShellChecksVacuumsDumpsAndChangesIt) {
  const json::Value before = told();
  ASSERT_EQ(before["photos"]["total"], 2) << before.dump();

  auto check = sqlite(db, "PRAGMA integrity_check;\n");
  EXPECT_EQ(check.out, "ok\n") << check.err;
  auto vacuum = sqlite(db, "VACUUM;\n");
  EXPECT_EQ(vacuum.status, 0) << vacuum.err;
  EXPECT_EQ(told(), before);

  // The dump loads into a new file, which the engine reads as the first.
  auto dump = sqlite(db, ".dump\n");
  ASSERT_EQ(dump.status, 0) << dump.err;
  const std::string reloaded = dir / "reloaded.db";
  auto load = sqlite(reloaded, dump.out);
  ASSERT_EQ(load.status, 0) << load.err;
  EXPECT_EQ(sqlite(reloaded, "PRAGMA integrity_check;\n").out, "ok\n");
  ASSERT_TRUE(fileio::replaceFile(db, *fileio::readFile(reloaded)).ok());
  EXPECT_EQ(told(), before);

  // A row the shell deletes leaves every count right.
  const std::string gone = key["DSC_0001.JPG"];
  const int64_t size = *fileio::fileSize(archive + "/2024/2024-06-10/DSC_0001.JPG");
  auto deleted = sqlite(db, "DELETE FROM files WHERE quick_key = '" + gone + "';\n");
  ASSERT_EQ(deleted.status, 0) << deleted.err;
  json::Value after = before;
  after["manifest"]["files"] = before["manifest"]["files"].get<int64_t>() - 1;
  after["manifest"]["bytes"] = before["manifest"]["bytes"].get<int64_t>() - size;
  after["photos"]["total"] = 1;
  after["photos"]["items"].erase(0);  // the newest day's photo
  const json::Value now = told();
  EXPECT_EQ(now["manifest"], after["manifest"]);
  EXPECT_EQ(now["photos"], after["photos"]);
  EXPECT_EQ(now["hidden"], before["hidden"]);
  EXPECT_EQ(now["deleted"], before["deleted"]);
  EXPECT_EQ(sqlite(db, "PRAGMA integrity_check;\n").out, "ok\n");
}

TEST_F(PlainManifest, TheShellRecoversIt) {
  const json::Value before = told();
  auto recover = sqlite(db, ".recover\n");
  const std::string recovered = dir / "recovered.db";
  // A shell built without the sqlite_dbpage table recovers nothing at all.
  testing::ProcessOptions load;
  load.input = recover.out;
  testing::runProcess({shell, recovered}, load);
  auto tables = sqlite(recovered, "SELECT count(*) FROM sqlite_master WHERE name = 'files';\n");
  if (tables.out != "1\n") {
    GTEST_SKIP() << "this sqlite3 shell's .recover reads nothing (built without sqlite_dbpage): "
                 << recover.err;
  }
  EXPECT_EQ(sqlite(recovered, "PRAGMA integrity_check;\n").out, "ok\n");
  ASSERT_TRUE(fileio::replaceFile(db, *fileio::readFile(recovered)).ok());
  EXPECT_EQ(told(), before);
}

}  // namespace
}  // namespace qf::e2e
