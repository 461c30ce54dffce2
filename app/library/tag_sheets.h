// The tag sheets: the tag editor (tags added to and removed from the chosen
// photos, with suggestions), the tag-albums sheet (tags linked to Google
// Photos albums) and the import-tags sheet (tags every later import from one
// source gets). Each sends its changes as engine actions through the model's
// queue and closes; the outcome is the model's result line.
//
// FlowLayout places items left to right, wrapping to a new row when the next
// one would pass the width; an item wider than the width sits alone on its
// row at its full width.
//
// Main thread only.
#pragma once

#include <QDialog>
#include <QHash>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QSet>

#include "app/core/model.h"
#include "app/library/library_records.h"

class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace qf::app {

class FlowLayout : public QLayout {
 public:
  explicit FlowLayout(QWidget* parent = nullptr, int spacing = 6);
  ~FlowLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return int(items_.size()); }
  QLayoutItem* itemAt(int index) const override { return items_.value(index); }
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;

  // Arranges the items' ideal sizes in `width` (no limit when negative):
  // each item's origin, and the whole size.
  QSize arrange(int width, QList<QPoint>* origins) const;

 private:
  QList<QLayoutItem*> items_;
  int gap_;
};

// A row of widgets made from texts, laid out by a FlowLayout with spacing 6.
class FlowRow : public QWidget {
 public:
  FlowRow(const QStringList& items, const std::function<QWidget*(const QString&)>& content, QWidget* parent = nullptr);
};

class TagEditorSheet : public QDialog {
  Q_OBJECT
 public:
  TagEditorSheet(Model& model, QStringList keys, QList<LibraryTagCount> current, QList<LibraryTagCount> known,
                 QWidget* parent = nullptr);

  QLineEdit* field() const { return field_; }
  QString text() const;
  void setText(const QString& text);
  const QSet<QString>& removed() const { return removed_; }
  void removeTag(const QString& tag);
  void acceptSuggestionText(const QString& suggestion);
  // Writes the key-list file and runs the add and remove commands; closes.
  // Does nothing when the file cannot be written.
  void save();

 private:
  void rebuild();

  Model& model_;
  QStringList keys_;
  QList<LibraryTagCount> current_, known_;
  QSet<QString> removed_;
  QVBoxLayout* layout_;
  QWidget* chips_ = nullptr;
  QWidget* suggestions_ = nullptr;
  QLineEdit* field_;
  QPushButton* saveButton_;
};

class TagAlbumsSheet : public QDialog {
  Q_OBJECT
 public:
  TagAlbumsSheet(Model& model, QStringList tags, QList<TagAlbumLink> links, QWidget* parent = nullptr);

  // The album field of `tag`'s row.
  QLineEdit* fieldFor(const QString& tag) const;
  void save();

 private:
  Model& model_;
  QStringList tags_;
  QList<TagAlbumLink> links_;
  QHash<QString, QString> edits_;
  QHash<QString, QLineEdit*> fields_;
};

// The source whose import tags are edited: its option ("--card", "--camera",
// "--folder" or "--photos"), its key (empty for "--photos") and its name.
struct ImportTagsSource {
  QString kindFlag;
  QString key;
  QString display;
};

class ImportTagsSheet : public QDialog {
  Q_OBJECT
 public:
  ImportTagsSheet(Model& model, ImportTagsSource source, EngineGateway& engine, QWidget* parent = nullptr);

  QLineEdit* field() const { return field_; }
  bool isLoaded() const { return loaded_; }
  void save();

 signals:
  void loadFinished();

 private:
  void load();
  void applyLoad(const EngineOutcome& outcome);

  Model& model_;
  ImportTagsSource source_;
  EngineGateway& engine_;
  QLineEdit* field_;
  QLabel* problem_;
  QPushButton* tryAgain_;
  QPushButton* saveButton_;
  bool loaded_ = false;
};

}  // namespace qf::app
