// The running action, named: what the engine is doing for the user now and
// since when ("activityTitle"), a note once it has shown no progress for a
// long time ("activityQuiet": it may be stuck), and "Stop"
// ("activityStopButton") while Stop reaches it. The main window shows it
// under every page and the tray panel under its headline, so that no action
// runs unseen, and the controls it keeps disabled are explained.
#pragma once

#include <QWidget>

#include "app/pages/page_kit.h"

namespace qf::app {

// The line for the action running now; nothing while none runs.
QWidget* activityLine(PageContext ctx);

// activityLine kept current: rebuilt when the action, its progress or its
// quiet time changes; hidden while no action runs.
class ActivityBar : public QWidget {
 public:
  explicit ActivityBar(PageContext context, QWidget* parent = nullptr);

 private:
  void rebuild();

  PageContext ctx_;
  QVBoxLayout* layout_;
  QWidget* content_ = nullptr;
  QString shown_;  // the texts content_ shows
};

}  // namespace qf::app
