// The state directory the application shares with the engine: ".quietframe"
// in the home folder. The application passes no state option or variable to
// the engine, which settles on the same folder.
#pragma once

#include <QString>

namespace qf::app::StateDirectory {

// home + "/.quietframe". When nothing exists there yet, the first of the
// legacy folders ".nimbara" and ".shotferry" in `home` that is a folder is
// moved there, and its "nimbara.log" renamed "quietframe.log" (tried also when
// the move failed). Every failure is ignored; the folder is never created here.
QString resolve(const QString& home);

}  // namespace qf::app::StateDirectory
