/*
 * Builds the small widgets that the devices page and its sheets put together, and words the reason
 * why a control is greyed while the engine works. The builders return widgets or layouts without a
 * parent, which the caller must place in a layout. enableWhenIdle() takes its decision and its
 * text from busyReason(), so the two cannot disagree.
 */
#include "app/pages/devices/devices_kit.h"

#include "app/pages/page_widgets.h"
#include "app/pages/section_box.h"
#include "app/pages/symbols.h"

namespace qf::app {

SectionBox* box(PageContext ctx, const QString& title) {
  auto* b = new SectionBox(ctx.themes, title, 4);
  b->body()->setContentsMargins(4, 4, 4, 4);
  return b;
}

QWidget* buttonRow(const Theme& t, std::initializer_list<QPushButton*> buttons, const QString& caption,
                   const QString& captionName) {
  auto* w = new QWidget;
  auto* h = new QHBoxLayout(w);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(12);
  for (QPushButton* b : buttons) h->addWidget(b);
  // The caption alone has a stretch factor, so it takes the width the buttons leave and wraps
  // within it.
  h->addWidget(textLabel(caption, captionFont(), secondary(t), true, captionName), 1);
  return w;
}

QString busyReason(const Model& m) {
  if (!m.busy()) return {};
  QString doing = actionTitle(*m.busy());
  // Lowers the first letter to fit mid-sentence, so the action's title must not be empty.
  doing[0] = doing[0].toLower();
  if (*m.busy() == ModelAction::import) {
    // The card or folder it reads, as its progress record or its arguments
    // name it ("run --auto" names none).
    ImportProgress read = m.progress().value_or(ImportProgress{});
    const QStringList args = m.busyArgs().value_or(QStringList{});
    // The progress record wins; the arguments serve only while it names no source. {"run",
    // "/media/u/EOS"} yields the path, while {"run", "--auto"} is passed over for its dashes.
    if (!read.source && args.size() == 2 && !args[1].startsWith("--")) read.source = args[1];
    if (read.source) doing += " " + m.progressSourceName(read);
  }
  return "Quietframe is " + doing + " — this can start once that ends";
}

// Looks at the model once and does not follow it, so it has to be called again when the busy state
// changes. When idle it enables the control outright, so any other reason to grey it must be
// applied afterwards.
void enableWhenIdle(QWidget* control, const Model& m) {
  const QString reason = busyReason(m);
  control->setEnabled(reason.isEmpty());
  if (reason.isEmpty()) return;
  control->setToolTip(reason);
  control->setAccessibleDescription(reason);
}

QToolButton* menuButton(const Theme& theme, const QString& name, QMenu*& menu, const QString& accessibleName) {
  auto* b = new QToolButton;
  b->setObjectName(name);
  b->setAccessibleName(accessibleName);
  b->setToolTip(accessibleName);
  b->setAutoRaise(true);
  b->setIcon(QIcon(symbolPixmap(sym("ellipsis.circle"), secondary(theme), 18)));
  b->setIconSize(QSize(18, 18));
  b->setFixedWidth(30);
  b->setPopupMode(QToolButton::InstantPopup);
  b->setStyleSheet("QToolButton::menu-indicator { image: none; }");
  // setMenu() does not take ownership, so the button is made the menu's parent.
  menu = new QMenu(b);
  menu->setObjectName(name + "Menu");
  b->setMenu(menu);
  return b;
}

QLabel* rowIcon(const QString& icon, const QColor& colour, int size) {
  QLabel* l = symbolLabel(icon, colour, size);
  l->setFixedWidth(26);
  l->setAlignment(Qt::AlignCenter);
  l->setObjectName("rowIcon");
  // A drawn pixmap no longer tells its symbol or colour, so both are kept as properties that can
  // be read back.
  l->setProperty("symbol", icon);
  l->setProperty("colour", colour.name());
  return l;
}

QPushButton* symbolButton(const Theme& theme, const QString& icon, const QString& text, const QString& name) {
  QPushButton* b = button(text, name);
  b->setIcon(QIcon(symbolPixmap(icon, theme.onCanvas, 14)));
  return b;
}

QVBoxLayout* setUpSheet(QDialog* sheet, const QString& name, int width) {
  sheet->setObjectName(name);
  sheet->setWindowModality(Qt::WindowModal);
  sheet->setAttribute(Qt::WA_WindowPropagation);  // the window's theme palette
  sheet->setFixedWidth(width);
  fitHeightToContent(sheet);
  auto* v = new QVBoxLayout(sheet);
  v->setSpacing(14);
  v->setContentsMargins(20, 20, 20, 20);
  return v;
}

QLabel* sheetTitle(const QString& text, const QString& name) {
  auto* l = new QLabel(text);
  l->setObjectName(name);
  // Titles can contain names such as a card's, which must not be interpreted as markup.
  l->setTextFormat(Qt::PlainText);
  l->setFont(title3Font());
  QFont f = l->font();
  f.setWeight(QFont::DemiBold);
  l->setFont(f);
  l->setWordWrap(true);
  return l;
}

QHBoxLayout* sheetButtons(QPushButton*& cancel, QPushButton*& confirm, const QString& confirmText,
                          const QString& confirmName) {
  auto* row = new QHBoxLayout;
  row->addStretch();
  cancel = button("Cancel", "cancelButton");
  confirm = button(confirmText, confirmName);
  confirm->setDefault(true);
  confirm->setAutoDefault(true);
  // In a dialog a focused auto-default button takes over Return, so Cancel gives that up and
  // Return stays with the confirming button.
  cancel->setAutoDefault(false);
  row->addWidget(cancel);
  row->addWidget(confirm);
  return row;
}

}  // namespace qf::app
