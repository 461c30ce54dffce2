// The shared formatters, in the tests' fixed English (United States) locale.
#include "app/core/formatters.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace qf::app {
namespace {

// The cases sit on the edges of the unit choice: 1023 is the last plain count, 1048575 rounds up
// to 1024.0 without changing unit, and a negative count never reaches the division.
TEST(Formatters, ByteCounts) {
  // The engine's own convention: powers of 1024, one decimal, rounded as
  // printf rounds, and a dot in every locale (the German case).
  const std::pair<qint64, const char*> cases[] = {
      {0, "0 B"},          {1, "1 B"},           {1023, "1023 B"},         {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},    {1048575, "1024.0 KiB"}, {8100000, "7.7 MiB"},  {1500000000, "1.4 GiB"},
      {2345678901234, "2.1 TiB"}, {3 * (qint64(1) << 50), "3072.0 TiB"}, {-5, "-5 B"}, {6400, "6.2 KiB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(humanBytes(bytes), text) << bytes;
  // A QLocale built without arguments takes the current default. It is put back at the end because
  // the default belongs to the whole process, and the date test expects English month names.
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(humanBytes(8100000), "7.7 MiB");
  QLocale::setDefault(before);
}

// Offsets are added to a fixed now, so the clock plays no part. -59.9 shows that fractions are cut
// off, and -60 is where minutes begin.
TEST(Formatters, RelativeTimes) {
  const double now = 1'800'000'000;
  const std::pair<double, const char*> cases[] = {
      {0.4, "now"},           {-5, "5 sec. ago"},     {-59.9, "59 sec. ago"}, {-60, "1 min. ago"},
      {-3599, "59 min. ago"}, {-7200, "2 hr. ago"},   {-86400, "1 day ago"},  {-3 * 86400, "3 days ago"},
      {-14 * 86400, "2 wk. ago"}, {-90 * 86400, "3 mo. ago"}, {-400 * 86400, "1 yr. ago"},
      {300, "in 5 min."},
  };
  for (const auto& [offset, text] : cases) EXPECT_EQ(relativeTime(now + offset, now), text) << offset;
}

TEST(Formatters, EngineTimeStampsAndDays) {
  const QDateTime moment(QDate(2024, 6, 14), QTime(18, 0, 0));  // local time, as the engine writes
  // Two hours after the stamp. The stamp and this moment are both read as local time, so the
  // result does not depend on the machine's time zone.
  const double now = moment.toMSecsSinceEpoch() / 1000.0 + 7200;
  EXPECT_EQ(isoRelative("2024-06-14T18:00:00.123456", now), "2 hr. ago");
  EXPECT_EQ(isoRelative("2024-06-14T18:00:00", now), "2 hr. ago");
  EXPECT_EQ(isoRelative("yesterday", now), "yesterday");
  EXPECT_EQ(isoRelative("", now), "");

  EXPECT_EQ(historyDate("2024-06-14"), "Jun 14");
  // Month 13 has the right shape but is no valid date, so the text comes back unchanged.
  EXPECT_EQ(historyDate("2024-13-01"), "2024-13-01");
  EXPECT_EQ(historyDate("June"), "June");
}

TEST(Formatters, DestinationNames) {
  EXPECT_EQ(destinationName("archive"), "this computer");
  EXPECT_EQ(destinationName("gphotos"), "Google Photos");
  EXPECT_EQ(destinationName("backup1"), "backup1");
}

}  // namespace
}  // namespace qf::app
