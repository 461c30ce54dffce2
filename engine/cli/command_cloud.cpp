// "cloud" (its account sub-words here; the upload sub-words in
// command_cloud_upload.cpp) and the older "cloud-setup".
#include <iostream>
#include <string>

#include "engine/cli/commands.h"
#include "engine/cli/frame.h"
#include "engine/cli/google_access.h"
#include "engine/cli/user_guide.h"
#include "engine/core/file_io.h"
#include "engine/core/local_time.h"
#include "engine/core/state_open.h"
#include "engine/core/trim.h"
#include "engine/offsite/cloud_setup.h"
#include "engine/offsite/cloud_sign_in.h"
#include "engine/offsite/cloud_sync.h"
#include "engine/offsite/token_file.h"
#include "engine/offsite/upload_failure.h"
#include "engine/platform/browser.h"

namespace qf::cli {
namespace {

// End of input and a blank line both come back as "", so callers treat a closed input like an
// empty answer. getline leaves the '\r' of a CRLF line in place; it is cut here, so "abc\r" gives
// "abc".
std::string readLine(std::istream& in) {
  std::string line;
  if (!std::getline(in, line)) return "";
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Runs the sign-in to the end of the process; `onSuccess` prints and returns the status.
[[noreturn]] void signIn(const Args& args, const std::string& state, std::string id,
                         std::string secret, bool legacy, std::function<int()> onSuccess) {
  CloudSetup::SignIn s;
  s.stateDir = state;
  s.clientId = std::move(id);
  s.clientSecret = std::move(secret);
  s.authURL = googleAuthURL(args);
  s.tokenURL = googleTokenURL(args);
  // The opener is set only without --no-browser; with the flag, the field stays as SignIn builds
  // it.
  if (!hasFlag(args, "--no-browser")) {
    s.openBrowser = [](const std::string& url) { platform::openInBrowser(url); };
  }
  // The closure holds copies of everything it uses, so it depends on nothing in this frame. Its
  // return value is the status: that of onSuccess after a sign-in, 1 after a failed one.
  runToEnd([s, legacy, onSuccess] {
    auto done = CloudSetup::run(s, googleSend(), std::cout);
    if (done.ok()) return onSuccess();
    // Only the newer setup gives access_denied its own wording. The legacy command prints the
    // error's general description for it, as for other failures.
    if (!legacy && done.error().kind == CloudError::Kind::accessDenied) {
      std::cout << "setup failed: access_denied — this Google account isn't an approved tester "
                   "for this app yet\n";
    } else {
      std::cout << "setup failed: " << done.error().describe() << "\n";
    }
    return 1;
  });
}

// Saves one change of the settings; false after a line saying why nothing
// was saved (a settings file at fault is never written over).
bool saveSettings(const std::string& state, const std::function<void(json::Value&)>& change) {
  auto done = Config::update(state, change);
  if (done.ok()) return true;
  std::cout << "couldn't save the settings: " << done.error().describe() << "\n";
  return false;
}

// Turning Google Photos on sets "cloud_sync" and raises "required_copies" to
// at least 2, in one write.
bool turnOn(const std::string& state) {
  return saveSettings(state, [](json::Value& v) {
    v["cloud_sync"] = true;
    auto it = v.find("required_copies");
    // A whole number above 1 is kept, so 3 stays 3; a missing value, 1, or a value that is not an
    // integer becomes 2. The return leaves only this closure, after "cloud_sync" has been set, so
    // the change is still saved.
    if (it != v.end() && it->is_number_integer() && it->get<int64_t>() > 1) return;
    v["required_copies"] = 2;
  });
}

// Only "cloud_sync" changes. A "required_copies" that turnOn raised to 2 stays at 2 after sync is
// turned off.
bool turnOff(const std::string& state) {
  return saveSettings(state, [](json::Value& v) { v["cloud_sync"] = false; });
}

// Writes the time only where none is stored, so turning sync off and on again keeps the first
// stamp instead of moving it forward.
void stampEnabled(Manifest& manifest) {
  if (!manifest.metaGet(CloudSync::enabledAtKey)) {
    (void)manifest.metaSet(CloudSync::enabledAtKey, localtime::isoTimestamp(now()));
  }
}

// Asks for both values, then hands over to signIn, which does not return; that is why no return
// follows the call. The settings change only in the success callback, so an aborted or failed
// sign-in leaves them as they were.
int setup(const Args& args, const std::string& state) {
  std::cout << "Google Photos direct sync setup\n"
               "  (needs an OAuth client from your Google Cloud project —\n"
               "   see "
            << guidePointer("Direct Google Photos sync") << ")\n";
  std::cout << "  OAuth client id: " << std::flush;
  // Blanks around a pasted value are dropped, and an answer of blanks alone becomes empty and ends
  // in the abort below.
  std::string id(trimmed(readLine(std::cin), " \t"));
  std::cout << "  OAuth client secret: " << std::flush;
  std::string secret(trimmed(readLine(std::cin), " \t"));
  if (id.empty() || secret.empty()) {
    std::cout << "aborted — both values are required\n";
    return 1;
  }
  signIn(args, state, std::move(id), std::move(secret), false, [state] {
    // The settings are saved before the manifest is opened. If that fails, the status is 1 and no
    // stamp is written, although the sign-in itself succeeded.
    if (!turnOn(state)) return 1;
    auto manifest = StateOpen::commandManifest(state, StateOpen::Use::toWrite);
    CloudSignIn::forgetRefusal(*manifest);
    stampEnabled(*manifest);
    std::cout << "authorized ✓ — cloud sync enabled (policy set to 2 copies — archive + Google "
                 "Photos)\n"
                 "  new imports upload + confirm automatically from now on;\n"
                 "  the pre-existing archive stays out of scope (quietframe-native cloud sync --all to "
                 "push it)\n";
    return 0;
  });
}

// Turns sync on for a sign-in that already exists; it starts none itself. Without a token it stops
// before anything is written, and through turnOn it also raises "required_copies" where needed.
int enable(const std::string& state) {
  if (!tokenPresent(state)) {
    std::cout << "not authorized yet — run: quietframe-native cloud setup\n";
    return 1;
  }
  if (!turnOn(state)) return 1;
  auto manifest = StateOpen::commandManifest(state, StateOpen::Use::toWrite);
  stampEnabled(*manifest);
  std::cout << "cloud sync enabled\n";
  return 0;
}

// Whether the settings may have sync on: they say so, or they cannot be read
// whole (then the write that turns it off refuses, and says why).
bool maybeOn(const Config& config) { return config.cloudSync || config.fault.has_value(); }

// Nothing is written when sync is already off; with neither sync nor a
// sign-in there is nothing to disable.
int disable(const std::string& state, const Config& config) {
  const bool token = tokenPresent(state);
  const bool on = maybeOn(config);
  if (!on && !token) {
    std::cout << "nothing to disable — Google Photos was never set up (quietframe-native cloud setup)\n";
    return 1;
  }
  // Settings that cannot be read count as on, so they reach turnOff, which prints the reason; the
  // command then ends with 1 before any "disabled" line.
  if (on && !turnOff(state)) return 1;
  std::cout << (on ? "cloud sync disabled" : "cloud sync was already off");
  // Disabling leaves the token where it is, so a later "enable" works without a new sign-in.
  // Removing it is the work of disconnect.
  if (token) {
    std::cout << " — the token stays at " << GoogleToken::path(state)
              << " (delete it to revoke locally; revoke app access in your Google account settings "
                 "for the full cut)";
  }
  std::cout << "\n";
  return 0;
}

// Without a token there is only the setting to turn off, and if that is off too the status is 1.
// With a token, the setting is turned off first and the sign-in is then removed, whether or not
// the save worked.
int disconnect(const std::string& state, const Config& config) {
  if (!tokenPresent(state)) {
    if (!maybeOn(config)) {
      std::cout << "nothing to disconnect — this computer holds no Google Photos sign-in\n";
      return 1;
    }
    if (!turnOff(state)) return 1;
    std::cout << "cloud sync disabled — this computer held no Google Photos sign-in to delete or revoke\n";
    return 0;
  }
  // The sign-in is removed even when the settings cannot be saved: the user
  // asked for it to be gone.
  const bool saved = turnOff(state);
  runToEnd([state, saved] {
    // The result speaks only of the revocation at Google. The line about the deletion on this
    // computer is printed either way.
    const bool revoked = CloudSetup::disconnect(state, googleRevokeURL(), googleSend());
    std::cout << "Google Photos disconnected — the authorization is deleted from this computer";
    if (revoked) {
      std::cout << " and revoked at Google\n";
    } else {
      std::cout << "; Google couldn't be reached to revoke it, so remove Quietframe at "
                << googlePermissionsPage << "\n";
    }
    // The status reflects the settings alone: a revocation that did not reach Google still gives
    // 0, while unsaved settings give 1 even though the sign-in is gone.
    return saved ? 0 : 1;
  });
}

// Reports and does not judge: the status is 0 even when sync is off, the sign-in has a problem or
// the last upload failed.
int status(const std::string& state, Config config) {
  auto manifest = StateOpen::commandManifest(state, StateOpen::Use::toWrite);
  const World world = World::take(config, manifest.get());
  const auto signIn = CloudSignIn::state(*manifest, world.googleToken);
  std::cout << "enabled:    " << (config.cloudSync ? "yes" : "no") << "\n";
  std::cout << "authorized: " << (signIn.authorized ? "yes" : "no");
  // A folder with no earlier sign-in shows a plain "no"; the problem and the way to sign in appear
  // only when everSignedIn is set too.
  if (signIn.everSignedIn && signIn.problem) {
    std::cout << " — " << *signIn.problem << "\n            " << CloudSignIn::howToSignIn;
  }
  std::cout << "\n";
  std::cout << "confirmed:  " << manifest->destVerifiedCount(CloudClient::destId)
            << " file(s) in Google Photos\n";
  if (config.cloudSync) {
    const size_t queued = CloudSync::pendingRows(*manifest, config.cloudExtensions, false).size();
    std::cout << "queued:     " << queued << " file(s)\n";
    if (auto frontier = manifest->metaGet(CloudSync::frontierDateKey)) {
      std::cout << "frontier:   backed up through " << *frontier << " (calibrated)\n";
    }
    // The same count with the pre-existing files included. With 120 here and 20 queued, 100 are
    // out of scope; the comparison below also keeps the unsigned subtraction from wrapping.
    const size_t all = CloudSync::pendingRows(*manifest, config.cloudExtensions, true).size();
    if (all > queued) {
      std::cout << "out of scope: " << all - queued
                << " pre-existing file(s) (calibrate to measure, or sync --all to push)\n";
    }
  }
  std::cout << "last sync:  " << manifest->metaGet(CloudSync::lastSyncKey).value_or("never")
            << "\n";
  // A sign-in failure is left out here because the "authorized" line above covers the state of the
  // sign-in.
  if (auto failure = UploadFailures::last(*manifest, CloudClient::destId);
      failure && failure->kind != UploadFailure::Kind::signIn) {
    std::cout << "last error: " << failure->text << "\n";
  }
  return 0;
}

}  // namespace

// A bare "cloud" means "cloud sync". An unknown sub-word falls through to usage, which does not
// return.
int commandCloud(const Args& args) {
  const std::string state = stateDir(args);
  auto words = positionals(args);
  const std::string sub = words.empty() ? "sync" : words[0];
  // Uploads and the frontier (which decides what counts as confirmed) need
  // settings that can be read.
  if (sub == "sync" || sub == "calibrate") {
    const auto settings = StateOpen::settings(state);
    if (!settings) return 1;
    if (sub == "sync") return cloudSync(args, state, *settings);
    return cloudCalibrate(args, state, *settings);
  }
  // This load yields a Config even when the file is at fault, with the reason in config.fault. So
  // disable and disconnect can still run on settings that would stop a sync.
  const Config config = Config::load(state);
  if (sub == "album-add") return cloudAlbumAdd(args, state, config);
  if (sub == "setup") return setup(args, state);
  if (sub == "disable") return disable(state, config);
  if (sub == "disconnect") return disconnect(state, config);
  if (sub == "enable") return enable(state);
  if (sub == "status") return status(state, config);
  usage();
}

// Only signs in: unlike setup, it neither turns sync on nor stamps the time it was enabled.
int commandCloudSetupLegacy(const Args& args) {
  auto state = flagValue(args, "--state");
  if (!state) usage();
  std::string id = flagValue(args, "--client-id").value_or("");
  std::string secret = flagValue(args, "--client-secret").value_or("");
  // Both prompts depend on the id alone. With --client-id given and no secret, nothing is asked
  // and the check below aborts.
  if (id.empty()) {
    std::cout << "  OAuth client id: ";
    id = readLine(std::cin);
    std::cout << "  OAuth client secret: ";
    secret = readLine(std::cin);
  }
  if (id.empty() || secret.empty()) {
    std::cout << "aborted — both values are required\n";
    return 1;
  }
  signIn(args, *state, std::move(id), std::move(secret), true, [state = *state] {
    // A sign-in can come before the folder has a manifest; there is then no stored refusal to
    // forget, and none is opened for it.
    if (fileio::exists(fileio::join(state, "manifest.db"))) {
      CloudSignIn::forgetRefusal(*StateOpen::commandManifest(state, StateOpen::Use::toWrite));
    }
    std::cout << "authorized ✓\n";
    return 0;
  });
}

}  // namespace qf::cli
