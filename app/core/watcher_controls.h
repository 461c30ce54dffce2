// What the model needs of the folder and camera watchers, so that it can be
// driven by the real watchers or by stand-ins in tests.
#pragma once

#include <QStringList>

namespace qf::app {

class FolderWatchControl {
 public:
  virtual ~FolderWatchControl() = default;
  // Watches exactly these folders from now on (absolute paths).
  virtual void watch(const QStringList& paths) = 0;
};

class CameraWatchControl {
 public:
  virtual ~CameraWatchControl() = default;
  // Stops noticing cameras (and reports no blocked camera) until resume().
  virtual void pause() = 0;
  virtual void resume() = 0;
};

// The login item that starts the application at login.
class LoginItemControl {
 public:
  virtual ~LoginItemControl() = default;
  virtual bool isEnabled() const = 0;
  // False with `error` set when the change failed.
  virtual bool setEnabled(bool enabled, QString* error) = 0;
};

}  // namespace qf::app
