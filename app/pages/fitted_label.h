// A one-line label whose text shrinks to fit its width: from its font's size
// down to half of it. Its height stays that of the full-size line, so the
// rows around it do not move as it shrinks; it asks its layout for at least
// the width of the half-size text. Main thread only.
#pragma once

#include <QLabel>

namespace qf::app {

class FittedLabel : public QLabel {
 public:
  FittedLabel(const QString& text, const QFont& font, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  int widthAt(double points) const;

  QFont full_;
};

}  // namespace qf::app
