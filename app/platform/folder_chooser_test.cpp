/*
 * Shows a FolderChooser with made-up places in a temporary folder and inspects the Qt file dialog
 * inside it. The checks cover the start folder, the sidebar's entries and width, and the history.
 */
#include "app/platform/folder_chooser.h"

#include <QCoreApplication>
#include <QDir>
#include <QListView>
#include <QScrollBar>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qf::app {
namespace {

// Handling one event can post further ones, such as layout after show, so several rounds are run
// before geometry is read.
void settle() {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

// What it shows beside the listing is the places it is given: a long volume
// name is shortened in its row, never scrolled to sideways.
TEST(FolderChooser, ShowsItsOwnPlacesAndShortensALongNameInTheSidebar) {
  QTemporaryDir root;
  const QString home = root.path() + "/ann";
  // 29 characters four times give 116: too wide for the sidebar, yet within the usual 255-byte
  // limit for a file name.
  const QString longVolume = root.path() + "/media/ann/" + QString("Backup of the family photos, ").repeated(4);
  for (const QString& folder : {home, longVolume}) ASSERT_TRUE(QDir().mkpath(folder));
  const ChooserPlaces places{home, {QUrl("file:"), QUrl::fromLocalFile(home), QUrl::fromLocalFile(longVolume)}};

  ChooserRequest request;
  request.prompt = "Choose";
  FolderChooser chooser(request, nullptr, places);
  chooser.show();
  settle();
  EXPECT_EQ(chooser.panel()->directory().absolutePath(), home) << "no folder asked for: home";
  EXPECT_EQ(chooser.panel()->sidebarUrls(), places.sidebar);
  EXPECT_EQ(chooser.panel()->history(), QStringList{home}) << "nothing an earlier dialog visited";
  auto* sidebar = chooser.panel()->findChild<QListView*>("sidebar");
  ASSERT_TRUE(sidebar);
  ASSERT_TRUE(sidebar->isVisible());
  EXPECT_FALSE(sidebar->horizontalScrollBar()->isVisible());
  // The chooser switches this bar off, so its being hidden does not show that the rows fit; a
  // maximum of 0 does, since nothing is left to scroll.
  EXPECT_EQ(sidebar->horizontalScrollBar()->maximum(), 0);
  ASSERT_EQ(sidebar->model()->rowCount(), 3);
  for (int row = 0; row < 3; ++row) {
    EXPECT_LE(sidebar->visualRect(sidebar->model()->index(row, 0)).right(), sidebar->viewport()->width())
        << sidebar->model()->index(row, 0).data().toString().toStdString();
  }

  request.startFolder = longVolume;
  FolderChooser asked(request, nullptr, places);
  // A start folder in the request takes precedence over home.
  EXPECT_EQ(asked.panel()->directory().absolutePath(), longVolume);
}

}  // namespace
}  // namespace qf::app
