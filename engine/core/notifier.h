// Notifier: the narrow interface through which the engine shows a desktop
// notification. The system's implementation lives with the other system
// adapters (DesktopNotifier in platform/notifier.h); tests substitute a
// recording one.
#pragma once

#include <string>

namespace qf {

class Notifier {
 public:
  virtual ~Notifier() = default;

  // Shows one notification. Never fails: a notification that cannot be shown
  // is dropped. Implementations are thread-safe.
  virtual void notify(const std::string& title, const std::string& message) = 0;
};

}  // namespace qf
