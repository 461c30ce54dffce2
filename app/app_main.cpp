// The desktop application's entry until its window and tray exist: the model
// is created (it runs "status" at once and keeps itself current) and a plain
// window shows the health headline and the result line.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QVBoxLayout>

#include "app/core/model.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Quietframe");
  QApplication::setOrganizationName("Quietframe");

  qf::app::Model& model = qf::app::Model::shared();

  QMainWindow window;
  auto* body = new QWidget;
  auto* layout = new QVBoxLayout(body);
  auto* headline = new QLabel;
  auto* detail = new QLabel;
  auto* result = new QLabel;
  layout->addWidget(headline);
  layout->addWidget(detail);
  layout->addWidget(result);
  window.setCentralWidget(body);

  auto redraw = [&] {
    headline->setText(model.healthState().title);
    detail->setText(model.healthDetail());
    result->setText(model.lastResult().value_or(model.error().value_or(QString())));
  };
  QObject::connect(&model, &qf::app::Model::statusChanged, &window, redraw);
  QObject::connect(&model, &qf::app::Model::errorChanged, &window, redraw);
  QObject::connect(&model, &qf::app::Model::lastResultChanged, &window, redraw);
  redraw();
  window.show();
  return app.exec();
}
