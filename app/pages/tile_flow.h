// A layout of equal square tiles in rows that wrap to the width it is given:
// as many columns as fit, at most `maxColumns`, the rows centred. Its height
// follows its width. Main thread only.
#pragma once

#include <QLayout>
#include <QList>

namespace qf::app {

class TileFlow : public QLayout {
 public:
  TileFlow(int tile, int spacing, int maxColumns, QWidget* parent = nullptr);
  ~TileFlow() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return int(items_.size()); }
  QLayoutItem* itemAt(int index) const override { return items_.value(index); }
  QLayoutItem* takeAt(int index) override;

  Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;

 private:
  int columnsFor(int width) const;
  int heightFor(int columns) const;

  QList<QLayoutItem*> items_;
  int tile_, spacing_, maxColumns_;
};

}  // namespace qf::app
