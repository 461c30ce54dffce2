// Pieces the devices page, its rows and its sheets share: section boxes and
// captioned button rows, the borderless "ellipsis.circle" menu button, a
// source row's icon, the caption under a button, and the title and button
// rows of a sheet.
#pragma once

#include <QDialog>
#include <QMenu>
#include <QToolButton>

#include "app/pages/page_kit.h"

namespace qf::app {

class SectionBox;

// A section box titled `title` with the devices page's tight margins.
SectionBox* box(PageContext ctx, const QString& title);

// Buttons and their caption (wrapping, object name `captionName`) on one row.
QWidget* buttonRow(const Theme& t, std::initializer_list<QPushButton*> buttons, const QString& caption,
                   const QString& captionName = {});

// A borderless symbol button 30 points wide that opens `menu` (owned by the
// button). Object name `name`; its menu is named `name` + "Menu"; it is
// known to screen readers (and its tool tip says) as `accessibleName`.
QToolButton* menuButton(const Theme& theme, const QString& name, QMenu*& menu, const QString& accessibleName);

// `icon` in `colour` in a frame 26 points wide, for the start of a row.
QLabel* rowIcon(const QString& icon, const QColor& colour, int size = 18);

// A button with a symbol before its text.
QPushButton* symbolButton(const Theme& theme, const QString& icon, const QString& text, const QString& name);

// Makes `sheet` a window-modal sheet named `name`, `width` wide, and gives it
// its vertical layout (spacing 14, a margin of 20).
QVBoxLayout* setUpSheet(QDialog* sheet, const QString& name, int width);

// The sheet's title in the title-3 font, semibold.
QLabel* sheetTitle(const QString& text, const QString& name = "sheetTitle");

// "Cancel" (Escape) and the confirming button (Return) at the trailing end.
// Object names "cancelButton" and `confirmName`.
QHBoxLayout* sheetButtons(QPushButton*& cancel, QPushButton*& confirm, const QString& confirmText,
                          const QString& confirmName);

// Whether the engine is running an action for anyone.
inline bool isBusy(const Model& m) { return m.busy().has_value(); }

// Why a control that starts an engine action is greyed while another runs
// ("Quietframe is importing EOS_DIGITAL — this can start once that ends");
// empty while none runs.
QString busyReason(const Model& m);

// Enables `control` while no engine action runs; greyed, its tooltip and
// its description for screen readers say why (busyReason).
void enableWhenIdle(QWidget* control, const Model& m);

}  // namespace qf::app
