// A service manager that only records the calls it receives.
#pragma once

#include <QList>
#include <QStringList>

#include "app/platform/service_manager.h"

namespace qf::app {

class FakeServiceManager : public ServiceManager {
 public:
  void run(const QStringList& args) override { calls << args; }
  QList<QStringList> calls;
};

}  // namespace qf::app
