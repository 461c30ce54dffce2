// Engine dates and their fixed text forms in local time.
//
// Every text form here is a fixed pattern with ASCII digits, as the POSIX
// locale writes it; the process-wide locale is never consulted or changed.
// The machine's time zone comes from TZ / the system (localtime_r).
// All functions are thread-safe.
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace qf {

using Clock = std::chrono::system_clock;
// Instants carry microseconds: the finest unit any engine text form shows.
using Date = std::chrono::time_point<Clock, std::chrono::microseconds>;

Date now();

// Seconds since 1970 as a fractional number (for "updated_at", "finished_at").
double secondsSince1970(Date d);
Date fromSecondsSince1970(double seconds);

// The instant as file times take it: whole seconds rounded down and the
// microseconds past them as nanoseconds (never negative).
struct timespec toTimespec(Date d);

namespace localtime {

// "yyyy-MM-dd'T'HH:mm:ss.SSSSSS": the engine's time stamp (six fraction digits).
std::string isoTimestamp(Date d);
// "yyyy-MM-dd HH:mm:ss": log lines.
std::string logTimestamp(Date d);
// "yyyy" and "yyyy-MM-dd": the archive's year and day folders.
std::string year(Date d);
std::string day(Date d);

// Parses "yyyy:MM:dd HH:mm:ss" (EXIF dates) as local wall-clock time.
// Nothing when the text has another shape or names no real date or time
// (month 0, 31 April, hour 24...).
std::optional<Date> parseExifDate(std::string_view text);

// Parses "yyyy-MM-dd'T'HH:mm:ss.SSSSSS" (the engine's own time stamps; fewer
// fraction digits, or none, are accepted).
std::optional<Date> parseIsoTimestamp(std::string_view text);

// Parses "yyyy-MM-dd" as local midnight at the start of that day.
std::optional<Date> parseDay(std::string_view text);

}  // namespace localtime
}  // namespace qf
