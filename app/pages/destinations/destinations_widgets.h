// Pieces the Destinations page and its boxes share: the model operations they
// start (replaceable, so that tests can record them), a destination's section
// box and its leading symbol, small buttons, "⋯" menus and the confirmations
// that hang on the page. Main thread.
#pragma once

#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

#include <functional>
#include <optional>

#include "app/pages/page_kit.h"
#include "app/pages/section_box.h"

namespace qf::app {

// The model operations of the page that ask the user first or change the
// engine settings. modelOperations() gives the model's own.
struct DestinationOperations {
  std::function<void()> addBackupDrive;
  std::function<void(const QString& id)> removeMirror;
  std::function<void(const QString& id)> takeBackDrive;  // asks first
  std::function<void(bool keep)> setKeepLibrary;
  std::function<void()> moveLibrary;  // asks for the new folder
  std::function<void()> confirmReleaseLeftBehind;
  std::function<void(const QString& clientId, const QString& clientSecret)> setupGooglePhotos;
  std::function<void()> cancelGoogleSignIn;
  std::function<void()> manageAlbums;  // opens the album sheet
};
DestinationOperations modelOperations(PageContext ctx, QWidget* parent);

// A destination's box: a section box without a title whose body is padded by
// 4 and spaced by `spacing`.
SectionBox* destinationBox(PageContext ctx, const QString& objectName, int spacing = 8);

// Boxes stacked 10 apart.
QWidget* boxList(const QString& objectName, const QList<QWidget*>& boxes);

// A symbol in the title-3 size, centred in a frame 26 wide.
QLabel* leadingSymbol(const QString& name, const QColor& colour, const QString& objectName = {});

// A button that calls `action`; `small` uses the caption size.
QPushButton* actionButton(const QString& text, const QString& objectName, std::function<void()> action,
                          bool small = false);

// A borderless "⋯" button that opens `menu` (owned by the button), known to
// screen readers (and its tool tip says) as `accessibleName`.
QToolButton* ellipsisMenu(const Theme& theme, const QString& objectName, QMenu* menu, const QString& accessibleName);
// An item of `menu` whose `action` runs from the event loop once the click
// has unwound (the menu has closed by then).
QAction* menuItem(QMenu* menu, const QString& text, const QString& objectName, std::function<void()> action);

// A confirmation hanging on `host` (a child of it, so that it outlives the
// host's rebuilt content) whose buttons come in the given order. Opened
// without blocking; it deletes itself when closed by any means, and only the
// chosen button's action runs.
struct ConfirmButton {
  QString text;
  QMessageBox::ButtonRole role;
  std::function<void()> action;  // empty: only closes
};
QMessageBox* openConfirmation(QWidget* host, const QString& objectName, const QString& title,
                              const QString& message, const QList<ConfirmButton>& buttons);

}  // namespace qf::app
