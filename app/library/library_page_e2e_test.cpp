// The library page beside the real engine: a hide or delete is told done,
// and offers its undo, only once the engine says so, and the undo goes once
// its photos were moved by hand. What is checked is what the page shows.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QRegularExpression>

#include <dirent.h>
#include <signal.h>
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <iostream>

#include "app/library/library_fixture.h"
#include "app/library/library_page.h"
#include "app/pages/layout_check.h"

namespace qf::app {
namespace {

using testing::readFile;
using testing::waitFor;

// The process number of the engine run of this process whose first argument
// is `word`; 0 while there is none.
qint64 engineRun(const QString& word) {
  const QByteArray self = QByteArray::number(QCoreApplication::applicationPid());
  // Only the numbered entries are read: the others include the kernel's mount
  // table, which an application test does not look at.
  DIR* proc = ::opendir("/proc");
  if (!proc) return 0;
  qint64 found = 0;
  while (const dirent* entry = ::readdir(proc)) {
    bool number = false;
    const QString pid = QString::fromLatin1(entry->d_name);
    pid.toLongLong(&number);
    if (!number) continue;
    // "pid (name) state ppid …": the name may hold blanks, what follows does not.
    const QByteArray stat = readFile("/proc/" + pid + "/stat");
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 2 || fields[1] != self) continue;
    const QList<QByteArray> args = readFile("/proc/" + pid + "/cmdline").split('\0');
    if (args.value(1) == word.toUtf8()) {
      found = pid.toLongLong();
      break;
    }
  }
  ::closedir(proc);
  return found;
}

// Holds the manifest's write lock while it lives: an engine that wants to
// write the records waits for it. It is taken once the engine runs that read
// the records (the model's status) have let them go.
class RecordsLock {
 public:
  explicit RecordsLock(const QString& manifest) {
    held_ = sqlite3_open(manifest.toUtf8().constData(), &db_) == SQLITE_OK &&
            sqlite3_busy_timeout(db_, 60'000) == SQLITE_OK &&
            sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~RecordsLock() {
    if (held_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
  }
  bool held() const { return held_; }

 private:
  sqlite3* db_ = nullptr;
  bool held_ = false;
};

class LibraryPageOnEngine : public testing::RealLibrary {
 protected:
  // A page over a library of `photos` photos, a page of 400 loaded.
  void open(int photos) {
    ASSERT_NO_FATAL_FAILURE(build(photos, 100, false));
    defaults_ = std::make_shared<QSettings>(path("page-defaults.ini"), QSettings::IniFormat);
    themes_ = std::make_unique<ThemeManager>(defaults_);
    LibraryPage::askedBackfill = true;
    page = std::make_unique<LibraryPage>(PageContext{model(), *themes_, *defaults_, model().gateway()});
    page->setPrompts(std::make_unique<testing::RecordingPrompts>());
    page->resize(900, 700);
    page->show();
    ASSERT_NO_FATAL_FAILURE(loaded());
  }
  ~LibraryPageOnEngine() override {
    if (model_) settleModel();
    page.reset();
  }
  // Waits for the store's answer, then shows it.
  void loaded() {
    ASSERT_TRUE(waitFor([&] { return page->store().loaded() && !page->store().loading(); }));
    ASSERT_FALSE(page->store().failed());
    shown();
  }
  void shown() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    page->rebuildNow();
  }
  // Runs what was asked of the model, then shows the engine's state.
  void finish() {
    settleModel();
    page->store().reload();
    loaded();
  }
  void click(const QString& name) {
    shown();
    auto* button = page->findChild<QAbstractButton*>(name);
    ASSERT_TRUE(button) << "no button " << name.toStdString();
    ASSERT_TRUE(button->isEnabled()) << name.toStdString();
    button->click();
    shown();
  }
  // The label's text, or none when the page shows no such label.
  std::optional<QString> label(const QString& name) {
    shown();
    auto* found = page->findChild<QLabel*>(name);
    return found ? std::optional<QString>(found->text()) : std::nullopt;
  }
  void selectAll() {
    page->actions().selectAll();
    ASSERT_TRUE(waitFor([&] { return !page->actions().selecting(); }));
    ASSERT_TRUE(page->actions().allSelected());
  }
  void showView(const QString& view) {
    click("view:" + view);
    ASSERT_NO_FATAL_FAILURE(loaded());
  }

  std::shared_ptr<QSettings> defaults_;
  std::unique_ptr<ThemeManager> themes_;
  std::unique_ptr<LibraryPage> page;
};

// Hide and Delete of every photo while the records cannot be written (the
// engine refuses, with its reason) and while the engine is killed midway:
// the page never says "Hid …" or "Moved …", offers no Undo, shows why, and
// the photos are where they were. A hide that went well before keeps its
// offer, and the failure is shown under it; a refused rating goes from the
// photos with the reload.
TEST_F(LibraryPageOnEngine, ALibraryActionThatFailsIsNeverToldDone) {
  // As root the records are read-only only to an engine without root's
  // override of file permissions.
  const bool readOnly = engineWithoutOverride();
  if (!readOnly) std::cout << "the read-only cases are skipped: setpriv is missing\n";
  ASSERT_NO_FATAL_FAILURE(open(1000));
  const QString manifest = state() + "/manifest.db";
  const struct {
    const char* name;
    const char* button;
    bool killed;  // else the records are read-only
  } cases[] = {
      {"hide, records read-only", "action:hide", false},
      {"delete, records read-only", "action:delete", false},
      {"hide, engine killed", "action:hide", true},
      {"delete, engine killed", "action:delete", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.killed && !readOnly) continue;
    ASSERT_NO_FATAL_FAILURE(selectAll());
    if (c.killed) {
      RecordsLock lock(manifest);
      ASSERT_TRUE(lock.held());
      click(c.button);
      const QString word = c.button == QStringLiteral("action:hide") ? "hide" : "delete";
      qint64 pid = 0;
      ASSERT_TRUE(waitFor([&] { return (pid = engineRun(word)) != 0; }));
      EXPECT_FALSE(label("undoLabel")) << "offered while the engine still runs";
      EXPECT_FALSE(label("resultLine"));
      ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
    } else {
      ASSERT_TRUE(QFile::setPermissions(manifest, QFile::ReadOwner));
      click(c.button);
      settleModel();
      ASSERT_TRUE(QFile::setPermissions(manifest, QFile::ReadOwner | QFile::WriteOwner));
    }
    finish();
    EXPECT_FALSE(label("undoLabel"));
    EXPECT_FALSE(page->findChild<QAbstractButton*>("undoButton"));
    const QString line = label("resultLine").value_or("<no result line>");
    EXPECT_TRUE(model().lastResultIsError()) << line.toStdString();
    // Neither the engine's words for a hide or a delete done ("hid 1000
    // photo(s) …", "moved 1000 photo(s) …") nor the offer's.
    const QRegularExpression done("^(hid|moved) \\d", QRegularExpression::CaseInsensitiveOption);
    EXPECT_FALSE(done.match(line).hasMatch()) << line.toStdString();
    if (!c.killed) {
      EXPECT_TRUE(line.contains(manifest) && line.contains("readonly database")) << line.toStdString();
    }
    EXPECT_EQ(page->store().total(), 1000);
    EXPECT_EQ(page->store().hiddenCount(), 0);
    EXPECT_EQ(page->store().deletedCount(), 0);
  }

  // A hide that the engine did, then one it refused.
  if (!readOnly) return;
  page->selection().selected = {page->store().items()[0].key};
  click("action:hide");
  finish();
  EXPECT_EQ(label("undoLabel"), "Hid 1 photo");
  EXPECT_FALSE(label("resultLine")) << "the offer stands in for the line of the hide";
  ASSERT_NO_FATAL_FAILURE(selectAll());
  ASSERT_TRUE(QFile::setPermissions(manifest, QFile::ReadOwner));
  click("action:hide");
  settleModel();
  ASSERT_TRUE(QFile::setPermissions(manifest, QFile::ReadOwner | QFile::WriteOwner));
  finish();
  EXPECT_EQ(label("undoLabel"), "Hid 1 photo");
  EXPECT_TRUE(label("resultLine").value_or("").contains("readonly database"));
  EXPECT_EQ(page->store().total(), 999);

  // A rating shows at once, and one the engine refused goes with the reload.
  ASSERT_NO_FATAL_FAILURE(selectAll());
  ASSERT_TRUE(QFile::setPermissions(manifest, QFile::ReadOwner));
  page->actions().mark({"rate", "--stars", "3"});
  EXPECT_EQ(page->store().items()[0].rating, 3);
  settleModel();
  ASSERT_TRUE(QFile::setPermissions(manifest, QFile::ReadOwner | QFile::WriteOwner));
  finish();
  EXPECT_EQ(page->store().items()[0].rating.value_or(0), 0);
  EXPECT_TRUE(label("resultLine").value_or("").contains("readonly database"));
  // As narrow as the smallest window leaves the page, the reason is read
  // whole: the line wraps, and the bar grows to hold it.
  page->resize(540, 500);
  ASSERT_TRUE(label("resultLine"));
  EXPECT_EQ(layoutFaults(page.get()), QStringList());
}

// Hidden, then unhidden by hand in Hidden: the page offers no Undo any more
// (it would unhide what is not hidden), and tells the unhide.
TEST_F(LibraryPageOnEngine, AnUndoGoesOncePhotosAreUnhiddenByHand) {
  ASSERT_NO_FATAL_FAILURE(open(6));
  const QList<LibraryItem> items = page->store().items();
  page->selection().selected = {items[0].key, items[1].key};
  click("action:hide");
  finish();
  ASSERT_EQ(label("undoLabel"), "Hid 2 photos");
  ASSERT_NO_FATAL_FAILURE(showView("hidden"));
  ASSERT_NO_FATAL_FAILURE(selectAll());
  click("action:unhide");
  finish();
  EXPECT_FALSE(label("undoLabel"));
  EXPECT_FALSE(page->findChild<QAbstractButton*>("undoButton"));
  EXPECT_EQ(label("resultLine"), "unhid 2 photo(s)");
  EXPECT_EQ(page->store().total(), 0);
}

}  // namespace
}  // namespace qf::app
