#include "engine/cli/dispatch.h"

#include <functional>
#include <string_view>
#include <vector>

#include "engine/cli/commands.h"
#include "engine/cli/frame.h"

namespace qf::cli {
namespace {

struct Row {
  std::vector<std::string_view> words;
  std::function<bool(const Args&)> form;  // empty: any form
  std::function<int(const Args&)> run;
};

const std::vector<Row>& table() {
  static const std::vector<Row> rows = {
      {{"quickkey"}, {}, commandQuickKey},
      {{"run"}, [](const Args& a) { return flagValue(a, "--archive").has_value(); }, commandRunDirect},
      {{"sync"}, [](const Args& a) { return flagValue(a, "--mirror").has_value(); }, commandSyncDirect},
      {{"audit"}, {}, commandAudit},
      {{"rebuild"},
       [](const Args& a) { return flagValue(a, "--from-snapshot") || flagValue(a, "--archive"); },
       commandRebuild},
      {{"status"}, {}, commandStatus},
      {{"camera-list"}, {}, commandCameraList},
      {{"camera-import"}, {}, commandCameraImport},
      {{"trust"}, {}, commandTrust},
      {{"untrust"}, {}, commandUntrust},
      {{"cards"}, {}, commandCards},
      {{"trust-camera"}, {}, commandTrustCamera},
      {{"untrust-camera"}, {}, commandUntrustCamera},
      {{"card-list"}, {}, commandCardList},
      {{"restore-archive"}, {}, commandRestoreArchive},
      {{"staging-release"}, {}, commandStagingRelease},
      {{"thumbs"}, {}, commandThumbs},
      {{"records"}, {}, commandRecords},
      {{"remote"}, {}, commandRemote},
      {{"stats"}, {}, commandStats},
      {{"library"}, {}, commandLibrary},
      {{"export"}, {}, commandExport},
      {{"hide", "unhide", "delete", "restore", "forget"}, {}, commandMarks},
      {{"rate", "pick", "reject", "unflag"}, {}, commandRatings},
      {{"tag"}, {}, commandTag},
      {{"source-tags"}, {}, commandSourceTags},
      {{"trash"}, {}, commandTrash},
      {{"move-library"}, {}, commandMoveLibrary},
      {{"cloud"}, {}, commandCloud},
      {{"cloud-setup"}, {}, commandCloudSetupLegacy},
      {{"cloud-sync"}, {}, commandCloudSyncLegacy},
      {{"calibrate"}, {}, commandCalibrateLegacy},
      {{"reupload"}, {}, commandReupload},
      {{"set-album", "set-destination"}, {}, commandSetAlbum},
      {{"run"}, {}, commandRunCards},
      {{"run-full"}, {}, commandRunFull},
      {{"sync", "sync-all"}, {}, commandSyncAll},
  };
  return rows;
}

}  // namespace

int dispatch(const Args& args) {
  const std::string& word = args[0];
  for (const Row& row : table()) {
    bool named = false;
    for (auto w : row.words) named = named || w == word;
    if (named && (!row.form || row.form(args))) return row.run(args);
  }
  usage();
}

}  // namespace qf::cli
