// The first-run introduction: three pages (welcome, where photos go, ready)
// with page dots and Back / Continue / finish buttons. Finishing, or choosing
// to set up the photo cloud, records that it was seen ("didOnboard").
#pragma once

#include <QDialog>
#include <QStackedWidget>

#include <functional>

#include "app/pages/page_kit.h"

namespace qf::app {

class Onboarding : public QDialog {
  Q_OBJECT
 public:
  // `goToDestinations` selects the Destinations section behind the sheet.
  Onboarding(PageContext context, std::function<void()> goToDestinations, QWidget* parent = nullptr);

  int page() const { return page_; }

 private:
  void showPage();
  QWidget* welcome();
  QWidget* destinations();
  QWidget* ready();

  PageContext ctx_;
  std::function<void()> goToDestinations_;
  int page_ = 0;
  bool askedForDrive_ = false;  // the user chose Add Backup Drive… on this sheet
  QVBoxLayout* pageArea_;
  QWidget* current_ = nullptr;
  QHBoxLayout* footer_;
};

}  // namespace qf::app
