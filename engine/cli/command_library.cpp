#include <iostream>
#include <string>

#include "engine/cli/commands.h"
#include "engine/cli/direct_form.h"
#include "engine/cli/frame.h"
#include "engine/cli/unknown_keys.h"
#include "engine/core/config.h"
#include "engine/core/file_io.h"
#include "engine/core/json_text.h"
#include "engine/core/local_time.h"
#include "engine/core/state_files.h"
#include "engine/core/state_open.h"
#include "engine/core/tags.h"
#include "engine/core/utf8.h"
#include "engine/importing/library_export.h"
#include "engine/importing/thumbnails.h"
#include "engine/library/library_marks.h"
#include "engine/library/library_page.h"
#include "engine/protection/copy_rule.h"

namespace qf::cli {
namespace {

// The integer value of an option; `fallback` when absent or not an integer.
int64_t integerOption(const Args& args, std::string_view name, int64_t fallback) {
  auto value = flagValue(args, name);
  if (!value) return fallback;
  return ManifestConnection::parseInteger(*value).value_or(fallback);
}

// The filter of a library listing, from its options.
Library::Filter filterOf(const Args& args) {
  Library::Filter filter;
  filter.tags = flagValues(args, "--tag");
  filter.pick = flagValue(args, "--pick");
  filter.minStars = integerOption(args, "--min-stars", 0);
  return filter;
}

}  // namespace

std::vector<std::string> keyListOrUsage(const Args& args) {
  auto keys = selectedKeys(args, std::cin);
  if (!keys) usage("needs --keys FILE|-");
  return *keys;
}

// library: one page of the library as a JSON document.
int commandLibrary(const Args& args) {
  const std::string dir = stateDir(args);
  auto manifest = StateOpen::commandManifest(dir, StateOpen::Use::toRead);
  Config config = Config::load(dir);
  const World world = World::take(config, manifest.get());
  const Library::Filter filter = filterOf(args);
  // One read transaction for the whole page: its few hundred small per-item
  // queries share one file lock instead of taking and dropping it each, and
  // they all see the same manifest as the candidate list.
  const bool inTransaction = manifest->begin().ok();
  const ProtectionModel::Rule rule(*manifest, config, world);
  const Library::ProtectionTest isProtected = [&](const Library::Row& row, std::vector<std::string> verified) {
    const auto need = rule.need(row.name, row.importedAt, row.destPath).requirement;
    Library::Protection out;
    out.isProtected = rule.have(verified, need) >= need.need;
    for (auto& id : verified) {
      if (rule.counts(id, need)) out.copies.push_back(std::move(id));
    }
    return out;
  };
  const json::Value doc = Library::page(
      *manifest, config, world, integerOption(args, "--offset", 0),
      integerOption(args, "--limit", 500), flagValue(args, "--view").value_or("photos"), filter,
      isProtected, [&dir](const std::string& key) { return Thumbnails::existing(dir, key); });
  if (inTransaction) manifest->commit();
  std::cout << json::compact(doc) << "\n";
  return 0;
}

// library --keys-only: every photo of a view and filter, for a selection of
// all of them.
int commandLibraryKeys(const Args& args) {
  auto manifest = StateOpen::commandManifest(stateDir(args), StateOpen::Use::toRead);
  // One read transaction: the list and its tags come from one manifest.
  const bool inTransaction = manifest->begin().ok();
  const json::Value doc = Library::keys(*manifest, flagValue(args, "--view").value_or("photos"), filterOf(args));
  if (inTransaction) manifest->commit();
  std::cout << json::compact(doc) << "\n";
  return 0;
}

// export: verified copies of chosen photos with XMP sidecars.
int commandExport(const Args& args) {
  auto keys = selectedKeys(args, std::cin);
  auto to = flagValue(args, "--to");
  if (!keys || !to) usage("needs --keys FILE|- and --to <dir>");
  const std::string dir = stateDir(args);
  auto manifest = StateOpen::commandManifest(dir, StateOpen::Use::toWrite);
  Config config = Config::load(dir);
  const World world = World::take(config, manifest.get());
  const auto done = Library::exportKeys(*manifest, world, *keys, absolutePath(*to));
  if (!done.ok()) return failure(done.error().describe() + " — nothing was exported");
  const Library::ExportResult& r = done.value();
  // Each problem on its own line, then the summary: the last line is what
  // the application shows.
  for (const std::string& problem : r.problems) (void)failure(problem);
  // "verified" only for copies made and proven now.
  std::cout << "exported " << r.exported << " of " << keys->size();
  if (r.exported >= 1) std::cout << ", verified";
  if (r.already >= 1) std::cout << " · " << r.already << " already there (identical, skipped)";
  if (r.sidecars >= 1) std::cout << " · " << r.sidecars << " with XMP sidecars (tags, ratings)";
  if (r.unreachable >= 1) std::cout << " · " << r.unreachable << " on no connected drive";
  if (r.errors >= 1) std::cout << " · " << r.errors << " not exported: " << utf8::textOf(r.problems.front());
  if (r.errors >= 2) std::cout << " (and " << r.errors - 1 << " more)";
  std::cout << "\n" << std::flush;
  return r.unreachable >= 1 || r.errors >= 1 ? 1 : 0;
}

// hide, unhide, delete, restore, forget: a photo's place in its lifecycle.
int commandMarks(const Args& args) {
  const std::string& word = args[0];
  const auto keys = keyListOrUsage(args);
  const std::string dir = stateDir(args);
  // Writing the records, it keeps the state folder private as the runs do.
  StateFiles::keepPrivate(dir, now());
  auto manifest = StateOpen::commandManifest(dir, StateOpen::Use::toWrite);
  const Config config = Config::load(dir);
  const std::vector<std::string> unknown = unknownKeys(*manifest, keys);
  // Each line counts the photos the command changed; those that were so
  // already are told apart (an Undo after the photos changed hands says so).
  if (word == "hide" || word == "unhide") {
    const bool hide = word == "hide";
    const ChangeCount n = LibraryMarks::setHidden(*manifest, keys, hide);
    if (hide) {
      std::cout << "hid " << n.changed << " photo(s) — their copies and protection are unchanged"
                << alreadyNote(n.already, "already hidden");
    } else {
      std::cout << "unhid " << n.changed << " photo(s)" << alreadyNote(n.already, "not hidden");
    }
  } else if (word == "delete") {
    const ChangeCount n = LibraryMarks::deleteKeys(*manifest, keys, localtime::isoTimestamp(now()));
    std::cout << "moved " << n.changed << " photo(s) to Recently Deleted — their copies stay for "
              << config.trashDays << " days (Restore undoes it)" << alreadyNote(n.already, "already deleted");
  } else if (word == "restore") {
    const ChangeCount n = LibraryMarks::restore(*manifest, keys);
    std::cout << "restored " << n.changed << " photo(s)" << alreadyNote(n.already, "not in Recently Deleted");
  } else {
    std::cout << LibraryMarks::forget(*manifest, keys)
              << " removed photo(s) will be imported again if a card or folder still holds them";
  }
  std::cout << unknownKeysNote(unknown) << "\n";
  return unknownKeysStatus(keys, unknown);
}

// rate, pick, reject, unflag: star ratings and pick flags.
int commandRatings(const Args& args) {
  const std::string& word = args[0];
  const auto keys = keyListOrUsage(args);
  int64_t stars = 0;
  if (word == "rate") {
    const auto given = flagValue(args, "--stars");
    const auto n = given ? ManifestConnection::parseInteger(*given) : std::nullopt;
    if (!n || *n < 0 || *n > 5) usage("needs --stars 0-5");
    stars = *n;
  }
  StateFiles::keepPrivate(stateDir(args), now());
  auto manifest = StateOpen::commandManifest(stateDir(args), StateOpen::Use::toWrite);
  const std::vector<std::string> unknown = unknownKeys(*manifest, keys);
  if (word == "rate") {
    const ChangeCount n = Tags::setRating(*manifest, keys, stars);
    if (stars == 0) {
      std::cout << "cleared the rating of " << n.changed << " photo(s)" << alreadyNote(n.already, "without a rating");
    } else {
      std::string shown;
      for (int64_t i = 0; i < stars; ++i) shown += "★";
      std::cout << "rated " << n.changed << " photo(s) " << shown << alreadyNote(n.already, "already rated " + shown);
    }
  } else if (word == "pick") {
    const ChangeCount n = Tags::setPick(*manifest, keys, 1);
    std::cout << "picked " << n.changed << " photo(s)" << alreadyNote(n.already, "already picked");
  } else if (word == "reject") {
    const ChangeCount n = Tags::setPick(*manifest, keys, -1);
    std::cout << "rejected " << n.changed << " photo(s) — nothing is deleted; Delete removes them when you're ready"
              << alreadyNote(n.already, "already rejected");
  } else {
    const ChangeCount n = Tags::setPick(*manifest, keys, std::nullopt);
    std::cout << "cleared the flag of " << n.changed << " photo(s)" << alreadyNote(n.already, "without a flag");
  }
  std::cout << unknownKeysNote(unknown) << "\n";
  return unknownKeysStatus(keys, unknown);
}

}  // namespace qf::cli
