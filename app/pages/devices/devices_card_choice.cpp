/*
 * Keeps track of which files on a card are picked for import and words the texts about that
 * choice. apply() takes in a listing, the click and select methods change the set of picked paths,
 * and the counts and labels are worked out afresh from both on each call. Because the set holds
 * paths and not positions, picks survive a new listing and the only-new filter.
 */
#include "app/pages/devices/devices_card_choice.h"

#include <QLocale>

#include "app/core/formatters.h"

namespace qf::app {

QString groupedCount(qint64 n) { return QLocale().toString(n); }

void CardChoice::apply(const CardListing& listing, bool firstPass) {
  // Only the first pass preselects the new files. Later ones replace files and counts but leave
  // the user's picks as they are.
  if (firstPass) {
    selected_.clear();
    for (const CardFile& f : listing.items) {
      if (f.isNew()) selected_.insert(f.path);
    }
  }
  items_ = listing.items;
  counts_ = listing.counts;
  loaded_ = true;
}

void CardChoice::fail() {
  failed_ = true;
  // A failed read counts as loaded too, so that summary() stops saying the card is being read.
  loaded_ = true;
}

QList<CardFile> CardChoice::shown() const {
  if (!onlyNew_) return items_;
  QList<CardFile> out;
  for (const CardFile& f : items_) {
    if (f.isNew()) out << f;
  }
  return out;
}

QList<CardDayGroup> CardChoice::dayGroups() const {
  QList<CardDayGroup> groups;
  for (const CardFile& f : shown()) {
    // Only neighbours are grouped: days A, A, B give two groups, but A, B, A give three. One group
    // per day needs files ordered by day.
    if (groups.isEmpty() || groups.last().day != f.day) groups.append({f.day, {}});
    groups.last().files << f;
  }
  return groups;
}

QList<CardFile> CardChoice::chosen() const {
  QList<CardFile> out;
  // Goes through all files, not just the shown ones, so picks hidden by the filter still count. A
  // picked path that a later listing lacks drops out.
  for (const CardFile& f : items_) {
    if (selected_.contains(f.path)) out << f;
  }
  return out;
}

qint64 CardChoice::chosenBytes() const {
  qint64 sum = 0;
  for (const CardFile& f : chosen()) sum += f.size;
  return sum;
}

qint64 CardChoice::newLeftOut() const {
  qint64 all = 0, picked = 0;
  for (const CardFile& f : items_) {
    if (!f.isNew()) continue;
    ++all;
    // The bool adds 0 or 1. With 10 new files of which 7 are picked, 3 are left out; picked files
    // that aren't new don't count.
    picked += selected_.contains(f.path);
  }
  return all - picked;
}

qint64 CardChoice::bringingBack() const {
  qint64 n = 0;
  for (const CardFile& f : chosen()) n += f.recoverable();
  return n;
}

void CardChoice::click(const CardFile& file, bool shift) {
  if (!file.choosable()) return;
  const QList<CardFile> list = shown();
  int at = -1;
  for (int i = 0; i < list.size(); ++i) {
    if (list[i].path == file.path) {
      at = i;
      break;
    }
  }
  // The file isn't in the list as now shown, so the click does nothing.
  if (at < 0) return;
  // A shift-click only adds: with the anchor at 2 and a click at 5, the new files in rows 2 to 5
  // are picked. The anchor stays, so the next shift-click starts from 2 again. The size test
  // guards against a list that has become shorter.
  if (shift && anchor_ && *anchor_ < list.size()) {
    const int from = std::min(*anchor_, at), to = std::max(*anchor_, at);
    for (int i = from; i <= to; ++i) {
      if (list[i].isNew()) selected_.insert(list[i].path);
    }
    return;
  }
  // remove() returns false when the path wasn't picked, and then it is added.
  if (!selected_.remove(file.path)) selected_.insert(file.path);
  anchor_ = at;
}

void CardChoice::selectAllNew() {
  // Also drops picked files that aren't new, such as deleted photos to be brought back.
  selected_.clear();
  for (const CardFile& f : items_) {
    if (f.isNew()) selected_.insert(f.path);
  }
}

void CardChoice::selectNone() { selected_.clear(); }

QString CardChoice::groupButton(const CardDayGroup& group, const QSet<QString>& selected) {
  bool anyNew = false, allChosen = true;
  for (const CardFile& f : group.files) {
    if (!f.isNew()) continue;
    anyNew = true;
    allChosen &= selected.contains(f.path);
  }
  // An empty text means the group has nothing new to toggle.
  if (!anyNew) return {};
  return allChosen ? QStringLiteral("Deselect") : QStringLiteral("Select");
}

void CardChoice::toggleGroup(const CardDayGroup& group) {
  // The decision is read from the button's text, so a new wording in groupButton() must be
  // repeated here. A partly picked group, say 2 of 3 new files, says "Select" and is filled up
  // first.
  const bool deselect = groupButton(group, selected_) == "Deselect";
  for (const CardFile& f : group.files) {
    if (!f.isNew()) continue;
    if (deselect) {
      selected_.remove(f.path);
    } else {
      selected_.insert(f.path);
    }
  }
}

QString CardChoice::summary() const {
  if (!loaded_) return QStringLiteral("Reading the card…");
  QStringList parts{groupedCount(items_.size()) + " on the card"};
  for (const QString& status : cardStatusOrder()) {
    // A status without a count reads as 0 and is left out.
    const qint64 n = counts_.value(status, 0);
    if (n > 0) parts << groupedCount(n) + " " + cardStatusLook(status).summaryLabel;
  }
  return parts.join(QStringLiteral(" · "));
}

QString CardChoice::footerFirst() const {
  const QList<CardFile> picked = chosen();
  QString text = groupedCount(picked.size()) + " selected";
  if (!picked.isEmpty()) text += " · " + humanBytes(chosenBytes());
  return text;
}

QString CardChoice::footerSecond() const {
  QString text;
  if (const qint64 back = bringingBack(); back >= 1) {
    text += counted(back, "photo", "photos") + " you deleted will be brought back. ";
  }
  const qint64 left = newLeftOut();
  if (left <= 0) {
    text += "Photos you leave out stay on the card, untouched.";
  } else {
    text += counted(left, "new photo stays", "new photos stay") +
            " on the card. The card won't be called safe to format while any are left out.";
  }
  return text;
}

QString CardChoice::importLabel() const { return "Import " + groupedCount(chosen().size()) + " Selected"; }

}  // namespace qf::app
