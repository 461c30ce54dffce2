// Display text filled with the theme's title gradient, wrapping onto as many
// lines as it needs. A word too wide for the label (a long card name) makes
// the whole text smaller, down to half its font's size, rather than run past
// the edge.
#pragma once

#include <QLabel>

#include "app/pages/theme.h"

namespace qf::app {

class GradientLabel : public QLabel {
 public:
  GradientLabel(const ThemeManager& themes, const QString& text, const QFont& font, QWidget* parent = nullptr);

  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  const ThemeManager& themes_;
  QFont full_;
};

}  // namespace qf::app
