// A look at what a screen reader gets from a window: every control the
// keyboard can reach (a widget that takes the focus by Tab, shown) must have
// an accessible name, its text or the name given to it. Pure reading; main
// thread.
#pragma once

#include <QStringList>
#include <QWidget>

namespace qf::app {

// One line per control without a name: its object name (or class) and
// class. Empty when every reachable control is named.
QStringList accessibilityFaults(QWidget* window);

}  // namespace qf::app
