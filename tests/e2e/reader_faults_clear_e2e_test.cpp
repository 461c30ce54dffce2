// The roads that delete from a card or a folder camera other than the card
// run (the camera run with delete, clear-card, a clear plan carried out,
// camera --verify-clear), over a card reader that fails on command
// (tests/support/fault_reader.h): a bit the import read wrong never lets its
// photo go, as each file is read whole again from the card before it goes;
// and every delete is told as it went, with the count of those that went and
// the name of each kept.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/json_text.h"
#include "tests/e2e/card_run_bed.h"
#include "tests/e2e/distinct_photos.h"
#include "tests/support/fault_reader.h"

namespace qf::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr int64_t kKiB = 1024;
constexpr int64_t kMiB = 1024 * kKiB;

// The card's eight photos: six small ones, one of 150 KB and one of 6 MiB.
const std::vector<Photo> kPhotos = {{"IMG_0.JPG", 3 * kKiB}, {"IMG_1.JPG", 3 * kKiB}, {"IMG_2.JPG", 3 * kKiB},
                                    {"IMG_3.JPG", 3 * kKiB}, {"IMG_4.JPG", 3 * kKiB}, {"IMG_5.JPG", 3 * kKiB},
                                    {"SMALL.JPG", 150 * kKiB}, {"BIG.JPG", 6 * kMiB}};

// A road that deletes from the card: its settings, its commands (the last one
// deletes; "CARD" stands for the card's path), how many times at least the
// deleting command reads each file's first byte from the card, and the words
// it ends with when D files went and K were kept, F of them because their
// delete failed.
struct Road {
  std::string name;
  json::Value settings;
  std::vector<std::vector<std::string>> commands;
  int reads;
  std::function<std::string(int d, int k, int f)> told;
};

std::vector<Road> roads() {
  const auto failedPart = [](int f) { return " \xE2\x80\x94 " + std::to_string(f) + " could not be deleted"; };
  const auto cleared = [failedPart](int d, int k, int f) {
    return "verify & clear: deleted " + std::to_string(d) + " protected file(s), kept " + std::to_string(k) +
           failedPart(f) + "\n";
  };
  return {
      // The import's read of the file, and the read before its delete.
      {"the camera run with delete",
       {{"delete_from_camera_after_import", true}, {"auto_camera_import", "all"}},
       {{"camera", "--auto", "--fake-source", "CARD"}},
       2,
       [failedPart](int d, int k, int f) {
         return " \xC2\xB7 deleted " + std::to_string(d) + " of 8 protected file(s) from FakeCamera, kept " +
                std::to_string(k) + failedPart(f) + "\n";
       }},
      {"clear-card", json::Value::object(), {{"clear-card", "CARD"}}, 2, cleared},
      {"camera --verify-clear", json::Value::object(), {{"camera", "--verify-clear", "--fake-source", "CARD"}}, 2,
       cleared},
      // Imported by a camera run; the plan reads each file, and so does its
      // execution before the delete.
      {"clear-card --plan, then execute-clear",
       json::Value::object(),
       {{"camera", "--fake-source", "CARD"}, {"clear-card", "CARD", "--plan"}, {"execute-clear"}},
       1,
       [failedPart](int d, int k, int f) {
         return "verify & clear: deleted " + std::to_string(d) + " file(s), kept " + std::to_string(k) +
                failedPart(f) + "\n";
       }},
  };
}

class ReaderFaults : public CardRunBed {
 protected:
  // What the road's commands said, with the last one's exit status, and the
  // reader's events before that last command.
  struct Outcome {
    std::string said;
    int status = -1;
    size_t eventsBefore = 0;
  };

  // A fresh state and archive, and the card of kPhotos behind a new reader
  // with `faults`. Empty when the reader is mounted; otherwise why not.
  std::string freshCard(const std::string& faults) {
    reader_.reset();
    for (const std::string& folder : {state, archive, files}) std::filesystem::remove_all(folder);
    for (const Photo& p : kPhotos) {
      const std::string path = dir.write("cardfiles/DCIM/100/" + p.name, bytesOf(p));
      struct timespec times[2] = {{0, UTIME_OMIT}, {1714557600, 0}};  // 2024-05-01, long written
      EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    reader_ = std::make_unique<testing::FaultReader>();
    reader_->setFaults(faults);
    return reader_->mount(files, card);
  }

  Outcome follow(const Road& road) {
    settings([&] {
      json::Value s = road.settings;
      s["notify"] = false;
      return s;
    }());
    Outcome o;
    for (size_t i = 0; i < road.commands.size(); ++i) {
      std::vector<std::string> args = road.commands[i];
      for (std::string& a : args) {
        if (a == "CARD") a = card;
      }
      if (i + 1 == road.commands.size()) o.eventsBefore = reader_->events().size();
      const auto r = run(args);
      o.said += r.out + r.err;
      o.status = r.status;
    }
    return o;
  }

  // The reads from `first` on that reached the reader and covered byte `at`
  // of photo `name`.
  int readsOf(const std::string& name, int64_t at, size_t first = 0) const {
    const auto events = reader_->events();
    int n = 0;
    for (size_t i = first; i < events.size(); ++i) {
      const json::Value& e = events[i];
      if (e.value("op", "") != "read" || e.value("path", "") != "/DCIM/100/" + name) continue;
      const int64_t offset = e.value("offset", int64_t{-1});
      if (offset <= at && at < offset + e.value("size", int64_t{0})) ++n;
    }
    return n;
  }

  bool onCard(const Photo& p) const { return fileio::exists(files + "/DCIM/100/" + p.name); }

  std::unique_ptr<testing::FaultReader> reader_;
  const std::string card = root + "/CARD";
  const std::string files = dir / "cardfiles";
};

TEST_F(ReaderFaults, ABitTheImportReadWrongNeverLetsItsPhotoGo) {
  struct Flip {
    std::string name;
    int64_t offset;
  };
  const std::vector<Flip> flips = {
      {"SMALL.JPG", 100 * kKiB},  // in its first 4 MiB, as every byte of it
      {"BIG.JPG", 1 * kMiB},      // in the first 4 MiB, which its quick key reads
      {"BIG.JPG", 5 * kMiB},      // past them, where its quick key cannot see
  };
  for (const Road& road : roads()) {
    for (const Flip& flip : flips) {
      SCOPED_TRACE(road.name + ", " + flip.name + " at " + std::to_string(flip.offset));
      const std::string why = freshCard(R"({"flips": [{"path": "/DCIM/100/)" + flip.name +
                                        R"(", "offset": )" + std::to_string(flip.offset) + R"(, "read": 1}]})");
      if (!why.empty()) GTEST_SKIP() << why;
      const Outcome o = follow(road);
      ASSERT_EQ(reader_->pathsOf("flip"), std::vector<std::string>{"/DCIM/100/" + flip.name}) << o.said;
      EXPECT_THAT(o.said, HasSubstr("kept " + flip.name +
                                    ": its bytes differ from the imported file with its quick key\n"));
      for (const Photo& p : kPhotos) {
        if (p.name == flip.name) {
          EXPECT_TRUE(fileio::readFile(files + "/DCIM/100/" + p.name) == bytesOf(p)) << p.name << " is not kept whole";
          // The wrong bit, then its bytes read again from the card.
          EXPECT_GE(readsOf(p.name, flip.offset), 2);
        } else {
          EXPECT_FALSE(onCard(p)) << p.name << "\n" << o.said;
          EXPECT_GE(readsOf(p.name, 0, o.eventsBefore), road.reads) << p.name << " was not read again from the card";
        }
      }
      EXPECT_THAT(reader_->pathsOf("unlink"), Not(::testing::Contains("/DCIM/100/" + flip.name)));
    }
  }
}

TEST_F(ReaderFaults, EveryDeleteIsToldAsItWent) {
  struct Case {
    std::string name;
    std::string faults;
    int deleted;
    std::vector<std::string> kept;
  };
  const std::vector<Case> cases = {
      {"two deletes fail",
       R"({"unlink_errors": {"/DCIM/100/IMG_2.JPG": "EIO", "/DCIM/100/BIG.JPG": "EIO"}})",
       6,
       {"IMG_2.JPG", "BIG.JPG"}},
      {"the reader goes away at the second delete", R"({"gone_at": {"op": "unlink", "count": 2}})", 1, {}},
  };
  for (const Road& road : roads()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(road.name + ", " + c.name);
      const std::string why = freshCard(c.faults);
      if (!why.empty()) GTEST_SKIP() << why;
      const Outcome o = follow(road);
      EXPECT_NE(o.status, 0) << o.said;
      EXPECT_EQ(reader_->pathsOf("unlink", "ok").size(), static_cast<size_t>(c.deleted)) << o.said;
      const int kept = 8 - c.deleted;
      EXPECT_THAT(o.said, HasSubstr(road.told(c.deleted, kept, kept)));
      // Each file not deleted is named with its reason.
      std::vector<std::string> stayed;
      for (const Photo& p : kPhotos) {
        if (!onCard(p)) continue;
        stayed.push_back(p.name);
        EXPECT_THAT(o.said, HasSubstr("kept " + p.name + ": it could not be deleted: delete "));
      }
      if (!c.kept.empty()) {
        EXPECT_EQ(stayed, c.kept);
      }
      EXPECT_EQ(stayed.size(), static_cast<size_t>(kept));
    }
  }
}

}  // namespace
}  // namespace qf::e2e
