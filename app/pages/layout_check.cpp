/*
 * Inspects a window's widgets and returns one line of text for each layout fault found.
 * layoutFaults walks the visible descendants; scroll areas are checked for sideways overflow,
 * labels and buttons for cut text, and each control for its place inside its ancestors. The
 * helpers return an empty optional when they have nothing to report, and describe names the widget
 * in front of the fault. Nothing is changed in the window, but its layout must be settled for the
 * numbers to mean anything.
 */
#include "app/pages/layout_check.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QTextDocumentFragment>
#include <QToolButton>

#include <optional>

#include "app/pages/page_kit.h"

namespace qf::app {
namespace {

// A pixel of slack for rounding between the metrics and the layout.
constexpr int kSlack = 1;

QString describe(const QWidget* w) {
  QString name = w->objectName().isEmpty() ? QString(w->metaObject()->className()) : w->objectName();
  QString text;
  if (auto* label = qobject_cast<const QLabel*>(w)) text = label->text();
  if (auto* button = qobject_cast<const QAbstractButton*>(w)) text = button->text();
  // Text over 70 characters is cut to 69 and an ellipsis, so the quoted part never exceeds 70.
  if (!text.isEmpty()) name += " “" + (text.size() > 70 ? text.left(69) + "…" : text) + "”";
  return name;
}

// Markup takes no room on screen, so rich text is reduced to its plain words before it is
// measured. Under AutoText the same guess is made that Qt makes when it picks the format.
QString plainTextOf(const QLabel* label) {
  const bool rich = label->textFormat() == Qt::RichText ||
                    (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
  return rich ? QTextDocumentFragment::fromHtml(label->text()).toPlainText() : label->text();
}

// A label can be exempt by its type or by a true “elides” property; shortened text is then
// intended and not a fault.
bool elidesByDesign(const QLabel* label) {
  return dynamic_cast<const ElidedLabel*>(label) || label->property("elides").toBool();
}

std::optional<QString> labelFault(const QLabel* label) {
  const QString text = plainTextOf(label);
  if (text.isEmpty() || elidesByDesign(label)) return std::nullopt;
  // QLabel keeps its own margin inside the contents rectangle, so it has to be taken off
  // separately.
  const int m = label->margin();
  const QRect room = label->contentsRect().adjusted(m, m, -m, -m);
  const QFontMetrics fm(label->font());
  const int flags = int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
  // A wrapping label is measured at its real width, so excess shows up as height, or as width when
  // one word is too long. Other labels get practically unlimited width to learn the length of the
  // whole line.
  const int wide = label->wordWrap() ? room.width() : 1'000'000;
  const QRect need = fm.boundingRect(QRect(0, 0, wide, 1'000'000), flags, text);
  // With 100 pixels of room a need of 101 passes and 102 is reported.
  if (need.width() > room.width() + kSlack) {
    return QString("text cut at the side: needs %1 wide, has %2").arg(need.width()).arg(room.width());
  }
  if (need.height() > room.height() + kSlack) {
    return QString("text cut at the bottom: needs %1 high, has %2").arg(need.height()).arg(room.height());
  }
  return std::nullopt;
}

std::optional<QString> pushButtonFault(const QPushButton* button) {
  // An ampersand marks the shortcut letter and is not drawn, so it must not count towards the
  // width.
  const QString text = QString(button->text()).remove('&');
  if (text.isEmpty()) return std::nullopt;
  // The style is asked for the room it leaves inside the frame, which depends on features such as
  // flatness or a menu, so the option has to mirror the button.
  QStyleOptionButton option;
  option.initFrom(button);
  option.text = button->text();
  option.icon = button->icon();
  option.iconSize = button->iconSize();
  if (button->isFlat()) option.features |= QStyleOptionButton::Flat;
  if (button->menu()) option.features |= QStyleOptionButton::HasMenu;
  const QRect contents = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
  int need = button->fontMetrics().horizontalAdvance(text);
  // The icon and the menu arrow share the contents with the text, so their widths are added to the
  // need, with 4 pixels between icon and text.
  if (!button->icon().isNull()) need += button->iconSize().width() + 4;
  if (button->menu()) need += button->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &option, button);
  if (need > contents.width() + kSlack) {
    return QString("button text cut: needs %1 wide, has %2").arg(need).arg(contents.width());
  }
  return std::nullopt;
}

// Push buttons are measured in detail. An icon-only tool button draws no text, so it cannot have
// it cut; the other kinds are compared with the width their size hint asks for.
std::optional<QString> buttonFault(const QAbstractButton* button) {
  if (auto* push = qobject_cast<const QPushButton*>(button)) return pushButtonFault(push);
  if (button->text().isEmpty()) return std::nullopt;
  if (auto* tool = qobject_cast<const QToolButton*>(button); tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly) {
    return std::nullopt;
  }
  if (button->width() + kSlack < button->sizeHint().width()) {
    return QString("button text cut: needs %1 wide, has %2").arg(button->sizeHint().width()).arg(button->width());
  }
  return std::nullopt;
}

bool isControl(const QWidget* w) {
  return qobject_cast<const QLabel*>(w) || qobject_cast<const QAbstractButton*>(w) ||
         qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w) ||
         qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QProgressBar*>(w);
}

// True for the viewport of a scroll area, the widget through which the scrolled content is seen,
// and not for the area itself.
bool isScrollView(const QWidget* w) {
  auto* area = w->parentWidget() ? qobject_cast<const QAbstractScrollArea*>(w->parentWidget()) : nullptr;
  return area && area->viewport() == w;
}

// Whether `w` lies inside each of its ancestors up to the window, where a
// scroll area's view and what holds it do not bound it from below.
std::optional<QString> outsideFault(const QWidget* w, const QWidget* window) {
  // All rectangles are brought into the window's coordinates, so that a widget can be compared
  // with an ancestor at any depth.
  const QRect own(w->mapTo(window, QPoint(0, 0)), w->size());
  bool scrolls = false;
  for (const QWidget* a = w->parentWidget(); a; a = a->parentWidget()) {
    const QRect bound = a == window ? a->rect() : QRect(a->mapTo(window, QPoint(0, 0)), a->size());
    // Set before the test of the lower edge, so the viewport itself is already exempt, and so is
    // each ancestor above it. A control ending at 900 in a view that ends at 599 can be scrolled
    // to and is no fault; reaching out sideways or above still is.
    if (isScrollView(a)) scrolls = true;
    const bool sideways = own.left() < bound.left() - kSlack || own.right() > bound.right() + kSlack;
    const bool above = own.top() < bound.top() - kSlack;
    const bool below = !scrolls && own.bottom() > bound.bottom() + kSlack;
    if (sideways || above || below) {
      // Only the innermost ancestor that is overrun gets reported, as the walk ends here.
      return QString("reaches outside %1: %2,%3 %4×%5 in %6,%7 %8×%9")
          .arg(a == window ? QString("the window") : describe(a))
          .arg(own.x()).arg(own.y()).arg(own.width()).arg(own.height())
          .arg(bound.x()).arg(bound.y()).arg(bound.width()).arg(bound.height());
    }
    if (a == window) break;
  }
  return std::nullopt;
}

std::optional<QString> scrollFault(const QAbstractScrollArea* area, const QWidget* window) {
  // A horizontal bar is a fault in itself. The width test after it also catches content that is
  // too wide while the bar is hidden, but only for a QScrollArea that holds a widget.
  if (area->horizontalScrollBar()->isVisibleTo(window)) return QString("shows a horizontal scroll bar");
  auto* scroll = qobject_cast<const QScrollArea*>(area);
  if (scroll && scroll->widget() && scroll->widget()->width() > area->viewport()->width() + kSlack) {
    return QString("content %1 wide in a view %2 wide").arg(scroll->widget()->width()).arg(area->viewport()->width());
  }
  return std::nullopt;
}

}  // namespace

QStringList layoutFaults(QWidget* window) {
  QStringList faults;
  auto add = [&](const QWidget* w, const std::optional<QString>& fault) {
    if (fault) faults << describe(w) + ": " + *fault;
  };
  for (QWidget* w : window->findChildren<QWidget*>()) {
    // Dialogs and menus parented to this window are windows of their own and are left out, as are
    // hidden widgets. isVisibleTo asks about visibility relative to the window, so the window
    // itself need not be shown.
    if (w->window() != window || !w->isVisibleTo(window)) continue;
    // Comes before the control filter, because a scroll area is not a control and would otherwise
    // be passed over.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) add(w, scrollFault(area, window));
    if (!isControl(w)) continue;
    if (auto* label = qobject_cast<QLabel*>(w)) add(w, labelFault(label));
    if (auto* button = qobject_cast<QAbstractButton*>(w)) add(w, buttonFault(button));
    // One control can add two lines, one for cut text and one for its position.
    add(w, outsideFault(w, window));
  }
  return faults;
}

}  // namespace qf::app
