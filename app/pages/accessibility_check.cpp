#include "app/pages/accessibility_check.h"

#include <QAccessible>

namespace qf::app {

QStringList accessibilityFaults(QWidget* window) {
  QStringList faults;
  QList<QWidget*> widgets = window->findChildren<QWidget*>();
  widgets.prepend(window);
  for (QWidget* w : widgets) {
    // A widget that hands its focus on (the line inside a date field) is
    // reached as the one it hands it to.
    if (!(w->focusPolicy() & Qt::TabFocus) || !w->isVisibleTo(window) || w->focusProxy()) continue;
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
    const QString name = face ? face->text(QAccessible::Name).trimmed() : QString();
    if (!name.isEmpty()) continue;
    faults << QStringLiteral("%1 (%2): no accessible name")
                  .arg(w->objectName().isEmpty() ? QStringLiteral("<unnamed>") : w->objectName(),
                       w->metaObject()->className());
  }
  return faults;
}

}  // namespace qf::app
