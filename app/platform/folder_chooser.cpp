#include "app/platform/folder_chooser.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QFileInfo>
#include <QListView>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

#include "app/platform/mount_table.h"

namespace qf::app {
namespace {

// The sidebar's own painting (which greys out a place that is gone), with
// each row no wider than the view, so that a long name is shortened as the
// view's elide mode says instead of widening the rows past the view.
class ViewWideRows : public QStyledItemDelegate {
 public:
  ViewWideRows(QListView* view, QAbstractItemDelegate* own) : QStyledItemDelegate(view), view_(view), own_(own) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    own_->paint(painter, option, index);
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize hint = own_->sizeHint(option, index);
    hint.setWidth(std::min(hint.width(), view_->viewport()->width()));
    return hint;
  }

 private:
  QListView* view_;
  QAbstractItemDelegate* own_;
};

// The sidebar's width: room for a usual volume name beside a listing of
// names, sizes, kinds and dates.
constexpr int kSidebarWidth = 190;

}  // namespace

ChooserPlaces ChooserPlaces::current() {
  ChooserPlaces places;
  places.home = QDir::homePath();
  places.sidebar = {QUrl(QStringLiteral("file:")), QUrl::fromLocalFile(places.home)};
  const MountTable::Places where = MountTable::currentPlaces();
  QStringList roots;
  if (where.mountRoots) {
    roots = MountTable::mountRoots(where);
  } else if (!where.user.isEmpty()) {
    roots = {"/media/" + where.user, "/run/media/" + where.user};
  }
  QStringList volumes;
  for (const Mount& mount : MountTable::current()) {
    const QString point = QDir::cleanPath(mount.point);
    if (roots.contains(QFileInfo(point).path()) && !volumes.contains(point)) volumes << point;
  }
  volumes.sort();
  for (const QString& volume : volumes) places.sidebar << QUrl::fromLocalFile(volume);
  return places;
}

FolderChooser::FolderChooser(const ChooserRequest& request, QWidget* parent, const ChooserPlaces& places)
    : QDialog(parent) {
  setObjectName("modelChooser");
  setWindowTitle(QApplication::applicationName());
  auto* layout = new QVBoxLayout(this);
  if (!request.message.isEmpty()) {
    auto* message = new QLabel(request.message);
    message->setObjectName("chooserMessage");
    message->setWordWrap(true);
    message->setContentsMargins(4, 4, 4, 0);
    layout->addWidget(message);
  }
  // Qt's own dialog, as a widget inside this one: a native dialog could not
  // hold the label.
  panel_ = new QFileDialog(this, QString(), request.startFolder.isEmpty() ? places.home : request.startFolder);
  panel_->setWindowFlags(Qt::Widget);
  panel_->setOption(QFileDialog::DontUseNativeDialog);
  panel_->setFileMode(request.filesToo ? QFileDialog::AnyFile : QFileDialog::Directory);
  if (!request.filesToo) panel_->setOption(QFileDialog::ShowDirsOnly);
  panel_->setOption(QFileDialog::ReadOnly, !request.canCreateFolders);
  panel_->setAcceptMode(QFileDialog::AcceptOpen);
  panel_->setLabelText(QFileDialog::Accept, request.prompt);
  // Its places, not the ones an earlier dialog left in Qt's settings.
  panel_->setSidebarUrls(places.sidebar);
  panel_->setHistory({});
  if (auto* sidebar = panel_->findChild<QListView*>("sidebar")) {
    sidebar->setTextElideMode(Qt::ElideMiddle);
    sidebar->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sidebar->setItemDelegate(new ViewWideRows(sidebar, sidebar->itemDelegate()));
  }
  layout->addWidget(panel_, 1);
  connect(panel_, &QDialog::finished, this, &QDialog::done);
  // Wide enough for the listing's name, size, kind and date side by side.
  resize(800, 520);
  if (auto* splitter = panel_->findChild<QSplitter*>("splitter")) {
    splitter->setSizes({kSidebarWidth, width() - kSidebarWidth});
  }
}

std::optional<QString> FolderChooser::chosen() const {
  if (result() != QDialog::Accepted || panel_->selectedFiles().isEmpty()) return std::nullopt;
  return panel_->selectedFiles().first();
}

}  // namespace qf::app
