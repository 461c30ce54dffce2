// The Settings section: the look, automatic import, what happens after an
// import, how long deleted photos wait, the records backup, login and taskbar
// behaviour, and the version with the engine log.
#pragma once

#include "app/pages/page_kit.h"

namespace qf::app {

// The value "auto_import" takes when the toggle is turned on or off, given
// what the settings file holds now.
QString autoImportValue(bool on, const QJsonValue& stored);

class SettingsPage : public RebuildingPage {
 public:
  explicit SettingsPage(PageContext context, QWidget* parent = nullptr);

 protected:
  void build(QVBoxLayout* layout) override;

 private:
  QWidget* appearance();
  QWidget* importing();
  QWidget* afterImport();
  QWidget* updates();
  QWidget* library();
  QWidget* application();
  QWidget* about();
};

}  // namespace qf::app
