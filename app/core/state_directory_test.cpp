// Where the state directory lies and how a legacy one is taken over.
#include "app/core/state_directory.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/tests/fake_engine.h"

namespace qf::app {
namespace {

using testing::writeFile;

// Each row sets up a home folder, lets resolve work on it and looks at what is on disk afterwards.
TEST(StateDirectory, LegacyFoldersAreTakenOverOnlyWhenNothingIsThere) {
  struct Case {
    const char* name;
    std::function<void(const QString& home)> prepare;
    std::function<void(const QString& home)> check;
  };
  const Case cases[] = {
      {"an existing (empty) folder stays as it is",
       [](const QString& h) {
         QDir().mkpath(h + "/.quietframe");
         writeFile(h + "/.nimbara/nimbara.log", "old");
       },
       [](const QString& h) {
         EXPECT_TRUE(QFile::exists(h + "/.nimbara/nimbara.log"));
         // Even an empty folder counts as being there, so nothing is moved into it and the legacy
         // log stays where it was.
         EXPECT_TRUE(QDir(h + "/.quietframe").isEmpty());
       }},
      {"the first legacy folder moves and its log is renamed",
       [](const QString& h) {
         writeFile(h + "/.nimbara/nimbara.log", "old");
         writeFile(h + "/.shotferry/manifest.db", "other");
       },
       [](const QString& h) {
         // The old content under the new name shows that the log was moved along, not started
         // afresh.
         EXPECT_EQ(testing::readFile(h + "/.quietframe/quietframe.log"), "old");
         EXPECT_FALSE(QFile::exists(h + "/.nimbara"));
         // The search ends at the first legacy folder, so the second keeps its files untouched.
         EXPECT_TRUE(QFile::exists(h + "/.shotferry/manifest.db"));
       }},
      {"a legacy name that is a plain file is passed over",
       [](const QString& h) {
         // The name exists but is no folder, so the loop in resolve goes on to ".shotferry", whose
         // files then turn up in the new place.
         writeFile(h + "/.nimbara", "a file");
         writeFile(h + "/.shotferry/manifest.db", "db");
       },
       [](const QString& h) {
         EXPECT_TRUE(QFile::exists(h + "/.quietframe/manifest.db"));
         EXPECT_TRUE(QFile::exists(h + "/.nimbara"));
       }},
      {"no legacy folder: nothing is created", [](const QString&) {},
       [](const QString& h) { EXPECT_FALSE(QFile::exists(h + "/.quietframe")); }},
  };
  for (const Case& c : cases) {
    // A fresh home for each row, removed at the end of the pass, so no row sees what another left.
    QTemporaryDir home;
    c.prepare(home.path());
    // The path returned is the same in every row, also when nothing exists there; only the effects
    // on disk differ, and check looks at those after the call.
    EXPECT_EQ(StateDirectory::resolve(home.path()), home.path() + "/.quietframe") << c.name;
    c.check(home.path());
  }
}

}  // namespace
}  // namespace qf::app
