#include "engine/cli/dispatch.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <vector>

#include "engine/cli/commands.h"
#include "engine/cli/frame.h"

namespace qf::cli {
namespace {

using Options = std::vector<std::string_view>;

struct Row {
  std::vector<std::string_view> words;
  std::function<bool(const Args&)> form;  // empty: any form
  Options options;  // the options the command reads, besides "--state", which all take
  std::function<int(const Args&)> run;
};

// The options of the commands that reach Google Photos with the default
// service addresses replaced (tests).
const Options google = {"--api", "--token-url"};

Options with(Options options, const Options& more) {
  options.insert(options.end(), more.begin(), more.end());
  return options;
}

const std::vector<Row>& table() {
  static const std::vector<Row> rows = {
      {{"quickkey"}, {}, {}, commandQuickKey},
      {{"run"},
       [](const Args& a) { return flagValue(a, "--archive").has_value(); },
       {"--archive", "--db", "--mirror"},
       commandRunDirect},
      {{"sync"},
       [](const Args& a) { return flagValue(a, "--mirror").has_value(); },
       {"--archive", "--db", "--mirror"},
       commandSyncDirect},
      {{"audit"}, {}, {"--db", "--full", "--reachable", "--keys"}, commandAudit},
      {{"rebuild"},
       [](const Args& a) { return flagValue(a, "--from-snapshot") || flagValue(a, "--archive"); },
       {"--from-snapshot", "--archive", "--db"},
       commandRebuild},
      {{"status"}, {}, {"--db"}, commandStatus},
      {{"camera-list"}, {}, {}, commandCameraList},
      {{"camera-import"}, {}, {"--db", "--archive", "--mirror", "--fake-source", "--model"}, commandCameraImport},
      {{"trust"}, {}, {"--name", "--no-import"}, commandTrust},
      {{"untrust"}, {}, {}, commandUntrust},
      {{"cards"}, {}, {}, commandCards},
      {{"trust-camera"}, {}, {"--fake-source", "--model", "--no-import"}, commandTrustCamera},
      {{"untrust-camera"}, {}, {}, commandUntrustCamera},
      {{"card-list"}, {}, {"--thumbs"}, commandCardList},
      {{"restore-archive"}, {}, {}, commandRestoreArchive},
      {{"staging-release"}, {}, {"--preview"}, commandStagingRelease},
      {{"thumbs"}, {}, {"--backfill"}, commandThumbs},
      {{"records"}, {}, {"--from"}, commandRecords},
      {{"remote"},
       {},
       {"--remote", "--bucket", "--region", "--prefix", "--endpoint", "--path-style", "--convenience",
        "--all"},
       commandRemote},
      {{"stats"}, {}, {"--db"}, commandStats},
      {{"library"}, {}, {"--offset", "--limit", "--view", "--tag", "--pick", "--min-stars"}, commandLibrary},
      {{"export"}, {}, {"--keys", "--to"}, commandExport},
      {{"hide", "unhide", "delete", "restore", "forget"}, {}, {"--keys"}, commandMarks},
      {{"rate", "pick", "reject", "unflag"}, {}, {"--keys", "--stars"}, commandRatings},
      {{"tag"}, {}, with({"--tag", "--album", "--keys"}, google), commandTag},
      {{"source-tags"},
       {},
       {"--card", "--folder", "--camera", "--photos", "--tags", "--clear", "--json"},
       commandSourceTags},
      {{"trash"}, {}, with({"--keys"}, google), commandTrash},
      {{"move-library"}, {}, {"--to", "--check"}, commandMoveLibrary},
      {{"cloud"},
       {},
       with({"--auth-url", "--no-browser", "--all", "--max-probes", "--album", "--keys"}, google),
       commandCloud},
      {{"cloud-setup"},
       {},
       with({"--client-id", "--client-secret", "--auth-url", "--no-browser"}, google),
       commandCloudSetupLegacy},
      {{"cloud-sync"},
       {},
       with({"--db", "--extensions", "--all", "--workers", "--mirror"}, google),
       commandCloudSyncLegacy},
      {{"calibrate"}, {}, with({"--db", "--max-probes", "--mirror"}, google), commandCalibrateLegacy},
      {{"reupload"},
       {},
       with({"--keys", "--all", "--folder", "--card", "--camera", "--photos"}, google),
       commandReupload},
      {{"set-album", "set-destination"},
       {},
       with({"--service", "--clear", "--folder", "--card", "--camera", "--photos"}, google),
       commandSetAlbum},
      {{"camera"},
       [](const Args& a) { return hasFlag(a, "--verify-clear"); },
       // "--auto" is accepted and ignored: the clear is the same either way.
       with({"--verify-clear", "--plan", "--before", "--fake-source", "--model", "--auto"}, google),
       commandVerifyClear},
      {{"camera"},
       {},
       with({"--auto", "--all", "--dry-run", "--fake-source", "--model"}, google),
       commandCamera},
      {{"photos"}, {}, with({"--dry-run", "--fake-source"}, google), commandPhotos},
      {{"clear-card"}, {}, with({"--before", "--plan"}, google), commandClearCard},
      {{"execute-clear"}, {}, {"--fake-source", "--model"}, commandExecuteClear},
      {{"run"}, {}, with({"--only", "--auto", "--dry-run"}, google), commandRunCards},
      {{"run-full"}, {}, with({"--auto", "--dry-run"}, google), commandRunFull},
      {{"sync", "sync-all"}, {}, google, commandSyncAll},
  };
  return rows;
}

// The row that runs `args`: the first whose word matches and whose form
// condition holds; nothing for a word the table does not hold.
const Row* rowFor(const Args& args) {
  const std::string& word = args[0];
  for (const Row& row : table()) {
    const bool named = std::find(row.words.begin(), row.words.end(), word) != row.words.end();
    if (named && (!row.form || row.form(args))) return &row;
  }
  return nullptr;
}

}  // namespace

void screen(const Args& args) {
  if (hasFlag(args, "--help")) usage(0);
  const Row* row = rowFor(args);
  if (!row) usage();
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.rfind("--", 0) != 0 || arg == "--") continue;
    if (arg != "--state" && std::find(row->options.begin(), row->options.end(), arg) == row->options.end())
      usage();
    if (valueFlags().count(arg)) ++i;  // its value, whatever it looks like
  }
}

int dispatch(const Args& args) {
  const Row* row = rowFor(args);
  if (!row) usage();
  return row->run(args);
}

}  // namespace qf::cli
