/*
 * Writes, checks and removes the desktop file that starts the program at login, and runs the
 * set-up that enables it once. Enabling and refresh() both end in setEnabled(true), which writes
 * the text from autostartEntry(). Nothing is cached, so the file on disk is the login item's only
 * state. setUpLoginItem() works through the LoginItemControl interface and keeps its progress in
 * the settings.
 */
#include "app/platform/login_item.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace qf::app {
namespace {

// One Exec argument: double-quoted with '"', '`', '$' and '\' escaped by a
// backslash, "%" (a field code) doubled; then the string value's own escape
// doubles every backslash.
QString execArgument(const QString& arg) {
  QString quoted;
  for (QChar c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  // The doubling comes last so that it also covers the backslashes added in the loop: "$" becomes
  // \$ and then \\$, and a single backslash ends as four.
  return QString('"' + quoted + '"').replace('\\', "\\\\");
}

// The entry's text; `tryExec` adds the line that makes a desktop skip the
// entry once the program is gone.
QString entryText(const QString& program, bool tryExec) {
  // A string value: only the backslash is escaped (a line break is refused).
  const QString tryExecLine = tryExec ? "TryExec=" + QString(program).replace('\\', "\\\\") + "\n" : QString();
  // One arg() call with three values fills the places in a single pass, so a "%1" inside the
  // program's path is not taken for a place.
  return QStringLiteral(
             "[Desktop Entry]\n"
             "Type=Application\n"
             "Name=Quietframe\n"
             "Comment=Protect the photos on your cards\n"
             "%1"
             "Exec=%2 %3\n"
             "Terminal=false\n"
             "X-GNOME-Autostart-enabled=true\n")
      .arg(tryExecLine, execArgument(program), QString::fromLatin1(kAutostartFlag));
}

QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

std::optional<QString> autostartEntry(const QString& program) {
  if (program.contains('\n') || program.contains('\r')) return std::nullopt;
  return entryText(program, true);
}

AutostartLoginItem::AutostartLoginItem(QString entryPath, QString program)
    : entryPath_(std::move(entryPath)), program_(std::move(program)) {}

QString AutostartLoginItem::defaultEntryPath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         "/autostart/quietframe.desktop";
}

bool AutostartLoginItem::refresh(QString* error) {
  if (!autostartEntry(program_)) return true;
  const QByteArray current = readAll(entryPath_);
  // A missing or unreadable file reads as empty and counts as nothing to do.
  if (current.isEmpty() || current != entryText(program_, false).toUtf8()) return true;
  return setEnabled(true, error);
}

bool AutostartLoginItem::isEnabled() const { return QFileInfo::exists(entryPath_); }

bool AutostartLoginItem::setEnabled(bool enabled, QString* error) {
  const QByteArray path = QFile::encodeName(entryPath_);
  if (!enabled) {
    if (::unlink(path.constData()) == 0 || errno == ENOENT) return true;
    if (error) *error = entryPath_ + ": " + QString::fromLocal8Bit(std::strerror(errno));
    return false;
  }
  const std::optional<QString> text = autostartEntry(program_);
  if (!text) {
    if (error) *error = program_ + ": the path cannot be written into an autostart entry";
    return false;
  }
  QDir().mkpath(QFileInfo(entryPath_).absolutePath());
  // The bytes go to a temporary file that replaces the entry on commit(); a failed write makes
  // commit() fail, so write() itself is not checked.
  QSaveFile file(entryPath_);
  if (file.open(QIODevice::WriteOnly)) {
    file.write(text->toUtf8());
    if (file.commit()) return true;
  }
  if (error) *error = entryPath_ + ": " + file.errorString();
  return false;
}

std::optional<QString> setUpLoginItem(QSettings& defaults, LoginItemControl& item, bool isTemporary,
                                      const std::function<void(bool)>& assign) {
  std::optional<QString> failure;
  for (const char* key : {"didSetupLoginItem", "didSetupLoginItemQuietframe"}) {
    if (defaults.contains(key) || isTemporary) continue;
    // Stored before the attempt, so a failed enabling is not tried again for this key at the next
    // start.
    defaults.setValue(key, true);
    if (item.isEnabled()) continue;
    QString why;
    if (!item.setEnabled(true, &why)) failure = why;
    // The state is read back, so a refused enabling passes false.
    assign(item.isEnabled());
  }
  return failure;
}

}  // namespace qf::app
