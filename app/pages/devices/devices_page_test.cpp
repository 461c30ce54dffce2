/*
 * Drives the Devices page, and in places the tray panel or a single device row, through the
 * widgets a user would press, then checks the labels, the model's state, the arguments of the
 * engine runs and the files written. A test sets up a status document and starts the model before
 * it builds the page; connected cameras and found cards are then told to the model by separate
 * calls. Engine words are played by scripts, and a script can wait for a gate file, which lets a
 * test look at the page in the middle of a run. Every status refresh may rebuild the rows, so
 * widgets are looked up again after events have run instead of being kept.
 */
#include "app/pages/devices/devices_page.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QProgressBar>
#include <QRegularExpression>
#include <QToolButton>
#include <QToolTip>

#include "app/core/source_ids.h"
#include "app/core/formatters.h"
#include "app/pages/devices/devices_action_row.h"
#include "app/pages/menu_panel.h"
#include "app/pages/page_fixture.h"

namespace qf::app::testing {
namespace {

// A card, a connected camera, two trusted cards and a trusted camera, two
// watched folders, Google Photos sync on.
const QByteArray kSources = R"(
  "mounted": [{"path": "/media/u/EOS_DIGITAL", "name": "EOS_DIGITAL", "uuid": "AB-12", "trusted": true,
               "safety": {"safe": true, "copies": 2}},
              {"path": "/media/u/NEW", "name": "NEW", "trusted": false}],
  "trusted_cards": [{"uuid": "AB-12", "name": "EOS_DIGITAL", "album": "Trips"}],
  "trusted_cameras": ["Canon EOS R6"],
  "cloud": {"enabled": true, "albums": ["Trips"]},
  "folders": [{"id": "downloads", "path": "~/Downloads", "connected": true, "seen": 12,
               "date_from": "import", "album": "Scans"},
              {"id": "nas", "path": "/mnt/nas/photos", "connected": false}])";

// Adds helpers for tray panels, tool tips, row menus and held engine runs to the page fixture.
// Helpers that return a value report a miss as a placeholder such as "<no menu>", because gtest's
// ASSERT macros work only in functions returning void.
class DevicesPageTest : public PageTest {
 protected:
  // The tray panel, its device rows drawn as the application draws them.
  std::unique_ptr<MenuPanel> trayPanel() {
    MenuPanelActions actions;
    // The callback captures the fixture, so the panel must not outlive the test. The empty third
    // argument is the step that would bring the window forward; no test using this panel opens a
    // sheet from it.
    actions.deviceRow = [this](const DeviceRow& row) { return deviceActionRow(ctx(), row, {}, RowShape::narrow); };
    return std::make_unique<MenuPanel>(ctx(), actions);
  }
  // The status's list of mounted cards: EOS_DIGITAL, approved, with `safety`.
  static QByteArray approvedCard(const QByteArray& safety) {
    // Gives a fragment of JSON members without outer braces, which statusDocument() takes.
    // `safety` must be a whole JSON object, since it is placed as the member's value as it stands.
    return R"("mounted": [{"path": "/media/tester/EOS_DIGITAL", "name": "EOS_DIGITAL", "trusted": true, "safety": )" +
           safety + "}]";
  }
  // The tip the window shows while the pointer rests on `widget`.
  static QString tipShownOver(QWidget* widget) {
    // QToolTip keeps one tip for the whole application, so a tip left from another widget is
    // dismissed before this one is asked.
    QToolTip::hideText();
    const QPoint at = widget->rect().center();
    // A help event sent by hand needs neither a real pointer nor the hover delay. It is delivered
    // to the widget whether or not that is enabled, and sendEvent() returns only after it was
    // handled, so the tip can be read on the next line.
    QHelpEvent rest(QEvent::ToolTip, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &rest);
    const QString shown = QToolTip::isVisible() ? QToolTip::text() : QString("<no tip shown>");
    QToolTip::hideText();
    return shown;
  }
  // Triggers the menu entry `path` of the menu button `button` inside `row`.
  void choose(QWidget* row, const QString& button, const QStringList& path) {
    // A failed ASSERT leaves only this helper, not the test that called it. Tests therefore go on
    // to check what the menu entry was meant to bring about.
    ASSERT_TRUE(row);
    // No events between finding the row and using it: a status refresh
    // rebuilds the rows, and the row found would be deleted under us.
    auto* b = row->findChild<QToolButton*>(button);
    ASSERT_TRUE(b && b->menu()) << button.toStdString();
    // Triggering an action does not pass through the button, so a greyed button would not stop it.
    // This check keeps a test from choosing what a user could not reach.
    ASSERT_TRUE(b->isEnabled());
    QMenu* menu = b->menu();
    // Walks one menu level per path element. For {"Delete after import", "Always for this camera"}
    // the first round finds the entry and steps into its submenu, and the second triggers the
    // action. Each element but the last must name an entry that has a submenu.
    for (int i = 0; i < path.size(); ++i) {
      QAction* found = nullptr;
      for (QAction* a : menu->actions()) {
        // The whole text must match, including a leading "✓ " on a ticked entry.
        if (a->text() == path[i]) found = a;
      }
      ASSERT_TRUE(found) << "no item " << path[i].toStdString() << " in " << menuTexts(menu).join('|').toStdString();
      if (i + 1 < path.size()) {
        menu = found->menu();
      } else {
        found->trigger();
      }
    }
    // Lets the effects of the choice reach the page. The row passed in may be deleted by this, so
    // callers that expect a rebuild look it up again.
    settle();
  }
  // Separators become "-", so one list comparison checks the entries, their order and their
  // grouping.
  static QStringList menuTexts(QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions()) out << (a->isSeparator() ? "-" : a->text());
    return out;
  }
  // Without `sub` this lists the button's own menu, with it the submenu of that name. The
  // placeholder lists match no real menu, so a comparison fails and shows which part was absent.
  QStringList menuOf(QWidget* row, const QString& button, const QString& sub = {}) {
    auto* b = find<QToolButton>(row, button);
    if (!b || !b->menu()) return {"<no menu>"};
    if (sub.isEmpty()) return menuTexts(b->menu());
    for (QAction* a : b->menu()->actions()) {
      if (a->text() == sub && a->menu()) return menuTexts(a->menu());
    }
    return {"<no submenu>"};
  }
  // Keeps the next "word" run busy until release() is called.
  QString holdEngine(const QString& word) {
    // The script blocks until the gate file exists, then prints "done", which becomes the run's
    // result line. The gate's name comes from the word, so one word can be held only once in a
    // test: after release() its gate stays open.
    const QString gate = fake_.path("gate-" + word);
    fake_.script(word, ("wait " + gate + "\nout done\n").toUtf8());
    return gate;
  }
  // Creating the empty file is the signal. Waiting for the model to be idle lets the caller check
  // the result line and the enabled buttons right away.
  void release(const QString& gate) {
    writeFile(gate, "");
    EXPECT_TRUE(waitFor([&] { return !model_->busy(); }));
  }
};

TEST_F(DevicesPageTest, EmptyStatusShowsBothHintsAndNoResultLine) {
  start();
  DevicesPage page(ctx());
  // Joins the texts of all labels in the section, so the hint is found wherever it stands in it.
  // The section itself must exist, as it is used without a check.
  auto hintText = [&](const QString& section) {
    QStringList all;
    for (auto* l : find(&page, section)->findChildren<QLabel*>()) all << l->text();
    return all.join('|');
  };
  EXPECT_TRUE(hintText("connectedSection").contains("Insert a card or connect a camera — it will appear here"));
  EXPECT_TRUE(hintText("approvedSection").contains("No devices approved yet — click “Always Import” when one is connected"));
  // With nothing to show, these parts are left out of the page, not built empty: the lookups have
  // to come back null.
  EXPECT_FALSE(find(&page, "watchedFoldersSection"));
  EXPECT_FALSE(find(&page, "verifyClearCameraButton"));
  EXPECT_FALSE(find(&page, "resultLine"));
  EXPECT_TRUE(find(&page, "addPhotosLibraryRow"));
}

TEST_F(DevicesPageTest, DeviceRowButtonsRunTheirCommandsAndCardMenusSetTargets) {
  startWith(kSources);
  // The status only says which cameras are approved. That one is connected is told to the model
  // separately, and without this call the page would have no camera row.
  model_->camerasChanged({"Canon EOS R6"});
  DevicesPage page(ctx());
  // Row names carry the kind and the identity: the mount path for a connected card, the model for
  // a camera. The approved rows further down the page use the card's uuid instead.
  QWidget* card = find(&page, "deviceRow:card-/media/u/EOS_DIGITAL");
  ASSERT_TRUE(card);
  EXPECT_EQ(text(card, "deviceCaption"), "auto-imports · safe to format ✓ (2 verified copies)");
  // Green goes with the safe verdict in this card's status. The card NEW has no "safety" member,
  // and a card without a verdict must show orange.
  EXPECT_EQ(find<QLabel>(card, "rowIcon")->property("colour").toString(), plain::green().name());
  EXPECT_EQ(findIn<QLabel>(&page, "deviceRow:card-/media/u/NEW", "rowIcon")->property("colour").toString(),
            plain::orange().name());
  EXPECT_FALSE(findIn(&page, "deviceRow:cam-Canon EOS R6", "deviceMenu")) << "cameras have no menu";
  EXPECT_EQ(menuOf(card, "deviceMenu"), QStringList({"Choose Photos…", "Clear Card…"}));

  choose(card, "deviceMenu", {"Clear Card…"});
  ASSERT_TRUE(model_->cardClearTarget());
  EXPECT_EQ(model_->cardClearTarget()->path, "/media/u/EOS_DIGITAL");
  EXPECT_EQ(model_->cardClearTarget()->name, "EOS_DIGITAL");
  ASSERT_TRUE(page.sheets().cardClearSheet());
  // Closing the sheet has to clear the model's target too, otherwise the model would still name a
  // card to clear with no sheet on screen.
  page.sheets().cardClearSheet()->reject();
  settle();
  EXPECT_FALSE(model_->cardClearTarget()) << "closing the sheet clears its target";

  choose(find(&page, "deviceRow:card-/media/u/NEW"), "deviceMenu", {"Choose Photos…"});
  ASSERT_TRUE(model_->cardPickerTarget());
  EXPECT_EQ(model_->cardPickerTarget()->path, "/media/u/NEW");
  // The page's own sheets do not present the picker, so there is none to close here and the test
  // resets the target itself.
  model_->setCardPickerTarget(std::nullopt);

  // The same button means different things by row: on a card not yet approved it runs "trust" with
  // the mount path, and on the approved camera below it runs "camera".
  clickIn(&page, "deviceRow:card-/media/u/NEW", "deviceButton");
  expectRan({"trust", "/media/u/NEW"});
  // The refresh that follows the trust run may rebuild the rows at any
  // event: the camera's button is found and clicked with no event between.
  ASSERT_TRUE(waitFor([&] {
    settle();
    auto* row = page.findChild<QWidget*>("deviceRow:cam-Canon EOS R6");
    auto* button = row ? row->findChild<QAbstractButton*>("deviceButton") : nullptr;
    if (!button || !button->isEnabled()) return false;
    button->click();
    return true;
  }));
  expectRan({"camera"});
}

// The card picker and the clear sheet belong to the window: from the tray
// panel, the window comes first.
TEST_F(DevicesPageTest, CardSheetsFromTheTrayBringTheWindowForwardFirst) {
  startWith(kSources);
  // The two model signals and the row's callback all write to this one list, so it records their
  // order across the three sources.
  QStringList order;
  QObject::connect(model_.get(), &Model::cardPickerTargetChanged, [&] { order << "picker"; });
  QObject::connect(model_.get(), &Model::cardClearTargetChanged, [&] { order << "clear"; });
  // The row stands alone without a page or panel, so the test owns it. The first device row is the
  // card EOS_DIGITAL, and the callback stands in for raising the window.
  std::unique_ptr<QWidget> row(deviceActionRow(ctx(), model_->deviceRows().value(0), [&] { order << "window"; }));
  choose(row.get(), "deviceMenu", {"Choose Photos…"});
  EXPECT_EQ(order, QStringList({"window", "picker"}));
  choose(row.get(), "deviceMenu", {"Clear Card…"});
  // The picker's target is still set from the first choice. "picker" appearing once shows that
  // choosing to clear the card does not announce that target again.
  EXPECT_EQ(order, QStringList({"window", "picker", "window", "clear"}));
  EXPECT_TRUE(model_->cardClearTarget());
}

TEST_F(DevicesPageTest, EveryControlIsDisabledWhileAnActionRuns) {
  startWith(kSources);
  model_->camerasChanged({"Canon EOS R6"});
  DevicesPage page(ctx());
  const QString gate = holdEngine("sync");
  model_->runAction(ModelAction::sync, {"sync"});
  settle();
  // Two lists split the failures: buttons that can still be pressed, and greyed ones whose tip or
  // accessible description does not give the running action as the reason.
  QStringList enabled, unexplained;
  const QString why = "Quietframe is syncing the backups — this can start once that ends";
  // Goes over every button on the page, so a control added later is covered without naming it
  // here.
  for (auto* b : page.findChildren<QAbstractButton*>()) {
    if (b->isEnabled()) enabled << b->objectName() + ":" + b->text();
    else if (b->toolTip() != why || b->accessibleDescription() != why) unexplained << b->objectName();
  }
  EXPECT_TRUE(enabled.isEmpty()) << enabled.join(", ").toStdString();
  // Greyed, each says why; these two say it in their lines: the watched
  // folder that is missing, and the library this system does not have.
  unexplained.sort();
  // Sorted first, as the order of findChildren() follows the page's layout. "syncFolderButton"
  // appears once although two folders have one: the connected folder's button gives the reason,
  // the missing folder's does not.
  EXPECT_EQ(unexplained, QStringList({"addPhotosLibraryButton", "syncFolderButton"}));
  EXPECT_FALSE(find(&page, "resultLine"));
  release(gate);
  EXPECT_EQ(text(&page, "resultLine"), "done");
  EXPECT_TRUE(find<QAbstractButton>(&page, "addCameraButton")->isEnabled());
}

// Where the user pressed Import: the card's own row shows the import, from
// the click to the engine's last progress record; the other card's row keeps
// its button.
TEST_F(DevicesPageTest, TheImportedCardsRowShowsTheImport) {
  startWith(kSources);
  DevicesPage page(ctx());
  const QString card = "deviceRow:card-/media/u/EOS_DIGITAL", other = "deviceRow:card-/media/u/NEW";
  // Looks the bar up on each call, because a rebuild replaces the row and a kept pointer would
  // dangle.
  auto bar = [&] { return findIn<QProgressBar>(&page, card, "importProgress"); };
  const QString gate = holdEngine("run");
  clickIn(&page, card, "deviceButton");
  // The click starts the run by way of events, so the test waits until the model is busy with
  // exactly this card before it looks at the row.
  ASSERT_TRUE(waitFor([&] { return model_->busyArgs() == QStringList({"run", "/media/u/EOS_DIGITAL"}); }));
  settle();
  EXPECT_EQ(textIn(&page, card, "deviceCaption"), "starting the import…");
  auto* moving = bar();
  ASSERT_TRUE(moving);
  // A maximum of 0 is how QProgressBar shows a busy bar without a value.
  EXPECT_EQ(moving->maximum(), 0) << "a moving bar before the engine counts";
  EXPECT_FALSE(findIn(&page, card, "deviceButton"));
  // The other card's button is greyed, and says why where the pointer rests
  // on it, on the page and in the tray panel.
  const auto panel = trayPanel();
  for (QWidget* shown : {static_cast<QWidget*>(&page), static_cast<QWidget*>(panel.get())}) {
    auto* greyed = findIn<QAbstractButton>(shown, other, "deviceButton");
    ASSERT_TRUE(greyed);
    EXPECT_EQ(greyed->text(), "Always Import");
    EXPECT_FALSE(greyed->isEnabled());
    EXPECT_EQ(tipShownOver(greyed), "Quietframe is importing EOS_DIGITAL — this can start once that ends");
  }

  // Each step is one progress record and what the row must show for it. A value of -1 means the
  // bar's value is not checked. In the second step 36 of 60 is 0.6, which the bar shows as 600,
  // and 151000000 bytes divided by 1048576 give 144.0 MiB.
  struct Step {
    QByteArray record;
    QString caption;
    int value;
  } steps[] = {
      {R"("phase": "scanning")", "scanning the card…", -1},
      {R"("done": 36, "total": 60, "new": 36, "bytes_new": 151000000)", "importing 36 of 60 · 36 new (144.0 MiB)", 600},
  };
  for (const auto& s : steps) {
    // The step's members are spliced into a record whose source is this card's path, which ties
    // the progress to this row. The time comes from the fixture's clock, not the system's.
    writeFile(state() + "/progress.json", R"({"kind": "card", "source": "/media/u/EOS_DIGITAL", )" + s.record +
                                              ", \"updated_at\": " + QByteArray::number(now_) + "}");
    // Reads the record at once, so the test does not depend on when the model would next poll.
    model_->pollProgress();
    settle();
    EXPECT_EQ(textIn(&page, card, "deviceCaption"), s.caption);
    auto* counting = bar();
    ASSERT_TRUE(counting);
    if (s.value >= 0) {
      EXPECT_EQ(counting->value(), s.value);
    }
  }
  release(gate);
  // The scripted run never touches the progress record, so the test takes it away itself before it
  // expects the button back.
  QFile::remove(state() + "/progress.json");
  model_->pollProgress();
  settle();
  EXPECT_FALSE(bar());
  EXPECT_TRUE(findIn(&page, card, "deviceButton"));
}

// Checks the caption alone, without a page: the count shows only for a camera or photos import
// that has left the scanning phase and has a usable done and total.
TEST(DeviceActionRowTest, ReadingCaptionNeedsCameraProgressPastScanning) {
  auto progress = [](const char* kind, const char* phase, std::optional<qint64> done, std::optional<qint64> total) {
    ImportProgress p;
    p.kind = kind;
    p.phase = phase;
    p.done = done;
    p.total = total;
    return std::optional<ImportProgress>(p);
  };
  EXPECT_EQ(readingCaption(progress("camera", "importing", 40, 250)), "importing 40 of 250…");
  EXPECT_EQ(readingCaption(progress("photos", "copying", 1, 2)), "importing 1 of 2…");
  // Apart from the empty optional, each case is a record unfit for counting: still scanning, a
  // total of 0, a card's import, or no done count. All must fall back to the general caption.
  for (const auto& p : {progress("camera", "scanning", 40, 250), progress("camera", "importing", 0, 0),
                        progress("card", "importing", 40, 250), progress("camera", "importing", std::nullopt, 9),
                        std::optional<ImportProgress>()}) {
    EXPECT_EQ(readingCaption(p), "reading the camera…");
  }
}

TEST_F(DevicesPageTest, OnlyTheSettlingCameraShowsTheSpinner) {
  // Done in separate steps instead of startWith(), because this model needs its own options.
  setStatus(statusDocument(kSources));
  ModelOptions o = options();
  o.cameraSettleMs = 600000;  // the camera stays settling for the whole test
  start(o);
  // Both cameras are connected, but only the Nikon is reported as arriving while automatic import
  // is on. The Canon is the control: its row must keep its button.
  model_->camerasChanged({"Canon EOS R6", "Nikon Z6"});
  defaults()->setValue("autoCameraImport", true);
  model_->cameraArrived("Nikon Z6");
  DevicesPage page(ctx());
  EXPECT_TRUE(findIn(&page, "deviceRow:cam-Nikon Z6", "readingSpinner"));
  EXPECT_EQ(textIn(&page, "deviceRow:cam-Nikon Z6", "deviceCaption"), "reading the camera…");
  EXPECT_FALSE(findIn(&page, "deviceRow:cam-Canon EOS R6", "readingSpinner"));
  EXPECT_TRUE(findIn(&page, "deviceRow:cam-Canon EOS R6", "deviceButton"));
}

TEST_F(DevicesPageTest, VerifyAndClearCameraRowFollowsConnectedCameras) {
  start();  // no camera approved
  DevicesPage page(ctx());
  EXPECT_FALSE(find(&page, "verifyClearCameraButton"));
  // The row comes from being connected, not from approval: no camera is approved in this status.
  model_->camerasChanged({"Canon EOS R6"});
  click(&page, "verifyClearCameraButton");
  EXPECT_TRUE(page.sheets().showingVerifyClear());
  ASSERT_TRUE(page.sheets().cameraClearSheet());
  page.sheets().cameraClearSheet()->reject();
  settle();
  EXPECT_FALSE(page.sheets().showingVerifyClear());
  click(&page, "addCameraButton");
  expectRan({"trust-camera"});
}

TEST_F(DevicesPageTest, TrustedRowMenusNameTheirSourceAndStopAutoImport) {
  startWith(R"("trusted_cards": [{"uuid": "AB-12", "name": "EOS_DIGITAL", "album": "Trips"}, {"name": "PLAIN"}],
               "trusted_cameras": ["Canon EOS R6"])");
  // A camera's own delete setting has three states, absent, true and false, for the three menu
  // entries. The false here puts the tick on "Never for this camera".
  writeFile(state() + "/cameras.json", R"([{"model": "Canon EOS R6", "delete_after_import": false,
                                            "destination": {"album": "Bodies"}}])");
  DevicesPage page(ctx());
  QWidget* card = find(&page, "trustedRow:card-AB-12");
  QWidget* camera = find(&page, "trustedRow:cam-Canon EOS R6");
  EXPECT_EQ(menuOf(card, "trustedMenu"), QStringList({"Destination…", "Import Tags…", "-", "Stop Auto-Import"}))
      << "no re-upload while Google Photos sync is off";
  EXPECT_EQ(menuOf(camera, "trustedMenu", "Delete after import"),
            QStringList({"Use global setting", "Always for this camera", "✓ Never for this camera"}));

  // The card is keyed by its uuid, not its name, and the album now set for it is passed on so that
  // the sheet can start from it.
  choose(card, "trustedMenu", {"Destination…"});
  ASSERT_TRUE(page.sheets().albumEdit());
  EXPECT_EQ(page.sheets().albumEdit()->kindFlag, "--card");
  EXPECT_EQ(page.sheets().albumEdit()->key, "AB-12");
  EXPECT_EQ(page.sheets().albumEdit()->current, "Trips");
  page.sheets().albumSheet()->reject();
  settle();
  EXPECT_FALSE(page.sheets().albumEdit());

  // Unlike the destination, which the page's sheets hold, the tags target lives in the model. A
  // camera's key is its model name.
  choose(camera, "trustedMenu", {"Import Tags…"});
  ASSERT_TRUE(model_->importTagsTarget());
  EXPECT_EQ(model_->importTagsTarget()->kindFlag, "--camera");
  EXPECT_EQ(model_->importTagsTarget()->key, "Canon EOS R6");
  EXPECT_FALSE(model_->importTagsTarget()->current);
  model_->setImportTagsTarget(std::nullopt);

  choose(camera, "trustedMenu", {"Delete after import", "Always for this camera"});
  EXPECT_TRUE(waitFor([&] { return model_->cameraDeleteOverride("Canon EOS R6") == true; }));
  // Picks the entry that is already ticked, then goes back to the global setting. The row is
  // looked up each time because the stored change may have rebuilt it.
  choose(find(&page, "trustedRow:cam-Canon EOS R6"), "trustedMenu", {"Delete after import", "✓ Always for this camera"});
  choose(find(&page, "trustedRow:cam-Canon EOS R6"), "trustedMenu", {"Delete after import", "Use global setting"});
  // The override is an optional, so the negation is true only when nothing is stored. A stored
  // false would not pass.
  EXPECT_TRUE(waitFor([&] { return !model_->cameraDeleteOverride("Canon EOS R6"); }));
  // A choice that cannot be stored is told on the page, in red.
  writeFile(state() + "/cameras.json", "{not json");
  choose(find(&page, "trustedRow:cam-Canon EOS R6"), "trustedMenu", {"Delete after import", "Always for this camera"});
  ASSERT_TRUE(waitFor([&] {
    auto* line = find<QLabel>(&page, "resultLine");
    return line && line->text().startsWith("the delete setting");
  }));
  EXPECT_EQ(text(&page, "resultLine"), "the delete setting for Canon EOS R6 was not changed: " + state() +
                                           "/cameras.json: not a list of cameras");
  EXPECT_EQ(find<QLabel>(&page, "resultLine")->palette().color(QPalette::WindowText), plain::red());
  // A file that cannot be read as a list of cameras must be left as it was. Writing a new list
  // over it would lose whatever the user had there.
  EXPECT_EQ(readFile(state() + "/cameras.json"), "{not json");

  // PLAIN has no uuid in the status, so its row and its "untrust" argument both use the name.
  choose(find(&page, "trustedRow:card-PLAIN"), "trustedMenu", {"Stop Auto-Import"});
  expectRan({"untrust", "PLAIN"});
  choose(find(&page, "trustedRow:cam-Canon EOS R6"), "trustedMenu", {"Stop Auto-Import"});
  expectRan({"untrust-camera", "Canon EOS R6"});
}

TEST_F(DevicesPageTest, ATrustedRowWithOneArgumentUsesItsName) {
  // A camera row is built with its model as the second argument; a card row
  // falls back to its name when it has no key.
  startWith(R"("trusted_cards": [{"name": "SOLO"}], "cloud": {"enabled": true})");
  DevicesPage page(ctx());
  QWidget* row = find(&page, "trustedRow:card-SOLO");
  EXPECT_EQ(menuOf(row, "trustedMenu"),
            QStringList({"Destination…", "Import Tags…", "Re-upload to Google Photos…", "-", "Stop Auto-Import"}));
  choose(row, "trustedMenu", {"Re-upload to Google Photos…"});
  ASSERT_TRUE(page.sheets().reupload());
  // The name taken in place of the missing uuid must reach the engine's arguments too, not just
  // the row.
  EXPECT_EQ(reuploadArguments(*page.sheets().reupload()), QStringList({"reupload", "--card", "SOLO"}));
}

TEST(WatchedFolderTextTest, StatusLinesAndIcons) {
  // Case a has no count and shows 0. Only "import" adds the filing note, so c with "capture" shows
  // none. A missing folder (d) shows neither its count of 5 nor an album. Case e is both
  // disconnected and refused, and the refusal wins over "folder missing" in the line and in the
  // icon.
  struct Case {
    FolderSourceStatus folder;
    QString line, icon;
    bool orange;
  } cases[] = {
      {{"a", "~/A", true, {}, {}, {}, {}}, "~/A · 0 files tracked", "folder.fill", false},
      {{"b", "/B", true, false, "import", "Trips {date}", 12},
       "/B · 12 files tracked · filed by import date · → Google Photos “Trips {date}”", "folder.fill", false},
      {{"c", "/C", true, {}, "capture", "X", 3}, "/C · 3 files tracked · → Google Photos “X”", "folder.fill", false},
      {{"d", "/D", false, {}, {}, {}, 5}, "/D · folder missing", "folder.badge.questionmark", true},
      {{"e", "/E", false, true, {}, {}, {}},
       "/E · not watched — overlaps the archive, a backup, or Quietframe's data", "exclamationmark.triangle", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(folderStatusLine(c.folder), c.line);
    EXPECT_EQ(folderIcon(c.folder), c.icon);
    EXPECT_EQ(folderIconIsOrange(c.folder), c.orange);
  }
  // Only a tilde at the start of the path stands for the home folder; one further in, as in
  // "/srv/~x", is an ordinary character.
  EXPECT_EQ(SourceIds::expandTilde("~/Downloads", "/home/u"), "/home/u/Downloads");
  EXPECT_EQ(SourceIds::expandTilde("~", "/home/u"), "/home/u");
  EXPECT_EQ(SourceIds::expandTilde("/srv/~x", "/home/u"), "/srv/~x");
  EXPECT_EQ(photosLibraryLine({true, {}, {}}), "0 items tracked");
  EXPECT_EQ(photosLibraryLine({true, "Fam", 7}), "7 items tracked · → Google Photos “Fam”");
}

TEST_F(DevicesPageTest, WatchedFolderRowsSyncStopAndOfferTheirMenus) {
  startWith(kSources);
  DevicesPage page(ctx());
  QWidget* downloads = find(&page, "folderRow:downloads");
  QWidget* nas = find(&page, "folderRow:nas");
  ASSERT_TRUE(downloads && nas);
  EXPECT_EQ(find<QLabel>(downloads, "folderStatus")->text(),
            "~/Downloads · 12 files tracked · filed by import date · → Google Photos “Scans”");
  EXPECT_FALSE(find<QAbstractButton>(nas, "syncFolderButton")->isEnabled());
  EXPECT_TRUE(find<QAbstractButton>(nas, "folderMenu")->isEnabled()) << "a missing folder can still be unwatched";
  click(downloads, "syncFolderButton");
  // The row shows the path as configured, with its tilde, but the engine must get the expanded
  // path.
  expectRan({"run", QDir::homePath() + "/Downloads"});

  choose(find(&page, "folderRow:downloads"), "folderMenu", {"Re-upload to Google Photos…"});
  EXPECT_EQ(page.sheets().reuploadDialog()->text(), "Re-upload “downloads” to Google Photos?");
  click(page.sheets().reuploadDialog(), "reuploadButton");
  expectRan({"reupload", "--folder", "downloads"});
  EXPECT_FALSE(page.sheets().reupload());

  // The second entry has only an id. It checks that taking out "nas" goes by id and carries over
  // an entry that is incomplete.
  writeFile(state() + "/config.json", R"({"folders": [{"id": "nas", "path": "/mnt/nas/photos"}, {"id": "x"}]})");
  choose(find(&page, "folderRow:nas"), "folderMenu", {"Stop Watching"});
  // The file is read with no wait for an engine run: the folder has to be gone from it by the time
  // choose() returns.
  const QJsonArray folders = QJsonDocument::fromJson(readFile(state() + "/config.json")).object()["folders"].toArray();
  ASSERT_EQ(folders.size(), 1);
  EXPECT_EQ(folders[0].toObject()["id"].toString(), "x");
  EXPECT_EQ(model_->lastResult(), "stopped watching 'nas' — its imported files were kept");
}

TEST_F(DevicesPageTest, PhotoLibrarySectionFollowsItsSetting) {
  // Here the status turns the library on, so the page shows its section in place of the row that
  // offers to add it.
  startWith(R"("photos_library": {"enabled": true, "seen": 4}, "cloud": {"enabled": true})");
  DevicesPage page(ctx());
  EXPECT_EQ(text(&page, "photosStatus"), "4 items tracked");
  EXPECT_FALSE(find(&page, "addPhotosLibraryRow"));
  choose(find(&page, "photosLibrarySection"), "photosMenu", {"Re-upload to Google Photos…"});
  EXPECT_EQ(page.sheets().reuploadDialog()->text(), "Re-upload “Photos Library” to Google Photos?");
  click(page.sheets().reuploadDialog(), "reuploadButton");
  expectRan({"reupload", "--photos"});
  clickIn(&page, "photosLibrarySection", "syncPhotosButton");
  expectRan({"photos"});
  choose(find(&page, "photosLibrarySection"), "photosMenu", {"Stop Syncing Photos Library"});
  // The default of true makes a missing member fail the check: stopping must store an explicit
  // false.
  EXPECT_FALSE(QJsonDocument::fromJson(readFile(state() + "/config.json"))
                   .object()["photos_library"].toObject()["enabled"].toBool(true));

  // Without the setting, the row says this system has no photo library and
  // cannot be used.
  setStatus(statusDocument(R"("photos_library": {"seen": 4})"));
  model_->refresh();
  ASSERT_TRUE(waitFor([&] { return find(&page, "addPhotosLibraryRow"); }));
  EXPECT_FALSE(find<QAbstractButton>(&page, "addPhotosLibraryButton")->isEnabled());
  EXPECT_TRUE(text(&page, "photosLibraryCaption").startsWith("Linux has no system photo library"));
}

// A run's line that calls the card safe holds only while it is the newest
// word on the card. After a re-mount, a run on it that starts (the mount
// agent's), an engine that does not answer, or a status that gives the card
// another verdict, neither the page nor the tray panel says "safe" anywhere;
// the line stays, with its time and without its verdict.
TEST_F(DevicesPageTest, ASafeResultLineHoldsOnlyWhileItIsTheNewestWordOnTheCard) {
  const QString card = "/media/tester/EOS_DIGITAL";
  auto mounted = [](const QByteArray& safety) {
    return R"("mounted": [{"path": "/media/tester/EOS_DIGITAL", "name": "EOS_DIGITAL", "trusted": true,
                           "safety": )" + safety + "}]";
  };
  // The engine's verdict on the card. It stays the same in the first two cases, so there the
  // withdrawal has to come from the re-mount or the new run, not from the status.
  const QByteArray safe = mounted(R"({"safe": true, "files": 10, "copies": 2, "checked_at": "2026-01-01T10:00:00"})");
  enum class Then { remounted, runStarts, engineStuck, notSafe };
  const struct {
    const char* name;
    Then then;
  } cases[] = {{"mounted again", Then::remounted},
               {"another run starts on it", Then::runStarts},
               {"the engine does not answer", Then::engineStuck},
               {"a status calls it not safe", Then::notSafe}};
  const QString line = "0 new (0 B), 10 already imported in 0s";
  // The lookbehind lets "not safe to format" pass and catches the bare claim. Case is ignored
  // because the result line writes "Safe" and the row's caption "safe".
  const QRegularExpression saysSafe("(?<!not )safe to format", QRegularExpression::CaseInsensitiveOption);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // From the second case on, the previous model must be idle before it is destroyed, and the
    // refresh count starts again for the new one.
    if (model_) {
      ASSERT_TRUE(idle());
      model_.reset();
      refreshes_ = 0;
    }
    QFile::remove(state() + "/progress.json");
    setStatus(statusDocument(safe));
    // The time stamp in front is not part of what the page shows: the label begins at "0 new".
    fake_.script("run", ("out 2026-03-01 09:33:00 " + line + " · Safe to format this card\n").toUtf8());
    ModelOptions o = options();
    // The short refresh deadline bounds how long the case with the hanging status takes before the
    // model gives the engine up.
    o.deadlines = {.refreshMs = 3000, .queryMs = 60'000, .stopGraceMs = 200};
    start(o);
    model_->cardsFound({{card, "EOS_DIGITAL"}});
    DevicesPage page(ctx());
    MenuPanelActions actions;
    actions.deviceRow = [&](const DeviceRow& row) { return deviceActionRow(ctx(), row, {}, RowShape::narrow); };
    MenuPanel panel(ctx(), actions);
    // A status asked for from now on, read whole.
    auto refreshNow = [&] {
      // Returns once a status asked for from here on is over. The callback must come for a status
      // that gives no answer as well, which the hanging case relies on.
      bool done = false;
      model_->refreshThen(model_.get(), [&] { done = true; });
      ASSERT_TRUE(waitFor([&] { return done; }));
    };
    model_->runAction(ModelAction::import, {"run", card});
    ASSERT_TRUE(idle());
    refreshNow();
    // While nothing newer is known, the line keeps its verdict.
    EXPECT_EQ(text(&page, "resultLine"), line + " · Safe to format this card");
    EXPECT_EQ(text(&panel, "resultLine"), line + " · Safe to format this card");

    switch (c.then) {
      case Then::remounted:
        // Takes the card away and finds it again under the same path and name, so nothing but the
        // event itself tells the model that the card was out.
        model_->cardsFound({});
        model_->cardsFound({{card, "EOS_DIGITAL"}});
        refreshNow();
        break;
      case Then::runStarts:
        // Looks like a run the model did not start: no action is running, but a progress record
        // names this card as its source. The cast makes arg() write the time as a whole number.
        writeFile(state() + "/progress.json",
                  QStringLiteral(R"({"kind": "card", "source": "%1", "done": 510, "total": 1610, "new": 510,
                                     "updated_at": %2})")
                      .arg(card)
                      .arg(qint64(now_))
                      .toUtf8());
        model_->pollProgress();
        break;
      case Then::engineStuck:
        // The script never finishes, so this refresh ends only by its deadline.
        fake_.script("status", "hang\n");
        refreshNow();
        EXPECT_TRUE(model_->engineNotAnswering());
        break;
      case Then::notSafe:
        setStatus(statusDocument(mounted(R"({"safe": false, "files": 10, "unprotected": 10})")));
        refreshNow();
        break;
    }
    for (QWidget* shown : {static_cast<QWidget*>(&page), static_cast<QWidget*>(&panel)}) {
      settle();
      // Searches every label, not just the result line, because the device row's caption could
      // still make the claim.
      for (const QLabel* label : shown->findChildren<QLabel*>())
        EXPECT_FALSE(saysSafe.match(label->text()).hasMatch()) << label->text().toStdString();
    }
    // The counts stay, and the time of the line takes the place of the verdict.
    EXPECT_EQ(text(&page, "resultLine"), line + " · at " + clockTime(now_, now_));
    EXPECT_EQ(text(&panel, "resultLine"), line + " · at " + clockTime(now_, now_));
  }
  QFile::remove(state() + "/progress.json");
}

// Only a word newer than the run's line withdraws its verdict. A status
// asked for while the run went on (held by the run's locks, say) that
// answers, or fails, after the run's line says nothing of what the run found
// at its end: the line keeps its verdict, and once the status asked for
// after it has answered, the row and the line both call the card safe.
TEST_F(DevicesPageTest, AStatusAskedForBeforeTheRunsLineWithdrawsNothing) {
  const QString card = "/media/tester/EOS_DIGITAL";
  const QByteArray safe = approvedCard(R"({"safe": true, "files": 10, "copies": 2})");
  // What the held status will answer in the second case: the card as it stood in the middle of the
  // run, with no verdict.
  writeFile(fake_.path("during.json"),
            statusDocument(approvedCard(R"({"checked": false, "reason": "its last import did not finish"})")));
  const struct {
    const char* name;
    QByteArray answer;  // what the status asked for during the run gives, after the run's line
  } cases[] = {{"it fails", "err cannot open manifest: database is locked\nexit 1\n"},
               {"it tells the card as the run left it then", "file " + fake_.path("during.json").toUtf8() + "\n"}};
  const QString line = "0 new (0 B), 10 already imported in 0s · Safe to format this card";
  const QString statusScript = fake_.dir() + "/status.script";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The files of the first case stay in the folder, so each case has its own names. A gate
    // reused by the second case would already be open.
    const QString runGate = fake_.path(QString("run-gate-%1").arg(c.name));
    const QString asked = fake_.path(QString("asked-%1").arg(c.name));
    const QString answerGate = fake_.path(QString("answer-gate-%1").arg(c.name));
    fake_.script("run", ("wait " + runGate + "\nout 2026-03-01 09:33:00 " + line + "\n").toUtf8());
    startWith(safe);
    model_->cardsFound({{card, "EOS_DIGITAL"}});
    DevicesPage page(ctx());
    const auto panel = trayPanel();
    ASSERT_TRUE(waitFor([&] { return refreshesApplied() >= 2; }));  // the one the found card asked for

    model_->runAction(ModelAction::import, {"run", card});
    // A status asked for during the run, held until after the run's line.
    // Each script is replaced by a new file: a status running keeps the one
    // it opened.
    QFile::remove(statusScript);
    fake_.script("status", "touch " + asked.toUtf8() + "\nwait " + answerGate.toUtf8() + "\n" + c.answer);
    model_->refresh();
    // The marker shows that the held status has started and opened its script. Only then may the
    // script be replaced.
    ASSERT_TRUE(waitFor([&] { return QFile::exists(asked); }));
    QFile::remove(statusScript);
    setStatus(statusDocument(safe));
    // The run ends while the older status is still held, so the result line is in place before
    // that status can answer.
    writeFile(runGate, "");
    ASSERT_TRUE(waitFor([&] { return model_->lastResult() == line; }));
    bool answeredAfter = false;
    // Asked for before the gate opens, so the model has both a stale status and a newer one to
    // deal with. The check waits for the newer one.
    model_->refreshThen(model_.get(), [&] { answeredAfter = true; });
    writeFile(answerGate, "");
    ASSERT_TRUE(waitFor([&] { return answeredAfter; }));

    EXPECT_EQ(text(&page, "resultLine"), line);
    EXPECT_EQ(text(panel.get(), "resultLine"), line);
    EXPECT_TRUE(textIn(&page, "deviceRow:card-" + card, "deviceCaption").endsWith("safe to format ✓ (2 verified copies)"))
        << textIn(&page, "deviceRow:card-" + card, "deviceCaption").toStdString();
  }
}

// "Safe to format this card" is the card the run read only while it is the
// one connected: with another card beside it, the line names it, on the
// page and in the tray panel.
TEST_F(DevicesPageTest, ASafeLineNamesItsCardWhileAnotherIsConnected) {
  const QString card = "/media/u/EOS_DIGITAL";
  const QByteArray one = R"("mounted": [{"path": "/media/u/EOS_DIGITAL", "name": "EOS_DIGITAL", "trusted": true,
                                          "safety": {"safe": true, "copies": 2}}])";
  startWith(one);
  model_->cardsFound({{card, "EOS_DIGITAL"}});
  fake_.script("run", "out 12 new (1.2 MiB), 0 already imported in 2s · Safe to format this card\n");
  DevicesPage page(ctx());
  const auto panel = trayPanel();
  model_->runAction(ModelAction::import, {"run", card});
  ASSERT_TRUE(idle());
  // Goes from one card to two and back without another run: the same result has to gain the card's
  // name and lose it again as the connected cards change.
  const struct {
    const char* name;
    QByteArray mounted;
    QList<FoundCard> found;
    QString verdict;
  } steps[] = {
      {"the card alone", one, {{card, "EOS_DIGITAL"}}, "Safe to format this card"},
      {"another card inserted", kSources, {{card, "EOS_DIGITAL"}, {"/media/u/NEW", "NEW"}}, "Safe to format EOS_DIGITAL"},
      {"the other card taken out", one, {{card, "EOS_DIGITAL"}}, "Safe to format this card"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    // The status and the found cards are two separate sources, and both have to tell the same
    // story at each step.
    setStatus(statusDocument(step.mounted));
    model_->cardsFound(step.found);
    bool answered = false;
    model_->refreshThen(model_.get(), [&] { answered = true; });
    ASSERT_TRUE(waitFor([&] { return answered; }));
    const QString line = "12 new (1.2 MiB), 0 already imported in 2s · " + step.verdict;
    EXPECT_EQ(text(&page, "resultLine"), line);
    EXPECT_EQ(text(panel.get(), "resultLine"), line);
  }
}

TEST_F(DevicesPageTest, ResultLineIsRedOnlyForErrors) {
  start();
  DevicesPage page(ctx());
  model_->setLastResult(QString("imported 3 new (1 MB)"), false);
  // An ordinary result takes the theme's secondary text colour, so the expected colour is read
  // from the theme in use and not fixed here.
  EXPECT_EQ(find<QLabel>(&page, "resultLine")->palette().color(QPalette::WindowText), secondary(themes().theme()));
  // The flag alone makes the line red, not its wording. The label is looked up again, as the new
  // result may have replaced it.
  model_->setLastResult(QString("no camera detected"), true);
  EXPECT_EQ(find<QLabel>(&page, "resultLine")->palette().color(QPalette::WindowText), plain::red());
}

}  // namespace
}  // namespace qf::app::testing
