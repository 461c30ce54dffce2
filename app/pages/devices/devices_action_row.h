// One connected card, camera, blocked device or waiting camera with its main
// action: the row the devices page and the tray panel both draw. A card row
// also has a menu that opens the card picker or the card's verify-and-clear
// sheet. While a camera is being read, its button gives way to a spinner and
// its caption to the read's progress; while a card is being imported, its
// button and menu give way to the import's progress bar and its caption to
// the counts. The caption wraps, so its verdict is always shown whole.
#pragma once

#include <functional>

#include "app/core/device_rows.h"
#include "app/pages/page_kit.h"

namespace qf::app {

// Whether row `r` is the camera being read now.
bool rowIsReading(const Model& model, const DeviceRow& r);
// Whether row `r` is a card being imported now: the progress record names
// it, or the action running is this row's own.
bool rowIsImporting(const Model& model, const DeviceRow& r);
// "importing <done> of <total>…" while a camera or photo-library import
// reports progress past scanning, else "reading the camera…".
QString readingCaption(const std::optional<ImportProgress>& progress);

// Where the row's button goes: beside the name (`wide`), or under the caption
// where the row is narrow (`narrow`, the tray panel).
enum class RowShape { wide, narrow };

// Built afresh whenever the model changes (the owner rebuilds it).
// `showWindow` brings the main window forward (on its Devices page) before
// the card picker or the card's clear sheet opens (needed when the row is in
// the tray panel); it may be empty.
// Object names: "deviceName", "deviceCaption", "deviceButton",
// "readingSpinner", "importProgress", "deviceMenu".
QWidget* deviceActionRow(PageContext ctx, const DeviceRow& r, std::function<void()> showWindow = {},
                         RowShape shape = RowShape::wide);

}  // namespace qf::app
