// The desktop application's entry: one instance per user, the model with its
// folder and camera watchers and its login item, the tray item and the main
// window, the mount agent, and the move offer when run from a temporary place.
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

#include "app/core/engine_runner.h"
#include "app/core/model.h"
#include "app/platform/camera_watcher.h"
#include "app/platform/folder_watcher.h"
#include "app/platform/login_item.h"
#include "app/platform/mount_agent.h"
#include "app/shell/app_shell.h"
#include "app/shell/installed.h"
#include "app/shell/single_instance.h"

namespace {

using namespace qf::app;

// The window's content until the pages take its place: the health headline,
// its detail and the result line.
QWidget* statusView(Model& model) {
  auto* body = new QWidget;
  auto* layout = new QVBoxLayout(body);
  auto* headline = new QLabel;
  auto* detail = new QLabel;
  auto* result = new QLabel;
  layout->addWidget(headline);
  layout->addWidget(detail);
  layout->addWidget(result);
  layout->addStretch();
  auto redraw = [&model, headline, detail, result] {
    headline->setText(model.healthState().title);
    detail->setText(model.healthDetail());
    result->setText(model.lastResult().value_or(model.error().value_or(QString())));
  };
  QObject::connect(&model, &Model::statusChanged, body, redraw);
  QObject::connect(&model, &Model::errorChanged, body, redraw);
  QObject::connect(&model, &Model::lastResultChanged, body, redraw);
  redraw();
  return body;
}

// The menu panel until the pages provide theirs.
QWidget* panelView(Model& model, AppShell& shell) {
  auto* panel = statusView(model);
  auto* open = new QPushButton("Open Quietframe");
  auto* quit = new QPushButton("Quit Quietframe");
  panel->layout()->addWidget(open);
  panel->layout()->addWidget(quit);
  QObject::connect(open, &QPushButton::clicked, &shell, [&shell] {
    if (shell.panel()) shell.panel()->hide();
    shell.showWindow();
  });
  QObject::connect(quit, &QPushButton::clicked, qApp, &QCoreApplication::quit);
  return panel;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Quietframe");
  QApplication::setOrganizationName("Quietframe");
  std::printf("Quietframe %s — %s\n", Installed::kAppVersion, app.metaObject()->className());
  std::fflush(stdout);

  const bool atLogin = app.arguments().contains(QString::fromLatin1(kAutostartFlag));

  SingleInstance instance;
  if (!instance.claim()) return 0;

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
  setUpLoginItem(defaults, loginItem, Installed::isTemporary(), [&model](bool on) { model.setStartAtLogin(on); });

  ShellOptions options;
  options.importActive = [&model] { return model.importActive(); };
  options.makeWindowContent = [&model] { return statusView(model); };
  options.stateDir = CLI::stateDir();
  AppShell* shellPointer = nullptr;
  options.makePanel = [&model, &shellPointer] { return panelView(model, *shellPointer); };
  AppShell shell(options);
  shellPointer = &shell;
  QObject::connect(&instance, &SingleInstance::showRequested, &shell, &AppShell::showWindow);
  QObject::connect(&model, &Model::busyChanged, &shell, &AppShell::updateIcon);
  QObject::connect(&model, &Model::progressChanged, &shell, &AppShell::updateIcon);
  QObject::connect(&model, &Model::statusChanged, &shell, &AppShell::updateIcon);
  shell.start(atLogin);

  SystemctlManager systemctl;
  MountAgent::ensure(MountAgent::current(), Installed::isTemporary(), systemctl);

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
  return app.exec();
}
