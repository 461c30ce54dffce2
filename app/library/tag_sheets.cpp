/*
 * Builds three modal-style sheets: one edits the tags of chosen photos, one links tags to albums,
 * and one sets the tags a source gives to future imports. Each gathers edits in its widgets and
 * small collections, and its save turns them into engine argument lists for the model to run, then
 * closes the sheet. The tag editor rebuilds its chips and suggestions whenever its text or
 * removals change. The import sheet first queries the engine, and stays locked until the present
 * tags have been read. Shared helpers and a wrapping layout give the sheets their look.
 */
#include "app/library/tag_sheets.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/engine_problem.h"
#include "app/library/library_actions.h"
#include "app/library/library_symbols.h"
#include "app/library/tag_logic.h"
#include "app/pages/page_kit.h"

namespace qf::app {

namespace {

QLabel* sheetTitle(const QString& text) {
  QFont f = title3Font();
  f.setWeight(QFont::DemiBold);
  auto* label = new QLabel(text);
  label->setObjectName("sheetTitle");
  label->setFont(f);
  label->setWordWrap(true);
  return label;
}

QLabel* sheetCaption(const QString& text) {
  auto* label = new QLabel(text);
  label->setObjectName("sheetCaption");
  label->setFont(captionFont());
  label->setWordWrap(true);
  QPalette pal = label->palette();
  QColor c = pal.color(QPalette::WindowText);
  // Dims the palette's own text colour instead of naming a grey, so the caption suits light and
  // dark palettes.
  c.setAlphaF(0.6);
  pal.setColor(QPalette::WindowText, c);
  label->setPalette(pal);
  return label;
}

// "Cancel" (Escape) and the confirming button (Return) at the trailing edge.
QPushButton* buttonRow(QDialog* sheet, QVBoxLayout* v, const QString& confirm) {
  auto* row = new QHBoxLayout;
  row->addStretch();
  auto* cancel = new QPushButton("Cancel");
  cancel->setObjectName("cancelButton");
  QObject::connect(cancel, &QPushButton::clicked, sheet, &QDialog::reject);
  row->addWidget(cancel);
  auto* ok = new QPushButton(confirm);
  ok->setObjectName("saveButton");
  ok->setDefault(true);
  ok->setAutoDefault(true);
  row->addWidget(ok);
  v->addLayout(row);
  // Handed back without a connection: each sheet ties it to its own save, which decides whether
  // the sheet closes.
  return ok;
}

QVBoxLayout* sheetLayout(QDialog* sheet, int width) {
  sheet->setFixedWidth(width);
  fitHeightToContent(sheet);
  auto* v = new QVBoxLayout(sheet);
  v->setContentsMargins(20, 20, 20, 20);
  v->setSpacing(14);
  return v;
}

// A tag chip: the label on a light capsule, with a remove button.
class Chip : public QWidget {
 public:
  Chip(const QString& text, const QString& tag, std::function<void()> remove) {
    setObjectName("chip:" + tag);
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(8, 3, 8, 3);
    h->setSpacing(4);
    auto* label = new QLabel(text);
    label->setObjectName("chipLabel");
    label->setFont(calloutFont());
    h->addWidget(label);
    auto* x = new QToolButton;
    x->setObjectName("removeTag:" + tag);
    x->setAutoRaise(true);
    x->setIcon(QIcon(librarySymbol("xmark", palette().color(QPalette::WindowText), 8)));
    x->setToolTip("Remove “" + tag + "” from these photos");
    x->setAccessibleName("Remove “" + tag + "”");
    // The callback is copied into the connection, so it lives as long as the button can be
    // clicked.
    QObject::connect(x, &QToolButton::clicked, this, [remove] { remove(); });
    h->addWidget(x);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(0.15);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    // A radius of half the height rounds the ends fully: a chip 24 high gets a radius of 12.
    p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
  }
};

}  // namespace

// --- FlowLayout ---------------------------------------------------------------

FlowLayout::FlowLayout(QWidget* parent, int spacing) : QLayout(parent), gap_(spacing) {
  setContentsMargins(0, 0, 0, 0);
}

// A QLayout subclass owns its items, and the base destructor cannot reach them; takeAt returns
// null once the list is empty, which ends the loop.
FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* FlowLayout::takeAt(int index) {
  // Qt's layout code also relies on null, not an error, for an index out of range.
  if (index < 0 || index >= items_.size()) return nullptr;
  return items_.takeAt(index);
}

// Walks the items left to right and wraps where one does not fit, giving the size used and, if
// asked, each item's origin. Measuring and placing share this pass, so they cannot disagree. With
// width 100, gap 6 and three items of 40 by 20, the origins are (0,0), (46,0) and (0,26), since 92
// + 40 exceeds 100, and the size is 86 by 46.
QSize FlowLayout::arrange(int width, QList<QPoint>* origins) const {
  int x = 0, y = 0, rowHeight = 0, widest = 0;
  for (QLayoutItem* item : items_) {
    const QSize size = item->sizeHint();
    // The first item of a row stays there even when it is too wide, as wrapping it would just
    // leave an empty row. A negative width means no limit.
    if (x > 0 && width >= 0 && x + size.width() > width) {
      y += rowHeight + gap_;
      x = 0;
      rowHeight = 0;
    }
    if (origins) origins->append(QPoint(x, y));
    x += size.width() + gap_;
    rowHeight = std::max(rowHeight, size.height());
    // x already includes the gap after this item, which is not part of the row's width.
    widest = std::max(widest, x - gap_);
  }
  return QSize(widest, y + rowHeight);
}

int FlowLayout::heightForWidth(int width) const { return arrange(width, nullptr).height(); }
// The preferred size is all items on one row; the real height comes from heightForWidth.
QSize FlowLayout::sizeHint() const { return arrange(-1, nullptr); }
QSize FlowLayout::minimumSize() const {
  QSize widest;
  for (QLayoutItem* item : items_) widest = widest.expandedTo(item->sizeHint());
  // Wide enough for the widest item alone. The height is left at 0 because it depends on the width
  // given.
  return QSize(widest.width(), 0);
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  QList<QPoint> origins;
  arrange(rect.width(), &origins);
  for (int i = 0; i < items_.size(); ++i) {
    // Origins are relative to the layout's own corner and come one per item in the same order, so
    // one index serves both lists.
    items_[i]->setGeometry(QRect(rect.topLeft() + origins[i], items_[i]->sizeHint()));
  }
}

FlowRow::FlowRow(const QStringList& items, const std::function<QWidget*(const QString&)>& content, QWidget* parent)
    : QWidget(parent) {
  auto* flow = new FlowLayout(this, 6);
  // Adding a widget to the layout makes it a child of this row, so deleting the row deletes its
  // chips or buttons too.
  for (const QString& item : items) flow->addWidget(content(item));
}

// --- TagEditorSheet ------------------------------------------------------------

TagEditorSheet::TagEditorSheet(Model& model, QStringList keys, QList<LibraryTagCount> current,
                               QList<LibraryTagCount> known, QWidget* parent)
    : QDialog(parent), model_(model), keys_(std::move(keys)), current_(std::move(current)), known_(std::move(known)) {
  setObjectName("tagEditorSheet");
  setWindowTitle("Tag");
  layout_ = sheetLayout(this, 420);
  // The number of photos, not of tags; rebuild compares tag counts with it.
  const qint64 n = keys_.size();
  layout_->addWidget(sheetTitle("Tag " + photoCount(n)));
  field_ = new QLineEdit;
  field_->setObjectName("tagField");
  field_->setPlaceholderText("Add tags, separated by commas");
  field_->setAccessibleName("Tags to add");
  layout_->addWidget(field_);
  layout_->addWidget(sheetCaption(
      "Tags stay in Quietframe's records — your photos aren't changed. Export writes them next to each copy as an "
      "XMP sidecar that Lightroom, Capture One and Bridge read."));
  saveButton_ = buttonRow(this, layout_, "Save");
  connect(saveButton_, &QPushButton::clicked, this, &TagEditorSheet::save);
  // textChanged also fires for setText, so an accepted suggestion refreshes the sheet just as
  // typing does.
  connect(field_, &QLineEdit::textChanged, this, &TagEditorSheet::rebuild);
  connect(field_, &QLineEdit::returnPressed, this, &TagEditorSheet::save);
  // Comes last because it uses the layout, the field and the Save button.
  rebuild();
}

QString TagEditorSheet::text() const { return field_->text(); }
void TagEditorSheet::setText(const QString& text) { field_->setText(text); }

void TagEditorSheet::removeTag(const QString& tag) {
  // Only noted here: the engine hears of it on save, and Cancel drops it. Typing the tag again
  // keeps it on the photos, as tagEditorCommands then leaves out the removal.
  removed_.insert(tag);
  rebuild();
}

void TagEditorSheet::acceptSuggestionText(const QString& suggestion) {
  field_->setText(acceptSuggestion(field_->text(), suggestion));
  // Clicking the suggestion may have taken the focus; giving it back lets the user go on typing
  // the next tag.
  field_->setFocus();
}

// Throws away the chip and suggestion blocks and makes them again from current_, removed_ and the
// field's text, then sets the Save button. The field itself is left alone, so its cursor and focus
// survive.
void TagEditorSheet::rebuild() {
  // Chips of the present tags not removed, above the field.
  delete chips_;
  // Deleting the widget also takes it out of the layout. The pointer must be cleared because no
  // new block is made when there are no chips, and the next rebuild deletes through it again.
  chips_ = nullptr;
  QStringList shown;
  for (const LibraryTagCount& t : current_) {
    if (!removed_.contains(t.tag)) shown << t.tag;
  }
  if (!shown.isEmpty()) {
    chips_ = new QWidget;
    chips_->setObjectName("presentTags");
    auto* v = new QVBoxLayout(chips_);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);
    v->addWidget(sheetCaption("On these photos"));
    v->addWidget(new FlowRow(shown, [this](const QString& tag) -> QWidget* {
      qint64 count = 0;
      for (const LibraryTagCount& t : current_) {
        if (t.tag == tag) {
          count = t.count;
          break;
        }
      }
      // A tag on just some of the photos shows how many: on 3 of 10 it reads "beach (3)", on all
      // 10 just "beach".
      const QString label = count < keys_.size() ? tag + " (" + QString::number(count) + ")" : tag;
      // Queued because removeTag rebuilds the sheet and deletes this very chip, whose button is
      // still delivering its click. The tag is copied into the queued call, so it outlives the
      // chip.
      return new Chip(label, tag, [this, tag] { QMetaObject::invokeMethod(this, [this, tag] { removeTag(tag); }, Qt::QueuedConnection); });
    }));
    // Position 0 is the title, so the chips land between it and the field.
    layout_->insertWidget(1, chips_);
  }
  // Suggestions, under the field.
  delete suggestions_;
  suggestions_ = nullptr;
  const QStringList offered = tagSuggestions(field_->text(), known_);
  if (!offered.isEmpty()) {
    suggestions_ = new FlowRow(offered, [this](const QString& tag) -> QWidget* {
      auto* b = new QPushButton(tag);
      b->setObjectName("suggestion:" + tag);
      // Otherwise a focused suggestion would become the dialog's default button and take Return
      // away from Save.
      b->setAutoDefault(false);
      connect(b, &QPushButton::clicked, this, [this, tag] { acceptSuggestionText(tag); });
      return b;
    });
    suggestions_->setObjectName("suggestions");
    // The field's position is looked up each time, as it is 2 with chips above it and 1 without.
    layout_->insertWidget(layout_->indexOf(field_) + 1, suggestions_);
  }
  // Text without a real tag, such as " , ", does not count as something to save.
  saveButton_->setEnabled(!typedTags(field_->text()).isEmpty() || !removed_.isEmpty());
}

void TagEditorSheet::save() {
  const auto file = model_.selectionFile(keys_);
  // Without a key file there is nothing to run the commands on, so the sheet stays open and keeps
  // what was typed.
  if (!file) return;
  const auto commands = tagEditorCommands(typedTags(field_->text()), removed_, *file);
  for (const QStringList& args : commands) {
    // The second argument is the subcommand, "add" or "remove", as tagEditorCommands builds it.
    // The addition comes first in the list.
    model_.runAction(args[1] == "add" ? ModelAction::tag : ModelAction::untag, args);
  }
  accept();
}

// --- TagAlbumsSheet ------------------------------------------------------------

TagAlbumsSheet::TagAlbumsSheet(Model& model, QStringList tags, QList<TagAlbumLink> links, QWidget* parent)
    : QDialog(parent), model_(model), tags_(std::move(tags)), links_(std::move(links)) {
  setObjectName("tagAlbumsSheet");
  setWindowTitle("Tag Albums");
  auto* v = sheetLayout(this, 460);
  v->addWidget(sheetTitle("Link tags to Google Photos albums"));
  v->addWidget(sheetCaption(
      "Photos with a linked tag go into its album: those already uploaded now, the rest as they upload. Google "
      "lets apps add only photos they uploaded themselves. Clear a name to unlink; photos already in the album "
      "stay."));
  auto* scroll = new QScrollArea;
  scroll->setObjectName("tagAlbumsScroll");
  scroll->setAccessibleName("Tags and their albums");
  // Lets the rows take the scroll area's width, so that long tags wrap instead of scrolling
  // sideways.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* gridHolder = new QWidget;
  auto* grid = new QGridLayout(gridHolder);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(8);
  // Keeps a few rows together at the top rather than spread over the height.
  grid->setAlignment(Qt::AlignTop);
  // The tag column takes whatever width the fixed album fields leave.
  grid->setColumnStretch(0, 1);
  for (int row = 0; row < tags_.size(); ++row) {
    const QString tag = tags_[row];
    auto* label = new QWidget;
    auto* h = new QHBoxLayout(label);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(4);
    auto* icon = new QLabel;
    icon->setPixmap(librarySymbol("tag", palette().color(QPalette::WindowText), 12));
    h->addWidget(icon, 0, Qt::AlignTop);
    // A long tag wraps rather than pushing its album field out of view.
    auto* name = new QLabel(tag);
    // A tag is the user's own text; without this, QLabel would render one that looks like markup.
    name->setTextFormat(Qt::PlainText);
    name->setWordWrap(true);
    h->addWidget(name, 1);
    grid->addWidget(label, row, 0);
    // Starts with the linked album, found ignoring case, or blank when the tag has none.
    auto* field = new QLineEdit(linkedAlbum(tag, links_));
    field->setObjectName("album:" + tag);
    field->setPlaceholderText("Album");
    field->setAccessibleName("Album of the tag “" + tag + "”");
    field->setFixedWidth(220);
    // textEdited fires for typing but not for setText, so edits_ holds just the tags the user
    // touched. Later edits of the same tag overwrite the earlier ones.
    connect(field, &QLineEdit::textEdited, this, [this, tag](const QString& text) { edits_[tag] = text; });
    fields_.insert(tag, field);
    grid->addWidget(field, row, 1);
  }
  // Set after the grid is filled, because QScrollArea expects the widget to have its layout by
  // then; it also takes ownership of it.
  scroll->setWidget(gridHolder);
  // A longer list scrolls inside this height, so the buttons below stay in reach.
  scroll->setMaximumHeight(280);
  v->addWidget(scroll);
  auto* save = buttonRow(this, v, "Save");
  connect(save, &QPushButton::clicked, this, &TagAlbumsSheet::save);
}

// Null for a tag that has no row in the sheet.
QLineEdit* TagAlbumsSheet::fieldFor(const QString& tag) const { return fields_.value(tag); }

void TagAlbumsSheet::save() {
  // An edit typed back to the linked name yields no command, so saving without real changes simply
  // closes the sheet.
  for (const QStringList& args : tagAlbumCommands(edits_, links_)) model_.runAction(ModelAction::tagAlbum, args);
  accept();
}

// --- ImportTagsSheet -------------------------------------------------------------

ImportTagsSheet::ImportTagsSheet(Model& model, ImportTagsSource source, EngineGateway& engine, QWidget* parent)
    : QDialog(parent), model_(model), source_(std::move(source)), engine_(engine) {
  setObjectName("importTagsSheet");
  setWindowTitle("Import Tags");
  auto* v = sheetLayout(this, 400);
  v->addWidget(sheetTitle("Import tags for “" + source_.display + "”"));
  field_ = new QLineEdit;
  field_->setObjectName("importTagsField");
  field_->setAccessibleName("Import tags");
  // Opened by applyLoad once the present tags are known.
  field_->setEnabled(false);
  v->addWidget(field_);
  // The tags the source has now could not be read: saving would replace
  // them unseen, so the sheet says why and asks again instead.
  auto* problemRow = new QHBoxLayout;
  problem_ = new QLabel;
  problem_->setObjectName("importTagsProblem");
  problem_->setWordWrap(true);
  // The message includes text from a failed run, which must be shown as it is and not as markup.
  problem_->setTextFormat(Qt::PlainText);
  problem_->hide();
  problemRow->addWidget(problem_, 1);
  tryAgain_ = new QPushButton("Try Again");
  tryAgain_->setObjectName("importTagsTryAgainButton");
  // Keeps Return from pressing this button in place of the sheet's default one.
  tryAgain_->setAutoDefault(false);
  tryAgain_->hide();
  connect(tryAgain_, &QPushButton::clicked, this, &ImportTagsSheet::load);
  problemRow->addWidget(tryAgain_, 0, Qt::AlignTop);
  v->addLayout(problemRow);
  v->addWidget(sheetCaption(
      "Every photo imported from here from now on gets these tags. Photos already imported keep theirs — tag "
      "them in Library."));
  saveButton_ = buttonRow(this, v, "Save");
  saveButton_->setEnabled(false);
  connect(saveButton_, &QPushButton::clicked, this, &ImportTagsSheet::save);
  connect(field_, &QLineEdit::returnPressed, this, &ImportTagsSheet::save);

  // Comes after all widgets exist, since load and the handler of its answer change the field, the
  // problem row and the Save button.
  load();
}

// Asks the engine for the source's present tags. It serves both the first attempt and Try Again,
// so it first hides what an earlier failure left on show.
void ImportTagsSheet::load() {
  field_->setPlaceholderText("Loading the tags it has now…");
  problem_->hide();
  tryAgain_->hide();
  // For a card with key CARD-1 this gives: source-tags --card CARD-1 --json. A source without a
  // key has just its option there.
  const QStringList args =
      QStringList{"source-tags"} + importSourceArgs(source_.kindFlag, source_.key) + QStringList{"--json"};
  engine_.start({.kind = EngineCallKind::query, .args = args}, this,
                [this](const EngineOutcome& outcome) { applyLoad(outcome); });
}

void ImportTagsSheet::applyLoad(const EngineOutcome& outcome) {
  // Tells two cases apart: an empty list means the source has no tags and may be edited, while no
  // list means the tags could not be read.
  std::optional<QStringList> list;
  // The run is looked at only once the outcome says it started; a status other than 0 counts as
  // unread.
  if (outcome.started() && outcome.run->status == 0) {
    const QJsonDocument doc = QJsonDocument::fromJson(outcome.run->standardOutput.toUtf8());
    const QJsonValue tags = doc.isObject() ? doc.object().value("tags") : QJsonValue();
    if (tags.isArray()) {
      list = QStringList{};
      for (const QJsonValue& t : tags.toArray()) {
        if (!t.isString()) {
          // One entry that is not a string voids the whole answer: a shortened list would look
          // complete, and saving it would drop the tags left out.
          list.reset();
          break;
        }
        *list << t.toString();
      }
    }
  }
  if (!list) {
    QString why = queryProblem(outcome, "to read the tags", engine_.setup().searchPaths);
    // Covers an answer that arrived but did not hold a list of tags, for which queryProblem may
    // have no text.
    if (why.isEmpty()) why = "Its answer could not be read.";
    problem_->setText("Couldn't read the tags it has now. " + why);
    problem_->show();
    tryAgain_->show();
    field_->setPlaceholderText({});
    // Sent on failure as on success, so a listener learns that the attempt is over either way. The
    // field and Save stay disabled here.
    emit loadFinished();
    return;
  }
  // Joined in the same comma-separated form that save sends back.
  field_->setText(list->join(", "));
  field_->setPlaceholderText("e.g. Smith wedding, ceremony");
  loaded_ = true;
  field_->setEnabled(true);
  saveButton_->setEnabled(true);
  emit loadFinished();
}

void ImportTagsSheet::save() {
  // Until the tags have been read the field's text says nothing about the source, and saving would
  // overwrite tags the user has not seen.
  if (!loaded_) return;
  const QString text = trimBlanks(field_->text());
  QStringList args = QStringList{"source-tags"} + importSourceArgs(source_.kindFlag, source_.key);
  if (text.isEmpty()) {
    // An emptied field is a request to remove the source's tags, which has an option of its own
    // instead of an empty --tags value.
    args << "--clear";
  } else {
    // The whole text goes as one argument, commas included: "Smith wedding, ceremony" is not split
    // here.
    args << "--tags" << text;
  }
  model_.runAction(ModelAction::importTags, args);
  accept();
}

}  // namespace qf::app
