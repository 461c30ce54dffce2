// The sources and cards that a sheet of the devices page is about; the model
// holds the open ones (cardClearTarget, cardPickerTarget, importTagsTarget).
#pragma once

#include <QString>
#include <QUuid>

#include <optional>

namespace qf::app {

// A card whose picker or verify-and-clear sheet is open.
struct CardClearTarget {
  QUuid id = QUuid::createUuid();  // the value's identity for the sheet showing it
  QString path;                    // the card's volume path
  QString name;                    // the card's volume name

  bool operator==(const CardClearTarget&) const = default;
};

// A source whose album or import-tags sheet is open. As engine arguments it
// is `kindFlag` followed by `key` when `key` is not empty.
struct AlbumEditTarget {
  QUuid id = QUuid::createUuid();
  QString kindFlag;  // "--card", "--camera", "--folder" or "--photos"
  QString key;       // card UUID or name, camera model, folder id; empty for the photo library
  QString display;
  std::optional<QString> current;  // the source's present Google Photos album

  bool operator==(const AlbumEditTarget&) const = default;
};

}  // namespace qf::app
