// A look at what a window shows: the places where its layout fails the user.
// It walks a shown window's widget tree and reports
//   - a label whose text needs more room than it has: a word-wrapping label
//     shorter than its text's height at its width, or with a word wider than
//     it; a one-line label narrower or shorter than its text. Labels that
//     shorten their text on purpose (ElidedLabel, or a label with the
//     property "elides" set) are left alone;
//   - a button narrower than its text and icon;
//   - a visible horizontal scroll bar, and a scroll area whose content is
//     wider than its view while its horizontal bar is turned off;
//   - a label, button or field that reaches outside the window, or outside
//     the view of the scroll area it lies in (below the view's bottom edge is
//     fine: the view scrolls there).
// Only widgets visible in the window are looked at. Pure reading; main thread.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

namespace qf::app {

// One line per fault: the widget's object name (or class), its text, and
// what is wrong. Empty when the window shows everything whole.
QStringList layoutFaults(QWidget* window);

}  // namespace qf::app
