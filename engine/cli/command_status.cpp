#include <future>
#include <iostream>
#include <optional>

#include "engine/cli/commands.h"
#include "engine/cli/frame.h"
#include "engine/core/config.h"
#include "engine/core/file_io.h"
#include "engine/core/manifest_health.h"
#include "engine/core/manifest_side_files.h"
#include "engine/core/state_files.h"
#include "engine/core/state_open.h"
#include "engine/protection/attention.h"
#include "engine/protection/card_verdict.h"
#include "engine/protection/status.h"

namespace qf::cli {

// status [--db FILE]: the status document, pretty-printed with sorted keys.
// The only command that creates the state directory. The application runs it
// every 15 s, also while an import writes the manifest: it opens the manifest
// without writing (StateOpen::Use::toRead) and its statements wait for the
// import's locks, so a busy database never reads as an empty one. A manifest
// that cannot be opened at all is "cannot open manifest" with 1, never a
// document of zeros. A manifest whose last check failed, or whose open meets
// a damaged page, is opened read-only instead and told as the first
// attention item; nothing is written into it, and damage met by the reads is
// kept as a failed check. A "-wal" or "-journal" beside the manifest that is
// not its own (ManifestSideFiles) is never read nor touched: the file is read
// as it stands, the first attention item says so and no mounted card is
// judged (CardVerdict::withheld), nor is damage its reads meet kept, or,
// without a file to read, the refusal is the one line with 1. The journal of
// the engine's own write that was stopped halfway is played back before
// anything is read (the one write this reader makes); when it cannot be, the
// line saying that the write waits is the answer, with 1, and nothing is
// read from the file.
namespace {

// Why a mounted card is not judged while the manifest is read as it stands.
constexpr const char* unreadAsItIs = "a file beside the records is not their own";

}  // namespace

int commandStatus(const Args& args) {
  const std::string dir = stateDir(args);
  const std::string db = recordsToRead(args);
  // Made private when missing; an existing folder is tightened by the next
  // command that writes, not by this reader.
  if (!fileio::exists(dir)) StateFiles::makePrivate(dir);
  const auto stray = StateOpen::refusedSideFile(db);
  std::unique_ptr<Manifest> manifest;
  if (stray) {
    auto asItStands = Manifest::openAsItStands(db);
    if (!asItStands) {
      std::cerr << ManifestSideFiles::refusalLine(db, *stray) << '\n' << std::flush;
      return 1;
    }
    manifest = std::move(asItStands).value();
  } else {
    manifest = StateOpen::commandStatusManifestAt(db);
  }
  // Settings at fault are the first attention item; a warning line here
  // would reach the application mixed into the document.
  Config config = Config::loadAsFound(dir);
  // The one picture of the drives and keys every part of the document uses.
  const World world = World::take(config, manifest.get());
  // The census runs on a connection and thread of its own while the rest of
  // the document is built (but on the file as it stands: that one).
  using Census = ProtectionModel::Census;
  auto pending = std::async(std::launch::async, [&db, &config, &world, &stray]() -> std::optional<Census> {
    if (stray) return std::nullopt;
    auto reader = Manifest::openReader(db, StateOpen::lockWait);
    if (!reader.ok()) return std::nullopt;
    // One read transaction: the groups, the files read one by one and the
    // stored times all come from the same state of the manifest.
    Manifest& m = *reader.value();
    const bool inTransaction = m.begin().ok();
    auto taken = ProtectionModel::census(m, config, world);
    if (inTransaction) (void)m.rollback();
    // Counts read past a damaged page are not given: the document's own
    // connection counts again, meets the damage and tells it.
    if (m.damage()) return std::nullopt;
    return taken;
  });
  auto whole = [&pending]() { return pending.get(); };
  json::Value doc = StatusDocument::snapshot(*manifest, config, world, dir, now(), whole);
  if (stray) {
    json::Value& items = doc["attention"];
    items.insert(items.begin(), ProtectionModel::strayFileItem(db, *stray).json());
    // The file as it stands may hold pages of the other program's unfinished
    // write: no card is judged from it, as the item above says.
    for (json::Value& card : doc["mounted"])
      card["safety"] = CardVerdict::withheld(card["safety"], unreadAsItIs);
  }
  // Damage met in a file read as it stands beside a stray may be pages of
  // another program's unfinished write: not kept as the file's. The whole
  // check once the journal is gone (StateOpen::checkAfterRefusal) judges it.
  if (!stray) (void)ManifestHealth::damageMet(*manifest, now());
  std::cout << json::pretty(doc) << "\n" << std::flush;
  return 0;
}

}  // namespace qf::cli
