// The desktop application's entry: the model is created (it runs "status" at
// once and keeps itself current) and the main window shows its pages.
#include <QApplication>

#include "app/core/engine_runner.h"
#include "app/core/model.h"
#include "app/pages/main_window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Quietframe");
  QApplication::setOrganizationName("Quietframe");

  qf::app::Model& model = qf::app::Model::shared();
  QSettings defaults;
  qf::app::ThemeManager themes(std::shared_ptr<QSettings>(&defaults, [](QSettings*) {}));
  qf::app::MainWindow window({model, themes, defaults, qf::app::CLI::setup()});
  window.show();
  return app.exec();
}
