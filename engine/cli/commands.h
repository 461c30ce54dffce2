// The command bodies. Each takes the whole argument list (the command word
// first) and returns the exit status, or ends the process itself (usage,
// asynchronous commands).
#pragma once

#include "engine/cli/args.h"

namespace qf::cli {

int commandQuickKey(const Args& args);
int commandRunDirect(const Args& args);
int commandSyncDirect(const Args& args);
int commandStats(const Args& args);
int commandRebuild(const Args& args);
int commandTrust(const Args& args);
int commandUntrust(const Args& args);
int commandCards(const Args& args);
int commandStatus(const Args& args);
int commandCameraList(const Args& args);
int commandCameraImport(const Args& args);
int commandTrustCamera(const Args& args);
int commandUntrustCamera(const Args& args);
int commandCardList(const Args& args);
int commandRestoreArchive(const Args& args);
int commandStagingRelease(const Args& args);
int commandThumbs(const Args& args);
int commandRecords(const Args& args);
int commandRecordsList(const Args& args);
int commandRecordsRestore(const Args& args);
int commandRemote(const Args& args);
int commandRemoteSync(const Args& args);

}  // namespace qf::cli
