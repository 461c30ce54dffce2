/*
 * Builds the small widgets and the confirmations from which the Destinations page is put together.
 * The widgets come back without a parent, so the caller has to place them in a layout or delete
 * them. Callbacks handed in are stored in signal connections and run later, so whatever they
 * capture must still exist when the user clicks.
 */
#include "app/pages/destinations/destinations_widgets.h"

#include "app/pages/symbols.h"

namespace qf::app {

SectionBox* destinationBox(PageContext ctx, const QString& objectName, int spacing) {
  auto* box = new SectionBox(ctx.themes, {}, spacing);
  box->setObjectName(objectName);
  box->body()->setContentsMargins(4, 4, 4, 4);
  return box;
}

QWidget* boxList(const QString& objectName, const QList<QWidget*>& boxes) {
  auto* list = new QWidget;
  list->setObjectName(objectName);
  auto* v = new QVBoxLayout(list);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(10);
  // addWidget() makes the list the parent of each box, so deleting the list deletes its boxes as
  // well.
  for (QWidget* box : boxes) v->addWidget(box);
  return list;
}

QLabel* leadingSymbol(const QString& name, const QColor& colour, const QString& objectName) {
  QLabel* label = symbolLabel(name, colour, 20);
  label->setFixedWidth(26);
  label->setAlignment(Qt::AlignCenter);
  if (!objectName.isEmpty()) label->setObjectName(objectName);
  return label;
}

// `action` must not be empty, since calling an empty std::function throws when the button is
// clicked.
QPushButton* actionButton(const QString& text, const QString& objectName, std::function<void()> action, bool small) {
  QPushButton* b = button(text, objectName);
  b->setAutoDefault(false);
  if (small) b->setFont(captionFont());
  QObject::connect(b, &QPushButton::clicked, b, [action = std::move(action)] { action(); });
  return b;
}

QToolButton* ellipsisMenu(const Theme& theme, const QString& objectName, QMenu* menu, const QString& accessibleName) {
  auto* b = new QToolButton;
  b->setObjectName(objectName);
  b->setAccessibleName(accessibleName);
  b->setToolTip(accessibleName);
  b->setAutoRaise(true);
  b->setIcon(QIcon(symbolPixmap(sym("ellipsis.circle"), theme.onCanvas, 16)));
  b->setPopupMode(QToolButton::InstantPopup);
  b->setFixedWidth(30);
  // setParent() with a parent alone would reset the window flags and turn the popup into an
  // embedded child, so the menu's own flags are passed along.
  menu->setParent(b, menu->windowFlags());
  b->setMenu(menu);
  return b;
}

QAction* menuItem(QMenu* menu, const QString& text, const QString& objectName, std::function<void()> action) {
  QAction* item = addMenuItem(menu, text, menu, std::move(action));
  item->setObjectName(objectName);
  return item;
}

QMessageBox* openConfirmation(QWidget* host, const QString& objectName, const QString& title,
                              const QString& message, const QList<ConfirmButton>& buttons) {
  auto* box = new QMessageBox(host);
  box->setObjectName(objectName);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setIcon(QMessageBox::NoIcon);
  box->setText(title);
  box->setInformativeText(message);
  QList<std::pair<QAbstractButton*, std::function<void()>>> actions;
  for (const ConfirmButton& b : buttons) {
    QPushButton* added = box->addButton(b.text, b.role);
    // DestinationsTest::answer() finds the button by this name, so a changed label changes the
    // name too.
    added->setObjectName("confirm:" + b.text);
    actions.append({added, b.action});
    // With several accepting or destructive buttons, the last one in the list ends up as the
    // default.
    if (b.role == QMessageBox::AcceptRole || b.role == QMessageBox::DestructiveRole) box->setDefaultButton(added);
  }
  // Buttons are told apart by pointer, so two with the same text still run their own actions.
  QObject::connect(box, &QMessageBox::buttonClicked, box, [actions](QAbstractButton* clicked) {
    for (const auto& [button, action] : actions) {
      if (button == clicked && action) action();
    }
  });
  returnFocusAfter(box);
  // open() returns at once, before any choice is made. The returned pointer is valid only until
  // the box closes and deletes itself.
  box->open();
  return box;
}

}  // namespace qf::app
