#include "app/platform/mount_watcher.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace qf::app {

MountWatcher::MountWatcher(QString table, QObject* parent)
    : QObject(parent), table_(std::move(table)), places_(MountTable::currentPlaces()) {
  pool_.setMaxThreadCount(1);
  fd_ = ::open(QFile::encodeName(table_).constData(), O_RDONLY | O_CLOEXEC);
  last_ = read();
  if (fd_ < 0) return;
  // A change of the mount table shows as an exceptional condition (POLLPRI).
  notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Exception);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &MountWatcher::check);
}

MountWatcher::~MountWatcher() {
  notifier_.reset();
  pool_.waitForDone();
  if (fd_ >= 0) ::close(fd_);
}

void MountWatcher::findCards() {
  if (!onCards) return;
  // Each volume's DCIM folder is looked at: a slow device must not hold the
  // window.
  pool_.start([this, table = MountTable::parse(last_), places = places_] {
    const QList<FoundCard> cards = MountTable::cards(table, places);
    QMetaObject::invokeMethod(
        this, [this, cards] { onCards(cards); }, Qt::QueuedConnection);
  });
}

QByteArray MountWatcher::read() {
  // Reading the open table from its start is also what clears its mark.
  QByteArray text;
  if (fd_ >= 0 && ::lseek(fd_, 0, SEEK_SET) == 0) {
    char buffer[16384];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    return text;
  }
  QFile file(table_);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void MountWatcher::check() {
  QByteArray now = read();
  if (now == last_) return;
  last_ = std::move(now);
  if (onChange) onChange();
  findCards();
}

}  // namespace qf::app
