// The card picker's choice of files, apart from its widgets: the listing as
// it arrived, which files are chosen, the shift-click anchor, the "New only"
// filter, and every text the picker derives from them. Main thread; a plain
// value, cheap to copy.
#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

#include "app/pages/devices/devices_card_listing.h"

namespace qf::app {

// The files of one day, in listing order.
struct CardDayGroup {
  QString day;
  QList<CardFile> files;
};

class CardChoice {
 public:
  // A listing arrived. The first one chooses every new file; later ones (the
  // pass that makes thumbnails) keep the choice and the anchor.
  void apply(const CardListing& listing, bool firstPass);
  // The first listing could not be read.
  void fail();

  bool loaded() const { return loaded_; }
  bool failed() const { return failed_; }
  const QList<CardFile>& items() const { return items_; }
  const QSet<QString>& selected() const { return selected_; }
  std::optional<int> anchor() const { return anchor_; }
  bool onlyNew() const { return onlyNew_; }
  void setOnlyNew(bool on) { onlyNew_ = on; }

  // What the grid shows: every file, or only the new ones.
  QList<CardFile> shown() const;
  // `shown` cut into runs of one day.
  QList<CardDayGroup> dayGroups() const;
  // The chosen files of `items` (shown or not), in listing order.
  QList<CardFile> chosen() const;
  qint64 chosenBytes() const;
  qint64 newLeftOut() const;
  qint64 bringingBack() const;

  // A click on `file`: with `shift` and an anchor inside `shown`, adds the new
  // files between the anchor and the file; otherwise toggles the file and
  // moves the anchor to it. Files that cannot be chosen are ignored.
  void click(const CardFile& file, bool shift);
  void selectAllNew();
  void selectNone();
  // The day header's button: "Select" adds the group's new files, "Deselect"
  // removes them. Empty when the group has no new file.
  static QString groupButton(const CardDayGroup& group, const QSet<QString>& selected);
  void toggleGroup(const CardDayGroup& group);

  // Texts.
  QString summary() const;
  QString footerFirst() const;
  QString footerSecond() const;
  QString importLabel() const;

 private:
  QList<CardFile> items_;
  QHash<QString, qint64> counts_;
  bool loaded_ = false;
  bool failed_ = false;
  QSet<QString> selected_;
  std::optional<int> anchor_;
  bool onlyNew_ = false;
};

// A count with the locale's digit grouping.
QString groupedCount(qint64 n);

}  // namespace qf::app
