/*
 * Checks the autostart entry's exact text, the file operations of AutostartLoginItem in temporary
 * folders, and the one-time set-up against a fake. The refresh and set-up tests run tables of
 * cases, each with a fresh folder or a cleared settings file, so that no case sees what another
 * left behind.
 */
#include "app/platform/login_item.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/support/without_file_override.h"

namespace qf::app {
namespace {

TEST(AutostartEntry, GoldenTextQuotesTheProgramPath) {
  // The path is escaped differently in the two lines. TryExec= only doubles the backslash, while
  // Exec= also doubles "%" and escapes quotes and "$": the lone backslash before "bin" is two in
  // TryExec= and four in Exec=.
  EXPECT_EQ(autostartEntry("/home/ann/My Apps/100%/\"q\"$x\\bin/quietframe"),
            QString("[Desktop Entry]\n"
                    "Type=Application\n"
                    "Name=Quietframe\n"
                    "Comment=Protect the photos on your cards\n"
                    "TryExec=/home/ann/My Apps/100%/\"q\"$x\\\\bin/quietframe\n"
                    "Exec=\"/home/ann/My Apps/100%%/\\\\\"q\\\\\"\\\\$x\\\\\\\\bin/quietframe\" --autostart\n"
                    "Terminal=false\n"
                    "X-GNOME-Autostart-enabled=true\n"));
  // Written out, this path would end its line early and add a second Exec= line.
  EXPECT_FALSE(autostartEntry("/opt/a\nExec=evil"));
}

TEST(AutostartLoginItem, EnableWritesAndDisableRemovesTheEntry) {
  QTemporaryDir dir;
  // The "autostart" folder does not exist yet, so enabling has to create it.
  const QString entry = dir.path() + "/autostart/quietframe.desktop";
  AutostartLoginItem item(entry, "/usr/bin/quietframe");
  QString error;
  EXPECT_FALSE(item.isEnabled());
  ASSERT_TRUE(item.setEnabled(true, &error)) << error.toStdString();
  EXPECT_TRUE(item.isEnabled());
  QFile file(entry);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), autostartEntry("/usr/bin/quietframe")->toUtf8());
  ASSERT_TRUE(item.setEnabled(false, &error));
  EXPECT_FALSE(item.isEnabled());
  EXPECT_TRUE(item.setEnabled(false, &error)) << "disabling twice is no failure";
}

// The entry the application wrote before it carried TryExec= would go on
// starting a removed program; it alone is written anew.
TEST(AutostartLoginItem, RefreshRewritesOnlyTheEntryItWroteWithoutTryExec) {
  const QString program = "/usr/bin/quietframe";
  const QByteArray current = autostartEntry(program)->toUtf8();
  QByteArray before = current;
  // Removing the one line rebuilds the old entry from the current text, so the two cannot drift
  // apart; the ASSERT_NE below catches a replace that matched nothing.
  before.replace("TryExec=/usr/bin/quietframe\n", "");
  ASSERT_NE(before, current);
  QByteArray otherProgram = before;
  // The search text includes the quotes, which only the Exec= value has.
  otherProgram.replace("\"/usr/bin/quietframe\"", "\"/opt/other/quietframe\"");
  QByteArray edited = before;
  // A single changed line is enough for refresh() to leave the whole file alone, as it compares
  // all bytes.
  edited.replace("X-GNOME-Autostart-enabled=true", "X-GNOME-Autostart-Delay=30");
  const struct {
    const char* name;
    std::optional<QByteArray> found;  // nothing: no entry
    std::optional<QByteArray> after;  // nothing: still no entry
  } cases[] = {
      {"written before TryExec=", before, current},
      {"current", current, current},
      {"another program's", otherProgram, otherProgram},
      {"changed by the user", edited, edited},
      {"none", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    QTemporaryDir dir;
    const QString entry = dir.path() + "/quietframe.desktop";
    if (c.found) {
      QFile file(entry);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(*c.found);
    }
    QString error;
    // refresh() returns true in each case, also when it leaves the file as it is, so only the
    // bytes read back below tell the cases apart.
    EXPECT_TRUE(AutostartLoginItem(entry, program).refresh(&error)) << c.name << ": " << error.toStdString();
    QFile file(entry);
    EXPECT_EQ(file.open(QIODevice::ReadOnly) ? std::optional(file.readAll()) : std::nullopt, c.after) << c.name;
  }
}

TEST(AutostartLoginItem, FailureNamesTheFileAndTheReason) {
  QTemporaryDir dir;
  // The folder can be entered but not written to, so the new entry cannot be created in it.
  // Permission bits do not stop a privileged user, hence the check two lines down before the
  // result is relied on.
  ASSERT_TRUE(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
  const qf::testing::WithoutFileOverride asAUser;
  ASSERT_TRUE(asAUser.permissionsBind());
  AutostartLoginItem item(dir.path() + "/quietframe.desktop", "/usr/bin/quietframe");
  QString error;
  EXPECT_FALSE(item.setEnabled(true, &error));
  EXPECT_TRUE(error.startsWith(dir.path() + "/quietframe.desktop: ")) << error.toStdString();
}

// A login item whose enabling may be made to fail.
class FakeLoginItem : public LoginItemControl {
 public:
  bool isEnabled() const override { return enabled; }
  bool setEnabled(bool value, QString* error) override {
    // Recorded before the refusal, so that failed attempts are counted too.
    calls << value;
    if (value && failEnable) {
      *error = "refused";
      // `enabled` keeps its old value, which setUpLoginItem() then reads back and passes on as
      // false.
      return false;
    }
    enabled = value;
    return true;
  }
  bool enabled = false;
  bool failEnable = false;
  QList<bool> calls;
};

TEST(LoginItemSetUp, RunsOncePerKeyAndHonoursTheUsersChoiceLater) {
  QTemporaryDir dir;
  QSettings defaults(dir.path() + "/d.ini", QSettings::IniFormat);
  struct Case {
    const char* name;
    QStringList presentKeys;
    bool temporary;
    bool failEnable;
    // What setEnabled() received. A first launch enables once, as the second key finds the item
    // enabled already; when enabling fails, both keys try.
    QList<bool> calls;
    QList<bool> assigned;
  };
  const Case cases[] = {
      {"first launch", {}, false, false, {true}, {true}},
      {"both keys present", {"didSetupLoginItem", "didSetupLoginItemQuietframe"}, false, false, {}, {}},
      {"user of the earlier name", {"didSetupLoginItem"}, false, false, {true}, {true}},
      {"temporary place", {}, true, false, {}, {}},
      {"registration fails", {}, false, true, {true, true}, {false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    defaults.clear();
    // The stored value is false on purpose: the presence of a key decides, not its value.
    for (const QString& key : c.presentKeys) defaults.setValue(key, false);
    FakeLoginItem item;
    item.failEnable = c.failEnable;
    QList<bool> assigned;
    const auto failure = setUpLoginItem(defaults, item, c.temporary, [&](bool v) { assigned << v; });
    EXPECT_EQ(failure, c.failEnable ? std::optional<QString>("refused") : std::nullopt);
    EXPECT_EQ(item.calls, c.calls);
    EXPECT_EQ(assigned, c.assigned);
    EXPECT_EQ(defaults.contains("didSetupLoginItemQuietframe"), !c.temporary);
  }
}

}  // namespace
}  // namespace qf::app
