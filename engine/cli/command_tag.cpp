/*
 * Adds and removes tags on photos given by key, ties a tag to a Google Photos album, and reads or
 * sets the tags kept for one import source. The commands share one path: check the options, make
 * the state folder private, open the manifest for writing, then leave the change to Tags and print
 * one line about it. Linking goes further when cloud sync is on and a client can be made: it also
 * places photos at once. Option checks that call usage() come before the manifest is opened, and
 * the code after them relies on usage() not returning.
 */
#include <iostream>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "engine/cli/commands.h"
#include "engine/cli/frame.h"
#include "engine/cli/google_access.h"
#include "engine/cli/unknown_keys.h"
#include "engine/core/local_time.h"
#include "engine/core/state_files.h"
#include "engine/core/state_open.h"
#include "engine/offsite/cloud_albums.h"
#include "engine/core/config.h"
#include "engine/core/file_io.h"
#include "engine/core/json_text.h"
#include "engine/devices/trusted_cards.h"
#include "engine/core/tags.h"
#include "engine/platform/volumes.h"

namespace qf::cli {
namespace {

// The tags joined by "”, “" (without the outer quotation marks).
std::string joinedTags(const std::vector<std::string>& tags, const char* separator) {
  std::string out;
  // The separator goes before each tag but the first: "a" and "b" with ”, “ give a”, “b, which the
  // caller's outer marks turn into “a”, “b”. An empty list gives an empty string.
  for (size_t i = 0; i < tags.size(); ++i) out += (i ? separator : "") + tags[i];
  return out;
}

// Serves both link and unlink. Link stores the album before it tries the cloud, so the link stands
// even when no client can be made.
int tagLink(const Args& args, const std::string& sub) {
  auto tagValue = flagValue(args, "--tag");
  auto tag = tagValue ? Tags::normalize(*tagValue) : std::nullopt;
  if (!tag) usage(sub + " needs --tag NAME");
  StateFiles::keepPrivate(stateDir(args), now());
  auto manifest = StateOpen::commandManifest(stateDir(args), StateOpen::Use::toWrite);
  if (sub == "link") {
    auto albumValue = flagValue(args, "--album");
    auto album = albumValue ? Tags::normalize(*albumValue) : std::nullopt;
    if (!album) usage("link needs --album ALBUM");
    Tags::setAlbum(*manifest, *tag, *album);
    // With sync on and a usable sign-in the tagged photos already in Google
    // Photos are placed now; otherwise the next sync applies the stored link.
    Config config = Config::load(stateDir(args));
    // Stays null when sync is off or when no client can be made; both cases end in the message
    // below with status 0, since the link is already stored.
    std::shared_ptr<CloudClient> client;
    if (config.cloudSync) {
      const World world = World::take(config, manifest.get());
      client = makeClientOrNull(args, config, world);
    }
    if (!client) {
      std::cout << "linked “" << *tag << "” to “" << *album
                << "” — photos go there once Google Photos is set up\n";
      return 0;
    }
    // The body given to runToEnd shares ownership of the manifest and holds copies of the names,
    // so it needs nothing from this frame. The move leaves manifest empty: a link must never reach
    // the unlink lines below.
    std::shared_ptr<Manifest> shared = std::move(manifest);
    runToEnd([shared, client, tag = *tag, album = *album] {
      const CloudSync::TagAlbumResult r = CloudSync::applyTagAlbums(*shared, *client);
      std::cout << "linked “" << tag << "” to “" << album << "” — " << r.added << " added";
      if (r.skipped >= 1)
        std::cout << " · " << r.skipped << " matched photos already in your library"
                  << " (Google lets apps add only their own uploads)";
      if (r.errors >= 1) std::cout << " · " << r.errors << " errors, retried next sync";
      std::cout << "; the rest follow as they upload\n";
      return 0;
    });
  }
  Tags::setAlbum(*manifest, *tag, std::nullopt);
  std::cout << "“" << *tag << "” is no longer linked to an album — photos already there stay\n";
  return 0;
}

// The pair kind and ident is what source tags are stored under; label is only for messages.
struct Source {
  std::string kind;
  std::string ident;
  std::string label;
};

// The source named by the options, or an exit status after its line.
std::variant<Source, int> sourceOf(const Args& args, const std::string& dir) {
  // The options are tried in order and the first one given decides: with both --card and --camera,
  // the camera is ignored.
  if (auto key = flagValue(args, "--card")) {
    for (const auto& card : Trust::cards(dir)) {
      // A missing UUID or name equals no key. Where two cards share a name, the first in the list
      // is taken.
      if (card.uuid == *key || card.name == *key) {
        const std::string name = card.name.value_or(*key);
        // A card without a UUID can only have matched by name, so its name is present here; it is
        // identified by its path under the first volume root, as in /Volumes/CARD for root
        // /Volumes and name CARD.
        std::string ident = card.uuid ? *card.uuid
                                      : fileio::join(platform::Volumes::roots().front(), card.name.value_or(""));
        return Source{"card", ident, "card '" + name + "'"};
      }
    }
    std::cout << "no trusted card matches '" << *key << "'\n";
    return 1;
  }
  if (auto id = flagValue(args, "--folder")) {
    for (const auto& folder : Config::load(dir).folders) {
      // The tags are filed under the folder's root, not its id, so a folder given another root no
      // longer finds them.
      if (folder.id == *id) return Source{"folder", folder.root, "watched folder '" + *id + "'"};
    }
    std::cout << "no watched folder '" << *id << "'\n";
    return 1;
  }
  // The model is taken as typed, with no check that such a camera is known.
  if (auto model = flagValue(args, "--camera")) return Source{"camera", *model, "camera '" + *model + "'"};
  if (hasFlag(args, "--photos")) return Source{"photos", "Photos Library", "the Photos library"};
  std::cout << "give --card KEY, --folder ID, --camera MODEL or --photos\n";
  return 2;
}

}  // namespace

// tag add|remove|link|unlink: tags on photos and their albums.
int commandTag(const Args& args) {
  const auto words = positionals(args);
  const std::string sub = words.empty() ? "" : words.front();
  if (sub == "link" || sub == "unlink") return tagLink(args, sub);
  std::vector<std::string> tags;
  for (const auto& value : flagValues(args, "--tag")) {
    // Values that do not normalize are dropped silently; the command stops only when no tag is
    // left.
    if (auto tag = Tags::normalize(value)) tags.push_back(*tag);
  }
  if (sub != "add" && sub != "remove") usage("needs add|remove|link|unlink");
  if (tags.empty()) usage(sub + " needs --tag NAME");
  auto keys = selectedKeys(args, std::cin);
  if (!keys) usage(sub + " needs --keys FILE|-");
  // Writing the records, it keeps the state folder private as the runs do.
  StateFiles::keepPrivate(stateDir(args), now());
  auto manifest = StateOpen::commandManifest(stateDir(args), StateOpen::Use::toWrite);
  const std::string list = joinedTags(tags, "”, “");
  // Worked out before the change, so it reflects the manifest as it was opened; it feeds both the
  // note and the exit status.
  const std::vector<std::string> unknown = unknownKeys(*manifest, *keys);
  if (sub == "add") {
    const ChangeCount n = Tags::add(*manifest, *keys, tags);
    std::cout << "tagged " << n.changed << " photo(s) “" << list << "”" << alreadyNote(n.already, "already tagged");
  } else {
    const ChangeCount n = Tags::remove(*manifest, *keys, tags);
    std::cout << "removed “" << list << "” from " << n.changed << " photo(s)"
              << alreadyNote(n.already, tags.size() == 1 ? "without it" : "without them");
  }
  std::cout << unknownKeysNote(unknown) << "\n";
  return unknownKeysStatus(*keys, unknown);
}

// source-tags: the tags every import from one source receives.
int commandSourceTags(const Args& args) {
  const std::string dir = stateDir(args);
  StateFiles::keepPrivate(dir, now());
  auto manifest = StateOpen::commandManifest(dir, StateOpen::Use::toWrite);
  auto found = sourceOf(args, dir);
  if (auto* status = std::get_if<int>(&found)) return *status;
  const Source& source = std::get<Source>(found);
  auto tagsText = flagValue(args, "--tags");
  const bool clear = hasFlag(args, "--clear");
  // Without --clear or --tags the command only lists. The JSON form is tested before the empty
  // case, so no tags print as an empty array, not as a sentence.
  if (!clear && !tagsText) {
    const auto tags = Tags::sourceTags(*manifest, source.kind, source.ident);
    if (hasFlag(args, "--json")) {
      std::cout << json::compact({{"tags", tags}}) << "\n";
    } else if (tags.empty()) {
      std::cout << source.label << " has no import tags\n";
    } else {
      std::cout << joinedTags(tags, ", ") << "\n";
    }
    return 0;
  }
  // --clear wins over --tags. A --tags text that parses to no tags ends the same way as --clear.
  const std::vector<std::string> tags = clear ? std::vector<std::string>{} : Tags::parseList(*tagsText);
  Tags::setSourceTags(*manifest, source.kind, source.ident, tags);
  if (tags.empty()) {
    std::cout << source.label << " no longer tags its imports\n";
  } else {
    std::cout << "photos imported from " << source.label << " will be tagged “"
              << joinedTags(tags, "”, “") << "”\n";
  }
  return 0;
}

}  // namespace qf::cli
