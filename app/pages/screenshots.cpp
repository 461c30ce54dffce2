// Renders the window's general pages, the library page and its sheets, the
// Devices and Destinations pages and their sheets, the tray panel and the
// introduction in each theme to PNG files, from the engine's status of a
// prepared home folder.
//
//   page-screenshots ENGINE HOME OUTDIR [CARD]
//
// CARD, a folder laid out as a memory card, is shown in the card picker when
// the status lists no mounted card.
//
// The model runs ENGINE with HOME as the home folder (state in HOME/.quietframe),
// exactly as the application does, so the pictures show a real status.
#include <QApplication>
#include <QDir>
#include <QLocale>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

#include "app/library/library_page.h"
#include "app/library/tag_sheets.h"
#include "app/pages/destinations_gphotos_sheet.h"
#include "app/pages/destinations_page.h"
#include "app/pages/destinations_remote_sheet.h"
#include "app/pages/devices_albums.h"
#include "app/pages/devices_card_picker.h"
#include "app/pages/devices_page.h"
#include "app/pages/devices_verify_clear.h"
#include "app/pages/devices_watch_options.h"
#include "app/pages/main_window.h"
#include "app/pages/menu_panel.h"
#include "app/pages/onboarding.h"

using namespace qf::app;

namespace {

// Runs the event loop for about `ms` milliseconds, so that engine results, timers and repaints are
// handled although app.exec() is not called. The short sleep keeps the wait from using a whole
// processor core. A slow event handler can make it last longer.
void pump(int ms) {
  QDeadlineTimer deadline(ms);
  while (!deadline.hasExpired()) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
}

// Lets pending layout and loading settle before the widget is grabbed. A failed write is printed
// and returned, not fatal, so callers collect the result with &= and go on to the next picture.
bool save(QWidget* widget, const QString& path) {
  pump(150);
  bool ok = widget->grab().save(path);
  std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
  return ok;
}

// The library page, a selection with a rating menu's effect, and its sheets.
bool saveLibrary(MainWindow& window, const QString& prefix, PageContext ctx) {
  // Set before the library is selected, so that it already holds when the page is shown. It is
  // static and so stays set for the following themes.
  LibraryPage::askedBackfill = true;
  window.select(AppSection::library);
  auto* page = qobject_cast<LibraryPage*>(window.page());
  // Without a library page there is nothing to picture, and the false result makes the whole run
  // report failure.
  if (!page) return false;
  // Waits until a load has finished and no other is running, for at most 20 seconds. On a timeout
  // the pictures are still taken, of whatever is there by then.
  QDeadlineTimer deadline(20000);
  while ((!page->store().loaded() || page->store().loading()) && !deadline.hasExpired()) pump(50);
  pump(500);  // thumbnails
  bool ok = save(&window, prefix + "-library.png");
  const auto& items = page->store().items();
  // Selects up to three items, fewer in a small library. The keys go straight into the selection's
  // set, so rebuildNow() must follow before the picture is taken.
  for (int i = 0; i < items.size() && i < 3; ++i) page->selection().selected.insert(items[i].key);
  page->rebuildNow();
  ok &= save(&window, prefix + "-library-selection.png");
  QList<LibraryTagCount> tags = page->store().allTags();
  // mid(0, 1) hands over the first tag, or an empty list when the library has no tags, where
  // tags[0] would be out of range.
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
  // Empties the selection again, as the same window goes on to serve as the parent of the Devices
  // sheets.
  page->selection().selected.clear();
  return ok;
}

// The devices page's sheets over the main window, and the card picker for
// the first mounted card.
bool saveDevicesSheets(PageContext ctx, MainWindow& window, const QString& prefix, const QString& cardFolder) {
  bool ok = true;
  // Takes ownership of the sheet: shows it, saves it, closes it with result 0 (rejected) and
  // deletes it. A sheet passed in must therefore be on the heap and must not be used afterwards.
  auto shoot = [&](QDialog* sheet, const QString& name) {
    sheet->show();
    ok &= save(sheet, prefix + "-" + name + ".png");
    sheet->done(0);
    delete sheet;
  };
  // The same sheet is taken twice, first without a card and then with a card's path and name.
  shoot(new VerifyClearSheet(ctx, std::nullopt, std::nullopt, &window), "clear-camera");
  shoot(new VerifyClearSheet(ctx, QString("/media/card"), QString("EOS_DIGITAL"), &window), "clear-card");
  shoot(new AlbumEditSheet(ctx, {.kindFlag = "--folder", .key = "downloads", .display = "downloads",
                                 .current = "Trips {date}"}, &window),
        "album-edit");
  shoot(new ManageAlbumsSheet(ctx, &window), "albums");
  shoot(new WatchOptionsSheet(ctx, QDir::homePath() + "/Pictures/Scans", &window), "watch-options");
  // A made-up plan, so that the confirmation has numbers to show without a card having been
  // checked.
  ClearPlan plan;
  plan.count = 42;
  plan.kept = 3;
  plan.source_path = "/media/card";
  QMessageBox* alert = clearConfirmAlert(ctx, plan, &window);
  // shoot() deletes the alert itself, so closing must not do so as well.
  alert->setAttribute(Qt::WA_DeleteOnClose, false);
  // done(0) emits finished, so whatever is connected to that signal is cut off first; the picture
  // must not set off the handling of an answer.
  QObject::disconnect(alert, &QMessageBox::finished, nullptr, nullptr);
  shoot(alert, "clear-confirm");
  // The folder from the command line is the fallback; the first mounted card in the status
  // replaces both its path and its name. With neither, the path stays empty and the picker is
  // skipped.
  CardClearTarget card{.path = cardFolder, .name = QDir(cardFolder).dirName()};
  if (ctx.model.status() && !ctx.model.status()->mounted.isEmpty()) {
    card.path = ctx.model.status()->mounted.first().path;
    card.name = ctx.model.status()->mounted.first().name;
  }
  if (!card.path.isEmpty()) {
    auto* picker = new CardPickerSheet(ctx, card, &window);
    picker->show();
    // Loading is started by hand and then given four seconds, as the picture should show the
    // card's contents and not an empty picker.
    picker->load();
    pump(4000);
    shoot(picker, "card-picker");
  }
  return ok;
}

}  // namespace

// Exits with 0 when every picture was written, 1 when one failed or the engine gave no status, and
// 2 for wrong arguments.
int main(int argc, char** argv) {
  // Qt reads the platform when QApplication is constructed, so this must come first. A value that
  // is already set is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Counted after QApplication is constructed, because it takes Qt's own options such as -platform
  // out of argc and argv. Five entries mean that CARD was given, as the program's name counts as
  // one.
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: page-screenshots ENGINE HOME OUTDIR [CARD]\n");
    return 2;
  }
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  const QString engine = argv[1], home = argv[2], out = argv[3], cardFolder = argc == 5 ? argv[4] : "";
  QDir().mkpath(out);
  // Holds the settings of this run, so that the themes switched below don't touch the user's own.
  // Declared before the settings and the model, it is removed after they are gone.
  QTemporaryDir scratch;
  auto defaults = std::make_shared<QSettings>(scratch.path() + "/defaults.ini", QSettings::IniFormat);
  defaults->setValue("didOnboard", true);

  ModelOptions options;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Only the environment handed to the engine gets the prepared home; this process keeps its own.
  env.insert("HOME", home);
  options.engine = EngineSetup{{engine}, engineEnvironment(env, home)};
  options.stateDir = home + "/.quietframe";
  options.home = home;
  options.userDefaults = defaults;
  // With the timers off nothing refreshes at intervals, so the status has to be asked for once by
  // hand.
  options.startTimers = false;
  Model model(std::move(options));
  model.refresh();
  QDeadlineTimer deadline(20000);
  while (!model.status() && !deadline.hasExpired()) pump(50);
  // Every picture rests on the status, so without one the run ends here and passes on the model's
  // error.
  if (!model.status()) {
    std::fprintf(stderr, "the engine gave no status: %s\n", qPrintable(model.error().value_or("")));
    return 1;
  }
  pump(1000);  // thumbnails
  ThemeManager themes(defaults);
  PageContext ctx{model, themes, *defaults, model.status() ? EngineSetup{{engine}, engineEnvironment(env, home)}
                                                           : EngineSetup{}};
  bool ok = true;
  // Makes the pages of three sections and returns null for the others.
  PageFactory pages = [](AppSection section, PageContext c) -> QWidget* {
    if (section == AppSection::devices) return new DevicesPage(c);
    if (section == AppSection::destinations) return new DestinationsPage(c);
    if (section == AppSection::library) return new LibraryPage(c);
    return nullptr;
  };
  for (const auto& kind : allThemeKinds()) {
    // The theme is set before the window is built, because widgets such as SectionBox copy title
    // colours and fonts when they are constructed.
    themes.setStoredRaw(kind.raw);
    MainWindow window(ctx, pages);
    window.resize(980, 860);
    window.show();
    for (AppSection section : {AppSection::overview, AppSection::devices, AppSection::destinations,
                               AppSection::history, AppSection::settings}) {
      window.select(section);
      // The names sort by theme, then section, in the form OUTDIR/theme-section.png.
      ok &= save(&window, QString("%1/%2-%3.png").arg(out, kind.raw, info(section).raw));
    }
    ok &= saveLibrary(window, out + "/" + kind.raw, ctx);
    ok &= saveDevicesSheets(ctx, window, QString("%1/%2").arg(out, kind.raw), cardFolder);
    {
      // The callback does nothing, so the sheet can be shown without acting on what it reports.
      GPhotosSetupSheet google(ctx, [](const QString&, const QString&) {}, GoogleCredentials::ofBuild());
      google.show();
      ok &= save(&google, QString("%1/%2-google-photos-setup.png").arg(out, kind.raw));
      RemoteAddSheet offsite(ctx);
      offsite.show();
      ok &= save(&offsite, QString("%1/%2-offsite-add.png").arg(out, kind.raw));
    }
    MenuPanel panel(ctx, {});
    panel.show();
    ok &= save(&panel, QString("%1/%2-menu.png").arg(out, kind.raw));
    Onboarding sheet(ctx, {});
    sheet.show();
    for (int page = 0; page < 3; ++page) {
      ok &= save(&sheet, QString("%1/%2-onboarding-%3.png").arg(out, kind.raw).arg(page + 1));
      // Moves on after the first and second page only; a click on the third would go past the last
      // page to be pictured.
      if (page < 2) sheet.findChild<QPushButton*>("continueButton")->click();
    }
  }
  return ok ? 0 : 1;
}
