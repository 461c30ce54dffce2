// Google Photos albums of import sources: the chooser of an album (none, one
// from the registry, or a new name), the sheet that sets or clears one
// source's album, and the sheet that adds names to and removes names from
// the registry.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>

#include "app/pages/page_kit.h"

namespace qf::app {

// The chooser's value for "New Album…"; no album name can equal it.
extern const QString kCustomAlbumChoice;

// The album a chooser's values stand for; empty means none.
QString resolvedAlbum(const QString& selection, const QString& customName);
// The picker's album names: the registry, then `selection` when it is a name
// the registry lacks.
QStringList chooserAlbums(const QStringList& registry, const QString& selection);

// The "Album" picker, the new-name field while "New Album…" is chosen, and
// the {date} hint. It owns its two values. Object names: "albumPicker",
// "newAlbumName".
class AlbumChooser : public QWidget {
  Q_OBJECT
 public:
  AlbumChooser(PageContext ctx, const QString& selection, const QString& customName, QWidget* parent = nullptr);

  QString selection() const { return selection_; }
  void setCustomName(const QString& name);
  QString resolved() const { return resolvedAlbum(selection_, customName_); }
  // Whether the values can be confirmed: not a blank new name.
  bool complete() const { return selection_ != kCustomAlbumChoice || !resolved().isEmpty(); }

 signals:
  void changed();

 private:
  void fill();

  PageContext ctx_;
  QString selection_, customName_;
  QComboBox* picker_;
  QLineEdit* name_;
};

// The destination sheet of one source: Save runs "set-album" as the action
// "album". Object names: "albumEditSheet", "saveButton", "cancelButton".
class AlbumEditSheet : public QDialog {
 public:
  AlbumEditSheet(PageContext ctx, AlbumEditTarget target, QWidget* parent);
  AlbumChooser* chooser() const { return chooser_; }
  // The engine arguments Save would run.
  QStringList saveArguments() const;

 private:
  void save();

  PageContext ctx_;
  AlbumEditTarget target_;
  AlbumChooser* chooser_;
};

// The registry's names with a remove button each, and a field to add one.
// Object names: "manageAlbumsSheet", "newAlbumField", "addAlbumButton",
// "removeAlbum:<name>", "doneButton".
class ManageAlbumsSheet : public QDialog {
 public:
  ManageAlbumsSheet(PageContext ctx, QWidget* parent);

 private:
  void build();
  void add();

  PageContext ctx_;
  QWidget* list_ = nullptr;
  QLineEdit* field_;
  QPushButton* addButton_;
};

}  // namespace qf::app
