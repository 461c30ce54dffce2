/*
 * Settles where the Google Photos commands send their requests and builds the client that sends
 * them. Each address goes through one lookup: command-line option, then environment variable, then
 * the built-in address. The client joins those addresses with the token from the command's World
 * and the transport of googleSend. Around it stand small helpers for the token file, the worker
 * count and the printed upload result.
 */
#include "engine/cli/google_access.h"

#include <cstdlib>
#include <iostream>

#include "engine/core/file_io.h"
#include "engine/offsite/token_file.h"
#include "engine/runs/end_of_run.h"

namespace qf::cli {
namespace {

// A null `option` means that the command line has no say and the lookup starts at the variable.
std::string chosen(const Args& args, const char* option, const char* variable,
                   const char* fallback) {
  if (option) {
    if (auto v = flagValue(args, option)) return *v;
  }
  // A variable that is set but empty is passed over like one that is not set, so it cannot blank
  // out an address.
  if (const char* env = std::getenv(variable); env && *env) return env;
  return fallback;
}

}  // namespace

std::string googleAuthURL(const Args& args) {
  return chosen(args, "--auth-url", "QUIETFRAME_GOOGLE_AUTH_URL",
                "https://accounts.google.com/o/oauth2/v2/auth");
}

std::string googleTokenURL(const Args& args) {
  return chosen(args, "--token-url", "QUIETFRAME_GOOGLE_TOKEN_URL",
                "https://oauth2.googleapis.com/token");
}

std::string googleRevokeURL() {
  // The empty Args only fill the parameter: with a null option they are not read.
  return chosen({}, nullptr, "QUIETFRAME_GOOGLE_REVOKE_URL", "https://oauth2.googleapis.com/revoke");
}

std::string googleAPIBase(const Args& args) {
  return chosen(args, "--api", "QUIETFRAME_GOOGLE_API_BASE",
                "https://photoslibrary.googleapis.com/v1");
}

qf::Result<std::unique_ptr<CloudClient>, CloudError> makeClient(const Args& args,
                                                                const Config& config,
                                                                const World& world) {
  return CloudClient::fromToken(world.googleToken, config.stateDir.value_or(""),
                                googleAPIBase(args), googleTokenURL(args), googleSend());
}

// Drops the CloudError, so it suits callers that can go on without a client; makeClient keeps the
// reason.
std::unique_ptr<CloudClient> makeClientOrNull(const Args& args, const Config& config,
                                              const World& world) {
  auto made = makeClient(args, config, world);
  return made.ok() ? std::move(made).value() : nullptr;
}

bool tokenPresent(const std::string& stateDir) {
  return fileio::exists(GoogleToken::path(stateDir));
}

int64_t uploadWorkers(const Config& config) {
  // The value is passed on without an upper bound; 0 or -2 gives the warning and 1.
  if (config.cloudWorkers >= 1) return config.cloudWorkers;
  std::cerr << "WARNING: cloud_workers is " << config.cloudWorkers << "; using 1\n";
  return 1;
}

void printUploadLine(const CloudSync::Result& r) {
  for (const auto& line : Runner::cloudLines("", r, false)) std::cout << line << "\n";
}

}  // namespace qf::cli
