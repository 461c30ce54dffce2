// The desktop application's entry: one instance per session, the model with its
// folder and camera watchers and its login item, the tray item and the main
// window, the mount agent and the mount watcher, and the move offer when run
// from a temporary place.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "app/core/engine_gateway.h"
#include "app/core/model.h"
#include "app/core/version.h"
#include "app/library/library_page.h"
#include "app/library/tag_sheets.h"
#include "app/library/thumbnails.h"
#include "app/pages/destinations/destinations_page.h"
#include "app/pages/devices/devices_action_row.h"
#include "app/pages/devices/devices_card_picker.h"
#include "app/pages/devices/devices_page.h"
#include "app/pages/main_window.h"
#include "app/pages/menu_panel.h"
#include "app/platform/camera_watcher.h"
#include "app/platform/folder_watcher.h"
#include "app/platform/login_item.h"
#include "app/platform/mount_agent.h"
#include "app/platform/mount_watcher.h"
#include "app/platform/quit_signals.h"
#include "app/shell/app_shell.h"
#include "app/shell/installed.h"
#include "app/shell/single_instance.h"

using namespace qf::app;

namespace {

// What `quietframe --help` prints; the manual page quietframe(1) says more.
constexpr const char* kUsage =
    "usage: quietframe [--autostart] [Qt options, such as -platform NAME]\n"
    "\n"
    "The desktop application of Quietframe: it shows what the engine,\n"
    "quietframe-native, knows and runs it for every action. A second start in\n"
    "the same desktop session shows the window of the first.\n"
    "\n"
    "  --autostart  the start at login: the window stays hidden when the\n"
    "               desktop has a tray\n"
    "  -h, --help   prints this text\n"
    "  --version    prints the version\n"
    "\n"
    "See quietframe(1), quietframe-native --help, and the user guide in the\n"
    "Help menu.\n";

// The options Qt reads from the command line, with whether each takes a
// value; Qt takes them with one dash or two, the value after a blank or "=".
constexpr struct {
  const char* name;
  bool takesValue;
} kQtOptions[] = {
    {"platform", true}, {"platformpluginpath", true}, {"platformtheme", true}, {"plugin", true},
    {"qwindowgeometry", true}, {"geometry", true}, {"qwindowicon", true}, {"icon", true},
    {"qwindowtitle", true}, {"title", true}, {"display", true}, {"name", true}, {"session", true},
    {"style", true}, {"stylesheet", true}, {"qmljsdebugger", true}, {"reverse", false},
    {"widgetcount", false}, {"nograb", false}, {"dograb", false}, {"sync", false}, {"visual", true},
    {"ncols", true}, {"cmap", false},
};

// Why the command line cannot be taken (an option neither ours nor Qt's, an
// operand), or null when it can. Asked before Qt opens a display, so that a
// mistyped option is told in one line instead of starting the application.
std::string refusedArgument(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--autostart" || arg == "--help" || arg == "-h" || arg == "--version") continue;
    if (arg.size() < 2 || arg[0] != '-') return "unexpected argument '" + arg + "'";
    std::string name = arg.substr(arg[1] == '-' ? 2 : 1);
    const bool hasValue = name.find('=') != std::string::npos;
    name = name.substr(0, name.find('='));
    bool known = false;
    for (const auto& option : kQtOptions) {
      if (name != option.name) continue;
      known = true;
      if (option.takesValue && !hasValue) ++i;
    }
    if (!known) return "unknown option '" + arg + "'";
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  // Answered before Qt opens a display, so that it works in a terminal
  // without one.
  if (const std::string why = refusedArgument(argc, argv); !why.empty()) {
    std::fprintf(stderr, "quietframe: %s (quietframe --help lists the options)\n", why.c_str());
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("quietframe %s\n", kAppVersion);
      return 0;
    }
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName("Quietframe");
  QApplication::setOrganizationName("Quietframe");
  std::printf("Quietframe %s — %s\n", kAppVersion, app.metaObject()->className());
  std::fflush(stdout);

  const bool atLogin = app.arguments().contains(QString::fromLatin1(kAutostartFlag));

  SingleInstance instance;
  if (!instance.claim()) {
    std::fprintf(stderr, "Quietframe is already running in this session: its window is shown (%s)\n",
                 qPrintable(instance.name()));
    return 0;
  }

  // A log-out or `kill` quits as the menu's Quit does, so that the engine
  // runs below end with the application.
  QuitSignals quitSignals;
  QObject::connect(&quitSignals, &QuitSignals::received, &app, [](int signal) {
    std::fprintf(stderr, "Quietframe: quitting on signal %d\n", signal);
    QCoreApplication::quit();
  });

  AutostartLoginItem loginItem(AutostartLoginItem::defaultEntryPath(), QCoreApplication::applicationFilePath());
  Model& model = Model::shared(&loginItem);

  FolderSourceWatcher folders;
  folders.onChange = [&model] { model.watchedFolderChanged(); };
  model.setFolderWatch(&folders);

  CameraWatcher cameras;
  cameras.onChange = [&model](const QStringList& names) { model.camerasChanged(names); };
  cameras.onBlocked = [&model](const QList<BlockedCamera>& found) { model.blockedCamerasReported(found); };
  cameras.onArrive = [&model](const QString& name) { model.cameraArrived(name); };
  model.setCameraWatch(&cameras);
  cameras.startChecking();

  QSettings defaults;
  ThemeManager themes(std::shared_ptr<QSettings>(&defaults, [](QSettings*) {}));
  followThemeApplicationWide(themes);
  const PageContext context{model, themes, defaults, model.gateway()};
  // A login item written before it carried TryExec= is brought up to date.
  if (QString why; !Installed::isTemporary() && !loginItem.refresh(&why)) model.loginItemSetupFailed(why);
  if (const auto failed =
          setUpLoginItem(defaults, loginItem, Installed::isTemporary(), [&model](bool on) { model.setStartAtLogin(on); })) {
    model.loginItemSetupFailed(*failed);
  }

  ShellOptions options;
  options.importActive = [&model] { return model.importActive(); };
  options.trayToolTip = [&model] { return model.healthState().title; };
  options.listedInTaskbar = [&model] { return model.showInDock(); };
  // The card picker's tiles share the library's thumbnail loader and cache.
  setCardThumbSource({
      .paint = [](QPainter& p, const QRectF& frame, const std::optional<QString>& path, const QString& name,
                  const QColor& secondary) { return paintThumb(p, frame, path, name, secondary, ThumbLoader::shared()); },
      .want = [](const QStringList& paths) { ThumbLoader::shared().want(paths); },
      .subscribe = [](QObject* receiver, std::function<void()> changed) {
        QObject::connect(&ThumbLoader::shared(), &ThumbLoader::loaded, receiver, [changed] { changed(); });
      },
  });
  // The devices page's "Import Tags…" opens the library's import-tags sheet.
  DevicesSheets::setImportTagsSheetFactory([](PageContext ctx, const AlbumEditTarget& t, QWidget* parent) {
    return new ImportTagsSheet(ctx.model, {t.kindFlag, t.key, t.display}, ctx.engine, parent);
  });
  // The pages of the sections that the main window does not build itself.
  const PageFactory pages = [](AppSection section, PageContext ctx) -> QWidget* {
    if (section == AppSection::library) return new LibraryPage(ctx);
    if (section == AppSection::devices) return new DevicesPage(ctx);
    if (section == AppSection::destinations) return new DestinationsPage(ctx);
    return nullptr;
  };
  options.makeWindowContent = [&context, pages] { return new MainWindow(context, pages); };
  options.stateDir = CLI::stateDir();
  AppShell* shellPointer = nullptr;
  options.makePanel = [&context, &shellPointer] {
    MenuPanelActions actions;
    actions.openWindow = [&shellPointer] {
      if (shellPointer->panel()) shellPointer->panel()->hide();
      shellPointer->showWindow();
    };
    actions.quit = [] { QCoreApplication::quit(); };
    // A card's picker and clear sheet open over the window's Devices page.
    auto openDevices = [&shellPointer, open = actions.openWindow] {
      open();
      if (auto* window = qobject_cast<MainWindow*>(shellPointer->window()->centralWidget())) {
        window->select(AppSection::devices);
      }
    };
    actions.deviceRow = [&context, openDevices](const DeviceRow& row) {
      return deviceActionRow(context, row, openDevices, RowShape::narrow);
    };
    return new MenuPanel(context, actions);
  };
  AppShell shell(options);
  shellPointer = &shell;
  QObject::connect(&instance, &SingleInstance::showRequested, &shell, &AppShell::showWindow);
  // The headline follows the status, the engine's answering, the actions
  // and the imports of other processes.
  for (auto changed : {&Model::busyChanged, &Model::progressChanged, &Model::statusChanged, &Model::errorChanged})
    QObject::connect(&model, changed, &shell, &AppShell::updateTray);
  QObject::connect(&model, &Model::showInDockChanged, &shell, &AppShell::updateTaskbarEntry);
  shell.start(atLogin);

  // The mount agent, set up off the window's thread; while it does not work
  // the window says so and the model imports the cards mounted while the
  // application runs, as the agent would.
  const bool temporary = Installed::isTemporary();
  const MountAgent::Places agentPlaces = MountAgent::current();
  model.setMountAgent([systemctl = std::make_shared<SystemctlManager>(), temporary, agentPlaces] {
    return MountAgent::ensure(agentPlaces, temporary, *systemctl);
  });
  MountWatcher mounts;
  mounts.onChange = [&model] { model.mountsChanged(); };
  mounts.onCards = [&model](const QList<FoundCard>& cards) { model.cardsFound(cards); };
  mounts.findCards();

  if (Installed::isTemporary() && !atLogin) {
    QTimer::singleShot(500, &shell, [&shell] {
      Installed::MoveSteps steps = Installed::currentSteps();
      steps.alert = [&shell](const QString& message, const QString& detail) {
        QMessageBox box(QMessageBox::Warning, message, message, QMessageBox::Ok, shell.window());
        box.setInformativeText(detail);
        box.exec();
      };
      Installed::offerMove(
          [&shell](const QString& message, const QString& detail) {
            QMessageBox box(QMessageBox::Question, message, message, QMessageBox::NoButton, shell.window());
            box.setInformativeText(detail);
            QPushButton* install = box.addButton("Install", QMessageBox::AcceptRole);
            box.addButton("Not Now", QMessageBox::RejectRole);
            box.setDefaultButton(install);
            box.exec();
            return box.clickedButton() == install;
          },
          steps);
    });
  }
  if (defaults.value("testHelp", false).toBool()) {
    QTimer::singleShot(1000, &shell, &AppShell::openUserGuide);
  }
  // For looking at the application without a desktop (scripts/app_screenshots.sh).
  const QString screenshots = qEnvironmentVariable("QUIETFRAME_SCREENSHOTS");
  if (!screenshots.isEmpty()) {
    QTimer::singleShot(3000, &shell, [&shell, screenshots] {
      QCoreApplication::exit(shell.writeScreenshots(screenshots) ? 0 : 1);
    });
  }
  const int code = app.exec();
  // What the application asked of the engine ends with it, except an import,
  // which runs on to its end; an action it ends is told at the next start.
  model.quit();
  return code;
}
