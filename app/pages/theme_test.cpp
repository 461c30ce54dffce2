/*
 * Tests the stored theme choice, the roles each look gets, the backdrop's grid lines and the
 * bundled icons. The theme and grid tests compare returned values with literals, while the icon
 * tests gather their own cases, one by scanning the page sources for names and one by listing the
 * icon resources. The contrast test works on pixels: it renders an icon raw to learn which pixels
 * are body and which are mark, then measures those same pixels in the tinted drawing, with over
 * and meanColour as helpers.
 */
#include "app/pages/theme.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QTemporaryDir>

#include <functional>

#include <gtest/gtest.h>

#include "app/core/health_text.h"
#include "app/pages/backdrop.h"
#include "app/pages/page_fixture.h"
#include "app/pages/symbols.h"

namespace qf::app {
namespace {

TEST(ThemeKindTest, StoredTextPicksTheThemeExactlyAndIsNeverRewritten) {
  QTemporaryDir dir;
  auto defaults = std::make_shared<QSettings>(dir.path() + "/d.ini", QSettings::IniFormat);
  ThemeManager themes(defaults);
  EXPECT_EQ(themes.kind(), ThemeKind::darkroom) << "unset";
  // Near misses such as "Noir" or "noir " select darkroom, yet storedRaw must still return them
  // unchanged: the fallback happens on reading and is not written back.
  struct Case {
    QString stored;
    ThemeKind kind;
  } cases[] = {{"noir", ThemeKind::noir},        {"daylight", ThemeKind::daylight},
               {"brutalist", ThemeKind::brutalist}, {"Noir", ThemeKind::darkroom},
               {"", ThemeKind::darkroom},         {"noir ", ThemeKind::darkroom}};
  for (const auto& c : cases) {
    // One manager serves all the cases while the value changes underneath it, so a kind remembered
    // from an earlier read would fail here.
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
  // The flag is set for noir too, so it can't be used to test for the brutalist kind.
  EXPECT_TRUE(noir.isBrutalist);

  Theme dark = Theme::of(ThemeKind::darkroom);
  EXPECT_EQ(dark.cardShadow.alpha(), 0) << "no visible shadow";
  EXPECT_EQ(dark.cardShadowY, 4) << "but the vertical offset stays";
  EXPECT_EQ(dark.subtitleDesign, FontDesign::serif);
  EXPECT_EQ(Theme::of(ThemeKind::brutalist).subtitleDesign, FontDesign::monospaced);
  EXPECT_EQ(Theme::of(ThemeKind::brutalist).pageTitle().weight(), QFont::Black);
}

TEST(GridTest, LinesIncludeTheTrailingEdgeOnAnExactMultiple) {
  // Vertical lines come first, at 0, 44 and 88, because 88 is exactly two steps and the end
  // counts. With a height of 10 only the horizontal line at 0 fits. The comparison depends on this
  // order.
  QList<QLineF> lines = gridLines(88, 10, 44);
  QList<QLineF> expected = {QLineF(0, 0, 0, 10), QLineF(44, 0, 44, 10), QLineF(88, 0, 88, 10),
                            QLineF(0, 0, 88, 0)};
  EXPECT_EQ(lines, expected);
  EXPECT_TRUE(gridLines(-1, -1).isEmpty());
  // A height of zero still gives the line at 0; only the negative size above gives no lines.
  EXPECT_EQ(gridLines(43.9, 0).size(), 2) << "one vertical line, one horizontal";
}

// Every symbol name the pages use, and those the core hands them, has an icon.
TEST(SymbolsTest, EveryNameUsedHasABundledIcon) {
  QStringList names;
  // Captures the literal inside sym("..."). The raw string needs its own delimiter because the
  // pattern itself contains a parenthesis followed by a quote, which would end a plain one.
  QRegularExpression marked(R"re(sym\("([^"]+)"\))re");
  QDirIterator it(QF_PAGES_SOURCE_DIR, {"*.cpp"}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile f(it.next());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    auto m = marked.globalMatch(QString::fromUtf8(f.readAll()));
    while (m.hasNext()) names << m.next().captured(1);
  }
  // Without this a wrong source directory would leave the list almost empty and the loop below
  // would pass without checking the pages.
  EXPECT_GT(names.size(), 10) << "the source scan found the marked names";
  Status status;
  // These names come from healthState at run time, so the source scan can't find them; the states
  // are walked through by hand: no status, an empty one, the flag set, a mounted card, then each
  // severity.
  names << healthState(nullptr).icon << healthState(&status).icon << healthState(&status, true).icon;
  MountedCard card;
  card.path = "/m/C";
  card.name = "C";
  status.mounted = {card};
  names << healthState(&status).icon;
  for (const char* severity : {"error", "warning", "info"}) {
    status.attention = QList<AttentionItem>{{severity, "c", "m"}};
    names << healthState(&status).icon;
  }
  for (const QString& name : names) {
    EXPECT_TRUE(hasSymbol(name)) << name.toStdString();
    EXPECT_FALSE(symbolPixmap(name, Qt::red, 16).isNull()) << name.toStdString();
  }
  // Guards the loop above: a hasSymbol that accepted any name would pass there but fails here.
  EXPECT_FALSE(hasSymbol("no.such.symbol"));
}

// Blends `top` over `below` by painting one pixel with the default source-over mode. The contrast
// test needs it because a card fill can be translucent, so its visible colour depends on the
// canvas under it.
QColor over(const QColor& top, const QColor& below) {
  QImage pixel(1, 1, QImage::Format_ARGB32_Premultiplied);
  pixel.fill(below);
  QPainter p(&pixel);
  p.fillRect(0, 0, 1, 1, top);
  p.end();
  return pixel.pixelColor(0, 0);
}

// The mean colour of the pixels of `image` where `where` holds.
QColor meanColour(const QImage& image, const std::function<bool(int, int)>& where) {
  // Sums the channels as fractions from 0 to 1. When no pixel matches, the result is an invalid
  // QColor rather than black, and the contrast test uses that to recognise icons without a mark.
  double r = 0, g = 0, b = 0;
  int n = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (!where(x, y)) continue;
      const QColor c = image.pixelColor(x, y);
      r += c.redF(), g += c.greenF(), b += c.blueF(), ++n;
    }
  }
  return n ? QColor::fromRgbF(r / n, g / n, b / n) : QColor();
}

// Every filled symbol with a mark inside it (the cross of a remove button,
// the tick of a shield), in every colour the pages give symbols, on each
// theme's page and section box: the mark stands out from the symbol's body.
// (The platform's orange and green on the light themes' paper stand at about
// 1.9 to 1; a mark drawn in the symbol's own colour stood at 1.)
TEST(SymbolsTest, MarksInsideFilledSymbolsStandOutInEveryTheme) {
  constexpr int kSize = 48;
  ASSERT_TRUE(hasSymbol("xmark.circle.fill"));  // loads the icons
  QStringList filled;
  for (QDirIterator it(":/symbols", {"*.fill.svg"}); it.hasNext();) filled << it.next();
  ASSERT_GT(filled.size(), 5);
  for (const auto& kind : allThemeKinds()) {
    const Theme t = Theme::of(kind.kind);
    const QColor colours[] = {t.faint,         t.onCanvas,     t.tint,         Theme::accent(),
                              QColor(52, 199, 89), QColor(255, 149, 0), QColor(255, 59, 48), QColor(0, 122, 255)};
    // Each icon is tried on the bare page and on a card as it looks once blended with the page.
    for (const QColor& ground : {t.canvasBase, over(t.cardFill, t.canvasBase)}) {
      for (const QString& file : filled) {
        QImage shape(kSize, kSize, QImage::Format_ARGB32);
        // A new QImage holds undefined pixels, so it must be cleared before the icon's alpha can
        // be used as a mask.
        shape.fill(Qt::transparent);
        QPainter sp(&shape);
        QSvgRenderer(file).render(&sp);
        sp.end();
        // Only fully opaque pixels count, and the grey limits leave out everything from 20 to 235,
        // so blended edge pixels belong to neither body nor mark and don't pull the means
        // together.
        auto inShape = [&](int x, int y) { return qAlpha(shape.pixel(x, y)) == 255; };
        auto body = [&](int x, int y) { return inShape(x, y) && qGray(shape.pixel(x, y)) < 20; };
        auto mark = [&](int x, int y) { return inShape(x, y) && qGray(shape.pixel(x, y)) > 235; };
        // completeBaseName drops just the last suffix: "xmark.circle.fill.svg" gives
        // "xmark.circle.fill", where baseName would stop at "xmark".
        const QString name = QFileInfo(file).completeBaseName();
        if (meanColour(shape, mark) == QColor()) continue;  // a plain shape, nothing inside
        for (const QColor& colour : colours) {
          QImage drawn(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
          drawn.fill(ground);
          QPainter p(&drawn);
          // Drawn at the same size with a pixel ratio of 1, so that the coordinates match those of
          // `shape` and its masks can be applied to this image.
          p.drawPixmap(0, 0, symbolPixmap(name, colour, kSize, 1));
          p.end();
          const double c = testing::colourContrast(meanColour(drawn, body), meanColour(drawn, mark));
          EXPECT_GE(c, 1.5) << name.toStdString() << " in " << colour.name(QColor::HexArgb).toStdString() << ", "
                            << kind.raw.toStdString() << " on " << ground.name().toStdString();
        }
      }
    }
  }
}

}  // namespace
}  // namespace qf::app
