/*
 * Defines the four themes and keeps the user's choice among them. The choice is stored as raw
 * text; themeKindFromRaw() turns it into a kind, and Theme::of() turns a kind into a full set of
 * colours, sizes and gradient points. ThemeManager reads the text from the settings at each call
 * and emits changed() after writing it, so listeners that ask again get the new theme.
 */
#include "app/pages/theme.h"

namespace qf::app {

namespace {

QColor rgb(double r, double g, double b) { return QColor::fromRgbF(r, g, b); }
QColor white(double alpha) { return QColor::fromRgbF(1, 1, 1, alpha); }
QColor black(double alpha) { return QColor::fromRgbF(0, 0, 0, alpha); }
QColor withAlpha(QColor c, double alpha) {
  c.setAlphaF(alpha);
  return c;
}

}  // namespace

const std::array<ThemeKindInfo, 4>& allThemeKinds() {
  // The entries must stay in the order of ThemeKind's values, since info() uses the kind as an
  // index into this array. The raw names are what the settings store, so renaming one makes a
  // stored choice unknown.
  static const std::array<ThemeKindInfo, 4> kinds{{
      {ThemeKind::darkroom, "darkroom", "Darkroom", "Cinematic dark — a safelight glow on near-black."},
      {ThemeKind::daylight, "daylight", "Daylight", "Bright editorial — the same serif on warm paper."},
      {ThemeKind::brutalist, "brutalist", "Brutalist", "Raw & loud — ink on paper, hard edges, block shadows."},
      {ThemeKind::noir, "noir", "Noir", "Brutalist after dark — raw slabs on black, hot shadow."},
  }};
  return kinds;
}

const ThemeKindInfo& info(ThemeKind kind) { return allThemeKinds()[static_cast<int>(kind)]; }

// The match is exact, case included: "noir" is found, "Noir" is not.
std::optional<ThemeKind> themeKindFromRaw(const QString& raw) {
  for (const auto& k : allThemeKinds()) {
    if (k.raw == raw) return k.kind;
  }
  return std::nullopt;
}

// Each design names a preferred family and then a generic one to fall back on. Rounded and
// standard share the same families, so they differ only in the size and weight the caller passes.
QFont themeFont(FontDesign design, double points, QFont::Weight weight) {
  QFont font;
  switch (design) {
    case FontDesign::serif: font.setFamilies({"DejaVu Serif", "serif"}); break;
    case FontDesign::monospaced: font.setFamilies({"DejaVu Sans Mono", "monospace"}); break;
    case FontDesign::rounded:
    case FontDesign::standard: font.setFamilies({"DejaVu Sans", "sans-serif"}); break;
  }
  if (design == FontDesign::monospaced) font.setStyleHint(QFont::Monospace);
  font.setPointSizeF(points);
  font.setWeight(weight);
  return font;
}

QColor Theme::accent() { return rgb(0.97, 0.63, 0.22); }
QColor Theme::accentRose() { return rgb(0.93, 0.30, 0.45); }
QColor Theme::accentDeep() { return rgb(0.82, 0.42, 0.08); }
QColor Theme::accentHot() { return rgb(0.98, 0.40, 0.06); }
QColor Theme::ink() { return rgb(0.07, 0.07, 0.08); }
QColor Theme::paperInk() { return rgb(0.12, 0.11, 0.13); }

QFont Theme::display(double points) const {
  return isBrutalist ? themeFont(FontDesign::standard, points, QFont::Black)
                     : themeFont(FontDesign::serif, points, QFont::Bold);
}

QFont Theme::pageTitle() const {
  return isBrutalist ? themeFont(FontDesign::standard, 30, QFont::Black)
                     : themeFont(FontDesign::rounded, 22, QFont::Bold);
}

// Works in two steps: values that follow from being dark or brutalist come first, then the colours
// of the single kind.
Theme Theme::of(ThemeKind kind) {
  Theme t;
  t.kind = kind;
  // The two flags are independent. Noir has both, so it gets white text from the first and, from
  // the second, the hot tint, a border of 2 and square corners.
  t.isDark = kind == ThemeKind::darkroom || kind == ThemeKind::noir;
  t.isBrutalist = kind == ThemeKind::brutalist || kind == ThemeKind::noir;
  t.tint = t.isBrutalist ? accentHot() : accent();
  t.onCanvas = t.isDark ? white(1) : paperInk();
  t.faint = t.isDark ? white(0.58) : black(0.55);
  t.borderWidth = t.isBrutalist ? 2 : 1;
  t.cardRadius = t.isBrutalist ? 0 : 15;
  t.cardShadowOffset = t.isBrutalist ? 5 : 0;
  t.cardShadowY = t.isBrutalist ? 5 : 4;
  t.subtitleDesign = t.isBrutalist ? FontDesign::monospaced : FontDesign::serif;
  // A case sets only what it needs. Fields it leaves alone, such as the shadow radius outside
  // daylight or the grid colour in darkroom, keep the defaults of Theme.
  switch (kind) {
    case ThemeKind::darkroom:
      t.sidebar = rgb(0.075, 0.075, 0.09);
      t.hairline = white(0.10);
      t.cardFill = white(0.06);  // stands in for an ultra-thin translucent material
      t.cardShadow = QColor(Qt::transparent);
      t.gradientFrom = white(1);
      t.gradientTo = accent();
      t.canvasBase = rgb(0.05, 0.05, 0.065);
      t.glowA = withAlpha(accent(), 0.32);
      t.glowB = withAlpha(accentRose(), 0.22);
      break;
    case ThemeKind::daylight:
      t.sidebar = rgb(0.955, 0.945, 0.925);
      t.hairline = black(0.09);
      t.cardFill = white(1);
      t.cardShadow = black(0.08);
      t.cardShadowRadius = 11;
      t.gradientFrom = paperInk();
      t.gradientTo = accentDeep();
      t.canvasBase = rgb(0.98, 0.97, 0.955);
      t.glowA = withAlpha(accent(), 0.17);
      t.glowB = withAlpha(accentRose(), 0.12);
      break;
    case ThemeKind::brutalist:
      t.sidebar = rgb(0.93, 0.92, 0.89);
      t.hairline = ink();
      t.cardFill = white(1);
      t.cardShadow = ink();
      // Equal ends make the gradient one flat colour; noir does the same in white.
      t.gradientFrom = t.gradientTo = ink();
      t.canvasBase = rgb(0.96, 0.95, 0.92);
      t.canvasGrid = true;
      t.gridColor = withAlpha(ink(), 0.05);
      break;
    case ThemeKind::noir:
      t.sidebar = rgb(0.04, 0.04, 0.05);
      t.hairline = white(0.92);
      t.cardFill = rgb(0.11, 0.11, 0.12);
      t.cardShadow = accentHot();
      t.gradientFrom = t.gradientTo = white(1);
      t.canvasBase = rgb(0.06, 0.06, 0.07);
      t.canvasGrid = true;
      t.gridColor = white(0.05);
      break;
  }
  // Points are fractions of the area: brutalist themes run from left to right at mid-height, the
  // others from one corner to the opposite one.
  if (t.isBrutalist) {
    t.gradientStart = {0, 0.5};
    t.gradientEnd = {1, 0.5};
  } else {
    t.gradientStart = {0, 0};
    t.gradientEnd = {1, 1};
  }
  return t;
}

ThemeManager::ThemeManager(std::shared_ptr<QSettings> defaults, QObject* parent)
    : QObject(parent), defaults_(std::move(defaults)) {}

// Returns the text as stored, even if no theme has that name; "darkroom" stands in only when
// nothing is stored.
QString ThemeManager::storedRaw() const {
  return defaults_->value("themeKind", "darkroom").toString();
}

ThemeKind ThemeManager::kind() const {
  // An unknown name falls back to darkroom here, and the stored text is left as it is.
  return themeKindFromRaw(storedRaw()).value_or(ThemeKind::darkroom);
}

void ThemeManager::setStoredRaw(const QString& raw) {
  // Stored before the signal, so that a listener reading the theme sees the new one. The name is
  // not checked, and the signal is sent even when the value is the same as before.
  defaults_->setValue("themeKind", raw);
  emit changed();
}

}  // namespace qf::app
