// What the window shows, whole: every page, sheet and panel, in each theme,
// in a window of the smallest and of the default size, with a status that
// fills every box (large figures, long names, a card being imported).
#include "app/pages/layout_check.h"

#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>

#include "app/library/library_page.h"
#include "app/library/tag_sheets.h"
#include "app/pages/destinations/destinations_gphotos_sheet.h"
#include "app/pages/destinations/destinations_page.h"
#include "app/pages/destinations/destinations_remote_sheet.h"
#include "app/pages/devices/devices_action_row.h"
#include "app/pages/devices/devices_albums.h"
#include "app/pages/devices/devices_card_picker.h"
#include "app/pages/devices/devices_page.h"
#include "app/pages/devices/devices_verify_clear.h"
#include "app/pages/devices/devices_watch_options.h"
#include "app/pages/main_window.h"
#include "app/pages/menu_panel.h"
#include "app/pages/onboarding.h"
#include "app/pages/page_fixture.h"
#include "app/platform/fake_service_manager.h"
#include "app/platform/folder_chooser.h"
#include "app/platform/mount_agent.h"

namespace qf::app::testing {
namespace {

// The same path stands in the status, in the progress file and in the sheets about a card, so all
// of them speak of one card.
const QString kCard = "/media/tester/EOS_DIGITAL";

// Everything a page can show at once; `thumb` is an image for the recent files.
QByteArray fullStatus(const QString& thumb) {
  QString recent;
  // Eleven entries, IMG_1000 to IMG_1010, which share one image. The comma goes before each entry
  // but the first, so the joined text is a valid JSON list. The path of the image is filled in
  // last, so a percent sign in it is not taken for a marker.
  for (int i = 0; i < 11; ++i) {
    recent += QString(R"(%1{"path": "/a/2026/2026-03-01/IMG_%2.JPG", "name": "IMG_%2.JPG", "size": 4000000,
                          "imported_at": "2026-03-01T10:00:00", "thumb": "%3"})")
                  .arg(i ? "," : "")
                  .arg(1000 + i)
                  .arg(thumb);
  }
  // The text is the inside of a JSON object, without its outer braces, as startWith() takes it.
  // The figures agree with each other: the travel disk, the cloud and the remote each have 12000
  // files and 345 to go, which makes the 12345 of the manifest. Change one and the others need to
  // follow. Card and recent files go in with a single arg() call, so nothing inside the first
  // value is replaced by the second.
  return QString(R"(
    "manifest": {"files": 12345, "bytes": 1450000000},
    "archive": "/home/tester/Pictures/Quietframe archive on the big disk in the study",
    "mounted": [{"path": "%1", "name": "EOS_DIGITAL", "uuid": "AB-12", "trusted": true,
                 "safety": {"safe": true, "files": 60, "copies": 3}},
                {"path": "/media/tester/NIKON_D7500_CARD", "name": "NIKON_D7500_CARD", "trusted": false,
                 "safety": {"safe": false, "files": 90, "not_imported": 31}}],
    "trusted_cards": [{"uuid": "AB-12", "name": "EOS_DIGITAL", "album": "Trips {date}"}],
    "trusted_cameras": ["Canon EOS R6 Mark II"],
    "folders": [{"id": "downloads", "path": "/home/tester/Pictures/Scans from the family archive/2019 and later",
                 "connected": true, "seen": 1234, "date_from": "import", "album": "Family archive"},
                {"id": "nas", "path": "/mnt/nas/photos", "connected": false}],
    "last_run": {"finished_at": 1799996400, "kind": "card", "imported": 1234, "skipped": 0, "errors": 0,
                 "bytes": 1450000000},
    "recent": [%2],
    "history": [{"date": "2026-03-01", "count": 12345, "bytes": 1450000000},
                {"date": "2026-02-28", "count": 2, "bytes": 2048}],
    "archive_health": {"verified_files": 12345, "last_full_audit_at": "2026-02-01T10:00:00"},
    "protection": {"required_copies": 3, "fully_protected": 12345, "total": 12345, "mirrors": [
        {"id": "backup-a", "path": "/media/tester/backup-a", "connected": true, "required": true,
         "verified_copies": 12345, "pending": 0},
        {"id": "travel-ssd-2tb", "path": "/media/tester/travel-ssd-2tb", "connected": false, "required": false,
         "verified_copies": 12000, "pending": 345, "last_seen": "2026-02-20T10:00:00"}]},
    "attention": [{"severity": "info", "code": "audit_stale",
                   "message": "The archive was last re-checked in full 40 days ago — run a full audit soon"}],
    "cloud": {"enabled": true, "authorized": true, "confirmed": 12000, "queued": 345,
              "albums": ["Trips {date}", "Family archive"]},
    "remotes": [{"id": "offsite-b2", "bucket": "family-photos-archive", "region": "eu-central-003",
                 "prefix": "quietframe", "authorized": true, "pending": 345, "backlog": 1200,
                 "verified_copies": 12000}],
    "records_backup": {"copies": [{"dest": "backup-a", "kind": "drive", "saved_at": "2026-03-01T10:00:00"},
                                  {"dest": "offsite-b2", "kind": "s3", "saved_at": "2026-03-01T10:00:00"}],
                       "since": 12}
  )")
      .arg(kCard, recent)
      .toUtf8();
}

// A card import under way: 36 of 60 files, 36 of them new.
QByteArray cardProgress(double now) {
  // Format 'f' without decimals writes the time as plain digits; the default format would shorten
  // a number this large to an exponent and lose the seconds.
  return QString(R"({"pid": 1, "active": true, "kind": "card", "source": "%1", "done": 36, "total": 60,
                     "new": 36, "bytes_new": 151000000, "updated_at": %2})")
      .arg(kCard)
      .arg(now, 0, 'f', 0)
      .toUtf8();
}

// One page of the library: `n` photos.
QByteArray libraryListing(int n) {
  // Keys run from k0 to k(n-1). The total equals the number of items and the offset is 0, so the
  // listing presents itself as the whole library; with n = 0 it is still valid JSON with an empty
  // list.
  QByteArray items;
  for (int i = 0; i < n; ++i) {
    items += QString(R"(%1{"key": "k%2", "name": "IMG_%2.JPG", "size": 1000, "day": "2026-03-01",
                         "copies": ["archive"], "protected": true, "file": "/a/IMG_%2.JPG"})")
                 .arg(i ? "," : "")
                 .arg(i)
                 .toUtf8();
  }
  return "{\"total\": " + QByteArray::number(n) + ", \"offset\": 0, \"items\": [" + items + "]}";
}

// The folder chooser's world, the same on every machine: a home of its own
// and volumes with long names, as a user's drives may carry.
ChooserPlaces chooserWorld() {
  // Static, so the folders stay on disk until the process ends; a local directory would be deleted
  // on return, before the chooser could show it. Later calls find the folders there, which
  // mkpath() accepts.
  static QTemporaryDir root;
  const QString home = root.path() + "/tester";
  const QStringList volumes{root.path() + "/media/tester/Family photos backup drive from the study, second copy",
                            root.path() + "/media/tester/EOS_DIGITAL"};
  ChooserPlaces places{home, {QUrl("file:"), QUrl::fromLocalFile(home)}};
  for (const QString& folder : QStringList{home + "/Pictures"} + volumes) QDir().mkpath(folder);
  for (const QString& volume : volumes) places.sidebar << QUrl::fromLocalFile(volume);
  return places;
}

using Opener = std::function<QWidget*(PageContext, QWidget* window)>;

// One thing to lay out. Either `section` is set and `open` is empty, or the other way round;
// faultsOf() looks at `section` first and calls `open` when there is none. The name is more than a
// label for failures: two tests pick their entries by comparing it.
struct Shown {
  QString name;
  std::optional<AppSection> section;  // a page of the window; else `open` makes a sheet or panel
  Opener open;
};

// The list holds recipes, not widgets: each call of an opener builds a new widget that the caller
// owns, so one list can serve several themes and sizes. The openers capture by value, as they run
// after this function has returned.
QList<Shown> everything() {
  const QList<LibraryTagCount> tags{{"beach", 3}, {"summer holiday in the mountains", 12}};
  QList<Shown> all;
  // The pages come from allSections(), so a new section is checked without a change here; a new
  // sheet has to be added by hand below.
  for (const auto& s : allSections()) all.append({s.raw + " page", s.section, {}});
  // The panel ignores the window it is offered and has no parent, unlike the sheets that follow.
  // Its device rows are built in the narrow shape.
  all.append({"tray panel", std::nullopt, [](PageContext ctx, QWidget*) -> QWidget* {
                MenuPanelActions actions;
                actions.deviceRow = [ctx](const DeviceRow& row) { return deviceActionRow(ctx, row, {}, RowShape::narrow); };
                return new MenuPanel(ctx, actions);
              }});
  all.append({"card's verify-and-clear sheet", std::nullopt, [](PageContext ctx, QWidget* w) -> QWidget* {
                return new VerifyClearSheet(ctx, kCard, QString("EOS_DIGITAL"), w);
              }});
  // With neither path nor name the same sheet class shows its camera form.
  all.append({"camera's verify-and-clear sheet", std::nullopt, [](PageContext ctx, QWidget* w) -> QWidget* {
                return new VerifyClearSheet(ctx, std::nullopt, std::nullopt, w);
              }});
  all.append({"clear confirmation", std::nullopt, [](PageContext ctx, QWidget* w) -> QWidget* {
                // The plan is filled in by hand, so the box can be shown without asking the engine
                // what may be cleared.
                ClearPlan plan;
                plan.count = 1234;
                plan.kept = 31;
                plan.source_path = kCard;
                QMessageBox* box = clearConfirmAlert(ctx, plan, w);
                // faultsOf() owns the box through a unique_ptr. Were it to delete itself on
                // closing as well, it would be freed twice.
                box->setAttribute(Qt::WA_DeleteOnClose, false);
                // Drops whatever is connected to the answer, so that closing the box at the end of
                // a check sets nothing going.
                QObject::disconnect(box, &QMessageBox::finished, nullptr, nullptr);
                return box;
              }});
  all.append({"album sheet", std::nullopt, [](PageContext ctx, QWidget* w) -> QWidget* {
                // The key and the album are those of the "downloads" folder in fullStatus().
                return new AlbumEditSheet(ctx, {.kindFlag = "--folder", .key = "downloads", .display = "downloads",
                                                .current = "Family archive"},
                                          w);
              }});
  all.append({"albums sheet", std::nullopt,
              [](PageContext ctx, QWidget* w) -> QWidget* { return new ManageAlbumsSheet(ctx, w); }});
  all.append({"watch options sheet", std::nullopt, [](PageContext ctx, QWidget* w) -> QWidget* {
                return new WatchOptionsSheet(ctx, "/home/tester/Pictures/Scans from the family archive/2019", w);
              }});
  all.append({"card picker", std::nullopt, [](PageContext ctx, QWidget* w) -> QWidget* {
                return new CardPickerSheet(ctx, CardClearTarget{.path = kCard, .name = "EOS_DIGITAL"}, w);
              }});
  all.append({"google photos sheet", std::nullopt, [](PageContext ctx, QWidget* w) -> QWidget* {
                return new GPhotosSetupSheet(ctx, [](const QString&, const QString&) {}, GoogleCredentials{}, w);
              }});
  all.append({"folder chooser", std::nullopt, [](PageContext, QWidget* w) -> QWidget* {
                ChooserRequest request;
                request.prompt = "Move Here";
                request.message =
                    "Choose an empty folder for your library, or create one (New Folder). Every photo is copied "
                    "there, checked, and only then removed from where it is now.";
                return new FolderChooser(request, w, chooserWorld());
              }});
  all.append({"offsite sheet", std::nullopt,
              [](PageContext ctx, QWidget* w) -> QWidget* { return new RemoteAddSheet(ctx, w); }});
  // The introduction opens on its first page, and the later ones are reached by pressing its
  // button: for page = 2 it is clicked twice, which shows the third. The button is looked up anew
  // before each click, and it must keep the name "continueButton", as the result is used without a
  // null check.
  for (int page = 0; page < 3; ++page) {
    all.append({QString("introduction, page %1").arg(page + 1), std::nullopt,
                [page](PageContext ctx, QWidget* w) -> QWidget* {
                  auto* sheet = new Onboarding(ctx, {}, w);
                  for (int i = 0; i < page; ++i) sheet->findChild<QPushButton*>("continueButton")->click();
                  return sheet;
                }});
  }
  all.append({"tag editor", std::nullopt, [tags](PageContext ctx, QWidget* w) -> QWidget* {
                auto* sheet = new TagEditorSheet(ctx.model, {"k1", "k2"}, tags.mid(0, 1), tags, w);
                // One finished tag and a second just begun: "b" is the first letter of "beach",
                // which is among the known tags.
                sheet->setText("sunset, b");
                return sheet;
              }});
  all.append({"tag albums sheet", std::nullopt, [tags](PageContext ctx, QWidget* w) -> QWidget* {
                return new TagAlbumsSheet(ctx.model, {tags[0].tag, tags[1].tag}, {}, w);
              }});
  all.append({"import tags sheet", std::nullopt, [](PageContext ctx, QWidget* w) -> QWidget* {
                return new ImportTagsSheet(ctx.model, {"--card", "AB-12", "EOS_DIGITAL"}, ctx.engine, w);
              }});
  return all;
}

// Runs each check against a model that already holds the full status, a card import under way and
// loaded thumbnails. The tests go through faultsOf(), which builds a window, lets it settle and
// returns the faults as text; those that need another state change the model first.
class WindowLayoutTest : public PageTest {
 protected:
  // The order matters: the image must exist before the status that names it is read, and the
  // progress file before it is polled. The assertions are fatal because a fatal failure here keeps
  // the test body from running; otherwise half-filled pages could pass as free of faults.
  void SetUp() override {
    QImage thumb(64, 48, QImage::Format_RGB32);
    thumb.fill(Qt::darkCyan);
    ASSERT_TRUE(thumb.save(fake_.path("thumb.png")));
    startWith(fullStatus(fake_.path("thumb.png")));
    writeFile(state() + "/progress.json", cardProgress(now_));
    model_->pollProgress();
    ASSERT_TRUE(model_->progress());
    // Thumbnails arrive later than the status, so this waits until at least eight are there, out
    // of the eleven recent files listed.
    ASSERT_TRUE(waitFor([&] { return model_->thumbnails().size() >= 8; }));
    // Canned answers for the two engine commands named here, both with empty lists, so the sheets
    // that use them get a reply.
    fake_.script("card-list", "out {\"volume\": \"/media/tester/EOS_DIGITAL\", \"total\": 0, \"items\": []}\n");
    fake_.script("source-tags", "out {\"tags\": []}\n");
  }

  // Makes and shows a new window that the caller must delete. The factory supplies three pages
  // itself and answers nullptr for the other sections.
  MainWindow* window(QSize size) {
    const PageFactory pages = [](AppSection section, PageContext c) -> QWidget* {
      if (section == AppSection::devices) return new DevicesPage(c);
      if (section == AppSection::destinations) return new DestinationsPage(c);
      if (section == AppSection::library) {
        // Stands in for the library's query: whatever the arguments, the answer is the same 40
        // photos.
        return new LibraryPage(c, nullptr, [](const QStringList&, QObject* receiver, LibraryStore::Answer done) {
          const QString listing = libraryListing(40);
          // The answer is queued, so it arrives from the event loop after the request has
          // returned, as a real one would. With `receiver` as the context, Qt drops the call if
          // the page is deleted in the meantime.
          QMetaObject::invokeMethod(
              receiver, [done, listing] { done(EngineOutcome{EngineRun{0, listing, listing, {}}, {}}); },
              Qt::QueuedConnection);
        });
      }
      return nullptr;
    };
    auto* w = new MainWindow(ctx(), pages);
    w->resize(size);
    w->show();
    return w;
  }

  // Lets every posted rebuild and layout request run.
  static void settleLayout() {
    // Handling one event may post another, such as a rebuild that asks for a new layout, so a
    // single round could measure a half-finished page. Neither call waits, so work behind a timer
    // that is not yet due is not covered.
    for (int i = 0; i < 5; ++i) {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
    }
  }

  // The faults of `shown` in a window of `size`.
  QStringList faultsOf(const Shown& shown, QSize size) {
    // Each check gets a window of its own, so nothing carries over from the page or sheet before
    // it.
    std::unique_ptr<MainWindow> main(window(size));
    if (shown.section) {
      main->select(*shown.section);
      if (auto* library = qobject_cast<LibraryPage*>(main->page())) {
        // The photos come through the queued answer above; without the wait the page would be
        // measured while still loading.
        waitFor([&] { return library->store().loaded() && !library->store().loading(); });
      }
      settleLayout();
      // For a page the whole window is measured, with everything around the page; for a sheet or
      // panel, below, just that widget.
      return layoutFaults(main.get());
    }
    // Declared after `main` and so destroyed before it. A sheet takes itself off its parent's
    // children when it goes; in the other order the window would delete it first and this pointer
    // a second time.
    std::unique_ptr<QWidget> sheet(shown.open(ctx(), main.get()));
    sheet->show();
    settleLayout();
    return layoutFaults(sheet.get());
  }
};

// Every theme is combined with both sizes and every entry: the 17 sheets and panels alone make 34
// checks per theme, besides the pages. The expectations are not fatal, so one run reports all the
// faults, each with its entry, theme and size.
TEST_F(WindowLayoutTest, EveryPageSheetAndPanelShowsItsTextWhole) {
  for (const auto& kind : allThemeKinds()) {
    // Set before faultsOf() makes its window, so the widgets are built under this theme.
    themes().setStoredRaw(kind.raw);
    for (const auto& [size, sizeName] : {std::pair{kMinimumWindowSize, "smallest"}, {kDefaultWindowSize, "default"}}) {
      for (const Shown& shown : everything()) {
        const QStringList faults = faultsOf(shown, size);
        EXPECT_TRUE(faults.isEmpty()) << shown.name.toStdString() << ", " << kind.raw.toStdString() << ", "
                                      << sizeName << " window:\n  " << faults.join("\n  ").toStdString();
      }
    }
  }
}

// A long headline: a new card waits, with a long name, and nothing is
// imported.
TEST_F(WindowLayoutTest, AWaitingCardsHeadlineFitsTheTrayAndTheOverview) {
  // SetUp() left a card import under way. It has to be gone, and the model has to notice, before
  // the headline can speak of the waiting card.
  QFile::remove(state() + "/progress.json");
  model_->pollProgress();
  // Fifteen characters: the longest name an exFAT card carries.
  startWith(R"("mounted": [{"path": "/media/tester/SECOND_CARD_D75", "name": "SECOND_CARD_D75", "trusted": false}])");
  // Makes sure that the long headline is really the one on show: 23 characters of fixed text and
  // 15 of the name, 38 in all.
  ASSERT_EQ(model_->healthState().title, "A new card is waiting: SECOND_CARD_D75");
  const QList<Shown> all = everything();
  for (const auto& kind : allThemeKinds()) {
    themes().setStoredRaw(kind.raw);
    for (const Shown& shown : all) {
      // Picks entries by the names that everything() gives them; after a renaming there, this line
      // would skip the entry without a failure.
      if (shown.name != "tray panel" && shown.name != "overview page") continue;
      const QStringList faults = faultsOf(shown, kMinimumWindowSize);
      EXPECT_TRUE(faults.isEmpty()) << shown.name.toStdString() << ", " << kind.raw.toStdString() << ":\n  "
                                    << faults.join("\n  ").toStdString();
    }
  }
}

// The engine's trouble, told over every page with the long paths where the
// engine was looked for, fits beside the page it covers and in the tray.
TEST_F(WindowLayoutTest, AMissingEnginesNoticeFitsEveryPageAndTheTray) {
  writeFile(state() + "/manifest.db", "");  // no first-run introduction in the way
  auto o = options();
  // Neither path leads to an engine, and both are long, since the notice lists them.
  o.engine.searchPaths = {"/opt/quietframe/lib/quietframe/helpers/bin/quietframe-native",
                          "/home/tester/.local/share/quietframe/application/bin/quietframe-native"};
  // Replaces the model from SetUp(), so this has to come before the first faultsOf(), which takes
  // its context from the fixture.
  model_ = std::make_unique<Model>(std::move(o));
  // Until the model holds the error there is no notice to measure, and the pages would be checked
  // without it.
  ASSERT_TRUE(waitFor([&] { return model_->error().has_value(); }));
  for (const auto& kind : allThemeKinds()) {
    themes().setStoredRaw(kind.raw);
    for (const Shown& shown : everything()) {
      // Keeps the pages and the tray panel; the sheets are left to the first test.
      if (!shown.section && shown.name != "tray panel") continue;
      const QStringList faults = faultsOf(shown, kMinimumWindowSize);
      EXPECT_TRUE(faults.isEmpty()) << shown.name.toStdString() << ", " << kind.raw.toStdString() << ":\n  "
                                    << faults.join("\n  ").toStdString();
    }
  }
}

// What failed of the application's own set-up, told over every page with
// the system's words, fits at the smallest and the default size.
TEST_F(WindowLayoutTest, ASetUpNoticeFitsEveryPage) {
  QTemporaryDir units;
  FakeServiceManager systemctl;
  // Makes this one command fail with the long text below, which stands for the system's own words
  // in the notice.
  systemctl.failing = {{"daemon-reload"}};
  systemctl.failure = "Failed to connect to bus: $DBUS_SESSION_BUS_ADDRESS and $XDG_RUNTIME_DIR not defined "
                      "(consider using --machine=<user>@.host --user to connect to bus of other user)";
  // The unit folder lies in a temporary directory, so the test leaves the user's own systemd
  // folder alone.
  const MountAgent::Places places{units.path() + "/systemd/user", "tester", "/usr/bin/quietframe-native", state()};
  model_->setMountAgent([&] { return MountAgent::ensure(places, false, systemctl); });
  model_->loginItemSetupFailed("/home/tester/.config/autostart/quietframe.desktop: Permission denied");
  // One problem from the mount agent and one from the login item. With either missing, the notice
  // would be shorter than the one this test is meant to measure.
  ASSERT_EQ(model_->setupProblems().size(), 2);
  for (const auto& kind : allThemeKinds()) {
    themes().setStoredRaw(kind.raw);
    for (const auto& [size, sizeName] : {std::pair{kMinimumWindowSize, "smallest"}, {kDefaultWindowSize, "default"}}) {
      for (const Shown& shown : everything()) {
        if (!shown.section) continue;
        const QStringList faults = faultsOf(shown, size);
        EXPECT_TRUE(faults.isEmpty()) << shown.name.toStdString() << ", " << kind.raw.toStdString() << ", "
                                      << sizeName << " window:\n  " << faults.join("\n  ").toStdString();
      }
    }
  }
}

}  // namespace
}  // namespace qf::app::testing
