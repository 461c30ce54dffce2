#include "app/core/formatters.h"

#include <QDate>
#include <QLocale>

#include <array>
#include <cmath>

namespace qf::app {

double nowSeconds() { return QDateTime::currentMSecsSinceEpoch() / 1000.0; }

QString humanBytes(qint64 bytes) {
  const QLocale locale;
  if (bytes < 1000 && bytes > -1000) {
    return locale.toString(bytes) + (bytes == 1 ? " byte" : " bytes");
  }
  struct Unit {
    const char* name;
    int decimals;
  };
  static constexpr std::array<Unit, 5> units{{{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}}};
  double value = static_cast<double>(bytes);
  size_t i = 0;
  value /= 1000;
  while (std::fabs(value) >= 1000 && i + 1 < units.size()) {
    value /= 1000;
    ++i;
  }
  return locale.toString(value, 'f', units[i].decimals) + " " + units[i].name;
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
  static constexpr std::array<Unit, 7> units{{{31536000, "yr.", "yr."},
                                              {2592000, "mo.", "mo."},
                                              {604800, "wk.", "wk."},
                                              {86400, "day", "days"},
                                              {3600, "hr.", "hr."},
                                              {60, "min.", "min."},
                                              {1, "sec.", "sec."}}};
  for (const Unit& unit : units) {
    if (span < unit.seconds) continue;
    const qint64 n = static_cast<qint64>(span / unit.seconds);
    const QString amount = QLocale().toString(n) + " " + (n == 1 ? unit.one : unit.many);
    return diff < 0 ? amount + " ago" : "in " + amount;
  }
  return "now";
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
