// The upload sub-words of "cloud" ("sync", "calibrate", "album-add") and the
// older stand-alone "cloud-sync" and "calibrate".
#include <iostream>

#include "engine/cli/commands.h"
#include "engine/cli/frame.h"
#include "engine/cli/google_access.h"
#include "engine/core/state_files.h"
#include "engine/core/state_open.h"
#include "engine/platform/notifier.h"
#include "engine/runs/end_of_run.h"
#include "engine/offsite/cloud_albums.h"
#include "engine/offsite/cloud_calibration.h"
#include "engine/offsite/cloud_sign_in.h"

namespace qf::cli {
namespace {

// A number option; its default when absent or not an integer.
int64_t numberOption(const Args& args, const char* name, int64_t fallback) {
  // The whole text must be a number: "20" gives 20, but for "20x" stoll uses 2 of 3 characters and
  // the fallback is returned. Empty text, words and values too large for the type make stoll
  // throw, which also gives the fallback. No range is checked, so "-5" comes back as -5.
  auto v = flagValue(args, name);
  if (!v) return fallback;
  try {
    size_t used = 0;
    int64_t n = std::stoll(*v, &used);
    return used == v->size() ? n : fallback;
  } catch (...) {
    return fallback;
  }
}

// Splits at commas, lowers the case and drops empty pieces and duplicates: "JPG,,Heic,jpg" gives
// "heic" and "jpg". Blanks are kept as part of a piece, and without the option the set is empty.
std::set<std::string> extensionList(const Args& args) {
  std::set<std::string> out;
  auto v = flagValue(args, "--extensions");
  if (!v) return out;
  size_t pos = 0;
  // The last piece ends at the text's end, which moves pos one past it and stops the loop. After a
  // trailing comma pos equals the size, so one more round reads an empty piece, which is dropped.
  while (pos <= v->size()) {
    size_t comma = v->find(',', pos);
    if (comma == std::string::npos) comma = v->size();
    std::string piece = v->substr(pos, comma - pos);
    // tolower is undefined for negative values other than EOF, which a plain char can hold for
    // non-ASCII bytes; hence the cast.
    for (char& c : piece) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!piece.empty()) out.insert(piece);
    pos = comma + 1;
  }
  return out;
}

}  // namespace

int cloudSync(const Args& args, const std::string& state, Config config) {
  if (!config.cloudSync) {
    std::cout << notEnabledLine << "\n";
    return 1;
  }
  // Held by a shared pointer, so the copies in the closure below keep the manifest alive for the
  // whole run. The same goes for the client.
  std::shared_ptr<Manifest> manifest = StateOpen::commandManifest(state, StateOpen::Use::checked);
  const World world = World::take(config, manifest.get());
  auto made = makeClient(args, config, world);
  if (!made.ok()) {
    // A token that is there but unusable gets its reason and the way to sign in again; other
    // failures get the general "not set up" line.
    if (auto why = Runner::unusableToken(world, made.error())) {
      std::cout << "Google Photos " << why->text << " — " << CloudSignIn::howToSignIn << "\n";
    } else {
      std::cout << notSetUpLine << "\n";
    }
    return 1;
  }
  std::shared_ptr<CloudClient> client = std::move(made).value();
  CloudSync::SyncOptions o;
  o.cloudExtensions = config.cloudExtensions;
  o.includeAll = hasFlag(args, "--all");
  o.workers = uploadWorkers(config);
  o.sources = world.connectedMirrors();
  runToEnd([manifest, client, o, config, world, state] {
    // The upload runs first, so the tag albums and the eviction of staged files work on the
    // manifest as it left it. Both follow even when some uploads failed.
    const CloudSync::Result r = CloudSync::sync(*manifest, *client, o, std::cerr);
    printUploadLine(r);
    const CloudSync::TagAlbumResult tags = CloudSync::applyTagAlbums(*manifest, *client);
    if (tags.added >= 1) std::cout << tags.added << " added to tag albums\n";
    StateFiles files(state, std::make_shared<DesktopNotifier>());
    Runner::evictStaged(files, *manifest, config, world);
    // A sign-in failure gives status 1 even with no errors counted; a failure of another kind
    // counts only through r.errors.
    const bool signIn = r.failure && r.failure->kind == UploadFailure::Kind::signIn;
    return r.errors >= 1 || signIn ? 1 : 0;
  });
}

// The client of the sub-words that need copies on and a token file; nothing
// (after the "not set up" line) otherwise.
static std::shared_ptr<CloudClient> setUpClient(const Args& args, const Config& config,
                                                const World& world) {
  // The client is tried only when sync is on and a token is present. If either is missing or the
  // making fails, the caller gets null and the line has already been printed, so it just returns
  // 1.
  std::shared_ptr<CloudClient> client = config.cloudSync && world.googleTokenPresent()
                                            ? makeClientOrNull(args, config, world)
                                            : nullptr;
  if (!client) std::cout << notSetUpLine << "\n";
  return client;
}

static void printCalibration(const CloudSync::CalibrationResult& r) {
  std::cout << "probes: " << r.probes << " (" << r.merged << " already in library, " << r.created
            << " newly added)\n";
}

int cloudCalibrate(const Args& args, const std::string& state, Config config) {
  std::shared_ptr<Manifest> manifest = StateOpen::commandManifest(state, StateOpen::Use::toWrite);
  const World world = World::take(config, manifest.get());
  std::shared_ptr<CloudClient> client = setUpClient(args, config, world);
  if (!client) return 1;
  const int64_t maxProbes = numberOption(args, "--max-probes", 20);
  runToEnd([manifest, client, config, world, maxProbes] {
    const auto r = CloudSync::calibrate(*manifest, *client, config.cloudExtensions, maxProbes,
                                        world.connectedMirrors());
    printCalibration(r);
    // Checked before the frontier: with a patchy history no frontier is printed, even if the
    // result holds one, and the status is 1.
    if (r.patchy) {
      std::cout << "WARNING: backup history looks patchy — bisection can't draw a reliable line.\n";
      return 1;
    }
    // Finding no probed photo is a valid outcome, not an error, and still ends with 0.
    if (r.frontier) {
      std::cout << "frontier: your library holds everything through " << *r.frontier << "\n";
    } else {
      std::cout << "no probed photo was found in your library — the whole backlog looks "
                   "unuploaded\n";
    }
    return 0;
  });
}

int cloudAlbumAdd(const Args& args, const std::string& state, Config config) {
  const std::string title = flagValue(args, "--album").value_or("");
  auto keys = selectedKeys(args, std::cin);
  // Checked before the manifest is opened. An absent and an empty --album are the same here; wrong
  // usage returns 2, apart from the 1 of a missing client.
  if (title.empty() || !keys) {
    std::cout << "usage: cloud album-add --album NAME --keys FILE|-\n";
    return 2;
  }
  std::shared_ptr<Manifest> manifest = StateOpen::commandManifest(state, StateOpen::Use::toWrite);
  const World world = World::take(config, manifest.get());
  std::shared_ptr<CloudClient> client = setUpClient(args, config, world);
  if (!client) return 1;
  runToEnd([manifest, client, title, keys = *keys] {
    const auto r = CloudSync::addToAlbum(*manifest, *client, title, keys, /*recordAlbum=*/true);
    std::cout << "added " << r.added << " to “" << title << "”";
    if (r.notUploaded >= 1) std::cout << " · " << r.notUploaded << " not in Google Photos yet";
    if (r.notOurs >= 1) {
      std::cout << " · " << r.notOurs
                << " matched photo(s) already in your Google Photos library, which Google lets "
                   "apps add only if the app uploaded them";
    }
    if (r.errors >= 1) std::cout << " · " << r.errors << " errors";
    std::cout << "\n";
    // Photos that are not uploaded yet or not the app's own are only reported; errors alone make
    // the status 1.
    return r.errors >= 1 ? 1 : 0;
  });
}

// The older forms' "--db" manifest and "--state" client; usage without
// either, and nothing (after the "not set up" line) without a usable token.
// Their picture is the state folder's alone: they name their drives on the
// command line and only read copies back from them.
struct LegacyPair {
  std::shared_ptr<Manifest> manifest;
  // Null while the pair is being filled; a pair that openLegacy returns holds a client.
  std::shared_ptr<CloudClient> client;
};
static std::optional<LegacyPair> openLegacy(const Args& args) {
  auto db = flagValue(args, "--db");
  auto state = flagValue(args, "--state");
  if (!db || !state) usage();
  // The manifest must come first: the World is taken from it, and the client is made from that
  // World.
  LegacyPair p{StateOpen::commandManifestAt(*db, StateOpen::Use::toWrite), nullptr};
  // Only the folder's path is filled in and the settings file is not loaded here, so these
  // commands do not ask whether "cloud_sync" is on.
  Config stateOnly("");
  stateOnly.stateDir = *state;
  const World world = World::take(stateOnly, p.manifest.get());
  p.client = makeClientOrNull(args, stateOnly, world);
  if (!p.client) {
    std::cout << notSetUpLine << "\n";
    return std::nullopt;
  }
  return p;
}

// Takes extensions, workers and mirrors from the command line where cloudSync uses the settings
// and the connected drives. It uploads only: no tag albums, no eviction, and the status follows
// r.errors alone.
int commandCloudSyncLegacy(const Args& args) {
  auto opened = openLegacy(args);
  if (!opened) return 1;
  auto [manifest, client] = *opened;
  CloudSync::SyncOptions o;
  o.cloudExtensions = extensionList(args);
  o.includeAll = hasFlag(args, "--all");
  o.workers = numberOption(args, "--workers", 4);
  o.sources = mirrorSpecs(args, "--mirror");
  runToEnd([manifest, client, o] {
    const CloudSync::Result r = CloudSync::sync(*manifest, *client, o, std::cerr);
    printUploadLine(r);
    return r.errors >= 1 ? 1 : 0;
  });
}

// Prints one line of fixed fields, with "none" for a missing frontier. Unlike cloudCalibrate, it
// shows the frontier field for a patchy history too, and the status is then still 1.
int commandCalibrateLegacy(const Args& args) {
  auto opened = openLegacy(args);
  if (!opened) return 1;
  auto [manifest, client] = *opened;
  const int64_t maxProbes = numberOption(args, "--max-probes", 20);
  const auto sources = mirrorSpecs(args, "--mirror");
  runToEnd([manifest, client, maxProbes, sources] {
    const auto r = CloudSync::calibrate(*manifest, *client, {}, maxProbes, sources);
    std::cout << "frontier: " << r.frontier.value_or("none") << " probes: " << r.probes
              << " merged: " << r.merged << " created: " << r.created
              << " patchy: " << (r.patchy ? "true" : "false") << "\n";
    return r.patchy ? 1 : 0;
  });
}

}  // namespace qf::cli
