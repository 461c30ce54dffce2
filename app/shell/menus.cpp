/*
 * Adds the update command to the first menu and refills the Help menu, connecting each item to its
 * function from MenuCommands. Repeated runs end alike by two means: the update item is recognised
 * by its object name and left alone, while the Help items are taken out and made anew.
 */
#include "app/shell/menus.h"

#include <QMenu>

#include <cstdio>

namespace qf::app {
namespace {

constexpr const char* kUpdatesName = "checkForUpdates";

QString quotedList(const QStringList& items) {
  QStringList quoted;
  for (const QString& item : items) quoted << '"' + item + '"';
  return '[' + quoted.join(", ") + ']';
}

QMenu* menuTitled(QMenuBar& bar, const QString& title) {
  for (QAction* action : bar.actions()) {
    // The '&' that marks a shortcut letter is removed from a copy of the text, so "&Help" matches
    // "Help" and the menu keeps its letter.
    if (action->menu() && action->text().remove('&') == title) return action->menu();
  }
  return nullptr;
}

void debugLine(QMenuBar& bar) {
  QStringList menus;
  for (QAction* action : bar.actions()) menus << action->text();
  QStringList help;
  if (QMenu* menu = menuTitled(bar, "Help")) {
    for (QAction* action : menu->actions()) {
      help << action->text() + ":" + (action->objectName().isEmpty() ? QString("-") : action->objectName());
    }
  }
  std::fprintf(stderr, "DEBUG app=QApplication menus=%s help=%s\n", qPrintable(quotedList(menus)),
               qPrintable(quotedList(help)));
}

void add(QMenu& menu, const QString& title, const char* name, const std::function<void()>& run,
         const QKeySequence& key = {}) {
  QAction* action = menu.addAction(title);
  action->setObjectName(name);
  action->setShortcut(key);
  // With an empty function the item still appears, but choosing it does nothing.
  if (run) QObject::connect(action, &QAction::triggered, &menu, [run] { run(); });
}

}  // namespace

void shapeMenus(QMenuBar& bar, const MenuCommands& commands) {
  if (qEnvironmentVariableIsSet("QUIETFRAME_DEBUG")) debugLine(bar);
  const QList<QAction*> top = bar.actions();
  if (!top.isEmpty() && top.first()->menu()) {
    QMenu* appMenu = top.first()->menu();
    if (!appMenu->findChild<QAction*>(kUpdatesName, Qt::FindDirectChildrenOnly)) {
      auto* updates = new QAction(QStringLiteral("Check for Updates…"), appMenu);
      updates->setObjectName(kUpdatesName);
      if (commands.checkForUpdates) {
        QObject::connect(updates, &QAction::triggered, appMenu, [run = commands.checkForUpdates] { run(); });
      }
      const QList<QAction*> items = appMenu->actions();
      // The item goes before the present second one; with fewer than two, the null position makes
      // insertAction() append it.
      appMenu->insertAction(items.size() > 1 ? items.at(1) : nullptr, updates);
    }
  }
  QMenu* help = menuTitled(bar, "Help");
  if (!help) return;
  // actions() returns a copy of the list, so removing items does not disturb the loop. Actions
  // owned by another object are taken out but not deleted.
  for (QAction* action : help->actions()) {
    help->removeAction(action);
    if (action->parent() == help) delete action;
  }
  add(*help, "Quietframe User Guide", "openUserGuide", commands.openUserGuide, QKeySequence::HelpContents);
  add(*help, "Privacy Policy", "openPrivacyPolicy", commands.openPrivacyPolicy);
  help->addSeparator();
  add(*help, "Open Log File", "openLogFile", commands.openLogFile);
}

}  // namespace qf::app
