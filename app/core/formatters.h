// Small text formatters the pages share: byte counts, relative times, day
// titles and destination names. Numbers and month names follow the default
// QLocale (the user's locale unless a test sets another).
#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace qf::app {

// Seconds since 1970 now.
double nowSeconds();

// A byte count as the engine writes it in its lines and summaries, so that
// one size reads the same everywhere: below 1024 the count and " B" ("0 B",
// "999 B"); otherwise KiB, MiB, GiB or TiB in powers of 1024 with one
// decimal and a dot whatever the locale ("1.5 KiB", "7.7 MiB"), counts beyond
// 1024 TiB staying in TiB.
QString humanBytes(qint64 bytes);

// `n` with the locale's digit grouping and the word that fits it: "1 photo",
// "1,234 photos", "0 files".
QString counted(qint64 n, const QString& one, const QString& many);

// `seconds` (since 1970) relative to `now`, abbreviated: "now", "5 sec. ago",
// "3 min. ago", "2 hr. ago", "1 day ago", "3 days ago", "2 wk. ago",
// "4 mo. ago", "1 yr. ago", and "in 5 min." for moments ahead.
QString relativeTime(double seconds, double now = nowSeconds());

// The local clock time of `seconds` (since 1970): "14:02" on the day of
// `now`, else with the date, "Mar 3, 14:02".
QString clockTime(double seconds, double now = nowSeconds());

// An engine time stamp ("yyyy-MM-ddTHH:mm:ss" and an optional fraction,
// local time) as seconds since 1970; nothing for any other text.
std::optional<double> engineTimeSeconds(const QString& stamp);

// relativeTime of an engine time stamp ("yyyy-MM-ddTHH:mm:ss" and an ignored
// fraction, local time); any other text unchanged.
QString isoRelative(const QString& stamp, double now = nowSeconds());

// A day key "yyyy-MM-dd" as "MMM d" ("Jun 14"); any other text unchanged.
QString historyDate(const QString& day);

// "this computer" for "archive", "Google Photos" for "gphotos", any other
// destination id (a backup drive's or a remote's) unchanged.
QString destinationName(const QString& destinationId);

}  // namespace qf::app
