// Renders the window's general pages, the library page and its sheets, the
// Devices and Destinations pages and their sheets, the tray panel and the
// introduction in each theme to PNG files, from the engine's status of a
// prepared home folder, in a window of the size it first opens at.
//
//   page-screenshots ENGINE HOME OUTDIR [CARD]
//   page-screenshots --state NAME ENGINE HOME OUTDIR
//
// CARD, a folder laid out as a memory card, is shown in the card picker when
// the status lists no mounted card. With --state, only the window's Overview,
// Devices and Settings pages (and the introduction, when the installation is
// new) are rendered, to NAME-THEME-PAGE.png, whatever the engine answers: a
// new installation, an engine that is missing, a damaged settings file, a
// mount agent that cannot be set up ("no-agent"), an action running
// ("busy"), the mounted card's import ended by a kill ("import-killed"), the
// start after the application closed during a sync ("sync-closed"), an
// import's line that called the card safe after the card was inserted again
// ("verdict-withdrawn"), and a policy the destinations cannot meet
// ("policy-short", with the Destinations page), an import's line that calls
// its card safe while another card is connected ("card-named"), and a last
// import whose errors are in the log ("log-errors"). The pages are also rendered
// at the window's smallest size, to names ending in "-min". The state
// "library-failures" renders the Library page instead (saveLibraryFailures).
//
// The model runs ENGINE with HOME as the home folder (state in HOME/.quietframe),
// exactly as the application does, so the pictures show a real status. Text
// that a picture shows cut is listed after it.
#include <QApplication>
#include <QScrollArea>
#include <QDir>
#include <QLocale>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <functional>

#include "app/core/run_ending.h"
#include "app/library/library_page.h"
#include "app/platform/mount_agent.h"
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
#include "app/pages/layout_check.h"
#include "app/pages/main_window.h"
#include "app/pages/menu_panel.h"
#include "app/pages/onboarding.h"

using namespace qf::app;

namespace {

void pump(int ms) {
  QDeadlineTimer deadline(ms);
  while (!deadline.hasExpired()) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
}

bool save(QWidget* widget, const QString& path) {
  pump(150);
  bool ok = widget->grab().save(path);
  std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
  for (const QString& fault : layoutFaults(widget)) std::printf("  cut: %s\n", qPrintable(fault));
  std::fflush(stdout);
  return ok;
}

PageFactory otherPages() {
  return [](AppSection section, PageContext c) -> QWidget* {
    if (section == AppSection::devices) return new DevicesPage(c);
    if (section == AppSection::destinations) return new DestinationsPage(c);
    if (section == AppSection::library) return new LibraryPage(c);
    return nullptr;
  };
}

// Shows `window` at `size` (by default the size it first opens at) and saves
// each of `sections` to the file `pathOf` names for it.
bool saveSections(MainWindow& window, std::initializer_list<AppSection> sections,
                  const std::function<QString(const QString&)>& pathOf, QSize size = kDefaultWindowSize) {
  window.resize(size);
  window.show();
  bool ok = true;
  for (AppSection section : sections) {
    window.select(section);
    ok &= save(&window, pathOf(info(section).raw));
  }
  return ok;
}

// Each page whole, at the width the window at `size` gives it, down to its
// result line at the end.
bool saveWholePages(MainWindow& window, std::initializer_list<AppSection> sections,
                    const std::function<QString(const QString&)>& pathOf, QSize size) {
  window.resize(size);
  window.show();
  bool ok = true;
  for (AppSection section : sections) {
    window.select(section);
    pump(50);
    if (auto* area = window.findChild<QScrollArea*>("pageScroll"); area && area->widget())
      ok &= save(area->widget(), pathOf(info(section).raw + "-whole"));
  }
  return ok;
}

// The tray panel with the device rows the application gives it.
bool saveMenu(PageContext ctx, const QString& path) {
  MenuPanelActions actions;
  actions.deviceRow = [ctx](const DeviceRow& row) { return deviceActionRow(ctx, row, {}, RowShape::narrow); };
  MenuPanel panel(ctx, actions);
  panel.show();
  return save(&panel, path);
}

// The library page, a selection with a rating menu's effect, and its sheets.
bool saveLibrary(MainWindow& window, const QString& prefix, PageContext ctx) {
  LibraryPage::askedBackfill = true;
  window.select(AppSection::library);
  auto* page = qobject_cast<LibraryPage*>(window.page());
  if (!page) return false;
  QDeadlineTimer deadline(20000);
  while ((!page->store().loaded() || page->store().loading()) && !deadline.hasExpired()) pump(50);
  pump(500);  // thumbnails
  bool ok = save(&window, prefix + "-library.png");
  const auto& items = page->store().items();
  for (int i = 0; i < items.size() && i < 3; ++i) page->selection().selected.insert(items[i].key);
  page->rebuildNow();
  ok &= save(&window, prefix + "-library-selection.png");
  QList<LibraryTagCount> tags = page->store().allTags();
  TagEditorSheet editor(ctx.model, QStringList(page->selection().selected.begin(), page->selection().selected.end()),
                        tags.mid(0, 1), tags);
  editor.setText("sunset, b");
  editor.show();
  ok &= save(&editor, prefix + "-library-tag-editor.png");
  QStringList names;
  for (const auto& t : tags) names << t.tag;
  TagAlbumsSheet albums(ctx.model, names, page->store().tagAlbums());
  albums.show();
  ok &= save(&albums, prefix + "-library-tag-albums.png");
  ImportTagsSheet importTags(ctx.model, {"--photos", "", "Photos Library"}, ctx.engine);
  importTags.show();
  ok &= save(&importTags, prefix + "-library-import-tags.png");
  page->selection().selected.clear();
  return ok;
}

// The devices page's sheets over the main window, and the card picker for
// the first mounted card.
bool saveDevicesSheets(PageContext ctx, MainWindow& window, const QString& prefix, const QString& cardFolder) {
  bool ok = true;
  auto shoot = [&](QDialog* sheet, const QString& name) {
    sheet->show();
    ok &= save(sheet, prefix + "-" + name + ".png");
    sheet->done(0);
    delete sheet;
  };
  shoot(new VerifyClearSheet(ctx, std::nullopt, std::nullopt, &window), "clear-camera");
  shoot(new VerifyClearSheet(ctx, QString("/media/card"), QString("EOS_DIGITAL"), &window), "clear-card");
  shoot(new AlbumEditSheet(ctx, {.kindFlag = "--folder", .key = "downloads", .display = "downloads",
                                 .current = "Trips {date}"}, &window),
        "album-edit");
  shoot(new ManageAlbumsSheet(ctx, &window), "albums");
  shoot(new WatchOptionsSheet(ctx, QDir::homePath() + "/Pictures/Scans", &window), "watch-options");
  ClearPlan plan;
  plan.count = 42;
  plan.kept = 3;
  plan.source_path = "/media/card";
  plan.held = {"IMG_0002.JPG: its bytes differ from the imported file with its quick key"};
  QMessageBox* alert = clearConfirmAlert(ctx, plan, &window);
  alert->setAttribute(Qt::WA_DeleteOnClose, false);
  QObject::disconnect(alert, &QMessageBox::finished, nullptr, nullptr);
  shoot(alert, "clear-confirm");
  CardClearTarget card{.path = cardFolder, .name = QDir(cardFolder).dirName()};
  if (ctx.model.status() && !ctx.model.status()->mounted.isEmpty()) {
    card.path = ctx.model.status()->mounted.first().path;
    card.name = ctx.model.status()->mounted.first().name;
  }
  if (!card.path.isEmpty()) {
    auto* picker = new CardPickerSheet(ctx, card, &window);
    picker->show();
    picker->load();
    pump(4000);
    shoot(picker, "card-picker");
  }
  return ok;
}

struct Setup {
  QString engine, home;
  std::shared_ptr<QSettings> defaults;
};

// ENGINE run with HOME as the home folder.
EngineSetup engineSetup(const Setup& setup) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", setup.home);
  return EngineSetup{{setup.engine}, engineEnvironment(env, setup.home)};
}

std::unique_ptr<Model> makeModel(const Setup& setup) {
  ModelOptions options;
  options.engine = engineSetup(setup);
  options.stateDir = setup.home + "/.quietframe";
  options.home = setup.home;
  options.userDefaults = setup.defaults;
  options.startTimers = false;
  return std::make_unique<Model>(std::move(options));
}

// Sync Now in a model that quits while the sync copies: once the record
// says a file was copied (screenshots.sh holds the engine there), or at the
// deadline. The next model over the same defaults tells it.
void quitWhileSyncing(const Setup& setup) {
  std::unique_ptr<Model> model = makeModel(setup);
  model->runAction(ModelAction::sync, {"sync"});
  QDeadlineTimer deadline(60000);
  while (!deadline.hasExpired() && !(model->progress() && model->progress()->copied.value_or(0) >= 1)) {
    pump(50);
    model->pollProgress();
  }
  model->quit();
}

// The window as a user meets it in state `name`, in every theme.
int saveState(const QString& name, const Setup& setup, const QString& out) {
  // "sync-closed": the start after the application closed during a sync.
  if (name == "sync-closed") quitWhileSyncing(setup);
  std::unique_ptr<Model> model = makeModel(setup);
  // "no-agent": a session without systemd's user manager, so the mount agent
  // cannot be set up.
  SystemctlManager noManager(setup.home + "/no-systemctl");
  const MountAgent::Places places{setup.home + "/.config/systemd/user", "tester", setup.engine,
                                  setup.home + "/.quietframe"};
  if (name == "no-agent") model->setMountAgent([&] { return MountAgent::ensure(places, false, noManager); });
  // "busy": an action runs (its line under every page and in the panel);
  // "card-deleting": the card's import, in its step that deletes its files.
  if (name == "busy") model->holdBusy(ModelAction::sync);
  if (name == "card-deleting") model->holdBusy(ModelAction::import);
  bool ended = false;
  QObject::connect(model.get(), &Model::refreshEnded, [&ended] { ended = true; });
  model->refresh();
  QDeadlineTimer deadline(20000);
  while ((!ended || model->checkingSetup()) && !deadline.hasExpired()) pump(50);
  // The sync's progress record, fresh and naming a live process, as the
  // engine writes it: the line then offers Stop.
  const QString progress = setup.home + "/.quietframe/progress.json";
  if (name == "busy") {
    QFile record(progress);
    if (record.open(QIODevice::WriteOnly)) {
      record.write(QString(R"({"kind": "sync", "updated_at": %1, "pid": %2})")
                       .arg(model->now(), 0, 'f', 0)
                       .arg(QCoreApplication::applicationPid())
                       .toUtf8());
    }
    record.close();
    model->pollProgress();
  }
  const QString card = model->status() && !model->status()->mounted.isEmpty() ? model->status()->mounted.first().path
                                                                              : QString();
  // The record of the card's run, in its step that deletes the files, as
  // the engine writes it.
  const auto deletingRecord = [&](double at, qint64 pid) {
    QFile record(progress);
    if (record.open(QIODevice::WriteOnly)) {
      record.write(QString(R"({"active": true, "kind": "card", "source": "%1", "phase": "deleting", "done": 400,
                               "total": 1500, "deleted": 201, "new": 1500, "bytes_new": 9000000000,
                               "recorded": 1500, "imported": 1500, "imported_before": 0, "new_found": 1500,
                               "unchecked": 0, "updated_at": %2, "pid": %3})")
                       .arg(card)
                       .arg(at, 0, 'f', 0)
                       .arg(pid)
                       .toUtf8());
    }
  };
  if (name == "card-deleting" && !card.isEmpty()) {
    deletingRecord(model->now(), QCoreApplication::applicationPid());
    model->pollProgress();
  }
  // "card-killed-deleting": that record left behind by a kill.
  if (name == "card-killed-deleting" && !card.isEmpty()) {
    deletingRecord(model->now(), 999999999);
    model->pollProgress();
    deletingRecord(model->now() - 60, 999999999);
    model->pollProgress();
    QFile::remove(progress);
  }
  // "import-killed": the record of a run on the card, left behind by its
  // engine when a kill ended it (its process is gone).
  if (name == "import-killed" && !card.isEmpty()) {
    auto write = [&](double at) {
      QFile record(progress);
      if (record.open(QIODevice::WriteOnly)) {
        record.write(QString(R"({"kind": "card", "source": "%1", "done": 2123, "total": 4610, "new": 2123,
                                 "recorded": 1994, "imported": 1480, "imported_before": 514,
                                 "new_found": 1608, "unchecked": 2488, "updated_at": %2, "pid": 999999999})")
                         .arg(card)
                         .arg(at, 0, 'f', 0)
                         .toUtf8());
      }
    };
    write(model->now());
    model->pollProgress();
    write(model->now() - 60);
    model->pollProgress();
    QFile::remove(progress);
  }
  // "card-named": an import of the approved card, its line calling it safe,
  // while another card is connected too.
  if (name == "card-named" && model->status()) {
    for (const MountedCard& mounted : model->status()->mounted) {
      if (!mounted.trusted) continue;
      model->runAction(ModelAction::import, {"run", mounted.path});
      QDeadlineTimer done(60000);
      while (model->busy() && !done.hasExpired()) pump(50);
      pump(1500);
      break;
    }
  }
  // "verdict-withdrawn": an import of the card, its line calling it safe,
  // then the card taken out and inserted again.
  if (name == "verdict-withdrawn" && !card.isEmpty()) {
    model->cardsFound({});
    model->runAction(ModelAction::import, {"run", card});
    QDeadlineTimer done(60000);
    while (model->busy() && !done.hasExpired()) pump(50);
    model->cardsFound({{card, QDir(card).dirName()}});
    pump(1500);
  }
  // "sync-killed": Sync Now ended by a kill while it copied, told with the
  // count its record gave; "sync-warning": a sync that filled its drive,
  // the records copy's warning beside its line.
  if (name == "sync-killed") {
    ImportProgress left;
    left.kind = "sync";
    left.source = "backup-a";
    left.total = 500;
    left.copied = 65;
    model->setLastResult(unfinishedLine("syncing the backups", QStringLiteral("the engine was killed"), false,
                                        howFar(left)),
                         true);
  }
  if (name == "sync-warning") {
    model->setLastResult(QStringLiteral("protection: 15 of 40 files have their required verified copies"), true,
                         "WARNING: records not copied to 'backup-a': write " + setup.home +
                             "/drives/backup-a/.quietframe/.manifest.snapshot.db.tmp: No space left on device");
  }
  pump(500);
  ThemeManager themes(setup.defaults);
  PageContext ctx{*model, themes, *setup.defaults, model->gateway()};
  bool ok = true;
  for (const auto& kind : allThemeKinds()) {
    themes.setStoredRaw(kind.raw);
    setup.defaults->setValue("didOnboard", false);  // closing the introduction marks it seen
    MainWindow window(ctx, otherPages());
    for (const auto& [size, suffix] : {std::pair{kDefaultWindowSize, ""}, {kMinimumWindowSize, "-min"}}) {
      const auto pathOf = [&](const QString& page) {
        return QString("%1/%2-%3-%4%5.png").arg(out, name, kind.raw, page, suffix);
      };
      ok &= saveSections(window, {AppSection::overview, AppSection::devices, AppSection::settings}, pathOf, size);
      if (name == "policy-short") ok &= saveSections(window, {AppSection::destinations}, pathOf, size);
      if (name.startsWith("sync-"))
        ok &= saveWholePages(window, {AppSection::devices, AppSection::destinations}, pathOf, size);
    }
    if (QDialog* intro = window.onboarding()) {
      ok &= save(intro, QString("%1/%2-%3-onboarding.png").arg(out, name, kind.raw));
      intro->done(0);
    }
    ok &= saveMenu(ctx, QString("%1/%2-%3-menu.png").arg(out, name, kind.raw));
  }
  if (name == "busy") QFile::remove(progress);
  return ok ? 0 : 1;
}

// "library-failures": the library page after a hide the engine did (its
// Undo), after a hide of every photo that the engine refused because the
// records could not be written (the Undo stays, the engine's reason under
// it), and with that reason alone once the offer is dismissed; in every
// theme, at the window's first and smallest sizes. ENGINE must be one that
// file permissions hold back (not root's override of them). The photo hidden
// is shown again at the end.
int saveLibraryFailures(const Setup& setup, const QString& out) {
  std::unique_ptr<Model> model = makeModel(setup);
  model->refresh();
  QDeadlineTimer deadline(20000);
  while (!model->status() && !deadline.hasExpired()) pump(50);
  ThemeManager themes(setup.defaults);
  PageContext ctx{*model, themes, *setup.defaults, model->gateway()};
  LibraryPage::askedBackfill = true;
  LibraryPage actor(ctx);  // the page the photos are acted on through
  const auto settled = [&] {
    QDeadlineTimer done(60000);
    while ((model->busy() || actor.actions().selecting() || actor.store().loading() || !actor.store().loaded()) &&
           !done.hasExpired())
      pump(50);
  };
  actor.store().reload();
  settled();
  if (actor.store().items().isEmpty()) {
    std::fprintf(stderr, "the library holds no photo to hide\n");
    return 1;
  }
  bool ok = true;
  const auto render = [&](const QString& page) {
    for (const auto& kind : allThemeKinds()) {
      themes.setStoredRaw(kind.raw);
      MainWindow window(ctx, otherPages());
      window.resize(kDefaultWindowSize);
      window.show();
      window.select(AppSection::library);
      auto* shown = qobject_cast<LibraryPage*>(window.page());
      QDeadlineTimer loaded(20000);
      while (shown && (!shown->store().loaded() || shown->store().loading()) && !loaded.hasExpired()) pump(50);
      for (const auto& [size, suffix] : {std::pair{kDefaultWindowSize, ""}, {kMinimumWindowSize, "-min"}}) {
        window.resize(size);
        ok &= save(&window, QString("%1/library-failures-%2-%3%4.png").arg(out, kind.raw, page, suffix));
      }
    }
  };
  const QString hidden = actor.store().items().first().key;
  actor.selection().selected = {hidden};
  actor.actions().hide();
  settled();
  render("library-undo");
  const QString manifest = setup.home + "/.quietframe/manifest.db";
  const QFile::Permissions before = QFile::permissions(manifest);
  QFile::setPermissions(manifest, QFile::ReadOwner);
  actor.actions().selectAll([&] { actor.actions().hide(); });
  settled();
  QFile::setPermissions(manifest, before);
  render("library-undo-and-reason");
  actor.actions().dismissUndo();
  render("library-reason");
  model->runWithKeyList(ModelAction::unhide, {"unhide"}, "--keys", {hidden});
  settled();
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  const bool state = args.value(0) == "--state";
  if (state ? args.size() != 5 : args.size() != 3 && args.size() != 4) {
    std::fprintf(stderr,
                 "usage: page-screenshots ENGINE HOME OUTDIR [CARD]\n"
                 "       page-screenshots --state NAME ENGINE HOME OUTDIR\n");
    return 2;
  }
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  QTemporaryDir scratch;
  auto defaults = std::make_shared<QSettings>(scratch.path() + "/defaults.ini", QSettings::IniFormat);
  followThemeApplicationWide(*new ThemeManager(defaults, &app));
  if (state) {
    QDir().mkpath(args[4]);
    if (args[1] == "library-failures") return saveLibraryFailures({args[2], args[3], defaults}, args[4]);
    return saveState(args[1], {args[2], args[3], defaults}, args[4]);
  }
  const QString engine = args[0], home = args[1], out = args[2], cardFolder = args.value(3);
  QDir().mkpath(out);
  defaults->setValue("didOnboard", true);
  const Setup setup{engine, home, defaults};
  std::unique_ptr<Model> owned = makeModel(setup);
  Model& model = *owned;
  model.refresh();
  QDeadlineTimer deadline(20000);
  while (!model.status() && !deadline.hasExpired()) pump(50);
  if (!model.status()) {
    std::fprintf(stderr, "the engine gave no status: %s\n", qPrintable(model.error().value_or("")));
    return 1;
  }
  pump(1000);  // thumbnails
  ThemeManager themes(defaults);
  PageContext ctx{model, themes, *defaults, model.gateway()};
  bool ok = true;
  for (const auto& kind : allThemeKinds()) {
    themes.setStoredRaw(kind.raw);
    MainWindow window(ctx, otherPages());
    ok &= saveSections(window,
                       {AppSection::overview, AppSection::devices, AppSection::destinations, AppSection::history,
                        AppSection::settings},
                       [&](const QString& page) { return QString("%1/%2-%3.png").arg(out, kind.raw, page); });
    ok &= saveSections(
        window, {AppSection::overview, AppSection::devices, AppSection::destinations, AppSection::settings},
        [&](const QString& page) { return QString("%1/%2-%3-min.png").arg(out, kind.raw, page); }, kMinimumWindowSize);
    window.resize(kDefaultWindowSize);
    ok &= saveLibrary(window, out + "/" + kind.raw, ctx);
    ok &= saveDevicesSheets(ctx, window, QString("%1/%2").arg(out, kind.raw), cardFolder);
    {
      GPhotosSetupSheet google(ctx, [](const QString&, const QString&) {}, GoogleCredentials::ofBuild());
      google.show();
      ok &= save(&google, QString("%1/%2-google-photos-setup.png").arg(out, kind.raw));
      RemoteAddSheet offsite(ctx);
      offsite.show();
      ok &= save(&offsite, QString("%1/%2-offsite-add.png").arg(out, kind.raw));
    }
    ok &= saveMenu(ctx, QString("%1/%2-menu.png").arg(out, kind.raw));
    Onboarding sheet(ctx, {});
    sheet.show();
    for (int page = 0; page < 3; ++page) {
      ok &= save(&sheet, QString("%1/%2-onboarding-%3.png").arg(out, kind.raw).arg(page + 1));
      if (page < 2) sheet.findChild<QPushButton*>("continueButton")->click();
    }
  }
  return ok ? 0 : 1;
}
