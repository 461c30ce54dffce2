// Which program a running process executes, read from /proc/PID/exe
// (app/platform/process_identity.cpp).
#pragma once

#include <QString>
#include <QStringList>

namespace qf::app::ProcessIdentity {

// Whether process `pid` runs one of `programs` (paths compared after
// resolving symbolic links). False when the process is gone, belongs to
// someone we may not inspect, or runs anything else.
bool runsProgram(qint64 pid, const QStringList& programs);

}  // namespace qf::app::ProcessIdentity
