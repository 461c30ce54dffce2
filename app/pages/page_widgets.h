// Small views several pages share: the page title block, the one-line hint
// where a list is empty, the live progress line with its Stop button, and the
// result line.
#pragma once

#include <QWidget>

#include <optional>

#include "app/core/engine_json.h"
#include "app/pages/page_kit.h"

namespace qf::app {

// Title (upper-cased in the brutalist looks) and an optional wrapping
// subtitle. Object names: "pageTitle", "pageSubtitle".
QWidget* pageHeader(const Theme& theme, const QString& title, const std::optional<QString>& subtitle = {});

// A symbol and a text, centred. Object name: "emptyHint".
QWidget* emptyHint(const Theme& theme, const QString& icon, const QString& text);

// What the progress line shows for a record.
struct ProgressLook {
  enum Bar { none, busy, determinate } bar = none;
  qint64 done = 0, total = 0;
  QString caption;  // empty with no bar
};
// `source` is the name the source is shown by; none when the record names
// no source.
ProgressLook progressLook(const ImportProgress& p, const std::optional<QString>& source);

// The progress bar and caption ("progressCaption", wrapping when the line is
// narrow), with the source by its name (a card's, a watched folder's), and
// with `showStop` a "Stop" button ("stopButton") that stops the running
// engine command.
QWidget* progressLine(PageContext ctx, const ImportProgress& p, bool showStop);

// The model's result line ("resultLine", red for an error) with, under it,
// the warnings told beside it ("resultWarning", orange) when there are any.
QWidget* resultLines(PageContext ctx);

}  // namespace qf::app
