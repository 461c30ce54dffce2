#include "engine/runs/verify_clear.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "engine/core/remote_secrets.h"
#include "engine/runs/camera_run.h"
#include "engine/runs/clear_plan.h"
#include "tests/support/camera_run_bed.h"
#include "tests/support/scoped_env.h"

namespace qf::Runner {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::CameraRunBed;
using testing::inChild;

int clear(CameraRunBed& bed, std::optional<Sources> sources, ClearOptions options = {}) {
  return inChild([&] { return verifyAndClearCamera(*bed.files(), sources, options); });
}
int execute(CameraRunBed& bed, std::optional<Sources> sources) {
  return inChild([&] { return executeCameraClear(*bed.files(), sources); });
}

void setModified(const std::string& path, Date when) {
  struct timespec times[2] = {toTimespec(when), toTimespec(when)};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::vector<std::string> entriesOf(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().filename());
  return names;
}

class VerifyClear : public ::testing::Test {
 public:
  // Photos A and B on the card "Cam", modified an hour and two before the
  // cutoff and imported by a camera run; C not imported.
  void SetUp() override {
    a_ = bed_.photo("card/DCIM/100/A.JPG", "2024:05:01 10:00:00", "a");
    b_ = bed_.photo("card/DCIM/100/B.JPG", "2024:05:01 11:00:00", "b");
    setModified(a_, cutoff_ - std::chrono::hours(1));
    setModified(b_, cutoff_ - std::chrono::hours(2));
    ASSERT_EQ(inChild([&] { return runCamera(*bed_.files(), Sources{card()}, {}); }), 0);
    c_ = bed_.photo("card/DCIM/100/C.JPG", "2024:05:02 12:00:00", "c");
  }
  std::shared_ptr<testing::FolderCamera> card() { return bed_.camera("card", "Cam"); }
  ClearOptions planned() {
    ClearOptions o;
    o.plan = true;
    o.sourcePath = bed_.dir / "card";
    return o;
  }
  json::Value plan() { return json::parse(fileio::readFile(bed_.stateFile("clear_plan.json")).value_or("")); }

  const Date cutoff_ = *localtime::parseDay("2025-01-01");
  CameraRunBed bed_;
  testing::ScopedEnv tmp_{"TMPDIR", bed_.dir / "tmp"};
  std::string a_, b_, c_;
};

TEST_F(VerifyClear, ImportsWhatIsMissingThenDeletesEveryProtectedFile) {
  fileio::makeDirs(bed_.dir / "tmp");
  auto cam = card();
  EXPECT_EQ(clear(bed_, Sources{cam}), 0);
  EXPECT_THAT(bed_.log(), HasSubstr("verify & clear: Cam ...\n"));
  EXPECT_THAT(bed_.log(), EndsWith("verify & clear: deleted 3 protected file(s), kept 0\n"));
  EXPECT_TRUE(fileio::exists(bed_.archive + "/2024/2024-05-02/C.JPG"));
  for (const auto& f : {a_, b_, c_}) EXPECT_FALSE(fileio::exists(f)) << f;
  EXPECT_THAT(entriesOf(bed_.dir / "tmp"), ElementsAre());  // the download folder is gone
  EXPECT_THAT(bed_.notes(), HasSubstr("Quietframe: verify & clear: deleted 3 protected file(s), kept 0"));
  EXPECT_EQ(cam->closes(), 2);  // once by the camera run of SetUp, once here
}

// A file whose key cannot be read, or whose import fails, keeps every file;
// what went wrong is told in the log.
TEST_F(VerifyClear, OneUnverifiableFileKeepsEveryFileOfItsSource) {
  struct Case {
    const char* what;
    std::function<void(testing::FolderCamera&)> fault;
    std::string told;
  };
  const Case cases[] = {
      // C's day folder in the archive is a plain file: its copy fails.
      {"C cannot be imported", [this](testing::FolderCamera&) { bed_.dir.write("archive/2024/2024-05-02", "x"); },
       "/C.JPG: create " + bed_.archive + "/2024/2024-05-02/"},
      {"B's key cannot be read", [](testing::FolderCamera& cam) { cam.keyFails = {"B.JPG"}; },
       "verify error B.JPG: read timed out\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto cam = card();
    c.fault(*cam);
    EXPECT_EQ(clear(bed_, Sources{cam}), 0);
    EXPECT_THAT(bed_.log(), HasSubstr(c.told));
    EXPECT_THAT(bed_.log(), HasSubstr("kept everything on Cam \xE2\x80\x94 1 file(s) couldn't be verified\n"));
    EXPECT_THAT(bed_.log(), EndsWith("verify & clear: deleted 0 protected file(s), kept 3\n"));
    for (const auto& f : {a_, b_, c_}) EXPECT_TRUE(fileio::exists(f)) << f;
    (void)::unlink((bed_.dir / "archive/2024/2024-05-02").c_str());
  }
}

// Each file is read whole again before it goes: A and B, imported by an
// earlier run, and C, imported by this pass, whose copy holds only what its
// one read gave.
TEST_F(VerifyClear, AFileGoesOnlyOnceItsWholeBytesAreReadAgain) {
  fileio::makeDirs(bed_.dir / "tmp");
  auto cam = card();
  cam->wholeFails = {"A.JPG"};
  // Kept and named, and the clear ends with an error.
  EXPECT_EQ(clear(bed_, Sources{cam}), 1);
  EXPECT_THAT(bed_.log(), HasSubstr("kept A.JPG: it could not be read again: the card stopped answering\n"));
  EXPECT_THAT(bed_.log(),
              EndsWith("verify & clear: deleted 2 protected file(s), kept 1 \xE2\x80\x94 1 kept for the reasons named above\n"));
  EXPECT_TRUE(fileio::exists(a_));
  EXPECT_FALSE(fileio::exists(b_));
  EXPECT_FALSE(fileio::exists(c_));
  EXPECT_EQ(cam->wholeReads(), "A.JPG\nB.JPG\nC.JPG\n");
}

// Each refused delete names its file, and the run fails.
TEST_F(VerifyClear, ARefusedDeletionCountsNothingDeleted) {
  auto cam = card();
  cam->failRemove = true;
  EXPECT_EQ(clear(bed_, Sources{cam}), 1);
  for (const char* name : {"A.JPG", "B.JPG", "C.JPG"}) {
    EXPECT_THAT(bed_.log(), HasSubstr(std::string("kept ") + name + ": it could not be deleted: the card is locked\n"));
  }
  EXPECT_THAT(bed_.log(),
              EndsWith("verify & clear: deleted 0 protected file(s), kept 3 \xE2\x80\x94 3 could not be deleted\n"));
  EXPECT_THAT(bed_.notes(), HasSubstr("3 could not be deleted"));
}

// A file that is gone when the source is listed again before the delete is
// named, and counted apart from the files deleted and kept.
TEST_F(VerifyClear, AFileGoneBeforeTheDeleteIsToldAsGone) {
  fileio::makeDirs(bed_.dir / "tmp");
  auto cam = card();
  cam->beforeListing = [&](int listing) {
    if (listing == 2) ::unlink(b_.c_str());
  };
  EXPECT_EQ(clear(bed_, Sources{cam}), 0);
  EXPECT_THAT(bed_.log(), HasSubstr("not deleted B.JPG: it is no longer on Cam\n"));
  EXPECT_THAT(bed_.log(), EndsWith("verify & clear: deleted 2 protected file(s), kept 0, 1 no longer there\n"));

  // A planned file gone before the plan is carried out.
  bed_.photo("card/DCIM/100/D.JPG", "2024:05:03 12:00:00", "d");
  const std::string e = bed_.photo("card/DCIM/100/E.JPG", "2024:05:03 13:00:00", "e");
  ASSERT_EQ(inChild([&] { return runCamera(*bed_.files(), Sources{card()}, {}); }), 0);
  ASSERT_EQ(clear(bed_, Sources{card()}, planned()), 0);
  ::unlink(e.c_str());
  EXPECT_EQ(execute(bed_, std::nullopt), 0);
  EXPECT_THAT(bed_.log(), HasSubstr("not deleted E.JPG: it is no longer on Cam\n"));
  EXPECT_THAT(bed_.log(), EndsWith("verify & clear: deleted 1 file(s), 1 no longer on Cam\n"));
}

TEST_F(VerifyClear, AFailedListingSkipsOnlyThatSource) {
  auto broken = bed_.camera("other", "Broken");
  broken->failList = true;
  EXPECT_EQ(clear(bed_, Sources{broken, card()}), 0);
  EXPECT_THAT(bed_.log(), HasSubstr("ERROR listing Broken: the catalogue could not be read\n"));
  EXPECT_THAT(bed_.log(), EndsWith("verify & clear: deleted 3 protected file(s), kept 0\n"));
  EXPECT_EQ(broken->closes(), 1);
}

TEST_F(VerifyClear, APlanImportsAndDeletesNothingAndLeavesNewerFiles) {
  const Date cutoff = cutoff_;
  setModified(c_, cutoff - std::chrono::hours(3));
  const std::string d = bed_.photo("card/DCIM/100/D.JPG", "2024:05:03 12:00:00", "d");
  setModified(d, cutoff);  // not before the cutoff: stays
  ClearOptions o = planned();
  o.before = cutoff;

  EXPECT_EQ(clear(bed_, Sources{card()}, o), 0);
  // A card is called a card, and the plan's line is said once.
  EXPECT_THAT(bed_.log(), HasSubstr("skipping 1 file(s) newer than the cutoff \xE2\x80\x94 left on the card\n"));
  EXPECT_THAT(bed_.log(), EndsWith("verify & clear: 2 protected file(s) ready to delete, 1 kept\n"));
  EXPECT_EQ(bed_.log().find("ready to delete"), bed_.log().rfind("ready to delete"));
  for (const auto& f : {a_, b_, c_, d}) EXPECT_TRUE(fileio::exists(f)) << f;
  EXPECT_FALSE(fileio::exists(bed_.archive + "/2024/2024-05-02"));  // C was not imported
  EXPECT_THAT(bed_.column("SELECT COUNT(*) FROM sessions"), ElementsAre("1"));  // the camera run's
  const json::Value p = plan();
  EXPECT_EQ(p["model"], "Cam");
  EXPECT_EQ(p["count"], 2);
  EXPECT_EQ(p["kept"], 1);
  EXPECT_EQ(p["source_path"], bed_.dir / "card");
  ASSERT_EQ(p["files"].size(), 2u);
  EXPECT_EQ(p["files"][0]["folder"], "/DCIM/100");
  EXPECT_EQ(p["files"][0]["name"], "A.JPG");
  EXPECT_EQ(p["files"][0]["key"].get<std::string>().size(), 64u);
}

TEST_F(VerifyClear, ExecutingThePlanDeletesOnlyTheFilesStillAsPlanned) {
  ASSERT_EQ(clear(bed_, Sources{card()}, planned()), 0);
  // B is replaced on the card after the plan: same folder and name, other bytes.
  bed_.photo("card/DCIM/100/B.JPG", "2024:05:01 11:00:00", "b, taken again");

  EXPECT_EQ(execute(bed_, std::nullopt), 1);  // the card is found by the plan's path
  EXPECT_THAT(bed_.log(), HasSubstr("kept B.JPG: it changed since the plan\n"));
  EXPECT_THAT(bed_.log(),
              EndsWith("verify & clear: deleted 1 file(s), kept 1 \xE2\x80\x94 1 kept for the reasons named above\n"));
  EXPECT_FALSE(fileio::exists(a_));
  EXPECT_TRUE(fileio::exists(b_));
  EXPECT_TRUE(fileio::exists(c_));
  EXPECT_FALSE(fileio::exists(bed_.stateFile("clear_plan.json")));
}

// The plan holds a name that is not UTF-8 as its text; the card file is
// found by that text and deleted.
TEST_F(VerifyClear, APlannedNameThatIsNotUtf8IsFoundAgain) {
  const std::string odd = bed_.photo("card/DCIM/100/D\xFF.JPG", "2024:05:03 12:00:00", "d");
  ASSERT_EQ(inChild([&] { return runCamera(*bed_.files(), Sources{card()}, {}); }), 0);
  ASSERT_EQ(clear(bed_, Sources{card()}, planned()), 0);
  const json::Value p = plan();
  std::vector<std::string> names;
  for (const auto& f : p["files"]) names.push_back(f["name"]);
  EXPECT_THAT(names, ElementsAre("A.JPG", "B.JPG", "C.JPG", "D\xEF\xBF\xBD" "FF.JPG"));

  EXPECT_EQ(execute(bed_, std::nullopt), 0);
  EXPECT_THAT(bed_.log(), EndsWith("verify & clear: deleted 4 file(s)\n"));
  for (const auto& f : {a_, b_, c_, odd}) EXPECT_FALSE(fileio::exists(f)) << f;
}

TEST_F(VerifyClear, ExecutingThePlanStopsWhereItCannotGoOn) {
  struct Case {
    const char* name;
    std::function<std::optional<Sources>(VerifyClear&)> arrange;
    int code;
    const char* line;
    bool planKept;
  };
  const std::vector<Case> cases = {
      {"listing fails",
       [](VerifyClear& t) {
         auto cam = t.card();
         cam->failList = true;
         return std::optional<Sources>(Sources{cam});
       },
       1, "ERROR listing Cam: the catalogue could not be read\n", true},
      {"card gone",
       [](VerifyClear& t) {
         std::filesystem::rename(t.bed_.dir / "card", t.bed_.dir / "elsewhere");
         return std::optional<Sources>();
       },
       1, "card no longer mounted \xE2\x80\x94 clear cancelled\n", false},
      {"no source of the model",
       [](VerifyClear& t) { return std::optional<Sources>(Sources{t.bed_.camera("card", "Other")}); }, 1,
       "source not available \xE2\x80\x94 clear cancelled\n", false},
      {"copies no longer enough",
       [](VerifyClear& t) {
         t.bed_.settings({{"required_copies", 2},
                          {"mirrors", json::Value::array({{{"id", "d"}, {"path", "/nonexistent/d"}}})}});
         return std::optional<Sources>();
       },
       // The plan's verdict no longer holds: the card keeps its files, and
       // the line and the status say so.
       1,
       "verify & clear: deleted 0 file(s) \xE2\x80\x94 2 of the plan's 2 file(s) are not safe to delete now (a "
       "copy they counted on is not connected or no longer sound); Cam keeps them\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(clear(bed_, Sources{card()}, planned()), 0);
    auto sources = c.arrange(*this);
    EXPECT_EQ(execute(bed_, sources), c.code);
    EXPECT_THAT(bed_.log(), EndsWith(c.line));
    EXPECT_EQ(fileio::exists(bed_.stateFile("clear_plan.json")), c.planKept);
    EXPECT_TRUE(fileio::exists(a_) || fileio::exists(bed_.dir / "elsewhere/DCIM/100/A.JPG"));
    if (fileio::exists(bed_.dir / "elsewhere")) std::filesystem::rename(bed_.dir / "elsewhere", bed_.dir / "card");
    bed_.settings(json::Value::object());
  }
}

// No plan, or one without files, is nothing to do; a plan that cannot be
// read whole is refused with its file named, and kept.
TEST_F(VerifyClear, WithoutAUsablePlanNothingHappens) {
  struct Case {
    const char* text;  // empty: no plan file
    int code;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"", 0, "no pending clear plan\n"},
      {R"({"model":"Cam","count":0,"kept":0,"files":[]})", 0, "no pending clear plan\n"},
      {"[1]", 1,
       "ERROR: " + bed_.stateFile("clear_plan.json") +
           " is damaged (not a JSON object) \xE2\x80\x94 nothing was deleted; verify the camera or card again\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (*c.text) {
      ASSERT_TRUE(fileio::replaceFile(bed_.stateFile("clear_plan.json"), c.text).ok());
    }
    EXPECT_EQ(execute(bed_, Sources{card()}), c.code);
    EXPECT_THAT(bed_.log(), EndsWith(c.line));
    EXPECT_EQ(fileio::exists(bed_.stateFile("clear_plan.json")), *c.text != '\0');
    EXPECT_TRUE(fileio::exists(a_));
  }
}

// A required remote that has not confirmed its copy never holds a camera file
// back: with three copies asked for, the archive and a drive are enough here,
// although the card verdict would count the remote too.
TEST(VerifyClearRule, OffsiteRemotesNeverRaiseWhatACameraFileNeeds) {
  CameraRunBed bed;
  bed.settings(json::Value{
      {"required_copies", 3},
      {"mirrors", json::Value::array({{{"id", "drive"}, {"path", bed.dir / "drive"}}})},
      {"remotes", json::Value::array({{{"id", "r"}, {"bucket", "b"}, {"region", "us-east-1"},
                                       {"endpoint", "http://127.0.0.1:9"}}})}});
  fileio::makeDirs(bed.dir / "drive");
  bed.trustDrive("drive");
  ASSERT_TRUE(RemoteSecrets::save(bed.state, "r", {"AKID", "secret", std::nullopt}).ok());
  ASSERT_TRUE(bed.manifest()->metaSet("remote_enabled_at_r", "2000-01-01T00:00:00.000000").ok());
  const std::string photo = bed.photo("card/DCIM/A.JPG", "2024:05:01 10:00:00", "a");

  EXPECT_EQ(clear(bed, Sources{bed.camera("card", "Cam")}), 0);
  EXPECT_THAT(bed.column("SELECT dest_id FROM copies WHERE verified_at IS NOT NULL ORDER BY dest_id"),
              ElementsAre("archive", "drive"));
  // The after-import upload was tried (the remote cannot be reached) before the test.
  EXPECT_THAT(bed.log(), HasSubstr("offsite 'r': 0 uploaded + verified, 1 errors — unreachable ("));
  EXPECT_THAT(bed.log(), EndsWith("verify & clear: deleted 1 protected file(s), kept 0\n"));
  EXPECT_FALSE(fileio::exists(photo));
}

}  // namespace
}  // namespace qf::Runner
