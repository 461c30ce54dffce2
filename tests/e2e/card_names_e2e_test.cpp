// Card files with names the archive's file systems or the services do not
// take as they are, through the whole road: a name that is not UTF-8 (on an
// ext4 card: exfat-fuse refuses such names) beside a valid name that reads
// as its escape, and names of 300 bytes in UTF-8 (on an exFAT card), each
// imported, mirrored to an ext4 drive, uploaded to a remote and to Google
// Photos, called safe only when every copy is proven, deleted from the card
// only then, and listed by the library under the name it had.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "engine/core/manifest.h"
#include "engine/core/manifest_sql.h"
#include "engine/core/utf8.h"
#include "tests/e2e/card_run_bed.h"
#include "tests/fakes/gphotos/fake_gphotos.h"
#include "tests/support/fake_s3.h"
#include "tests/support/loop_volume.h"

namespace qf::e2e {
namespace {

using ::testing::HasSubstr;
using qf::testing::FakeS3;
using qf::testing::FileSystem;
using Names = std::set<std::string>;

const std::string fffd = "\xEF\xBF\xBD";

std::string repeated(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

struct NameCase {
  const char* what;
  FileSystem card;
  std::vector<std::string> names;  // on the card, in DCIM/100CANON
  // The archive's names of the files, given the quick key of each card name.
  std::function<Names(const std::map<std::string, std::string>&)> archiveNames;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.what; }

const NameCase cases[] = {
    {"a name that is not UTF-8 and its look-alike",
     FileSystem::ext4,
     {"IMG_\xFF.JPG", "IMG_" + fffd + "FF.JPG", "IMG_0001.JPG"},
     // The look-alike sorts first and keeps its name; the other would share
     // its text, so it takes the next one.
     [](const auto&) {
       return Names{"IMG_" + fffd + "FF.JPG", "IMG_\xFF_1.JPG", "IMG_0001.JPG"};
     }},
    {"names of 300 and 299 bytes that begin alike",
     FileSystem::exfat,
     {repeated("é", 148) + ".JPG", repeated("é", 147) + "e.JPG", "IMG_0001.JPG"},
     // Cut to 255 bytes on a character boundary, told apart by the key.
     [](const auto& keys) {
       Names out{"IMG_0001.JPG"};
       for (const std::string& name : {repeated("é", 148) + ".JPG", repeated("é", 147) + "e.JPG"})
         out.insert(repeated("é", 121) + "~" + keys.at(name).substr(0, 8) + ".JPG");
       return out;
     }},
};

class CardNames : public CardRunBed, public ::testing::WithParamInterface<NameCase> {
 protected:
  void SetUp() override {
    if (!FakeS3::available()) GTEST_SKIP() << "the system's python3-botocore is missing";
    std::string why = cardVolume.mount(dir / "card.img", "CARD", kCardUuid, card, "32M");
    if (why.empty()) why = driveVolume.mount(dir / "drive.img", "DRIVE", kDriveUuid, drive, "32M");
    if (!why.empty()) GTEST_SKIP() << why;
  }

  // The names of the files below `folder` (hidden ones left out).
  Names namesBelow(const std::string& folder) const {
    Names out;
    for (const std::string& rel : filesBelow(folder)) out.insert(fileio::lastComponent(rel));
    return out;
  }

  static constexpr const char* kCardUuid = "8e0c8a51-3c55-4a8e-9f3b-2f1d7e6a4c01";
  static constexpr const char* kDriveUuid = "2b9d6f14-7a30-4d5e-8c21-9e4f0a7b3d02";
  const std::string card = root + "/CARD";
  const std::string drive = dir / "drive";
  testing::LoopVolume cardVolume{GetParam().card};
  testing::LoopVolume driveVolume{FileSystem::ext4};
};

TEST_P(CardNames, GoTheWholeRoadAndLeaveTheCardOnlyWhenSafe) {
  const NameCase& c = GetParam();
  const auto texts = [](const Names& names) {
    Names out;
    for (const std::string& name : names) out.insert(utf8::textOf(name));
    return out;
  };
  FakeS3 s3;
  ASSERT_NE(s3.port(), 0);
  testing::FakeGphotos google;
  settings({{"mirrors", {{{"id", "d"}, {"path", drive}}}},
            {"required_copies", 4},
            {"delete_from_card_after_import", true}});
  trustDrive("d");
  ASSERT_NO_FATAL_FAILURE(connectOffsite(s3, google));
  auto r = run({"trust", "--no-import", card});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string folder = card + "/DCIM/100CANON";
  for (size_t i = 0; i < c.names.size(); ++i) photo(folder, c.names[i], "photo " + std::to_string(i));
  ASSERT_EQ(namesBelow(folder), Names(c.names.begin(), c.names.end()));
  const std::string n = std::to_string(c.names.size());

  // Both services refuse: the files reach the archive and the drive and stay
  // on the card.
  s3.setFaults(R"({"status": [{"method": "PUT", "status": 500}]})");
  google.configure({{"fail", {{"batchCreate", 500}}}});
  r = run({"run", "--auto"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;  // the failed uploads count
  EXPECT_THAT(r.out, HasSubstr(n + " new ("));
  EXPECT_THAT(r.out, HasSubstr("DO NOT FORMAT " + card + " — " + n + " of " + n + " files not yet protected"));
  EXPECT_EQ(namesBelow(folder).size(), c.names.size());

  // The catch-up passes carry the names to both services.
  s3.setFaults("{}");
  google.configure({{"fail", json::Value::object()}});
  r = run({"cloud", "sync"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, n + " uploaded + confirmed, 0 errors, 0 skipped\n");
  r = run({"sync"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("offsite 'off': " + n + " uploaded + verified, 0 errors, 0 skipped"));

  // Every copy proven: safe, and only then deleted.
  r = run({"run", "--auto"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const auto safe = r.out.find("SAFE TO FORMAT " + card + " — all " + n + " files have 4 verified copies");
  const auto deleted = r.out.find("deleted " + n + " protected file(s) from " + card);
  ASSERT_NE(safe, std::string::npos) << r.out;
  ASSERT_NE(deleted, std::string::npos) << r.out;
  EXPECT_LT(safe, deleted);
  EXPECT_TRUE(namesBelow(folder).empty());

  // The manifest keeps the card's names; the archive and the drive hold
  // names that fit and never share a text, and so never an object key.
  std::map<std::string, std::string> keys;  // card name -> quick key
  {
    auto m = Manifest::open(state + "/manifest.db").value();
    for (const auto& row : ManifestSql::rows(*m, "SELECT src_name, quick_key FROM files")) keys[*row[0]] = *row[1];
  }
  ASSERT_EQ(keys.size(), c.names.size());
  for (const std::string& name : c.names) EXPECT_TRUE(keys.count(name)) << utf8::textOf(name);
  const Names archived = c.archiveNames(keys);
  EXPECT_EQ(namesBelow(archive), archived);
  EXPECT_EQ(namesBelow(drive), archived);
  EXPECT_EQ(texts(archived).size(), archived.size());
  Names objects;
  for (const std::string& key : s3.keys("photos"))
    if (!key.starts_with(".quietframe/")) objects.insert(key);
  Names expectedObjects;
  for (const std::string& name : texts(archived)) expectedObjects.insert("2024/2024-05-01/" + name);
  EXPECT_EQ(objects, expectedObjects);

  // Google Photos and the library show the name the file had, as text.
  std::multiset<std::string> shown;
  for (const std::string& name : c.names) shown.insert(utf8::textOf(name));
  const json::Value googleState = google.state();
  std::multiset<std::string> uploaded;
  for (const auto& [id, item] : googleState["items"].items()) uploaded.insert(item["name"].get<std::string>());
  EXPECT_EQ(uploaded, shown);
  r = run({"library"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json::Value page = json::parse(r.out);
  std::multiset<std::string> listed;
  for (const auto& item : page["items"]) listed.insert(item["name"].get<std::string>());
  EXPECT_EQ(listed, shown);
}

INSTANTIATE_TEST_SUITE_P(Names, CardNames, ::testing::ValuesIn(cases));

}  // namespace
}  // namespace qf::e2e
