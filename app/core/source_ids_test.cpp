// Folder ids and the overlap of a chosen folder with the system's own.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/core/source_ids.h"

namespace qf::app {
namespace {

// Runs baseId and unique together, as for a newly added folder. The last row has the plain id and
// "-3" taken and expects "-2": the lowest free number is used, not one past the highest.
TEST(SourceIds, IdsFromFolderNamesStayUnique) {
  struct Case {
    QString path;
    QStringList taken;
    QString id;
  };
  const Case cases[] = {
      {"/media/me/Card Dumps", {}, "card-dumps"},
      {"/media/me/Card Dumps/", {"photos"}, "card-dumps"},
      {"/x/Card Dumps", {"card-dumps"}, "card-dumps-2"},
      {"/x/Card Dumps", {"card-dumps", "card-dumps-2"}, "card-dumps-3"},
      {"/x/Card Dumps", {"card-dumps", "card-dumps-3"}, "card-dumps-2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SourceIds::unique(SourceIds::baseId(c.path), c.taken), c.id) << c.path.toStdString();
  }
}

// Works on real folders, because symbolic links can be resolved only where the path exists.
TEST(SourceIds, AChosenFolderOverlapsTheSystemsOwnFolders) {
  // Removed with its contents when the test ends, so it has to outlive the comparisons below.
  QTemporaryDir temp;
  const QString home = temp.path();
  // mkpath creates the parents too, so "Pictures" comes into being with "Pictures/Shoots".
  for (const char* folder : {"Pictures/Shoots", "Pictures2", "Backup", "Elsewhere"}) QDir(home).mkpath(folder);
  // The link's own path lies under "Elsewhere", so only resolving it shows that "linked/Shoots" is
  // inside "Pictures".
  QFile::link(home + "/Pictures", home + "/Elsewhere/linked");
  // The tilde is expanded before the call, since overlapsAny itself gives "~" no meaning.
  const QString tildeBackup = SourceIds::expandTilde("~/Backup", home);
  struct Case {
    const char* name;
    QString chosen;
    QStringList protectedPaths;
    bool overlaps;
  };
  const Case cases[] = {
      {"the archive itself", home + "/Pictures", {home + "/Pictures"}, true},
      {"a folder inside the archive", home + "/Pictures/Shoots", {home + "/Pictures"}, true},
      {"a folder that holds the archive", home + "/Pictures", {home + "/Pictures/Library"}, true},
      {"a sibling that shares the name's start", home + "/Pictures2", {home + "/Pictures"}, false},
      {"a backup drive given with ~", home + "/Backup", {tildeBackup}, true},
      {"a link that leads into the archive", home + "/Elsewhere/linked/Shoots", {home + "/Pictures"}, true},
      {"a trailing slash", home + "/Pictures/", {home + "/Pictures"}, true},
      {"case differs", home + "/pictures", {home + "/Pictures"}, false},
      {"unrelated", home + "/Elsewhere", {home + "/Pictures", home + "/Backup"}, false},
      {"an empty protected path is no protection", home + "/Elsewhere", {""}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SourceIds::overlapsAny(c.chosen, c.protectedPaths), c.overlaps) << c.name;
  }
  EXPECT_EQ(SourceIds::expandTilde("~", home), home);
  // "~other" names another user's home in a shell; here it stays plain text, as only "~" alone or
  // before a slash is replaced.
  EXPECT_EQ(SourceIds::expandTilde("~other/x", home), "~other/x");
}

}  // namespace
}  // namespace qf::app
