// A titled group of controls drawn in the theme's section-box look: a
// monospaced, upper-cased, tracked label over the content, a rounded (or
// square) slab with its fill, border and shadow.
#pragma once

#include <QVBoxLayout>
#include <QWidget>

#include "app/pages/theme.h"

namespace qf::app {

class SectionBox : public QWidget {
 public:
  // `title` may be empty (no label). Content goes into body().
  SectionBox(const ThemeManager& themes, const QString& title, int spacing = 9,
             QWidget* parent = nullptr);

  QVBoxLayout* body() const { return body_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  const ThemeManager& themes_;
  QVBoxLayout* body_;
};

}  // namespace qf::app
