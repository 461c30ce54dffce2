/*
 * Turns instants, counted in microseconds since 1970, into local calendar text, file times and
 * fractional seconds, and back again. Formatting goes through breakDown, which splits an instant
 * into local fields, and then fmt. Parsing checks the text's length and separators, reads the
 * numbers with digits and lets fromLocalFields check them and ask the system for the instant. The
 * current time is the real clock plus a shift read from the environment once per process.
 */
#include "engine/core/local_time.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace qf {
namespace {

Date realNow() { return std::chrono::time_point_cast<std::chrono::microseconds>(Clock::now()); }

// How far the test clock stands from the real one (zero without it).
std::chrono::microseconds testClockShift() {
  const char* text = std::getenv("QUIETFRAME_TEST_CLOCK_SHIFT");
  if (text == nullptr) return {};
  char* end = nullptr;
  const double seconds = std::strtod(text, &end);
  // strtod stops where the number ends, so "3600x" is refused for its tail and "abc" because
  // nothing was read. It also accepts "inf" and "nan", which no count of microseconds can hold.
  if (end == text || *end != '\0' || !std::isfinite(seconds)) {
    std::fprintf(stderr, "WARNING: QUIETFRAME_TEST_CLOCK_SHIFT '%s' is no number of seconds; the real clock is used\n",
                 text);
    return {};
  }
  return std::chrono::microseconds(std::llround(seconds * 1e6));
}

}  // namespace

// For tests only, QUIETFRAME_TEST_CLOCK_SHIFT moves the clock by that many
// seconds (a decimal number, negative for the past), so that a test can put
// the processes it starts on a day and hour of its choosing while their order
// in time stays real. A value that does not parse leaves the real clock and
// says so once on standard error.
Date now() {
  // The first call sets the static and no later one does, so a change to the variable afterwards
  // has no effect and the gap between two calls stays real.
  static const std::chrono::microseconds shift = testClockShift();
  return realNow() + shift;
}

double secondsSince1970(Date d) {
  return static_cast<double>(d.time_since_epoch().count()) / 1e6;
}

struct timespec toTimespec(Date d) {
  const int64_t us = d.time_since_epoch().count();
  // Division truncates toward zero, so a negative count is first lowered by 999999: -1500000
  // becomes -2499999 / 1000000 = -2, which leaves 500000 microseconds for the nanoseconds.
  const int64_t secs = us >= 0 ? us / 1000000 : (us - 999999) / 1000000;
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(secs);
  ts.tv_nsec = static_cast<long>((us - secs * 1000000) * 1000);
  return ts;
}

Date fromSecondsSince1970(double seconds) {
  return Date(std::chrono::microseconds(static_cast<int64_t>(std::llround(seconds * 1e6))));
}

namespace localtime {
namespace {

struct Broken {
  std::tm tm{};
  int micros = 0;
};

Broken breakDown(Date d) {
  int64_t us = d.time_since_epoch().count();
  int64_t secs = us / 1000000;
  int64_t rem = us % 1000000;
  // The remainder takes the sign of the count, so an instant before 1970 borrows a second: -1
  // gives second -1 and 999999 microseconds, not a negative fraction.
  if (rem < 0) {
    rem += 1000000;
    secs -= 1;
  }
  Broken b;
  std::time_t t = static_cast<std::time_t>(secs);
  ::localtime_r(&t, &b.tm);
  b.micros = static_cast<int>(rem);
  return b;
}

std::string fmt(const char* pattern, auto... values) {
  char buf[64];
  // n is the length the whole text needs, so a pattern's text must fit buf; the longest here,
  // isoTimestamp's, takes 26 characters with a four-digit year. An error gives an empty string.
  int n = std::snprintf(buf, sizeof buf, pattern, values...);
  return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

// Reads exactly `width` ASCII digits at `pos`.
std::optional<int> digits(std::string_view s, size_t pos, size_t width) {
  if (pos + width > s.size()) return std::nullopt;
  int v = 0;
  for (size_t i = pos; i < pos + width; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// Local wall-clock fields to an instant; nothing for impossible fields.
std::optional<Date> fromLocalFields(int y, int mo, int d, int h, int mi, int s, int micros) {
  // mktime would carry impossible fields over, turning 31 April into 1 May, so they are refused
  // first.
  if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo)) return std::nullopt;
  if (h > 23 || mi > 59 || s > 59) return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // A negative value lets the system work out whether summer time applies at that local time.
  tm.tm_isdst = -1;
  std::time_t t = ::mktime(&tm);
  if (t == static_cast<std::time_t>(-1) && !(y == 1969 && mo == 12 && d == 31)) return std::nullopt;
  return Date(std::chrono::microseconds(static_cast<int64_t>(t) * 1000000 + micros));
}

}  // namespace

std::string isoTimestamp(Date d) {
  Broken b = breakDown(d);
  return fmt("%04d-%02d-%02dT%02d:%02d:%02d.%06d", b.tm.tm_year + 1900, b.tm.tm_mon + 1,
             b.tm.tm_mday, b.tm.tm_hour, b.tm.tm_min, b.tm.tm_sec, b.micros);
}

std::string logTimestamp(Date d) {
  Broken b = breakDown(d);
  return fmt("%04d-%02d-%02d %02d:%02d:%02d", b.tm.tm_year + 1900, b.tm.tm_mon + 1, b.tm.tm_mday,
             b.tm.tm_hour, b.tm.tm_min, b.tm.tm_sec);
}

std::string year(Date d) { return fmt("%04d", breakDown(d).tm.tm_year + 1900); }

std::string day(Date d) {
  Broken b = breakDown(d);
  return fmt("%04d-%02d-%02d", b.tm.tm_year + 1900, b.tm.tm_mon + 1, b.tm.tm_mday);
}

std::optional<Date> parseExifDate(std::string_view t) {
  if (t.size() != 19 || t[4] != ':' || t[7] != ':' || t[10] != ' ' || t[13] != ':' || t[16] != ':')
    return std::nullopt;
  auto y = digits(t, 0, 4), mo = digits(t, 5, 2), d = digits(t, 8, 2);
  auto h = digits(t, 11, 2), mi = digits(t, 14, 2), s = digits(t, 17, 2);
  if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
  return fromLocalFields(*y, *mo, *d, *h, *mi, *s, 0);
}

std::optional<Date> parseIsoTimestamp(std::string_view t) {
  if (t.size() < 19 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':')
    return std::nullopt;
  auto y = digits(t, 0, 4), mo = digits(t, 5, 2), d = digits(t, 8, 2);
  auto h = digits(t, 11, 2), mi = digits(t, 14, 2), s = digits(t, 17, 2);
  if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
  int micros = 0;
  if (t.size() > 19) {
    // The seconds may be followed by a dot and one to six digits, so a bare dot (20 characters)
    // and a seventh digit are refused.
    if (t[19] != '.' || t.size() == 20 || t.size() > 26) return std::nullopt;
    auto frac = digits(t, 20, t.size() - 20);
    if (!frac) return std::nullopt;
    micros = *frac;
    // Pads the fraction to six places: ".25" reads as 25 and is multiplied by ten four times,
    // giving 250000.
    for (size_t n = t.size() - 20; n < 6; ++n) micros *= 10;
  }
  return fromLocalFields(*y, *mo, *d, *h, *mi, *s, micros);
}

std::optional<Date> parseDay(std::string_view t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  auto y = digits(t, 0, 4), mo = digits(t, 5, 2), d = digits(t, 8, 2);
  if (!y || !mo || !d) return std::nullopt;
  return fromLocalFields(*y, *mo, *d, 0, 0, 0, 0);
}

}  // namespace localtime
}  // namespace qf
