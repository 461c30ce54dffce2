// The four looks of the window: the stored choice ("themeKind" in the user
// defaults), every colour, font and metric role per look, and a manager that
// tells the widgets when the choice changes.
//
// Roles are computed from a ThemeKind; the manager re-reads the stored text on
// every call, so nothing is cached. Main thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPointF>
#include <QSettings>
#include <QString>

#include <array>
#include <memory>
#include <optional>

namespace qf::app {

enum class ThemeKind { darkroom, daylight, brutalist, noir };

struct ThemeKindInfo {
  ThemeKind kind;
  QString raw;    // stored text
  QString label;  // picker text
  QString blurb;
};

// All four, in picker order.
const std::array<ThemeKindInfo, 4>& allThemeKinds();
const ThemeKindInfo& info(ThemeKind kind);
// The kind whose raw value is exactly `raw` (case-sensitive); none otherwise.
std::optional<ThemeKind> themeKindFromRaw(const QString& raw);

enum class FontDesign { standard, serif, monospaced, rounded };

// A font of the bundled families for a design, size (points) and weight.
QFont themeFont(FontDesign design, double points, QFont::Weight weight = QFont::Normal);

struct Theme {
  ThemeKind kind = ThemeKind::darkroom;
  bool isDark = true;
  bool isBrutalist = false;

  QColor tint, sidebar, onCanvas, faint, hairline;
  double borderWidth = 1;
  double cardRadius = 15;
  QColor cardFill;       // the section-box fill; translucent in darkroom
  QColor cardShadow;
  double cardShadowRadius = 0, cardShadowOffset = 0, cardShadowY = 4;
  FontDesign subtitleDesign = FontDesign::serif;
  // Fill of display texts: two colours from `gradientStart` to `gradientEnd`
  // in unit coordinates of the filled shape.
  QColor gradientFrom, gradientTo;
  QPointF gradientStart, gradientEnd;

  // The window backdrop: a base colour and either two glows or a grid.
  QColor canvasBase;
  bool canvasGrid = false;
  QColor gridColor;
  QColor glowA, glowB;  // accent at the top-trailing, rose at the bottom-leading corner

  QFont display(double points) const;
  QFont pageTitle() const;

  static Theme of(ThemeKind kind);

  // Fixed colours.
  static QColor accent();
  static QColor accentRose();
  static QColor accentDeep();
  static QColor accentHot();
  static QColor ink();
  static QColor paperInk();
};

// Reads and writes the stored choice and announces changes.
class ThemeManager : public QObject {
  Q_OBJECT
 public:
  explicit ThemeManager(std::shared_ptr<QSettings> defaults, QObject* parent = nullptr);

  // The stored text ("darkroom" when unset), as stored.
  QString storedRaw() const;
  // The stored kind; darkroom for an unset or unknown text.
  ThemeKind kind() const;
  Theme theme() const { return Theme::of(kind()); }
  // Stores `raw` and announces the change (the Settings page's picker).
  void setStoredRaw(const QString& raw);

 signals:
  void changed();

 private:
  std::shared_ptr<QSettings> defaults_;
};

}  // namespace qf::app
