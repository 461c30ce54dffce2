// The card run with delete on, through a card reader that fails on command
// (tests/support/fault_reader.h): a wrong bit read during the import is
// found by the second read from the card before the verdict, and the photo
// stays; unlinks that fail, and a reader that goes away, are told with true
// counts; and a card file that is no longer the one judged when its unlink
// comes withdraws the card's verdict.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/json_text.h"
#include "tests/e2e/card_run_bed.h"
#include "tests/support/fault_reader.h"
#include "tests/support/loop_volume.h"

namespace qf::e2e {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr int64_t kKiB = 1024;
constexpr int64_t kMiB = 1024 * kKiB;

class CardDelete : public CardRunBed {
 protected:
  // A fresh state and archive, and a card of the photos `sizes` names
  // (name, size of its picture data), read through a new fault reader.
  // Empty when mounted, else why not.
  std::string freshCard(const std::vector<std::pair<std::string, int64_t>>& sizes) {
    reader.reset();
    for (const std::string& folder : {state, archive, source}) std::filesystem::remove_all(folder);
    for (const auto& [name, size] : sizes) {
      const std::string path =
          photo(source, "DCIM/100CANON/" + name, std::string(static_cast<size_t>(size), name[0]));
      truth[name] = fileio::readFile(path).value_or("");
    }
    reader = std::make_unique<testing::FaultReader>();
    return reader->mount(source, card);
  }

  // Settings: one copy asked, delete from the card as `deleteOn` says.
  void withDelete(bool deleteOn, bool notify = false) {
    settings({{"required_copies", 1}, {"delete_from_card_after_import", deleteOn}, {"notify", notify}});
  }

  // How many read requests that reached the reader covered byte `at` of
  // the card's `name`.
  int readsOf(const std::string& name, int64_t at) const {
    int reads = 0;
    for (const json::Value& e : reader->events()) {
      if (e.value("op", "") != "read" || e.value("path", "") != "/DCIM/100CANON/" + name) continue;
      const int64_t offset = e.value("offset", int64_t{-1});
      if (offset <= at && at < offset + e.value("size", int64_t{0})) ++reads;
    }
    return reads;
  }

  // The card's "safety" in a fresh status document.
  json::Value safety() { return mountedSafety("CARD"); }

  std::string onCard(const std::string& name) const {
    return fileio::readFile(source + "/DCIM/100CANON/" + name).value_or("(gone)");
  }

  const std::string source = dir / "card-source";
  const std::string card = root + "/CARD";
  std::map<std::string, std::string> truth;  // each photo's bytes as written
  std::unique_ptr<testing::FaultReader> reader;
};

// One bit read wrong by the import, where the copies are made from: in the
// part of the photo its quick key reads (the key recorded is then that of
// the wrong bytes) and past it. With delete on the photo is read again from
// the card before the verdict, found not to be what its copies hold, named,
// kept, and the card is not safe; with delete off the verdict rests on the
// import's one read of the card, and nothing leaves it.
TEST_F(CardDelete, AWrongBitReadByTheImportNeverLeavesTheCard) {
  struct Case {
    std::string what;
    std::string name;  // the photo read wrong
    int64_t at;        // the byte read wrong
    bool deleteOn;
  };
  const std::vector<Case> cases = {
      {"a 150 KB photo, delete on", "A.JPG", 100 * kKiB, true},
      {"a 6 MiB photo in its first 4 MiB, delete on", "B.JPG", 1 * kMiB, true},
      {"a 6 MiB photo past its first 4 MiB, delete on", "B.JPG", 5 * kMiB, true},
      {"a 150 KB photo, delete off", "A.JPG", 100 * kKiB, false},
      {"a 6 MiB photo past its first 4 MiB, delete off", "B.JPG", 5 * kMiB, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string why = freshCard({{"A.JPG", 150 * kKiB}, {"B.JPG", 6 * kMiB}, {"C.JPG", 3000}, {"D.JPG", 4000}});
    if (!why.empty()) GTEST_SKIP() << why;
    withDelete(c.deleteOn);
    reader->setFaults(json::compact({{"flips", {{{"path", "/DCIM/100CANON/" + c.name}, {"offset", c.at},
                                                 {"bit", 0}, {"read", 1}}}}}));

    const auto r = run({"run", card});

    ASSERT_EQ(reader->pathsOf("flip").size(), 1u) << "the import met no wrong bit\n" << r.out << r.err;
    const std::string copy = fileio::readFile(archive + "/2024/2024-05-01/" + c.name).value_or("");
    EXPECT_NE(copy, truth[c.name]) << "the copy holds the true bytes: the fault did not reach it";
    // The photo is never deleted: the card keeps its true bytes.
    EXPECT_EQ(onCard(c.name), truth[c.name]);
    if (!c.deleteOn) {
      // No second read: nothing leaves the card, and its verdict rests on
      // the one read of the import.
      EXPECT_EQ(readsOf(c.name, c.at), 1);
      for (const auto& [name, bytes] : truth) EXPECT_EQ(onCard(name), bytes) << name;
      continue;
    }
    // The second read reached the card, and gave the true bit.
    EXPECT_EQ(readsOf(c.name, c.at), 2);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("ERROR " + card + "/DCIM/100CANON/" + c.name +
                                 ": read again from the card, its bytes differ from its copies' — it stays on the card"));
    EXPECT_THAT(r.out, Not(HasSubstr("SAFE TO FORMAT"))) << r.out;
    EXPECT_THAT(r.out, HasSubstr("DO NOT FORMAT " + card + " — 1 of 4 files not yet protected"));
    EXPECT_THAT(r.out, HasSubstr("  " + c.name + ": read again from the card, its bytes differ from its copies'"));
    EXPECT_THAT(r.out, HasSubstr("deleted 3 protected file(s) from " + card));
    EXPECT_THAT(summaryLineOf(r.out), Not(HasSubstr("Safe to format"))) << r.out;
    // The summary (and so its notification) names the photo, why, and what to do.
    EXPECT_THAT(summaryLineOf(r.out),
                HasSubstr(" · DO NOT FORMAT — " + c.name +
                          ": read again from the card, its bytes differ from its copies' — import the card again: "
                          "when a second read agrees, its bytes become its copies; keep the card until then"));
    const json::Value now = safety();
    EXPECT_EQ(now["safe"], false) << now;
    ASSERT_TRUE(now.contains("not_as_imported")) << now;
    EXPECT_EQ(now["not_as_imported"][0]["name"], c.name) << now;
  }
}

TEST_F(CardDelete, UnlinksThatFailAreToldWithTheirNamesAndTheTrueCount) {
  std::vector<std::pair<std::string, int64_t>> photos;
  for (int i = 0; i < 8; ++i) photos.emplace_back("IMG_" + std::to_string(i) + ".JPG", 3000 + i);
  const std::string why = freshCard(photos);
  if (!why.empty()) GTEST_SKIP() << why;
  withDelete(true, true);
  reader->setFaults(R"({"unlink_errors": {"/DCIM/100CANON/IMG_2.JPG": "EIO", "/DCIM/100CANON/IMG_5.JPG": "EIO"}})");

  const auto r = run({"run", card});

  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(reader->pathsOf("unlink", "ok").size(), 6u);
  EXPECT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + card + " — all 8 files"));
  for (const std::string name : {"IMG_2.JPG", "IMG_5.JPG"}) {
    EXPECT_THAT(r.out, HasSubstr("kept " + name + ": it could not be deleted: unlink " + card + "/DCIM/100CANON/" +
                                 name + ": Input/output error"));
    EXPECT_EQ(onCard(name), truth[name]);
  }
  EXPECT_THAT(r.out, HasSubstr("deleted 6 of 8 protected file(s) from " + card + ", 2 kept (named above)"));
  // Files that could not be deleted leave the card not safe: the verdict
  // told before the delete is withdrawn everywhere it was told.
  EXPECT_THAT(r.out, HasSubstr("the verdict on " + card + " above is withdrawn:\n"));
  EXPECT_THAT(r.out, HasSubstr("DO NOT FORMAT " + card + " — its verdict is withdrawn: 2 file(s) could not be deleted"));
  const std::string withdrawn =
      " · deleted 6 of 8 protected file(s) from CARD · DO NOT FORMAT CARD — its verdict is withdrawn: 2 file(s) "
      "could not be deleted";
  const std::string summary = summaryLineOf(r.out);
  EXPECT_THAT(summary, HasSubstr(", 2 errors"));
  EXPECT_THAT(summary, AllOf(HasSubstr(withdrawn), Not(HasSubstr("Safe to format"))));
  const std::string told = recordedOnce("notify.log", "deleted 6 of 8");
  EXPECT_THAT(told, HasSubstr(", 2 errors in "));
  EXPECT_THAT(told, AllOf(HasSubstr(withdrawn), Not(HasSubstr("Safe to format"))));
  const json::Value now = safety();
  EXPECT_EQ(now["safe"], false) << now;
  EXPECT_EQ(now["withdrawn"], "2 file(s) could not be deleted") << now;
}

// The reader goes away at the second read before the verdict, or at the
// second unlink. A file the run could not read again is never called safe
// and nothing leaves its card; every file the delete meant to take and kept
// is named, with the count of those that went.
TEST_F(CardDelete, AReaderThatGoesAwayIsTold) {
  std::vector<std::pair<std::string, int64_t>> photos;
  for (int i = 0; i < 4; ++i) photos.emplace_back("IMG_" + std::to_string(i) + ".JPG", 3000 + i);

  {
    SCOPED_TRACE("gone at the read before the verdict");
    const std::string why = freshCard(photos);
    if (!why.empty()) GTEST_SKIP() << why;
    withDelete(true);
    const auto r = runHeldAt("card-read-again", {"run", card}, [&] {
      reader->setFaults(R"({"gone_at": {"op": "read", "count": 1}})");
      return "";
    });
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(reader->pathsOf("gone").size(), 1u) << r.out;
    EXPECT_THAT(r.out, Not(HasSubstr("SAFE TO FORMAT")));
    // Imported, and only not read again: told so, not as photos never read.
    const std::string words = "4 photos could not be read again — they were imported, nothing was deleted";
    // The look before the verdict also finds the card's folder gone.
    EXPECT_THAT(r.out, HasSubstr("DO NOT FORMAT " + card + " — the folder CARD could not be listed, " + words));
    for (const auto& [name, size] : photos) {
      EXPECT_THAT(r.out, HasSubstr("kept " + name + ": it could not be read again: "));
      EXPECT_EQ(onCard(name), truth[name]);
    }
    EXPECT_THAT(r.out, HasSubstr("deleting nothing from " + card + ": files on it could not be read"));
    EXPECT_THAT(r.out, Not(HasSubstr("deleted ")));
    EXPECT_THAT(summaryLineOf(r.out), HasSubstr("DO NOT FORMAT — the folder CARD could not be listed, " + words));
    EXPECT_THAT(summaryLineOf(r.out), HasSubstr("4 new ("));
  }
  {
    SCOPED_TRACE("gone at the second unlink");
    const std::string why = freshCard(photos);
    if (!why.empty()) GTEST_SKIP() << why;
    withDelete(true);
    reader->setFaults(R"({"gone_at": {"op": "unlink", "count": 2}})");
    const auto r = run({"run", card});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const auto unlinked = reader->pathsOf("unlink", "ok");
    ASSERT_EQ(unlinked.size(), 1u) << r.out;
    int kept = 0;
    for (const auto& [name, size] : photos) {
      if ("/DCIM/100CANON/" + name == unlinked[0]) continue;
      ++kept;
      EXPECT_THAT(r.out, HasSubstr("kept " + name + ": it could not be "));
      EXPECT_EQ(onCard(name), truth[name]);
    }
    EXPECT_EQ(kept, 3);
    EXPECT_THAT(r.out, HasSubstr("deleted 1 of 4 protected file(s) from " + card + ", 3 kept (named above)"));
    EXPECT_THAT(summaryLineOf(r.out), HasSubstr(" · deleted 1 of 4 protected file(s) from CARD"));
    EXPECT_THAT(summaryLineOf(r.out), HasSubstr(", 3 errors"));
  }
}

// Before the second read a photo's bytes past the reach of its quick key
// change, with its time or without. The read before the verdict compares the
// whole bytes whatever the time says: the photo stays and the card is not
// safe. Only its time changed, it is still its copies' bytes: kept, as no
// longer the file imported, and the card safe.
TEST_F(CardDelete, ABytePastTheQuickKeyChangedBeforeTheVerdictIsFoundByTheSecondRead) {
  struct Case {
    std::string what;
    bool bytes;  // a byte past the first 4 MiB changed
    bool time;   // the time changed
  };
  const std::vector<Case> cases = {
      {"bytes and time", true, true},
      {"bytes, time set back", true, false},
      {"time only", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& folder : {state, archive, root}) std::filesystem::remove_all(folder);
    const std::string cardPath = CardRunBed::card("CARD", 2);
    const std::string big = photo(cardPath, "DCIM/100/BIG.JPG", std::string(6 * kMiB, 'b'));
    const std::string before = fileio::readFile(big).value_or("");
    withDelete(true);

    const auto r = runHeldAt("card-read-again", {"run", cardPath}, [&]() -> std::string {
      struct stat was {};
      if (::stat(big.c_str(), &was) != 0) return "no " + big;
      if (c.bytes) {
        const int fd = ::open(big.c_str(), O_WRONLY);
        if (fd < 0 || ::pwrite(fd, "x", 1, 5 * kMiB) != 1) return "could not change " + big;
        ::close(fd);
      }
      struct timespec times[2] = {was.st_atim, was.st_mtim};
      if (c.time) times[1].tv_sec -= 3600;
      if (::utimensat(AT_FDCWD, big.c_str(), times, 0) != 0) return "could not set its time";
      return "";
    });

    EXPECT_TRUE(fileio::exists(big)) << r.out;
    if (c.bytes) {
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      EXPECT_THAT(r.out, Not(HasSubstr("SAFE TO FORMAT"))) << r.out;
      EXPECT_THAT(r.out, HasSubstr("ERROR " + big + ": read again from the card, its bytes differ from its copies'"));
      EXPECT_THAT(r.out, HasSubstr("DO NOT FORMAT " + cardPath + " — 1 of 3 files not yet protected"));
    } else {
      EXPECT_EQ(fileio::readFile(big).value_or(""), before);
      EXPECT_THAT(r.out, HasSubstr("kept BIG.JPG: it changed since it was imported"));
      EXPECT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + cardPath + " — all 3 files"));
    }
    EXPECT_THAT(r.out, HasSubstr("deleted 2 protected file(s) from " + cardPath)) << r.out;
  }
}

// Between the verdict and the unlink a card file is changed: its bytes with
// its size and time kept, or its time. It is kept and named, and the card's
// verdict is withdrawn in the log, the summary, the notification and the
// stored verdict that `status` reads.
TEST_F(CardDelete, AFileChangedAfterTheVerdictWithdrawsIt) {
  struct Case {
    std::string what;
    std::string reason;
    bool keepTime;  // the time set back after the bytes changed
  };
  const std::vector<Case> cases = {
      {"other bytes, size and time kept", "its quick key changed", true},
      {"other bytes and time", "its size or time changed", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& folder : {state, archive, root}) std::filesystem::remove_all(folder);
    const std::string cardPath = CardRunBed::card("CARD", 4);
    const std::string changed = cardPath + "/DCIM/100/IMG_1.JPG";
    withDelete(true, true);
    std::filesystem::remove(dir / "notify.log");

    const auto r = runHeldAt("card-delete", {"run", cardPath}, [&]() -> std::string {
      struct stat before {};
      if (::stat(changed.c_str(), &before) != 0) return "no " + changed;
      const int fd = ::open(changed.c_str(), O_WRONLY);
      if (fd < 0 || ::pwrite(fd, "other", 5, 100) != 5) return "could not change " + changed;
      ::close(fd);
      if (c.keepTime) {
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        if (::utimensat(AT_FDCWD, changed.c_str(), times, 0) != 0) return "could not set its time back";
      }
      return "";
    });

    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + cardPath + " — all 4 files"));
    EXPECT_THAT(r.out, HasSubstr("kept IMG_1.JPG: it is no longer the file its verdict judged (" + c.reason + ")"));
    EXPECT_THAT(r.out, HasSubstr("the verdict on " + cardPath + " above is withdrawn:\n"));
    const size_t withdrawn = r.out.find(" above is withdrawn:\n");
    EXPECT_THAT(r.out.substr(std::min(withdrawn, r.out.size())),
                AllOf(HasSubstr("DO NOT FORMAT " + cardPath +
                                " — its verdict is withdrawn: 1 file(s) changed after it, 1 of 4 files not yet "
                                "protected\n"),
                      HasSubstr("  IMG_1.JPG: changed on the card after its verdict, before it could be deleted\n")));
    EXPECT_THAT(r.out, HasSubstr("deleted 3 of 4 protected file(s) from " + cardPath + ", 1 kept (named above)"));
    EXPECT_TRUE(fileio::exists(changed));
    const std::string summary = summaryLineOf(r.out);
    EXPECT_THAT(summary, Not(HasSubstr("Safe to format")));
    EXPECT_THAT(summary, HasSubstr(" · DO NOT FORMAT CARD — its verdict is withdrawn: 1 file(s) changed after it"));
    const std::string told = recordedOnce("notify.log", "withdrawn");
    EXPECT_THAT(told, HasSubstr(" · DO NOT FORMAT CARD — its verdict is withdrawn: 1 file(s) changed after it"));
    EXPECT_THAT(told, Not(HasSubstr("Safe to format")));
    const json::Value now = safety();
    EXPECT_EQ(now["safe"], false) << now;
    EXPECT_EQ(now["withdrawn"], "1 file(s) changed after it") << now;
  }
}

// A backup drive unplugged after the verdict, before the deletes: nothing
// leaves the card, and the verdict is withdrawn, naming the drive, in the
// log, the summary, the notification and the status.
TEST_F(CardDelete, ADriveUnpluggedBeforeTheDeletesWithdrawsTheVerdict) {
  std::vector<std::pair<std::string, int64_t>> photos;
  for (int i = 0; i < 3; ++i) photos.emplace_back("IMG_" + std::to_string(i) + ".JPG", 3000 + i);
  std::string why = freshCard(photos);
  const std::string drive = dir / "drive";
  testing::LoopVolume driveVolume;
  if (why.empty()) why = driveVolume.mount(dir / "drive.img", "DRIVE", "0b6f1c2e-8d4a-4e57-9a13-c5f0e2d7b864", drive, "32M");
  if (!why.empty()) GTEST_SKIP() << why;
  settings({{"mirrors", {{{"id", "qf"}, {"path", drive}}}},
            {"required_copies", 2},
            {"delete_from_card_after_import", true},
            {"notify", true}});

  const auto r = runHeldAt("card-delete", {"run", card}, [&] {
    driveVolume.unmount();
    return "";
  });

  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("SAFE TO FORMAT " + card + " — all 3 files have 2 verified copies"));
  for (const auto& [name, size] : photos) {
    EXPECT_THAT(r.out, HasSubstr("kept " + name + ": it no longer has the copies the protection rule asks"));
    EXPECT_EQ(onCard(name), truth[name]);
  }
  EXPECT_THAT(r.out, HasSubstr("DO NOT FORMAT " + card + " — its verdict is withdrawn: backup drive 'qf' went away"));
  const std::string withdrawn =
      " · deleted 0 of 3 protected file(s) from CARD · DO NOT FORMAT CARD — its verdict is withdrawn: backup drive "
      "'qf' went away";
  EXPECT_THAT(summaryLineOf(r.out), AllOf(HasSubstr(withdrawn), Not(HasSubstr("Safe to format"))));
  const std::string told = recordedOnce("notify.log", "withdrawn");
  EXPECT_THAT(told, AllOf(HasSubstr(withdrawn), Not(HasSubstr("Safe to format"))));
  const auto status = run({"status"});
  const json::Value doc = json::parse(status.out);
  ASSERT_TRUE(doc.is_object()) << status.out << status.err;
  EXPECT_THAT(doc.value("last_activity", ""), AllOf(HasSubstr(withdrawn), Not(HasSubstr("Safe to format"))));
  const json::Value now = safety();
  EXPECT_EQ(now["safe"], false) << now;
  EXPECT_EQ(now["withdrawn"], "backup drive 'qf' went away") << now;
}

// The engine killed during the deletes leaves a progress record that holds
// what the run did: every new photo imported, and how many were deleted.
TEST_F(CardDelete, AnEngineKilledDuringTheDeletesLeavesWhatItDid) {
  std::vector<std::pair<std::string, int64_t>> photos;
  for (int i = 0; i < 4; ++i) photos.emplace_back("IMG_" + std::to_string(i) + ".JPG", 3000 + i);
  const std::string why = freshCard(photos);
  if (!why.empty()) GTEST_SKIP() << why;
  withDelete(true);
  const std::string progress = state + "/progress.json";

  const auto r = runHeldAt("card-deleted-one", {"run", card}, [&]() -> std::string {
    const json::Value record = json::parse(fileio::readFile(progress).value_or(""));
    if (!record.is_object() || !record.contains("pid")) return "no progress record";
    ::kill(record["pid"].get<int>(), SIGKILL);
    return "";
  });

  EXPECT_NE(r.status, 0);
  const json::Value left = json::parse(fileio::readFile(progress).value_or(""));
  ASSERT_TRUE(left.is_object()) << r.out << r.err;
  EXPECT_EQ(left["source"], card);
  EXPECT_EQ(left["phase"], "deleting") << left;
  EXPECT_EQ(left["deleted"], 1) << left;
  EXPECT_EQ(left["total"], 4) << left;
  EXPECT_EQ(left["imported"], 4) << left;
  EXPECT_EQ(left["new_found"], 4) << left;
  EXPECT_EQ(left["unchecked"], 0) << left;
  int still = 0;
  for (const auto& [name, size] : photos) still += onCard(name) == truth[name];
  EXPECT_EQ(still, 3);
}

}  // namespace
}  // namespace qf::e2e
