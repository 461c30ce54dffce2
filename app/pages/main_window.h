// The main window's content: a sidebar of six sections and the selected
// section's page on the theme's backdrop, the first-run introduction, and the
// look (palette, tint, forced light or dark) of everything inside it.
#pragma once

#include <QDialog>
#include <QListWidget>
#include <QPointer>
#include <QScrollArea>
#include <QStackedLayout>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

#include "app/pages/page_kit.h"

namespace qf::app {

enum class AppSection { overview, library, devices, destinations, history, settings };

struct AppSectionInfo {
  AppSection section;
  QString raw, label, icon;
};
const std::array<AppSectionInfo, 6>& allSections();
const AppSectionInfo& info(AppSection section);
std::optional<AppSection> sectionFromRaw(const QString& raw);

// The window's content size when it first opens (the Overview whole, with a
// title bar and a menu bar, on a 1366x768 screen), and the smallest it may be.
inline constexpr QSize kDefaultWindowSize{900, 640};
inline constexpr QSize kMinimumWindowSize{760, 500};

// Builds the page of a section that other parts of the application provide
// (library, devices, destinations); nullptr shows a placeholder.
using PageFactory = std::function<QWidget*(AppSection, PageContext)>;

// The palette of `theme`: forced light or dark, tinted selections.
QPalette themePalette(const Theme& theme);

// Gives the whole application (its menu bar and menus, message boxes, file
// choosers and sheets as well as the window) the palette of the stored
// theme, now and whenever the choice changes.
void followThemeApplicationWide(ThemeManager& themes);

class MainWindow : public QWidget {
  Q_OBJECT
 public:
  MainWindow(PageContext context, PageFactory otherPages = {}, QWidget* parent = nullptr);

  // The selected section; none shows the Overview page.
  std::optional<AppSection> selection() const { return selection_; }
  void select(std::optional<AppSection> section);
  // The page on screen.
  QWidget* page() const { return page_; }
  QDialog* onboarding() const { return onboarding_; }
  // The card picker shown for the model's card picker target.
  QDialog* cardPicker() const { return cardPicker_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void showPage();
  void applyTheme();
  void maybeShowOnboarding();
  void syncCardPicker();

  PageContext ctx_;
  PageFactory otherPages_;
  std::optional<AppSection> selection_;
  QListWidget* sidebar_;
  QWidget* detail_;
  QVBoxLayout* detailLayout_;
  QPointer<QWidget> page_;
  QPointer<QWidget> pageHolder_;  // the scroll area, or the library page itself
  QWidget* notices_;              // the engine's and the set-up's notices, heading each page
  QPointer<QDialog> onboarding_;
  QPointer<QDialog> cardPicker_;
  QUuid cardPickerFor_;
};

}  // namespace qf::app
