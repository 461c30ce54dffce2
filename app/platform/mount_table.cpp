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

// The kernel writes a blank, tab, line feed and backslash in a path as a
// backslash and three octal digits.
QString unescaped(const QByteArray& field) {
  QByteArray out;
  for (qsizetype i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      bool ok = false;
      const int code = field.mid(i + 1, 3).toInt(&ok, 8);
      if (ok) {
        out += char(code);
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return QString::fromUtf8(out);
}

// udev writes a volume name in /dev/disk/by-label with "\xNN" for bytes that
// may not stand in a file name.
QString labelName(const QString& entry) {
  QByteArray in = QFile::encodeName(entry), out;
  for (qsizetype i = 0; i < in.size(); ++i) {
    if (in[i] == '\\' && i + 3 < in.size() && in[i + 1] == 'x') {
      bool ok = false;
      const int code = in.mid(i + 2, 2).toInt(&ok, 16);
      if (ok) {
        out += char(code);
        i += 3;
        continue;
      }
    }
    out += in[i];
  }
  return QString::fromUtf8(out);
}

QString labelOf(const QString& source) {
  if (!source.startsWith('/')) return {};
  const QString device = QFileInfo(source).canonicalFilePath();
  if (device.isEmpty()) return {};
  const QDir labels("/dev/disk/by-label");
  for (const QString& entry : labels.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
    if (QFileInfo(labels.filePath(entry)).canonicalFilePath() == device) return labelName(entry);
  }
  return {};
}

bool within(const QString& folder, const QString& point) {
  return point == "/" || folder == point || folder.startsWith(point + '/');
}

}  // namespace

QList<Mount> parse(const QByteArray& mountinfo) {
  QList<Mount> out;
  for (const QByteArray& line : mountinfo.split('\n')) {
    // ID PARENT MAJ:MIN ROOT POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER
    const QList<QByteArray> fields = line.split(' ');
    const qsizetype dash = fields.indexOf("-");
    if (fields.size() < 5 || dash < 6 || dash + 2 >= fields.size()) continue;
    out.append({unescaped(fields[4]), unescaped(fields[dash + 2]), QString::fromUtf8(fields[dash + 1]), {}});
  }
  return out;
}

std::optional<Mount> holding(const QList<Mount>& table, const QString& folder) {
  const QString clean = QDir::cleanPath(folder);
  std::optional<Mount> best;
  for (const Mount& mount : table) {
    if (!within(clean, mount.point)) continue;
    if (!best || mount.point.size() >= best->point.size()) best = mount;
  }
  return best;
}

Places currentPlaces() {
  Places places;
  if (const passwd* entry = ::getpwuid(::getuid())) places.user = QString::fromLocal8Bit(entry->pw_name);
  for (const QString& root : qEnvironmentVariable("QUIETFRAME_VOLUMES").split(':', Qt::SkipEmptyParts)) {
    places.extraRoots << root;
  }
  return places;
}

QList<FoundCard> cards(const QList<Mount>& table, const Places& places) {
  QStringList roots;
  if (!places.user.isEmpty() && places.user != "." && places.user != ".." && !places.user.contains('/')) {
    roots << "/media/" + places.user << "/run/media/" + places.user;
  }
  roots << "/media";
  QStringList volumes;
  for (const Mount& mount : table) {
    const QString point = QDir::cleanPath(mount.point);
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
  std::stable_sort(out.begin(), out.end(), [](const FoundCard& a, const FoundCard& b) { return a.name < b.name; });
  return out;
}

QList<Mount> current() {
  QFile file("/proc/self/mountinfo");
  return file.open(QIODevice::ReadOnly) ? parse(file.readAll()) : QList<Mount>{};
}

}  // namespace MountTable

std::optional<Mount> systemMountHolding(const QString& folder) {
  std::optional<Mount> mount = MountTable::holding(MountTable::current(), folder);
  if (mount) mount->label = MountTable::labelOf(mount->source);
  return mount;
}

}  // namespace qf::app
