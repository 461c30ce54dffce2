// The command bodies. Each takes the whole argument list (the command word
// first) and returns the exit status, or ends the process itself (usage,
// the commands that run to its end, frame.h runToEnd).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/cli/args.h"
#include "engine/core/config.h"

namespace qf::cli {

int commandQuickKey(const Args& args);
int commandRunDirect(const Args& args);
int commandSyncDirect(const Args& args);
int commandStats(const Args& args);
int commandRebuild(const Args& args);
int commandAudit(const Args& args);
int commandTrust(const Args& args);
int commandUntrust(const Args& args);
int commandCards(const Args& args);
int commandTrustDrive(const Args& args);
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
int commandLibrary(const Args& args);
int commandLibraryKeys(const Args& args);  // library --keys-only
int commandExport(const Args& args);
int commandMarks(const Args& args);    // hide, unhide, delete, restore, forget
int commandRatings(const Args& args);  // rate, pick, reject, unflag
int commandTag(const Args& args);
int commandSourceTags(const Args& args);
int commandTrash(const Args& args);
int commandMoveLibrary(const Args& args);
int commandCamera(const Args& args);
int commandPhotos(const Args& args);
int commandVerifyClear(const Args& args);  // camera --verify-clear
int commandClearCard(const Args& args);
int commandExecuteClear(const Args& args);
int commandRunCards(const Args& args);  // "run" without "--archive"
int commandRunFull(const Args& args);
int commandSyncAll(const Args& args);   // "sync" without "--mirror", "sync-all"
// The card run of the cards "trust" has just trusted; ends the process.
[[noreturn]] void runTrustedCards(const Args& args, const std::vector<std::string>& cards);

// The key list of "--keys"; without one the arguments are refused (frame.h
// usage: "needs --keys FILE|-").
std::vector<std::string> keyListOrUsage(const Args& args);
int commandCloud(const Args& args);
int commandCloudSetupLegacy(const Args& args);
int commandCloudSyncLegacy(const Args& args);
int commandCalibrateLegacy(const Args& args);
int commandReupload(const Args& args);
int commandSetAlbum(const Args& args);

// The upload sub-words of "cloud", after its dispatch has loaded the
// settings; each takes its picture of the world (World::take).
int cloudSync(const Args& args, const std::string& state, Config config);
int cloudCalibrate(const Args& args, const std::string& state, Config config);
int cloudAlbumAdd(const Args& args, const std::string& state, Config config);

}  // namespace qf::cli
