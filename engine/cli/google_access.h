// What the Google Photos commands share: the endpoints (options, else the
// QUIETFRAME_GOOGLE_* variables, else Google's own), the HTTP transport, the
// client, the worker count and the upload line.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/cli/args.h"
#include "engine/core/config.h"
#include "engine/core/world.h"
#include "engine/offsite/cloud_client.h"
#include "engine/offsite/cloud_http.h"
#include "engine/offsite/cloud_upload.h"

namespace qf::cli {

// "--auth-url", else QUIETFRAME_GOOGLE_AUTH_URL, else Google's endpoint.
std::string googleAuthURL(const Args& args);
// "--token-url", else QUIETFRAME_GOOGLE_TOKEN_URL, else Google's endpoint.
std::string googleTokenURL(const Args& args);
// QUIETFRAME_GOOGLE_REVOKE_URL, else Google's endpoint (no option).
std::string googleRevokeURL();
// "--api", else QUIETFRAME_GOOGLE_API_BASE, else the Library API v1 base.
std::string googleAPIBase(const Args& args);
// The page of a Google account's app permissions.
inline constexpr const char* googlePermissionsPage = "https://myaccount.google.com/permissions";

// The process's HTTP transport for every Google request.
CloudHttp::Send googleSend();

// The client with the endpoints of `args`, from the token file of the
// command's picture (World::googleToken); a refreshed token goes to
// `config`'s state directory.
qf::Result<std::unique_ptr<CloudClient>, CloudError> makeClient(const Args& args,
                                                                const Config& config,
                                                                const World& world);
// Nothing when no client can be made (no usable token file).
std::unique_ptr<CloudClient> makeClientOrNull(const Args& args, const Config& config,
                                              const World& world);

// Whether "gphotos_token.json" exists in the state directory.
bool tokenPresent(const std::string& stateDir);

// The configured worker count; below 1 it is 1, with one "WARNING: " line on
// standard error.
int64_t uploadWorkers(const Config& config);

// "U uploaded + confirmed, E errors, S skipped" with the pass's failure and
// its sign-in line (Runner::cloudLines), each with a line feed.
void printUploadLine(const CloudSync::Result& r);

inline constexpr const char* notEnabledLine =
    "cloud sync is not enabled — run: quietframe-native cloud setup";
inline constexpr const char* notSetUpLine = "cloud sync is not set up — run: quietframe-native cloud setup";

}  // namespace qf::cli
