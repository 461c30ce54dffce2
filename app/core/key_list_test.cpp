/*
 * Exercises the key-list functions with real files and with made-up argument lists. Tests that
 * touch the disk work in a QTemporaryDir of their own, removed with its contents at the end, so
 * they share no state and may run in any order. Ages are stamped on the entries relative to a
 * fixed time that is also passed to write(), so nothing waits for the clock.
 */
#include "app/core/key_list.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/tests/fake_engine.h"

namespace qf::app {
namespace {

using testing::readFile;
using testing::writeFile;

TEST(KeyList, WritesTheEntriesJoinedByLineFeedsUnderAFreshName) {
  QTemporaryDir state;
  const auto a = KeyList::write(state.path(), {"a", "b"});
  // No entries still give a file, of zero bytes; a missing result is kept for a write that failed.
  const auto b = KeyList::write(state.path(), {});
  // The "ü" is one character but two bytes in UTF-8, so this entry fails if write() compares the
  // bytes written with a count of characters.
  const auto c = KeyList::write(state.path(), {"ü/DCIM/100/IMG 1.JPG"});
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(readFile(*a), "a\nb");
  EXPECT_EQ(readFile(*b), "");
  EXPECT_EQ(readFile(*c), QString("ü/DCIM/100/IMG 1.JPG").toUtf8());
  EXPECT_NE(*a, *b);
  // Matched against what follows the state path, hence the leading slash. The digits are upper
  // case because write() converts the UUID.
  const QRegularExpression name(
      "^/selections/[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.txt$");
  EXPECT_TRUE(name.match(a->mid(state.path().size())).hasMatch()) << a->toStdString();
}

// The folder and its lists are their user's alone from the start: the engine
// finds nothing to narrow (and to log) in the state folder.
TEST(KeyList, TheFolderAndItsListsArePrivate) {
  QTemporaryDir state;
  const auto a = KeyList::write(state.path(), {"a"});
  ASSERT_TRUE(a);
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(state.path() + "/selections").constData(), &st), 0);
  // The mask 07777 takes in the set-user-ID, set-group-ID and sticky bits, so the mode must be
  // exactly 0700.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(QFile::encodeName(*a).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// An action's list is the one it hands the engine in the state folder's
// "selections"; any other file is not the application's to remove.
TEST(KeyList, HandedInNamesOnlyAListOfTheSelectionsFolder) {
  // These paths need not exist: handedIn() compares path text and opens nothing.
  const QString state = "/home/u/.quietframe";
  EXPECT_EQ(KeyList::handedIn(state, {"hide", "--keys", state + "/selections/A.txt"}), state + "/selections/A.txt");
  EXPECT_EQ(KeyList::handedIn(state, {"run", "/media/CARD", "--only", state + "/selections/B.txt"}),
            state + "/selections/B.txt");
  EXPECT_EQ(KeyList::handedIn(state, {"hide", "--keys", "/tmp/keys.txt"}), std::nullopt);
  // Cleaned, this is "/home/u/.quietframe/config.json", whose folder is the state folder itself.
  EXPECT_EQ(KeyList::handedIn(state, {"hide", "--keys", state + "/selections/../config.json"}), std::nullopt);
  EXPECT_EQ(KeyList::handedIn(state, {"hide", "--keys"}), std::nullopt);
  EXPECT_EQ(KeyList::handedIn(state, {"sync"}), std::nullopt);
}

TEST(KeyList, RemovesEntriesMoreThanADayOld) {
  QTemporaryDir state;
  const QString folder = state.path() + "/selections";
  const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000);
  // Stamps a file as modified `seconds` before `now`. setFileTime() needs the file open.
  auto age = [&](const QString& path, qint64 seconds) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(now.addSecs(-seconds), QFileDevice::FileModificationTime));
  };
  writeFile(folder + "/day-old.txt", "k");
  writeFile(folder + "/older.txt", "k");
  writeFile(folder + "/old-folder/inner.txt", "k");
  // One second apart on purpose: the first file is exactly at the limit and stays, the second is
  // just past it.
  age(folder + "/day-old.txt", 86400);
  age(folder + "/older.txt", 86401);
  age(folder + "/old-folder/inner.txt", 90000);
  {
    // The folder's own modification time.
    const QByteArray dir = (folder + "/old-folder").toLocal8Bit();
    // The access time comes first, the modification time second. The folder is stamped after its
    // inner file was made, since adding an entry renews a folder's time, and write() judges the
    // folder by its own time.
    struct timespec times[2] = {{now.toSecsSinceEpoch() - 90000, 0}, {now.toSecsSinceEpoch() - 90000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.constData(), times, 0), 0);
  }
  ASSERT_TRUE(KeyList::write(state.path(), {"x"}, now));
  EXPECT_TRUE(QFile::exists(folder + "/day-old.txt"));
  EXPECT_FALSE(QFile::exists(folder + "/older.txt"));
  EXPECT_FALSE(QFile::exists(folder + "/old-folder"));
}

TEST(KeyList, NothingWhenTheFolderCannotBeMade) {
  QTemporaryDir temp;
  // With a plain file in the way neither folder can be made, so the open in write() fails.
  writeFile(temp.path() + "/state", "a file where the state folder should be");
  EXPECT_FALSE(KeyList::write(temp.path() + "/state", {"a"}));
}

TEST(KeyList, DestructiveCommandsThatNameNoPhoto) {
  QTemporaryDir temp;
  const QString empty = temp.path() + "/empty.txt", blank = temp.path() + "/blank.txt",
                keys = temp.path() + "/keys.txt";
  writeFile(empty, "");
  // Holds spaces, a tab and both kinds of line end: a file that is not empty and yet names no
  // photo.
  writeFile(blank, "\n  \r\n\t\n");
  writeFile(keys, "\nabc\n");
  struct Case {
    QStringList args;
    bool refused;
  };
  // Four cases are let through: a list with a key in it, "trash empty" without "--keys", and two
  // commands that are not destructive, however empty their list.
  const Case cases[] = {
      {{"delete", "--keys", empty}, true},
      {{"forget", "--keys", blank}, true},
      {{"trash", "empty", "--keys", empty}, true},
      {{"trash", "empty", "--keys"}, true},
      {{"delete", "--keys", "-"}, true},
      {{"delete", "--keys", temp.path() + "/missing.txt"}, true},
      {{"delete", "--keys", keys}, false},
      {{"trash", "empty"}, false},
      {{"hide", "--keys", empty}, false},
      {{"run", "/media/u/CARD", "--only", empty}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KeyList::namesNoPhotos(c.args), c.refused) << c.args.join(' ').toStdString();
  }
}

}  // namespace
}  // namespace qf::app
