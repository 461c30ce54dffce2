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
      {{"rebuild"}, [](const Args& a) { return flagValue(a, "--from-snapshot").has_value(); }, commandRebuild},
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
