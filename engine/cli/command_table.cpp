/*
 * Turns the first word of a command line, and where needed its options, into the row that
 * describes and runs the command. The rows live in one constant table that is built at first use
 * and shared by all callers. rowsNaming collects the rows that carry a word, and rowFor takes the
 * first of them whose form fits the arguments. The order of rows sharing a word is therefore part
 * of the choice: a row without a form takes whatever reaches it, so it has to stand after the
 * special ones.
 */
#include "engine/cli/command_table.h"

#include <algorithm>

#include "engine/cli/commands.h"
#include "engine/cli/help.h"

namespace qf::cli {
namespace {

using Options = std::vector<std::string_view>;

// The options of the commands that reach Google Photos with the default
// service addresses replaced (tests).
const Options google = {"--api", "--token-url"};

// Joins a command's own options with a shared set. The first list is taken by value, so the append
// changes a copy and the shared list stays as it is for the next row. The entries are string views
// that own no text: what is passed here must live as long as the table, as string literals do.
// Nothing is sorted and duplicates are not removed.
Options with(Options options, const Options& more) {
  // The shared options go to the end: with({"--keys"}, google), as the trash row has it, gives
  // "--keys", "--api", "--token-url" in that order. An empty second list leaves the first
  // unchanged.
  options.insert(options.end(), more.begin(), more.end());
  return options;
}

// Used by the form predicates, which tell rows of one word apart by an option that carries a
// value. It looks only at whether flagValue found one, not at what it says: a path that does not
// exist still selects the row, and judging it is left to the command. Options that stand alone,
// such as --check or --verify-clear, are asked about with hasFlag instead.
bool hasValue(const Args& args, std::string_view option) { return flagValue(args, option).has_value(); }

}  // namespace

// The rows up to "cloud" come first in the usage text, in the order people
// and scripts have long known them; the commands added since follow. Some
// lines join two with seven blanks, as they were once printed; help.h breaks
// them there wherever they are shown, so that no line is wider than 80
// columns.
const std::vector<CommandRow>& commandTable() {
  // Built once, at the first call, also when several threads come at the same time. It uses the
  // google list, so it must not be called from another source file's static initialiser, which may
  // run before that list is filled. A new row with a form goes above the row of the same word that
  // has none, or it is never reached. In "needs" each inner list is a choice and the outer list
  // joins them: rebuild wants --db, and one of --archive or --from-snapshot. Designated
  // initialisers must follow the order in which CommandRow declares its fields.
  static const std::vector<CommandRow> rows = {
      {.words = {"quickkey"},
       .operands = {.min = 1, .max = 1, .name = "<file>"},
       .lines = {"  quietframe-native quickkey <file>"},
       .help = "Prints the quick key of one file, the identity every record and key list knows it by.",
       .run = commandQuickKey},
      {.words = {"run"},
       .form = [](const Args& a) { return hasValue(a, "--archive"); },
       .options = {"--archive", "--db", "--mirror"},
       .operands = {.min = 1, .max = 1, .name = "<source>"},
       .needs = {{"--db"}},
       .lines = {"  quietframe-native run <source> --archive <dir> --db <file>       [--mirror id:path ...]"},
       .help = "Imports one folder or card into the given archive and database, without the state "
               "folder, and copies each new file to the named backup drives.",
       .run = commandRunDirect},
      {.words = {"sync"},
       .form = [](const Args& a) { return hasValue(a, "--mirror"); },
       .options = {"--archive", "--db", "--mirror"},
       .needs = {{"--archive"}, {"--db"}},
       .lines = {"  quietframe-native sync --archive <dir> --db <file>       --mirror id:path [...]"},
       .help = "Brings the named backup drives up to date from the given archive and database.",
       .run = commandSyncDirect},
      {.words = {"audit"},
       .form = [](const Args& a) { return hasValue(a, "--db"); },
       .options = {"--db", "--full", "--reachable"},
       .lines = {"  quietframe-native audit --db <file> [--full]       [--reachable id:path ...]"},
       .help = "Checks every copy the given database records (--full reads each against its SHA-256); "
               "--reachable says where a destination's folder is.",
       .run = commandAudit},
      {.words = {"rebuild"},
       .options = {"--from-snapshot", "--archive", "--db", "--replace"},
       .needs = {{"--db"}, {"--archive", "--from-snapshot"}},
       .lines = {"  quietframe-native rebuild --archive <dir> --db <file>",
                 "  quietframe-native rebuild --from-snapshot <file> --db <file> [--replace]"},
       .help = "Makes the records afresh from the archive folder's files, or puts a records snapshot "
               "in their place (the old database is kept aside as FILE.bak, .bak.2, ...; sound records "
               "are replaced only with --replace).",
       .run = commandRebuild},
      {.words = {"stats"},
       .options = {"--db"},
       .lines = {"  quietframe-native stats --db <file>"},
       .help = "Prints how many files and bytes the records hold (the state folder's records without --db).",
       .run = commandStats},
      {.words = {"records"},
       .form = [](const Args& a) { return positionals(a) == std::vector<std::string>{"restore"}; },
       .options = {"--from", "--replace"},
       .operands = {.min = 1, .max = 1, .choices = {"restore"}},
       .needs = {{"--from"}},
       .lines = {"  quietframe-native records restore --from <drive id|drive|file> [--replace]"},
       .help = "Puts a copy of the records in place of damaged or missing ones; records in place that are "
               "sound are replaced only with --replace, and kept aside.",
       .run = commandRecords},
      {.words = {"records"},
       .options = {"--from"},
       .operands = {.min = 1, .max = 1, .choices = {"list", "restore", "backup", "accept"}},
       .lines = {"  quietframe-native records list [--from <drive|file> ...]",
                 "  quietframe-native records backup | records accept"},
       .help = "The copies of the records on the backup drives and remotes: lists them (JSON), makes "
               "fresh ones now, or accepts that the records shrank on purpose.",
       .run = commandRecords},
      {.words = {"remote"},
       .options = {"--remote", "--bucket", "--region", "--prefix", "--endpoint", "--path-style",
                   "--convenience", "--all"},
       .operands = {.min = 1, .max = 1, .choices = {"add", "test", "set-key", "sync", "remove"}},
       .lines = {"  quietframe-native remote add --remote ID --bucket B --region R       [--prefix P] "
                 "[--endpoint URL] [--path-style] [--convenience]",
                 "  quietframe-native remote test|set-key|sync [--all]|remove --remote ID",
                 "      (add and set-key read the access key id and secret on stdin)"},
       .help = "S3-compatible offsite storage: adds a remote (--convenience: it does not count toward "
               "safe to format), tests or replaces its keys, sends what it lacks, removes it.",
       .run = commandRemote},
      {.words = {"card-list"},
       .options = {"--thumbs"},
       .operands = {.min = 1, .max = 1, .name = "<volume>"},
       .lines = {"  quietframe-native card-list <volume> [--thumbs]"},
       .help = "Lists a card's photos and videos with what each still needs, as JSON (--thumbs makes "
               "their previews).",
       .run = commandCardList},
      {.words = {"run"},
       .form = [](const Args& a) { return hasValue(a, "--only"); },
       .options = with({"--only", "--auto", "--dry-run"}, google),
       .operands = {.min = 1, .max = 1, .name = "<volume>"},
       .lines = {"  quietframe-native run <volume> --only FILE   (paths inside the card)"},
       .help = "Imports only the files of the card that FILE lists, one path inside the card per line.",
       .run = commandRunCards},
      {.words = {"library"},
       .form = [](const Args& a) { return !hasFlag(a, "--keys-only"); },
       .options = {"--offset", "--limit", "--view", "--tag", "--pick", "--min-stars"},
       .lines = {"  quietframe-native library [--offset N] [--limit N]       [--view "
                 "photos|hidden|deleted|removed] [--tag NAME ...]       [--pick picks|rejects|unflagged] "
                 "[--min-stars N]"},
       .help = "Prints one page of the library as JSON.",
       .run = commandLibrary},
      {.words = {"hide", "unhide", "delete", "restore", "forget"},
       .options = {"--keys"},
       .needs = {{"--keys"}},
       .lines = {"  quietframe-native hide|unhide|delete|restore|forget --keys FILE|-"},
       .help = "Hides or shows photos, moves them to Recently Deleted or back, or forgets them; the "
               "quick keys come one a line from FILE or standard input (-).",
       .run = commandMarks},
      {.words = {"tag"},
       .options = with({"--tag", "--album", "--keys"}, google),
       .operands = {.min = 1, .max = 1, .choices = {"add", "remove", "link", "unlink"}},
       .lines = {"  quietframe-native tag add|remove --tag NAME [--tag ...] --keys FILE|-",
                 "  quietframe-native tag link --tag NAME --album ALBUM | tag unlink --tag NAME"},
       .help = "Tags photos or takes tags off; links a tag to a Google Photos album that then holds "
               "its photos.",
       .run = commandTag},
      {.words = {"rate", "pick", "reject", "unflag"},
       .options = {"--keys", "--stars"},
       .needs = {{"--keys"}},
       .lines = {"  quietframe-native rate --stars 0-5 | pick | reject | unflag       --keys FILE|-"},
       .help = "Gives photos stars, or marks them picked, rejected or neither.",
       .run = commandRatings},
      {.words = {"source-tags"},
       .options = {"--card", "--folder", "--camera", "--photos", "--tags", "--clear", "--json"},
       .needs = {{"--card", "--folder", "--camera", "--photos"}},
       .lines = {"  quietframe-native source-tags --card KEY|--folder ID|--camera M|--photos       "
                 "[--tags \"a, b\" | --clear]"},
       .help = "Shows (--json: as JSON), sets or clears the tags every import from one source receives.",
       .run = commandSourceTags},
      {.words = {"trash"},
       .options = with({"--keys"}, google),
       .operands = {.min = 1, .max = 1, .choices = {"empty"}},
       .lines = {"  quietframe-native trash empty [--keys FILE|-]"},
       .help = "Empties Recently Deleted now (only the given photos with --keys).",
       .run = commandTrash},
      {.words = {"export"},
       .options = {"--keys", "--to"},
       .needs = {{"--keys"}, {"--to"}},
       .lines = {"  quietframe-native export --keys FILE|- --to <dir>"},
       .help = "Copies the given photos, each proven, into a folder with XMP sidecars.",
       .run = commandExport},
      {.words = {"cloud"},
       .options = with({"--auth-url", "--no-browser", "--all", "--max-probes", "--album", "--keys"}, google),
       .operands = {.max = 1,
                    .choices = {"album-add", "setup", "status", "enable", "disable", "disconnect", "sync",
                                "calibrate"}},
       .lines = {"  quietframe-native cloud album-add --album NAME --keys FILE|-",
                 "  quietframe-native cloud setup [--no-browser]",
                 "  quietframe-native cloud status | enable | disable | disconnect",
                 "  quietframe-native cloud [sync] [--all] | cloud calibrate [--max-probes N]"},
       .help = "Google Photos: signs in (the client id and secret on stdin), shows, pauses, resumes or "
               "ends the copies, uploads what waits (--all: the older photos too), finds up to which "
               "day the library already holds them, puts photos in an album.",
       .run = commandCloud},

      // The commands added since.
      {.words = {"status"},
       .options = {"--db"},
       .lines = {"  quietframe-native status [--db <file>]"},
       .help = "Prints the status document (JSON) that the application shows; makes the state folder.",
       .run = commandStatus},
      {.words = {"run"},
       .options = with({"--auto", "--dry-run"}, google),
       .operands = {.max = Operands::any},
       .lines = {"  quietframe-native run [<source> ...] [--auto] [--dry-run]"},
       .help = "Imports the cards and watched folders (or the sources named), copies to the drives "
               "and offsite, and says which cards are safe to format; --auto is the mount agent's run.",
       .run = commandRunCards},
      {.words = {"library"},
       .form = [](const Args& a) { return hasFlag(a, "--keys-only"); },
       .options = {"--keys-only", "--view", "--tag", "--pick", "--min-stars"},
       .lines = {"  quietframe-native library --keys-only [--view photos|hidden|deleted|removed]",
                 "      [--tag NAME ...] [--pick picks|rejects|unflagged] [--min-stars N]"},
       .help = "Prints every photo of the view and filter as JSON, each with its key, size and tags "
               "(what acting on all of them needs).",
       .run = commandLibraryKeys},
      {.words = {"run-full"},
       .options = with({"--auto", "--dry-run"}, google),
       .operands = {.max = Operands::any},
       .needs = {{"--state"}},
       .lines = {"  quietframe-native run-full --state DIR [<source> ...] [--auto] [--dry-run]"},
       .help = "The same run for the state folder that --state names.",
       .run = commandRunFull},
      {.words = {"sync", "sync-all"},
       .options = google,
       .lines = {"  quietframe-native sync | sync-all --state DIR"},
       .help = "Brings the backup drives, Google Photos and the remotes up to date, without importing; "
               "copies found damaged are made again from sound copies.",
       .run = commandSyncAll},
      {.words = {"audit"},
       .options = {"--full", "--keys"},
       .lines = {"  quietframe-native audit [--full] [--keys FILE|-]"},
       .help = "Checks the copies in the archive and on the connected backup drives (--full reads "
               "each against its SHA-256; --keys: only those photos); a copy found damaged counts no "
               "more until a sync makes it again.",
       .run = commandAudit},
      {.words = {"trust"},
       .options = {"--name", "--no-import"},
       .operands = {.max = Operands::any},
       .lines = {"  quietframe-native trust [<volume> ...] [--name] [--no-import]"},
       .help = "Approves cards (every mounted card when none is named; --name: known by their name, "
               "not their UUID) and imports them unless --no-import.",
       .run = commandTrust},
      {.words = {"untrust"},
       .operands = {.min = 1, .max = 1, .name = "<uuid|name>"},
       .lines = {"  quietframe-native untrust <uuid|name>"},
       .help = "Forgets an approved card.",
       .run = commandUntrust},
      {.words = {"cards"},
       .lines = {"  quietframe-native cards"},
       .help = "Lists the approved cards and the cards mounted now.",
       .run = commandCards},
      {.words = {"trust-drive"},
       .form = [](const Args& a) { return hasFlag(a, "--check"); },
       .options = {"--check"},
       .operands = {.min = 1, .max = 1, .name = "<dir>"},
       .lines = {"  quietframe-native trust-drive --check <dir>"},
       .help = "Says whether the folder could be taken as a new backup drive, writing nothing.",
       .run = commandTrustDrive},
      {.words = {"trust-drive"},
       .options = {"--id"},
       .lines = {"  quietframe-native trust-drive --id ID"},
       .help = "Takes the folder now at the path of backup drive ID as that drive (a new drive, or "
               "one whose identity was lost) and checks the copies recorded on it.",
       .run = commandTrustDrive},
      {.words = {"camera-list"},
       .lines = {"  quietframe-native camera-list"},
       .help = "Lists the connected USB cameras, each with how many photos and videos it holds.",
       .run = commandCameraList},
      {.words = {"camera-import"},
       .options = {"--db", "--archive", "--mirror", "--fake-source", "--model"},
       .needs = {{"--db"}, {"--archive"}},
       .lines = {"  quietframe-native camera-import --db <file> --archive <dir>",
                 "      [--mirror id:path ...] [--fake-source DIR [--model NAME]]"},
       .help = "Imports one camera into the given archive and database, without the state folder "
               "(--fake-source: a folder taken as the camera).",
       .run = commandCameraImport},
      {.words = {"trust-camera"},
       .options = {"--fake-source", "--model", "--no-import"},
       .lines = {"  quietframe-native trust-camera [--no-import]",
                 "      [--fake-source DIR [--model NAME]]"},
       .help = "Approves the connected cameras by model and imports them unless --no-import.",
       .run = commandTrustCamera},
      {.words = {"untrust-camera"},
       .operands = {.min = 1, .max = 1, .name = "<model>"},
       .lines = {"  quietframe-native untrust-camera <model>"},
       .help = "Forgets an approved camera model.",
       .run = commandUntrustCamera},
      {.words = {"camera"},
       .form = [](const Args& a) { return hasFlag(a, "--verify-clear"); },
       // "--auto" is accepted and ignored: the clear is the same either way.
       .options = with({"--verify-clear", "--plan", "--before", "--fake-source", "--model", "--auto"}, google),
       .lines = {"  quietframe-native camera --verify-clear [--plan] [--before YYYY-MM-DD]",
                 "      [--fake-source DIR [--model NAME]]"},
       .help = "Imports what the camera lacks and deletes from it what is protected (only files "
               "before the day with --before); --plan writes the plan and deletes nothing.",
       .run = commandVerifyClear},
      {.words = {"camera"},
       .options = with({"--auto", "--all", "--dry-run", "--fake-source", "--model"}, google),
       .lines = {"  quietframe-native camera [--auto] [--all] [--dry-run]",
                 "      [--fake-source DIR [--model NAME]]"},
       .help = "Imports the USB cameras (--all: approved or not; --dry-run: only lists and keys their files).",
       .run = commandCamera},
      {.words = {"clear-card"},
       .options = with({"--before", "--plan"}, google),
       .operands = {.min = 1, .max = 1, .name = "<card>"},
       .lines = {"  quietframe-native clear-card <card> [--plan] [--before YYYY-MM-DD]"},
       .help = "Verify-and-clear of a card: imports what it lacks and deletes what is protected.",
       .run = commandClearCard},
      {.words = {"execute-clear"},
       .options = {"--fake-source", "--model"},
       .lines = {"  quietframe-native execute-clear [--fake-source DIR [--model NAME]]"},
       .help = "Carries out the prepared clear (clear_plan.json): deletes each planned file whose key "
               "is still the planned one.",
       .run = commandExecuteClear},
      {.words = {"photos"},
       .options = with({"--dry-run", "--fake-source"}, google),
       .lines = {"  quietframe-native photos --fake-source DIR [--dry-run]"},
       .help = "Imports a photo library (this system has none of its own: --fake-source names a folder).",
       .run = commandPhotos},
      {.words = {"staging-release"},
       .options = {"--preview"},
       .lines = {"  quietframe-native staging-release [--preview]"},
       .help = "Lets the photos that stayed in the archive leave this machine once they are protected "
               "elsewhere (--preview: only counts them, as JSON).",
       .run = commandStagingRelease},
      {.words = {"restore-archive"},
       .lines = {"  quietframe-native restore-archive"},
       .help = "Copies the photos that left this machine back from the backup drives, each proven.",
       .run = commandRestoreArchive},
      {.words = {"move-library"},
       .options = {"--to", "--check"},
       .lines = {"  quietframe-native move-library --to <dir> [--check]"},
       .help = "Moves the whole library to another folder, every file proven at its new place "
               "(--check: only says whether the folder may take it).",
       .run = commandMoveLibrary},
      {.words = {"thumbs"},
       .options = {"--backfill"},
       .needs = {{"--backfill"}},
       .lines = {"  quietframe-native thumbs --backfill"},
       .help = "Makes the library's missing previews.",
       .run = commandThumbs},
      {.words = {"reupload"},
       .options = with({"--keys", "--all", "--folder", "--card", "--camera", "--photos"}, google),
       .needs = {{"--keys", "--all", "--folder", "--card", "--camera", "--photos"}},
       .lines = {"  quietframe-native reupload --keys FILE|- | --all",
                 "      | --folder ID | --card KEY | --camera M | --photos"},
       .help = "Forgets the Google Photos copies of the chosen photos and uploads them again.",
       .run = commandReupload},
      {.words = {"set-album", "set-destination"},
       .options = with({"--service", "--clear", "--folder", "--card", "--camera", "--photos"}, google),
       .operands = {.max = 1, .name = "<album>"},
       .needs = {{"--folder", "--card", "--camera", "--photos"}},
       .lines = {"  quietframe-native set-album|set-destination <album> | --clear",
                 "      --folder ID | --card KEY | --camera M | --photos [--service gphotos]"},
       .help = "Sets or clears the Google Photos album of one source's imports and places its "
               "uploaded photos there.",
       .run = commandSetAlbum},
      {.words = {"cloud-setup"},
       .options = with({"--client-id", "--client-secret", "--auth-url", "--no-browser"}, google),
       .needs = {{"--state"}},
       .lines = {"  quietframe-native cloud-setup --state DIR [--no-browser]",
                 "      [--client-id ID --client-secret SECRET]"},
       .help = "The older form of cloud setup, for the state folder that --state names.",
       .run = commandCloudSetupLegacy},
      {.words = {"cloud-sync"},
       .options = with({"--db", "--extensions", "--all", "--workers", "--mirror"}, google),
       .needs = {{"--state"}, {"--db"}},
       .lines = {"  quietframe-native cloud-sync --state DIR --db <file> [--all]",
                 "      [--extensions jpg,mp4,...] [--workers N] [--mirror id:path ...]"},
       .help = "The older form of cloud sync, with the records that --db names.",
       .run = commandCloudSyncLegacy},
      {.words = {"calibrate"},
       .options = with({"--db", "--max-probes", "--mirror"}, google),
       .needs = {{"--state"}, {"--db"}},
       .lines = {"  quietframe-native calibrate --state DIR --db <file> [--max-probes N]",
                 "      [--mirror id:path ...]"},
       .help = "The older form of cloud calibrate, with the records that --db names.",
       .run = commandCalibrateLegacy},
      {.words = {"help"},
       .operands = {.max = 1, .name = "COMMAND"},
       .lines = {"  quietframe-native help [COMMAND]   (or COMMAND --help; -h, --help alone)",
                 "  quietframe-native --version"},
       .help = "Prints this text, or what one command does and its options.",
       .run = commandHelp},
  };
  // The same vector is returned at each call, and as it is const nothing can grow or reorder it.
  // That is what lets rowsNaming and rowFor hand out plain pointers to its rows, good until the
  // program's statics are destroyed. A vector returned by value would leave those pointers
  // dangling.
  return rows;
}

// Finds the rows a word may mean, in table order, which rowFor depends on. The word must match
// whole and in the same case: "sync" finds the backup-drive form and the general row it shares
// with "sync-all", but not "cloud-sync". "run" gives three rows: the one for --archive, the one
// for --only, and the general one. The caller gets the vector but not the rows, which belong to
// the table and must not be deleted.
std::vector<const CommandRow*> rowsNaming(std::string_view word) {
  // Stays empty for a word that no row carries. That is not an error here; rowFor makes nullptr of
  // it.
  std::vector<const CommandRow*> out;
  // The row has to be taken by reference: the address kept below would otherwise be that of a loop
  // copy, gone at the next turn. The scan goes through the whole table, as rows of one word do not
  // stand together: the three for "run" are spread over it.
  for (const CommandRow& row : commandTable()) {
    // A row may carry several words, and each leads to the same row and so to the same function:
    // "hide" and "forget" both end in commandMarks. The row itself does not say which word was
    // typed; that stays in args[0], which a command can read, as commandSetAlbum does for its
    // refusal text. A row is added once at most, since the search ends at the first word that
    // matches.
    if (std::find(row.words.begin(), row.words.end(), word) != row.words.end()) out.push_back(&row);
  }
  return out;
}

// Chooses the row for one command line. "run /card --only list.txt" passes over the first "run"
// row, since --archive has no value, and takes the second; "run /card" fits neither form and falls
// to the third. With both --archive and --only the first row wins, because it stands higher. The
// result points into the table, so the caller neither frees nor changes it.
const CommandRow* rowFor(const Args& args) {
  // args must hold at least the command word: reading args[0] of an empty list is undefined, and
  // nothing here checks for it. The vector returned by rowsNaming lives until the loop ends, and
  // returning from inside the loop is sound because its pointers lead to the table, not into the
  // vector.
  for (const CommandRow* row : rowsNaming(args[0])) {
    // The test for a missing form comes first, since such a row has nothing to call. A form only
    // picks the row and does not check that the line is complete: "run /card --archive /a" without
    // --db still selects the direct import, whose "needs" then names --db. Falling through to the
    // general "run" row instead would start another kind of import than the one asked for.
    if (!row->form || row->form(args)) return row;
  }
  // Reached only when no row carries the word. For a known word some row always fits: the last row
  // of each word has no form, except for "library", whose two forms are opposites, one asking for
  // --keys-only and the other for its absence. A new word whose rows all have forms would need the
  // same care, or this nullptr would also stand for a known command with unfitting options.
  return nullptr;
}

}  // namespace qf::cli
