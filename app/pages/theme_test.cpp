#include "app/pages/theme.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/core/health_text.h"
#include "app/pages/backdrop.h"
#include "app/pages/symbols.h"

namespace qf::app {
namespace {

TEST(ThemeKindTest, StoredTextPicksTheThemeExactlyAndIsNeverRewritten) {
  QTemporaryDir dir;
  auto defaults = std::make_shared<QSettings>(dir.path() + "/d.ini", QSettings::IniFormat);
  ThemeManager themes(defaults);
  EXPECT_EQ(themes.kind(), ThemeKind::darkroom) << "unset";
  struct Case {
    QString stored;
    ThemeKind kind;
  } cases[] = {{"noir", ThemeKind::noir},        {"daylight", ThemeKind::daylight},
               {"brutalist", ThemeKind::brutalist}, {"Noir", ThemeKind::darkroom},
               {"", ThemeKind::darkroom},         {"noir ", ThemeKind::darkroom}};
  for (const auto& c : cases) {
    defaults->setValue("themeKind", c.stored);
    EXPECT_EQ(themes.kind(), c.kind) << c.stored.toStdString();
    EXPECT_EQ(themes.storedRaw(), c.stored);
  }
}

TEST(ThemeTest, DaylightToNoirChangesEveryLookingRole) {
  Theme day = Theme::of(ThemeKind::daylight), noir = Theme::of(ThemeKind::noir);
  EXPECT_FALSE(day.canvasGrid);
  EXPECT_TRUE(noir.canvasGrid);
  EXPECT_EQ(day.cardRadius, 15);
  EXPECT_EQ(noir.cardRadius, 0);
  EXPECT_EQ(day.borderWidth, 1);
  EXPECT_EQ(noir.borderWidth, 2);
  EXPECT_EQ(day.cardShadow, QColor::fromRgbF(0, 0, 0, 0.08));
  EXPECT_EQ(day.cardShadowRadius, 11);
  EXPECT_EQ(noir.cardShadow, Theme::accentHot());
  EXPECT_EQ(noir.cardShadowRadius, 0);
  EXPECT_EQ(day.tint, Theme::accent());
  EXPECT_EQ(noir.tint, Theme::accentHot());
  EXPECT_FALSE(day.isDark);
  EXPECT_TRUE(noir.isDark);
  EXPECT_TRUE(noir.isBrutalist);

  Theme dark = Theme::of(ThemeKind::darkroom);
  EXPECT_EQ(dark.cardShadow.alpha(), 0) << "no visible shadow";
  EXPECT_EQ(dark.cardShadowY, 4) << "but the vertical offset stays";
  EXPECT_EQ(dark.subtitleDesign, FontDesign::serif);
  EXPECT_EQ(Theme::of(ThemeKind::brutalist).subtitleDesign, FontDesign::monospaced);
  EXPECT_EQ(Theme::of(ThemeKind::brutalist).pageTitle().weight(), QFont::Black);
}

TEST(GridTest, LinesIncludeTheTrailingEdgeOnAnExactMultiple) {
  QList<QLineF> lines = gridLines(88, 10, 44);
  QList<QLineF> expected = {QLineF(0, 0, 0, 10), QLineF(44, 0, 44, 10), QLineF(88, 0, 88, 10),
                            QLineF(0, 0, 88, 0)};
  EXPECT_EQ(lines, expected);
  EXPECT_TRUE(gridLines(-1, -1).isEmpty());
  EXPECT_EQ(gridLines(43.9, 0).size(), 2) << "one vertical line, one horizontal";
}

// Every symbol name the pages use, and those the core hands them, has an icon.
TEST(SymbolsTest, EveryNameUsedHasABundledIcon) {
  QStringList names;
  QRegularExpression marked(R"re(sym\("([^"]+)"\))re");
  QDirIterator it(QF_PAGES_SOURCE_DIR, {"*.cpp"});
  while (it.hasNext()) {
    QFile f(it.next());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    auto m = marked.globalMatch(QString::fromUtf8(f.readAll()));
    while (m.hasNext()) names << m.next().captured(1);
  }
  EXPECT_GT(names.size(), 10) << "the source scan found the marked names";
  Status status;
  names << healthState(nullptr).icon << healthState(&status).icon;
  for (const char* severity : {"error", "warning", "info"}) {
    status.attention = QList<AttentionItem>{{severity, "c", "m"}};
    names << healthState(&status).icon;
  }
  for (const QString& name : names) {
    EXPECT_TRUE(hasSymbol(name)) << name.toStdString();
    EXPECT_FALSE(symbolPixmap(name, Qt::red, 16).isNull()) << name.toStdString();
  }
  EXPECT_FALSE(hasSymbol("no.such.symbol"));
}

TEST(SymbolsTest, IconsTakeTheirColourAndKeepInnerWhiteMarks) {
  QImage image = symbolPixmap("checkmark.shield.fill", QColor(255, 0, 0), 24, 1).toImage();
  bool red = false, white = false;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      QColor c = image.pixelColor(x, y);
      if (c.alpha() < 250) continue;
      red |= c.red() > 240 && c.green() < 20;
      white |= c.red() > 240 && c.green() > 240 && c.blue() > 240;
    }
  }
  EXPECT_TRUE(red);
  EXPECT_TRUE(white);
}

}  // namespace
}  // namespace qf::app
