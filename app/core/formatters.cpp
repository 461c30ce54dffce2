/*
 * Turns counts, seconds since 1970 and engine stamps into short display texts, with no state of
 * its own beyond the default QLocale it reads. Both stamp readers take the first 19 characters as
 * local time, and isoRelative passes the result on to relativeTime. Text that cannot be parsed is
 * not an error: isoRelative and historyDate give it back for display, and engineTimeSeconds
 * returns nothing.
 */
#include "app/core/formatters.h"

#include <QDate>
#include <QLocale>

#include <array>
#include <charconv>
#include <cmath>

namespace qf::app {

double nowSeconds() { return QDateTime::currentMSecsSinceEpoch() / 1000.0; }

QString humanBytes(qint64 bytes) {
  // The engine's convention (engine/core/human_bytes.cpp), so that a size on
  // a row reads the same as in the engine's own lines.
  if (bytes < 1024) return QString::number(bytes) + " B";
  static constexpr std::array<const char*, 4> units{"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024.0;
  size_t i = 0;
  // The unit is chosen before rounding, so 1048575 bytes stays at 1023.999 KiB and prints as
  // "1024.0 KiB". The bound on i keeps TiB as the last unit.
  while (value >= 1024.0 && i + 1 < units.size()) {
    value /= 1024.0;
    ++i;
  }
  // Rounded from the exact binary value as the engine's printf does (Qt's
  // own formatting rounds 6.25 up), and never in the process's C locale,
  // which Qt sets from the user's.
  char text[64];
  // to_chars writes no terminating zero, so the length comes from the end pointer. 6400 bytes is
  // exactly 6.25 KiB, a tie that goes to the even digit: "6.2 KiB".
  const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1).ptr;
  return QString::fromLatin1(text, end - text) + " " + units[i];
}

QString counted(qint64 n, const QString& one, const QString& many) {
  return QLocale().toString(n) + " " + (n == 1 ? one : many);
}

QString relativeTime(double seconds, double now) {
  const double diff = seconds - now;
  const double span = std::fabs(diff);
  if (span < 1) return "now";
  struct Unit {
    double seconds;
    const char* one;
    const char* many;
  };
  // Must stay largest first, because the loop takes the first unit that fits. A month is 30 days
  // and a year 365, so 364 days reads "12 mo.".
  static constexpr std::array<Unit, 7> units{{{31536000, "yr.", "yr."},
                                              {2592000, "mo.", "mo."},
                                              {604800, "wk.", "wk."},
                                              {86400, "day", "days"},
                                              {3600, "hr.", "hr."},
                                              {60, "min.", "min."},
                                              {1, "sec.", "sec."}}};
  for (const Unit& unit : units) {
    if (span < unit.seconds) continue;
    // Cut off, not rounded: 7199 seconds is "1 hr.".
    const qint64 n = static_cast<qint64>(span / unit.seconds);
    const QString amount = QLocale().toString(n) + " " + (n == 1 ? unit.one : unit.many);
    return diff < 0 ? amount + " ago" : "in " + amount;
  }
  return "now";
}

QString clockTime(double seconds, double now) {
  const QDateTime moment = QDateTime::fromMSecsSinceEpoch(qint64(seconds * 1000));
  const QString time = moment.toString("HH:mm");
  // Both days are local ones, so shortly after midnight a moment a few minutes back already shows
  // its date.
  if (moment.date() == QDateTime::fromMSecsSinceEpoch(qint64(now * 1000)).date()) return time;
  return QLocale().toString(moment.date(), "MMM d") + ", " + time;
}

std::optional<double> engineTimeSeconds(const QString& stamp) {
  const QDateTime moment = QDateTime::fromString(stamp.left(19), "yyyy-MM-dd'T'HH:mm:ss");
  if (!moment.isValid()) return std::nullopt;
  double seconds = moment.toMSecsSinceEpoch() / 1000.0;
  // For ".123456" the text parsed is "0.123456". A bare dot, or a tail that is not a number,
  // leaves the whole seconds as they are.
  if (stamp.size() > 20 && stamp[19] == '.') {
    bool ok = false;
    const double fraction = ("0" + stamp.mid(19)).toDouble(&ok);
    if (ok) seconds += fraction;
  }
  return seconds;
}

QString isoRelative(const QString& stamp, double now) {
  const QDateTime moment = QDateTime::fromString(stamp.left(19), "yyyy-MM-dd'T'HH:mm:ss");
  if (!moment.isValid()) return stamp;
  return relativeTime(moment.toMSecsSinceEpoch() / 1000.0, now);
}

QString historyDate(const QString& day) {
  const QDate date = QDate::fromString(day, "yyyy-MM-dd");
  if (!date.isValid()) return day;
  return QLocale().toString(date, "MMM d");
}

QString destinationName(const QString& destinationId) {
  if (destinationId == "archive") return "this computer";
  if (destinationId == "gphotos") return "Google Photos";
  return destinationId;
}

}  // namespace qf::app
