// The application's own set-up that does not work, over every page of the
// main window under the engine's notice: for each problem (the mount agent,
// the login item) what the user loses ("setupProblemTitle"), why
// ("setupProblemReason") and what to do ("setupProblemRemedy"), and one
// "Try Again" button ("setupTryAgainButton"). Hidden while everything
// works; it follows the model and the theme.
#pragma once

#include <QWidget>

#include "app/pages/page_kit.h"

namespace qf::app {

class SetupNotice : public QWidget {
 public:
  explicit SetupNotice(PageContext context, QWidget* parent = nullptr);

 private:
  void rebuild();

  PageContext ctx_;
  QVBoxLayout* layout_;
  QWidget* content_ = nullptr;
};

}  // namespace qf::app
