/*
 * Dispatches the remote subcommands and carries out all but sync, which has its own command
 * function. Add, test and set-key check their arguments and keys first, then hand the network work
 * to runToEnd as a lambda that returns the status. Those lambdas capture copies or shared
 * pointers, so they don't depend on the locals of the function that made them. Remove calls
 * RemoteSetup directly, without runToEnd.
 */
#include <iostream>
#include <string>

#include "engine/cli/commands.h"
#include "engine/cli/frame.h"
#include "engine/cli/remote_keys.h"
#include "engine/core/config.h"
#include "engine/core/remote_secrets.h"
#include "engine/core/state_open.h"
#include "engine/offsite/remote_setup.h"
#include "engine/platform/url.h"

namespace qf::cli {
namespace {

constexpr const char* kRemoteUsage = "usage: remote add|test|set-key|sync|remove --remote ID";
constexpr const char* kAddUsage =
    "usage: remote add --remote ID --bucket B --region R [--prefix P] [--endpoint URL] "
    "[--path-style] [--convenience]  (keys on stdin)";

std::string noRemoteNamed(const std::string& id) { return "no offsite backup named '" + id + "'"; }

// Loads the settings on each call and returns a copy of the first remote whose id matches exactly,
// or nothing. The copy stays valid after the loaded Config is gone.
std::optional<RemoteSpec> configured(const std::string& dir, const std::string& id) {
  for (const RemoteSpec& r : Config::load(dir).remotes) {
    if (r.id == id) return r;
  }
  return std::nullopt;
}

// Missing arguments or keys end with status 2; an endpoint that doesn't parse, or a setup that
// fails, ends with 1. Spec and keys are handed on only once these checks have passed.
int remoteAdd(const Args& args, const std::string& dir) {
  const auto id = flagValue(args, "--remote");
  const auto bucket = flagValue(args, "--bucket");
  const auto region = flagValue(args, "--region");
  if (!id || id->empty() || !bucket || !region) {
    std::cout << kAddUsage << "\n";
    return 2;
  }
  const auto creds = readCreds(std::cin);
  if (!creds) {
    std::cout << noKeysOnStdin << "\n";
    return 2;
  }
  RemoteSpec spec;
  spec.id = *id;
  spec.bucket = *bucket;
  spec.region = *region;
  spec.prefix = flagValue(args, "--prefix").value_or("");
  spec.pathStyle = hasFlag(args, "--path-style");
  // A remote is required by default; --convenience is the way to opt out.
  spec.required = !hasFlag(args, "--convenience");
  if (auto endpoint = flagValue(args, "--endpoint")) {
    // Never silently replaced by the public service.
    if (!url::parse(*endpoint)) {
      std::cout << "not added: the endpoint “" << *endpoint
                << "” isn't an http or https address with a host name\n";
      return 1;
    }
    spec.endpoint = *endpoint;
  }
  std::shared_ptr<Manifest> manifest = StateOpen::commandManifest(dir, StateOpen::Use::toWrite);
  runToEnd([dir, manifest, spec, creds = *creds] {
    if (auto why = RemoteSetup::add(dir, *manifest, spec, creds, sharedHttp())) {
      std::cout << "not added: " << *why << "\n";
      return 1;
    }
    std::cout << "added offsite backup '" << spec.id << "' — verified a test upload to "
              << spec.bucket << ". New imports go there from now on; quietframe-native remote sync --remote "
              << spec.id << " --all uploads the rest.\n";
    return 0;
  });
}

// test and set-key: a probe with the stored keys or with new ones.
int remoteTest(const Args& args, const std::string& dir, bool newKey) {
  const std::string id = flagValue(args, "--remote").value_or("");
  // Without --remote no lookup is made, and the message below names an empty id.
  const auto spec = flagValue(args, "--remote") ? configured(dir, id) : std::nullopt;
  if (!spec) {
    std::cout << noRemoteNamed(id) << "\n";
    return 1;
  }
  std::optional<RemoteCredentials> creds;
  if (newKey) {
    creds = readCreds(std::cin);
    if (!creds) {
      std::cout << noKeysOnStdin << "\n";
      return 1;
    }
  } else {
    // The key file, read once for the keys and for why they are missing.
    const RemoteSecrets::Store store = RemoteSecrets::loadAll(dir);
    // A key that was found is used even when the store notes damage; the damage only serves to
    // explain a key that isn't there.
    if (auto found = store.keys.find(id); found != store.keys.end()) creds = found->second;
    if (!creds) {
      if (const auto& damaged = store.damage) {
        std::cout << "'" << id << "' has no usable access key: " << *damaged << "; "
                  << RemoteSecrets::damageRemedy << "\n";
        return 1;
      }
      std::cout << "'" << id << "' has no access key yet — quietframe-native remote set-key --remote " << id << "\n";
      return 1;
    }
  }
  // Both optionals are set by now, as each path that left one empty has returned.
  runToEnd([dir, spec = *spec, creds = *creds, newKey] {
    if (auto why = RemoteSetup::test(spec, creds, sharedHttp())) {
      std::cout << spec.id << ": " << *why << "\n";
      return 1;
    }
    if (!newKey) {
      // Only the plain test asks about open uploads. What it finds is added to the line and
      // doesn't change the status, which stays 0.
      const auto open = RemoteSetup::openUploads(spec, creds, sharedHttp());
      std::cout << spec.id << ": verified a test upload — ready" << (open ? "; " + *open : "") << "\n";
      return 0;
    }
    // Saving comes after the probe, so a new key that fails the test never replaces the stored
    // one. A verified key that can't be saved still ends with 1.
    if (auto saved = RemoteSecrets::save(dir, spec.id, creds); !saved.ok()) {
      std::cout << spec.id << ": the new key was verified but not saved: "
                << saved.error().describe() << "\n";
      return 1;
    }
    std::cout << spec.id << ": new key saved and verified\n";
    return 0;
  });
}

int remoteRemove(const Args& args, const std::string& dir) {
  const std::string id = flagValue(args, "--remote").value_or("");
  if (!flagValue(args, "--remote")) {
    std::cout << noRemoteNamed("") << "\n";
    return 1;
  }
  // Three outcomes are told apart: an error, a value of false when no remote has this id, and true
  // when it was removed. An empty id given with --remote still reaches this call.
  auto removed = RemoteSetup::remove(dir, id);
  if (!removed.ok()) {
    std::cout << "'" << id << "' wasn't removed: " << removed.error() << "\n";
    return 1;
  }
  if (!removed.value()) {
    std::cout << noRemoteNamed(id) << "\n";
    return 1;
  }
  std::cout << "stopped backing up to '" << id
            << "' — what's already in the bucket is kept, and its key was removed from this "
               "computer\n";
  return 0;
}

}  // namespace

// remote add|test|set-key|sync|remove: the S3-compatible offsite backups.
int commandRemote(const Args& args) {
  const std::string dir = stateDir(args);
  const auto words = positionals(args);
  const std::string sub = words.empty() ? "" : words.front();
  if (sub == "add") return remoteAdd(args, dir);
  if (sub == "test") return remoteTest(args, dir, false);
  if (sub == "set-key") return remoteTest(args, dir, true);
  if (sub == "sync") return commandRemoteSync(args);
  if (sub == "remove") return remoteRemove(args, dir);
  // A missing subcommand and an unknown one both end here, with status 2 as for other misuse.
  std::cout << kRemoteUsage << "\n";
  return 2;
}

}  // namespace qf::cli
