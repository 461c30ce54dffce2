#include <iostream>
#include <set>

#include "engine/cli/commands.h"
#include "engine/cli/direct_form.h"
#include "engine/cli/frame.h"
#include "engine/cli/key_list.h"
#include "engine/cli/run_peers.h"
#include "engine/core/file_io.h"
#include "engine/core/media_scanner.h"
#include "engine/core/state_open.h"
#include "engine/core/utf8.h"
#include "engine/importing/placement.h"
#include "engine/runs/card_run.h"
#include "engine/runs/sync_pass.h"

namespace qf::cli {
namespace {

std::optional<std::vector<std::string>> sourcePaths(const std::vector<std::string>& words) {
  if (words.empty()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& w : words) out.push_back(absolutePath(w));
  return out;
}

// The first path of the "--only" list that names no photo or video of the
// card as the import finds them (the same walk, the same media rules, the
// same text of a path); nothing when every one is there.
std::optional<std::string> notOnCard(const std::string& card, const std::vector<std::string>& paths,
                                     const MediaRules& media) {
  std::set<std::string> found;
  for (const auto& f : MediaScanner::scan(card, media)) found.insert(utf8::textOf(Importer::relativePath(f.path, card)));
  for (const std::string& path : paths)
    if (!found.count(path)) return path;
  return std::nullopt;
}

[[noreturn]] void runCardsToEnd(std::string dir, Runner::CardRunOptions options) {
  runToEnd([dir = std::move(dir), options = std::move(options)] {
    return Runner::runCards(dir, options);
  });
}

}  // namespace

// run [SOURCE ...] [--only FILE] [--auto] [--dry-run] [--api URL] [--token-url URL]:
// the card and watched-folder run of the state directory.
int commandRunCards(const Args& args) {
  Runner::CardRunOptions options;
  options.sources = sourcePaths(positionals(args));
  if (auto list = flagValue(args, "--only")) {
    auto text = listFile("--only", *list);
    if (!text.ok()) refuse(args[0], text.error().describe());
    const auto paths = splitPathList(text.value());
    if (paths.empty()) {
      std::cout << "the --only list " << *list << " names no file — nothing imported\n";
      return 0;
    }
    // A chosen file that is not there is refused, not passed over: the
    // card would be judged without it.
    const auto settings = StateOpen::settings(stateDir(args));
    if (!settings) return 1;
    if (auto missing = notOnCard(options.sources->front(), paths, settings->media()))
      refuse(args[0], "the --only list \"" + *list + "\" names \"" + *missing + "\", which is no photo or video on " +
                          options.sources->front());
    options.only = std::set<std::string>(paths.begin(), paths.end());
  }
  options.autoStart = hasFlag(args, "--auto");
  options.named = options.sources.has_value();
  options.dryRun = hasFlag(args, "--dry-run");
  options.peers = runPeers(args);
  runCardsToEnd(stateDir(args), std::move(options));
}

// run-full --state DIR [SOURCE ...] [--auto] [--dry-run] [--api URL] [--token-url URL]
int commandRunFull(const Args& args) {
  const auto state = flagValue(args, "--state");
  if (!state) usage();
  Runner::CardRunOptions options;
  options.sources = sourcePaths(positionals(args));
  options.autoStart = hasFlag(args, "--auto");
  options.named = options.sources.has_value();
  options.dryRun = hasFlag(args, "--dry-run");
  options.peers = runPeers(args);
  runCardsToEnd(absolutePath(*state), std::move(options));
}

// sync [--api URL] [--token-url URL] and sync-all --state DIR [...]: the
// stand-alone sync pass.
int commandSyncAll(const Args& args) {
  std::string dir;
  if (args[0] == "sync-all") {
    const auto state = flagValue(args, "--state");
    if (!state) usage();
    dir = absolutePath(*state);
  } else {
    dir = stateDir(args);
  }
  runToEnd([dir, peers = runPeers(args)] { return Runner::syncAll(dir, peers); });
}

// The card run that follows "trust" for the newly trusted cards.
[[noreturn]] void runTrustedCards(const Args& args, const std::vector<std::string>& cards) {
  Runner::CardRunOptions options;
  options.sources = cards;
  options.peers = runPeers(Args{args[0]});
  runCardsToEnd(stateDir(args), std::move(options));
}

}  // namespace qf::cli
