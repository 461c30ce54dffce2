// Display text filled with the theme's title gradient, wrapping onto as many
// lines as it needs.
#pragma once

#include <QLabel>

#include "app/pages/theme.h"

namespace qf::app {

class GradientLabel : public QLabel {
 public:
  GradientLabel(const ThemeManager& themes, const QString& text, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  const ThemeManager& themes_;
};

}  // namespace qf::app
