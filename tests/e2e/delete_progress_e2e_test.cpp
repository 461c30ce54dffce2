// Every road that deletes from a card tells the window its read again and
// its deletes: held just before its deletes, the run's progress record says
// it has read every file again, with the card's import counts where the road
// imported it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/json_text.h"
#include "tests/e2e/card_run_bed.h"

namespace qf::e2e {
namespace {

// Runs each way of deleting from a card against a fresh card of three photos, stopping the
// deleting command at a named test point. While it is held, the test copies the progress record
// from the state folder. Once the command has run to its end, that copy is compared with the
// expected counts and the card must be empty.
class DeleteProgress : public CardRunBed {};

TEST_F(DeleteProgress, EveryDeleteRoadToldItsReadAgainBeforeItsDeletes) {
  struct Road {
    std::string name;
    json::Value settings;
    std::vector<std::vector<std::string>> before;  // run first, to the end
    std::vector<std::string> deleting;              // held at `point`
    std::string point;
    std::string kind;
  };
  const std::vector<Road> roads = {
      {"the card run", {{"delete_from_card_after_import", true}}, {}, {"run", "CARD"}, "card-delete", "card"},
      {"clear-card", json::Value::object(), {{"run", "CARD"}}, {"clear-card", "CARD"}, "source-delete", "camera"},
      {"execute-clear",
       json::Value::object(),
       {{"run", "CARD"}, {"clear-card", "CARD", "--plan"}},
       {"execute-clear"},
       "source-delete",
       "camera"},
      {"the camera run with delete",
       {{"delete_from_camera_after_import", true}, {"auto_camera_import", "all"}},
       {},
       {"camera", "--auto", "--fake-source", "CARD"},
       "source-delete",
       "camera"},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    // The roads share one fixture, so records, archive copies or a clear plan left by one would
    // change what the next imports or deletes.
    for (const std::string& folder : {state, archive, root}) std::filesystem::remove_all(folder);
    const std::string cardPath = card("CARD", 3);
    json::Value s = road.settings;
    s["notify"] = false;
    // No drive or remote is set up here, so the archive's copy alone has to be enough for the
    // deletes.
    s["required_copies"] = 1;
    settings(s);
    const auto named = [&](std::vector<std::string> args) {
      for (std::string& a : args)
        if (a == "CARD") a = cardPath;
      return args;
    };
    for (const auto& args : road.before) {
      const auto r = run(named(args));
      ASSERT_EQ(r.status, 0) << r.out << r.err;
    }

    json::Value record;
    // The record must be read inside the callback, while the command waits; a non-empty return is
    // the reason the step failed.
    const auto r = runHeldAt(road.point, named(road.deleting), [&] {
      record = json::parse(fileio::readFile(state + "/progress.json").value_or(""));
      return record.is_object() ? "" : "no progress record";
    });

    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(record.value("phase", ""), "reading again") << record;
    EXPECT_EQ(record.value("kind", ""), road.kind) << record;
    // The default of -1 keeps a missing count from passing as a real one, which matters most where
    // 0 is expected.
    EXPECT_EQ(record.value("total", int64_t{-1}), 3) << record;
    EXPECT_EQ(record.value("done", int64_t{-1}), 3) << record;
    // The camera run imports too, but its record is of kind "camera", so its import counts are not
    // checked.
    if (road.kind == "card") {
      EXPECT_EQ(record.value("source", ""), cardPath) << record;
      EXPECT_EQ(record.value("imported", int64_t{-1}), 3) << record;
      EXPECT_EQ(record.value("unchecked", int64_t{-1}), 0) << record;
    }
    // An empty folder shows that the held command went on to delete all three photos.
    EXPECT_EQ(filesBelow(cardPath + "/DCIM"), std::vector<std::string>{}) << r.out;
  }
}

}  // namespace
}  // namespace qf::e2e
