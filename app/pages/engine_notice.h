// The engine's trouble, over every page of the main window: why the engine
// gives no status (a headline, "engineHeadline", over the cause and a remedy,
// "engineError": a missing engine, one that fails, one not answering) and
// what it wrote
// on standard error during the last status refresh ("engineMessage", at most
// three lines and a count of the rest). Hidden while there is neither; it
// follows the model and the theme.
#pragma once

#include <QWidget>

#include "app/pages/page_kit.h"

namespace qf::app {

class EngineNotice : public QWidget {
 public:
  explicit EngineNotice(PageContext context, QWidget* parent = nullptr);

 private:
  void rebuild();

  PageContext ctx_;
  QVBoxLayout* layout_;
  QWidget* content_ = nullptr;
};

}  // namespace qf::app
