// A service manager that records the calls it receives and fails those whose
// arguments start as one of `failing` does, with `failure` as the reason.
#pragma once

#include <QList>
#include <QStringList>

#include "app/platform/service_manager.h"

namespace qf::app {

class FakeServiceManager : public ServiceManager {
 public:
  std::optional<QString> run(const QStringList& args) override {
    calls << args;
    for (const QStringList& f : failing) {
      if (args.mid(0, f.size()) == f) return "systemctl --user " + args.join(' ') + ": " + failure;
    }
    return std::nullopt;
  }
  QList<QStringList> calls;
  QList<QStringList> failing;
  QString failure = "Failed to connect to bus: No medium found";
};

}  // namespace qf::app
