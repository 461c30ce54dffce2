/*
 * Lets the user route a source's uploads into an album and edit the list of known albums.
 * AlbumChooser holds the picked value and the typed name, and emits changed() when the user or
 * setCustomName() alters them. AlbumEditSheet turns those values into engine arguments and starts
 * the action, while ManageAlbumsSheet edits the model's registry directly. The chooser and the
 * registry sheet redraw on Model::statusChanged, so neither keeps its own copy of the registry.
 */
#include "app/pages/devices/devices_albums.h"

#include <QPushButton>

#include "app/core/engine_text.h"
#include "app/pages/devices/devices_kit.h"
#include "app/pages/symbols.h"

namespace qf::app {

const QString kCustomAlbumChoice = QStringLiteral("\u0001custom");

QString resolvedAlbum(const QString& selection, const QString& customName) {
  // The typed name counts only while "New Album…" is chosen. A name of blanks alone comes out
  // empty, which complete() refuses.
  return selection == kCustomAlbumChoice ? EngineText::trimBlanks(customName) : selection;
}

QStringList chooserAlbums(const QStringList& registry, const QString& selection) {
  QStringList names = registry;
  // Keeps an album that is set but not in the registry selectable. With a registry of Trips and
  // Family and the selection Old, the picker lists Trips, Family, Old. Without this, fill() would
  // find no entry for Old and show nothing as picked.
  if (!selection.isEmpty() && selection != kCustomAlbumChoice && !registry.contains(selection)) names << selection;
  return names;
}

AlbumChooser::AlbumChooser(PageContext ctx, const QString& selection, const QString& customName, QWidget* parent)
    : QWidget(parent), ctx_(ctx), selection_(selection), customName_(customName) {
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(8);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel("Album"));
  picker_ = new QComboBox;
  picker_->setObjectName("albumPicker");
  row->addWidget(picker_, 1);
  v->addLayout(row);
  name_ = new QLineEdit(customName_);
  name_->setObjectName("newAlbumName");
  name_->setPlaceholderText("New album name");
  v->addWidget(name_);
  v->addWidget(textLabel("Tip: a name can include {date} — “Imports {date}” makes a fresh album for each upload day.",
                         captionFont(), secondary(ctx_.themes.theme()), true));
  // Must come after name_ is in the layout: fill() may show the field, and a widget without a
  // parent would open as a window of its own.
  fill();
  connect(picker_, &QComboBox::activated, this, [this](int index) {
    // The value is read before fill(), which clears the items that `index` refers to. fill() is
    // still needed here because it shows or hides the name field.
    selection_ = picker_->itemData(index).toString();
    fill();
    emit changed();
  });
  // textEdited fires only for the user's typing, not for setText(), so setCustomName() emits
  // changed() itself, and only once.
  connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) {
    customName_ = text;
    emit changed();
  });
  connect(&ctx_.model, &Model::statusChanged, this, &AlbumChooser::fill);
}

void AlbumChooser::fill() {
  // Clearing and refilling moves the current index several times. With signals blocked, listeners
  // on the picker don't see these passing values.
  picker_->blockSignals(true);
  picker_->clear();
  picker_->addItem("None", QString());
  for (const QString& name : chooserAlbums(ctx_.model.albumRegistry(), selection_)) picker_->addItem(name, name);
  picker_->insertSeparator(picker_->count());
  picker_->addItem("New Album…", kCustomAlbumChoice);
  // The selection is looked up by item data, not by text. An empty selection matches "None", and
  // the choice survives each refill because it lives in selection_.
  picker_->setCurrentIndex(picker_->findData(selection_));
  picker_->blockSignals(false);
  name_->setVisible(selection_ == kCustomAlbumChoice);
}

void AlbumChooser::setCustomName(const QString& name) {
  customName_ = name;
  name_->setText(name);
  emit changed();
}

AlbumEditSheet::AlbumEditSheet(PageContext ctx, AlbumEditTarget target, QWidget* parent)
    : QDialog(parent), ctx_(ctx), target_(std::move(target)) {
  QVBoxLayout* v = setUpSheet(this, "albumEditSheet", 400);
  const Theme t = ctx_.themes.theme();
  v->addWidget(sheetTitle("Destination for “" + target_.display + "”"));
  auto* serviceRow = new QHBoxLayout;
  serviceRow->addWidget(new QLabel("Service"));
  auto* service = new QComboBox;
  service->setObjectName("servicePicker");
  service->addItem("Google Photos", "gphotos");
  service->setEnabled(false);
  serviceRow->addWidget(service, 1);
  v->addLayout(serviceRow);
  v->addWidget(textLabel("More cloud services will appear here as Quietframe learns them.", captionFont(),
                         secondary(t), true));
  // A source without an album starts on "None".
  chooser_ = new AlbumChooser(ctx_, target_.current.value_or(QString()), QString());
  v->addWidget(chooser_);
  v->addWidget(textLabel("New uploads route immediately, and Quietframe places its own existing uploads into the "
                         "album — no re-upload, no bandwidth. Only photos merged with pre-existing library items "
                         "stay put (Re-upload can try those).",
                         captionFont(), secondary(t), true));
  QPushButton *cancel, *saveButton;
  v->addLayout(sheetButtons(cancel, saveButton, "Save", "saveButton"));
  auto update = [this, saveButton] { saveButton->setEnabled(chooser_->complete()); };
  connect(chooser_, &AlbumChooser::changed, this, update);
  // Sets the button's first state, since changed() has not been emitted yet.
  update();
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(saveButton, &QPushButton::clicked, this, &AlbumEditSheet::save);
}

QStringList AlbumEditSheet::saveArguments() const {
  QStringList args{"set-album", target_.kindFlag};
  // A source without a key leaves that argument out, so the album follows the kind flag directly.
  // With a key and the album Trips the list is set-album, flag, key, Trips; with "None" it ends in
  // --clear.
  if (!target_.key.isEmpty()) args << target_.key;
  const QString album = chooser_->resolved();
  args << (album.isEmpty() ? QStringLiteral("--clear") : album);
  return args;
}

void AlbumEditSheet::save() {
  // A blank new name resolves to empty, which saveArguments() would turn into --clear. Without
  // this check, saving one would remove the source's album.
  if (!chooser_->complete()) return;
  // Only a newly typed name is added; a picked one may deliberately be missing from the registry.
  if (chooser_->selection() == kCustomAlbumChoice) ctx_.model.addAlbumToRegistry(chooser_->resolved());
  ctx_.model.runAction(ModelAction::album, saveArguments());
  // The sheet closes as soon as the action has been handed to the model and doesn't look at its
  // outcome.
  accept();
}

ManageAlbumsSheet::ManageAlbumsSheet(PageContext ctx, QWidget* parent) : QDialog(parent), ctx_(ctx) {
  QVBoxLayout* v = setUpSheet(this, "manageAlbumsSheet", 400);
  const Theme t = ctx_.themes.theme();
  v->addWidget(sheetTitle("Google Photos Albums"));
  v->addWidget(textLabel("Sources (folders, cards, cameras) can route their uploads into any of these. {date} in a "
                         "name becomes the upload day.",
                         captionFont(), secondary(t), true));
  list_ = new QWidget;
  new QVBoxLayout(list_);
  list_->layout()->setContentsMargins(0, 0, 0, 0);
  list_->layout()->setSpacing(4);
  v->addWidget(list_);
  auto* addRow = new QHBoxLayout;
  field_ = new QLineEdit;
  field_->setObjectName("newAlbumField");
  field_->setPlaceholderText("New album name");
  field_->setAccessibleName("New album name");
  addButton_ = button("Add", "addAlbumButton");
  addButton_->setAutoDefault(false);
  addRow->addWidget(field_, 1);
  addRow->addWidget(addButton_);
  v->addLayout(addRow);
  auto* doneRow = new QHBoxLayout;
  doneRow->addStretch();
  QPushButton* done = button("Done", "doneButton");
  done->setDefault(true);
  doneRow->addWidget(done);
  v->addLayout(doneRow);
  auto update = [this] { addButton_->setEnabled(!EngineText::trimBlanks(field_->text()).isEmpty()); };
  connect(field_, &QLineEdit::textChanged, this, update);
  update();
  connect(field_, &QLineEdit::returnPressed, this, &ManageAlbumsSheet::add);
  connect(addButton_, &QPushButton::clicked, this, &ManageAlbumsSheet::add);
  connect(done, &QPushButton::clicked, this, &QDialog::accept);
  connect(&ctx_.model, &Model::statusChanged, this, &ManageAlbumsSheet::build);
  build();
}

void ManageAlbumsSheet::build() {
  // The cast relies on the constructor having given list_ a QVBoxLayout.
  auto* layout = static_cast<QVBoxLayout*>(list_->layout());
  while (QLayoutItem* item = layout->takeAt(0)) {
    // deleteLater() keeps the row alive until control is back in the event loop, which matters
    // when the click on its own remove button leads here. The layout item is a separate object
    // that takeAt() hands over, so it is deleted by hand.
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  const Theme t = ctx_.themes.theme();
  const QStringList names = ctx_.model.albumRegistry();
  if (names.isEmpty()) {
    layout->addWidget(textLabel("No albums yet.", calloutFont(), secondary(t), false, "noAlbums"));
    return;
  }
  for (const QString& name : names) {
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(symbolLabel(sym("rectangle.stack"), secondary(t), 14));
    h->addWidget(textLabel(name, bodyFont(), t.onCanvas, false, "albumName"));
    h->addStretch();
    auto* remove = new QToolButton;
    remove->setObjectName("removeAlbum:" + name);
    remove->setAccessibleName("Forget the album “" + name + "”");
    remove->setToolTip("Forget the album “" + name + "”");
    remove->setAutoRaise(true);
    remove->setIcon(QIcon(symbolPixmap(sym("xmark.circle"), secondary(t), 14)));
    Model* m = &ctx_.model;
    // The name is captured by value because the row can be rebuilt at any status change.
    connect(remove, &QToolButton::clicked, m, [m, name] { m->removeAlbumFromRegistry(name); });
    h->addWidget(remove);
    layout->addWidget(row);
  }
}

void ManageAlbumsSheet::add() {
  // Leaves the list alone: build() redraws it when the model reports a status change.
  ctx_.model.addAlbumToRegistry(field_->text());
  // Clearing the field emits textChanged, which disables the Add button again.
  field_->clear();
}

}  // namespace qf::app
