// Every model action's engine calls, in order, with their standard input, on
// the stand-in engine with scripted answers to its alerts and choosers.
#include <gtest/gtest.h>

#include "app/core/model.h"
#include "app/tests/model_fixture.h"

namespace qf::app {
namespace {

using testing::ModelTest;
using testing::waitFor;
using testing::writeFile;

struct Call {
  QStringList args;
  QByteArray stdinText;  // empty: standard input is not a pipe
};

class ActionArgsTest : public ModelTest {
 protected:
  // The engine calls other than "status" from call `from` on.
  QList<Call> callsSince(int from) const {
    QList<Call> calls;
    for (int i = from; i < fake_.calls(); ++i) {
      // completeAction() ends an action with refresh(), so status runs fall between the calls
      // under test and are left out of the comparison.
      if (fake_.args(i).value(0) == "status") continue;
      const bool piped = fake_.stdinKind(i) == "pipe";
      calls << Call{fake_.args(i), piped ? fake_.stdinOf(i) : QByteArray()};
      // Input that is not piped becomes an empty text in the result, so its kind is checked here,
      // where it is still known.
      if (!piped) {
        EXPECT_EQ(fake_.stdinKind(i), "other") << fake_.args(i).join(' ').toStdString();
      }
    }
    return calls;
  }
};

TEST_F(ActionArgsTest, EachActionsEngineCallsAndStandardInput) {
  setStatus(testing::statusDocument(
      R"("protection": {"required_copies": 2, "fully_protected": 0, "total": 0,
                        "mirrors": [{"id": "photos", "path": "/media/tester/Backup/Photos", "connected": true}]},
         "staging": {"mode": "library", "active": false, "evicted": 3})"));
  // The count in this answer is the one the release case's button names: 2 gives "Remove 2 from
  // This Computer".
  fake_.script("staging-release", R"(out {"count": 2, "bytes": 2048})"
                                  "\n");
  const QString chosen = state() + "/chosen.snapshot.db";
  // The raw string spans several lines; its breaks become spaces so that the scripted answer is
  // one line, ended by the newline added last.
  fake_.script("records", QStringLiteral(R"(out {"current": {"files": 4}, "copies": [{"drive": "Backup",
      "path": "/media/tester/Backup/.quietframe/records/manifest.db", "files": 4, "saved_at": "2024-06-01T10:00:00"},
      {"drive": "Hand", "path": "%1", "files": 4, "saved_at": "2024-06-01T10:00:00"}]})")
                              .arg(chosen)
                              .replace('\n', ' ')
                              .toUtf8() +
                          "\n");
  const QString drive = fake_.path("drive");
  writeFile(drive + "/.quietframe/manifest.snapshot.db", "snapshot");
  Model& model = start();
  auto& ask = *prompter_;

  struct Case {
    const char* name;
    std::function<void()> act;
    // Expected calls in the order they are made. An empty second member means no piped input; the
    // Google sign-in case expects the client id and secret there, one to a line, and not among the
    // arguments.
    QList<Call> calls;
  };
  const Case cases[] = {
      {"watch a folder, once confirmed", [&] { model.confirmWatchFolder("/p/Card Dumps", true, "Trips"); },
       {{{"run", "/p/Card Dumps"}, {}}}},
      {"import a folder once",
       [&] {
         ask.pick("/p/Shoot");
         model.importFolder();
       },
       {{{"run", "/p/Shoot"}, {}}}},
      {"photo library on", [&] { model.setPhotosLibraryEnabled(true); }, {{{"photos"}, {}}}},
      {"plan a card's clear", [&] { model.startClear("/media/tester/EOS", std::nullopt); },
       {{{"clear-card", "/media/tester/EOS", "--plan"}, {}}}},
      {"plan a card's clear, keeping newer files", [&] { model.startClear("/media/tester/EOS", QDate(2024, 6, 1)); },
       {{{"clear-card", "/media/tester/EOS", "--plan", "--before", "2024-06-01"}, {}}}},
      {"plan the camera's clear", [&] { model.verifyClearCamera(QDate(2023, 12, 31)); },
       {{{"camera", "--verify-clear", "--plan", "--before", "2023-12-31"}, {}}}},
      {"carry out the plan shown",
       [&] {
         // loadClearPlan() takes the plan from disk, so the file comes first. A count of 0 would
         // delete the file and leave no pending plan to confirm.
         writeFile(state() + "/clear_plan.json", R"({"model": "EOS R6", "count": 2, "files": []})");
         model.loadClearPlan();
         model.confirmClearDelete();
       },
       {{{"execute-clear"}, {}}}},
      {"let new photos pass through",
       [&] {
         ask.click("Let New Photos Pass Through");
         model.setKeepLibrary(false);
       },
       {{{"sync"}, {}}}},
      {"copy back", [&] {
         ask.click("Copy Back");
         model.offerCopyBack();
       },
       {{{"restore-archive"}, {}}}},
      {"release what was left behind",
       [&] {
         ask.click("Remove 2 from This Computer");
         model.confirmReleaseLeftBehind();
       },
       {{{"staging-release", "--preview"}, {}}, {{"staging-release"}, {}}}},
      {"restore the records from the second listed copy",
       [&] {
         // Index 1 is the second copy in the scripted list, the one at `chosen`, hence the path
         // expected after --from.
         ask.click("Restore", 1);
         model.restoreRecords();
       },
       {{{"records", "list"}, {}}, {{"records", "restore", "--from", chosen}, {}}}},
      {"restore records picked by hand",
       [&] {
         // The folder picked is `drive`, yet both expected calls name `chosen`.
         ask.pick(drive).click("Restore");
         model.chooseRecordsLocation(4);
       },
       {{{"records", "list", "--from", chosen}, {}}, {{"records", "restore", "--from", chosen}, {}}}},
      {"back up the records", [&] { model.backUpRecords(); }, {{{"records", "backup"}, {}}}},
      {"accept the records",
       [&] {
         ask.click("Keep as They Are");
         model.acceptRecords();
       },
       {{{"records", "accept"}, {}}}},
      {"move the library after its check",
       [&] {
         ask.pick("/p/New Library").click("Move Library");
         model.moveLibrary();
       },
       {{{"move-library", "--check", "--to", "/p/New Library"}, {}}, {{"move-library", "--to", "/p/New Library"}, {}}}},
      {"finish moving the library", [&] { model.moveLibrary("/p/New Library"); },
       {{{"move-library", "--to", "/p/New Library"}, {}}}},
      {"add a backup drive",
       [&] {
         // Only the drive is asked for here: completeAction() starts the sync itself once the
         // trust-drive action exits with status 0.
         ask.pick("/media/tester/Travel/Photos").click("Convenience");
         model.addBackupDrive();
       },
       {{{"trust-drive", "--check", "/media/tester/Travel/Photos"}, {}},
        {{"trust-drive", "--id", "photos"}, {}},
        {{"sync"}, {}}}},
      {"sign in to Google Photos", [&] { model.setupGooglePhotos("client-1.apps", "s3cr3t"); },
       {{{"cloud", "setup"}, "client-1.apps\ns3cr3t\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before the action, so that calls from the start and from earlier cases are not
    // counted.
    const int from = fake_.calls();
    c.act();
    // completeAction() starts a follow-up such as the sync before it returns, so the wait does not
    // end between the two.
    ASSERT_TRUE(waitFor([&] { return !model.busy(); }));
    const QList<Call> calls = callsSince(from);
    // Fatal, because the loop below indexes both lists by the same number.
    ASSERT_EQ(calls.size(), c.calls.size());
    for (qsizetype i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].args, c.calls[i].args);
      EXPECT_EQ(calls[i].stdinText, c.calls[i].stdinText);
    }
    EXPECT_TRUE(ask.done());
  }
}

}  // namespace
}  // namespace qf::app
