// A USB camera that another program holds, as the camera watcher reports it.
#pragma once

#include <QString>

namespace qf::app {

struct BlockedCamera {
  qint64 id = 0;    // the device's numeric id
  QString name;     // the camera's name
  QString caption;  // the line shown under the name (who holds it)
  bool operator==(const BlockedCamera&) const = default;
};

}  // namespace qf::app
