#include "app/pages/page_kit.h"

#include <QTimer>

namespace qf::app {

QFont bodyFont() { return themeFont(FontDesign::standard, 13); }
QFont calloutFont(QFont::Weight weight) { return themeFont(FontDesign::standard, 12, weight); }
QFont captionFont() { return themeFont(FontDesign::standard, 10); }
QFont headlineFont() { return themeFont(FontDesign::standard, 13, QFont::DemiBold); }
QFont title3Font(FontDesign design) { return themeFont(design, 15); }
QFont titleFont(QFont::Weight weight) { return themeFont(FontDesign::standard, 22, weight); }

namespace plain {
QColor green() { return QColor(52, 199, 89); }
QColor orange() { return QColor(255, 149, 0); }
QColor red() { return QColor(255, 59, 48); }
QColor blue() { return QColor(0, 122, 255); }
QColor yellow() { return QColor(255, 204, 0); }
}  // namespace plain

QColor secondary(const Theme& theme) { return theme.faint; }

QColor healthColour(HealthColour colour, const Theme& theme) {
  switch (colour) {
    case HealthColour::green: return plain::green();
    case HealthColour::orange: return plain::orange();
    case HealthColour::red: return plain::red();
    case HealthColour::secondary: break;
  }
  return secondary(theme);
}

void setTextColour(QWidget* widget, const QColor& colour) {
  QPalette pal = widget->palette();
  pal.setColor(QPalette::WindowText, colour);
  pal.setColor(QPalette::Text, colour);
  pal.setColor(QPalette::ButtonText, colour);
  widget->setPalette(pal);
}

QLabel* textLabel(const QString& text, const QFont& font, const QColor& colour, bool wrap,
                  const QString& objectName) {
  auto* label = new QLabel(text);
  label->setFont(font);
  setTextColour(label, colour);
  label->setWordWrap(wrap);
  label->setTextFormat(Qt::PlainText);
  if (!objectName.isEmpty()) label->setObjectName(objectName);
  return label;
}

QPushButton* button(const QString& text, const QString& objectName) {
  auto* b = new QPushButton(text);
  b->setObjectName(objectName);
  b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return b;
}

RebuildingPage::RebuildingPage(PageContext context, QWidget* parent) : QWidget(parent), ctx_(context) {
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
}

void RebuildingPage::start() {
  Model* m = &ctx_.model;
  for (auto signal : {&Model::statusChanged, &Model::busyChanged, &Model::progressChanged,
                      &Model::lastResultChanged, &Model::thumbnailsChanged, &Model::settlingCameraChanged,
                      &Model::connectedCamerasChanged, &Model::autoCameraImportChanged,
                      &Model::showInDockChanged, &Model::startAtLoginChanged, &Model::ejectAfterImportChanged,
                      &Model::deleteFromCameraChanged, &Model::deleteFromCardChanged,
                      &Model::requiredCopiesChanged, &Model::errorChanged}) {
    connect(m, signal, this, &RebuildingPage::scheduleRebuild);
  }
  connect(&ctx_.themes, &ThemeManager::changed, this, &RebuildingPage::scheduleRebuild);
  rebuild();
}

void RebuildingPage::scheduleRebuild() {
  if (scheduled_) return;
  scheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    if (scheduled_) rebuild();
  });
}

void retireWidget(QWidget* widget) {
  if (!widget) return;
  widget->hide();
  widget->setParent(nullptr);
  widget->deleteLater();
}

void RebuildingPage::rebuild() {
  scheduled_ = false;
  retireWidget(content_);
  content_ = new QWidget;
  auto* inner = new QVBoxLayout(content_);
  inner->setContentsMargins(0, 0, 0, 0);
  build(inner);
  layout_->addWidget(content_);
}

}  // namespace qf::app
