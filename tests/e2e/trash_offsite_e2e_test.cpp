// "trash empty" with copies offsite: objects deleted from an S3-compatible
// remote (the fake object store) and removed photos listed in the Google
// Photos album (the fake Google service), through the built engine.
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "engine/core/manifest_sql.h"
#include "tests/fakes/gphotos/fake_gphotos.h"
#include "tests/e2e/library_support.h"
#include "tests/support/fake_s3.h"

namespace qf::e2e {
namespace {

namespace fs = std::filesystem;
using testing::FakeS3;

class TrashEmptyOffsite : public LibraryFixture {
 protected:
  void SetUp() override {
    if (!FakeS3::available()) GTEST_SKIP() << "the system's python3-botocore is missing";
    LibraryFixture::SetUp();
    s3 = std::make_unique<FakeS3>();
    ASSERT_NE(s3->port(), 0);
  }

  // The engine with the fake Google service's endpoints and a scratch Trash.
  testing::ProcessResult run(const std::vector<std::string>& args, const std::string& input = "") {
    auto env = google.env();
    env["XDG_DATA_HOME"] = dir / "xdg";
    return cli(args, input, env);
  }

  // The photo objects in the bucket (the records copies left out).
  std::vector<std::string> photoObjects() const {
    std::vector<std::string> out;
    for (const auto& k : s3->keys("photos")) {
      if (k.find(".quietframe") == std::string::npos) out.push_back(fs::path(k).filename());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // The titles of the fake Google service's albums with their item counts.
  std::map<std::string, size_t> albums() const {
    std::map<std::string, size_t> out;
    const json::Value state = google.state();
    for (const auto& [id, a] : state["albums"].items()) out[a["title"]] += a["items"].size();
    return out;
  }

  std::unique_ptr<FakeS3> s3;
  testing::FakeGphotos google;
};

TEST_F(TrashEmptyOffsite, DeletesRemoteObjectsAndListsRemovedPhotosInTheAlbum) {
  // Every photo goes to the remote and to Google Photos first.
  auto r = run({"remote", "add", "--remote", "offsite", "--bucket", "photos", "--region", "us-east-1",
                "--endpoint", s3->endpoint(), "--path-style"},
               s3->options().accessKey + "\n" + s3->options().secret + "\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  r = run({"remote", "sync", "--all"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_EQ(photoObjects(), (std::vector<std::string>{"DSC_0001.JPG", "IMG_0001.JPG", "IMG_0002.JPG",
                                                      "IMG_0003.JPG"}));
  testing::ProcessOptions signIn;
  signIn.env = google.env();
  signIn.env["QUIETFRAME_STATE"] = state;
  signIn.env["HOME"] = dir.path();
  ASSERT_EQ(google.signIn(kEngine, signIn, dir / "setup.out").status, 0);
  r = run({"cloud", "sync", "--all"});
  ASSERT_EQ(r.out, "4 uploaded + confirmed, 0 errors, 0 skipped\n") << r.err;

  ASSERT_EQ(run({"delete", "--keys", "-"}, keyLines({"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG"})).status, 0);
  // The store refuses to delete one object: that photo stays in Recently Deleted.
  s3->setFaults(R"({"status": [{"method": "DELETE", "key_contains": "IMG_0003", "status": 500}]})");
  r = run({"trash", "empty"});
  EXPECT_EQ(r.out, "removed 2 photo(s): 5 copies moved to the Trash or deleted · 1 couldn't be moved · "
                   "2 are still in Google Photos, in the album “Deleted in Quietframe”\n");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(photoObjects(), (std::vector<std::string>{"DSC_0001.JPG", "IMG_0003.JPG"}));
  EXPECT_EQ(albums(), (std::map<std::string, size_t>{{"Deleted in Quietframe", 2}}));
  auto listed = [&] {
    return ManifestSql::rows(*manifest(),
        "SELECT f.src_name, f.album FROM library_marks m JOIN files f USING (quick_key)\n"
        " WHERE m.gphotos_listed_at IS NOT NULL ORDER BY f.src_name");
  };
  EXPECT_EQ(listed(), (std::vector<Manifest::Row>{{"IMG_0001.JPG", "Deleted in Quietframe"},
                                                  {"IMG_0002.JPG", "Deleted in Quietframe"}}));
  EXPECT_EQ(ManifestSql::rows(*manifest(), "SELECT dest_id FROM copies WHERE quick_key=? ORDER BY dest_id",
                                  {key["IMG_0003.JPG"]}),
            (std::vector<Manifest::Row>{{"archive"}, {"gphotos"}, {"offsite"}}));

  // Once the store deletes again, the next purge finishes the photo and the
  // album it found before takes it.
  s3->setFaults("{}");
  r = run({"trash", "empty"});
  EXPECT_EQ(r.out, "removed 1 photo(s): 1 copies moved to the Trash or deleted · 1 are still in "
                   "Google Photos, in the album “Deleted in Quietframe”\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(photoObjects(), (std::vector<std::string>{"DSC_0001.JPG"}));
  EXPECT_EQ(albums(), (std::map<std::string, size_t>{{"Deleted in Quietframe", 3}}));
  EXPECT_EQ(listed().size(), 3u);
  EXPECT_EQ(run({"trash", "empty"}).out, "removed 0 photo(s): 0 copies moved to the Trash or deleted\n");
}

}  // namespace
}  // namespace qf::e2e
