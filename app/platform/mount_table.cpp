/*
 * Turns the text of a Linux mount table into Mount entries and answers two questions from them:
 * which mount holds a folder, and which volumes carry a DCIM folder. Text flows from current()
 * through parse() to holding() or cards(), while the Places value decides which folders cards()
 * looks in. Nothing is cached between calls, so current() reads the table afresh each time.
 * parse() leaves the label empty; systemMountHolding() fills it for the one entry it returns.
 */
#include "app/platform/mount_table.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>

namespace qf::app {
namespace MountTable {
namespace {

// The bytes of `text` with each escape undone: `mark` followed by `digits`
// digits in `base` stands for that byte.
QString unescaped(const QByteArray& text, const QByteArray& mark, int digits, int base) {
  QByteArray out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    // An escape cut short by the end of the text, or followed by something that is no number in
    // this base, is copied unchanged.
    if (text.mid(i, mark.size()) == mark && i + mark.size() + digits <= text.size()) {
      bool ok = false;
      const int code = text.mid(i + mark.size(), digits).toInt(&ok, base);
      if (ok) {
        out += char(code);
        // The loop's own ++i takes the last step. In "My\040Backup" the mark is at 2, "040" in
        // base 8 gives 32 (a blank), i becomes 5 and the loop goes on at 6, the "B".
        i += mark.size() + digits - 1;
        continue;
      }
    }
    out += text[i];
  }
  // Decoded only once all bytes are joined, since one UTF-8 character may be spread over several
  // escapes.
  return QString::fromUtf8(out);
}

// The kernel writes a blank, tab, line feed and backslash in a mount table
// path as a backslash and three octal digits.
QString tablePath(const QByteArray& field) { return unescaped(field, "\\", 3, 8); }

// udev writes a volume name in /dev/disk/by-label with "\xNN" for bytes
// that may not stand in a file name.
QString labelName(const QString& entry) { return unescaped(QFile::encodeName(entry), "\\x", 2, 16); }

QString labelOf(const QString& source) {
  // A source that is no absolute path, such as "tmpfs", names no device and so has no label.
  if (!source.startsWith('/')) return {};
  const QString device = QFileInfo(source).canonicalFilePath();
  if (device.isEmpty()) return {};
  const QDir labels("/dev/disk/by-label");
  // The entries are links to device nodes, which QDir lists only with the System flag. Both sides
  // are resolved before they are compared.
  for (const QString& entry : labels.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
    if (QFileInfo(labels.filePath(entry)).canonicalFilePath() == device) return labelName(entry);
  }
  return {};
}

bool within(const QString& folder, const QString& point) {
  // The added slash keeps "/media/ann/My Backup2" out of "/media/ann/My Backup". The root needs
  // its own case, as "//" would match no clean path.
  return point == "/" || folder == point || folder.startsWith(point + '/');
}

}  // namespace

QList<Mount> parse(const QByteArray& mountinfo) {
  QList<Mount> out;
  for (const QByteArray& line : mountinfo.split('\n')) {
    // ID PARENT MAJ:MIN ROOT POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER
    const QList<QByteArray> fields = line.split(' ');
    const qsizetype dash = fields.indexOf("-");
    // The number of optional fields varies, so the dash is searched for. It is -1 when absent, and
    // an entry's six fixed fields put it at 6 or later.
    if (fields.size() < 5 || dash < 6 || dash + 2 >= fields.size()) continue;
    out.append({tablePath(fields[4]), tablePath(fields[dash + 2]), QString::fromUtf8(fields[dash + 1]), {}});
  }
  return out;
}

std::optional<Mount> holding(const QList<Mount>& table, const QString& folder) {
  const QString clean = QDir::cleanPath(folder);
  std::optional<Mount> best;
  for (const Mount& mount : table) {
    if (!within(clean, mount.point)) continue;
    // Mount points that hold the same folder are nested, so the longest is the nearest; >= lets
    // the later of two equal ones win.
    if (!best || mount.point.size() >= best->point.size()) best = mount;
  }
  return best;
}

QString tablePath() {
  const QString given = qEnvironmentVariable("QUIETFRAME_TEST_MOUNTS");
  return given.isEmpty() ? QStringLiteral("/proc/self/mountinfo") : given;
}

Places currentPlaces() {
  Places places;
  if (const passwd* entry = ::getpwuid(::getuid())) places.user = QString::fromLocal8Bit(entry->pw_name);
  places.extraRoots = qEnvironmentVariable("QUIETFRAME_VOLUMES").split(':', Qt::SkipEmptyParts);
  // Set but empty gives an empty list, meaning no roots, which differs from not set.
  if (qEnvironmentVariableIsSet("QUIETFRAME_TEST_VOLUMES")) {
    places.mountRoots = qEnvironmentVariable("QUIETFRAME_TEST_VOLUMES").split(':', Qt::SkipEmptyParts);
  }
  return places;
}

QStringList mountRoots(const Places& places) {
  QStringList roots;
  if (places.mountRoots) {
    for (const QString& root : *places.mountRoots) roots << QDir::cleanPath(root);
    return roots;
  }
  // The name must form exactly one path component: ".." would turn "/media/.." into "/".
  if (!places.user.isEmpty() && places.user != "." && places.user != ".." && !places.user.contains('/')) {
    roots << "/media/" + places.user << "/run/media/" + places.user;
  }
  roots << "/media";
  return roots;
}

QList<FoundCard> cards(const QList<Mount>& table, const Places& places) {
  const QStringList roots = mountRoots(places);
  QStringList volumes;
  for (const Mount& mount : table) {
    const QString point = QDir::cleanPath(mount.point);
    // "/media/ann" lies directly in "/media" but is a root itself, so a mount there is no volume.
    if (roots.contains(point)) continue;
    if (roots.contains(QFileInfo(point).path())) volumes << point;
  }
  for (const QString& root : places.extraRoots) {
    const QDir dir(QDir::cleanPath(root));
    for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) volumes << dir.filePath(name);
  }
  QList<FoundCard> out;
  QSet<QString> seen;
  for (const QString& volume : volumes) {
    if (seen.contains(volume) || !QFileInfo(volume + "/DCIM").isDir()) continue;
    seen.insert(volume);
    out.append({volume, QFileInfo(volume).fileName()});
  }
  // Volumes of the same name keep their order: table entries first, then those of the extra roots.
  std::stable_sort(out.begin(), out.end(), [](const FoundCard& a, const FoundCard& b) { return a.name < b.name; });
  return out;
}

QList<Mount> current() {
  QFile file(tablePath());
  return file.open(QIODevice::ReadOnly) ? parse(file.readAll()) : QList<Mount>{};
}

}  // namespace MountTable

std::optional<Mount> systemMountHolding(const QString& folder) {
  std::optional<Mount> mount = MountTable::holding(MountTable::current(), folder);
  if (mount) mount->label = MountTable::labelOf(mount->source);
  return mount;
}

}  // namespace qf::app
