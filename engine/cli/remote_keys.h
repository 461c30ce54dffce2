// The access keys of a remote as the command line reads them: from standard
// input only, never from options, and never printed.
#pragma once

#include <istream>
#include <optional>
#include <string>

#include "engine/core/remote_secrets.h"
#include "engine/platform/http_client.h"

namespace qf::cli {

// All of `in` up to its end, decoded as UTF-8 (invalid sequences replaced),
// split at every line break (LF, CR, CR LF, VT, FF, U+0085, U+2028, U+2029),
// empty lines dropped, each line trimmed of white space. Line 1 is the access
// key id, line 2 the secret, line 3 (when present) the session token.
// Nothing when there are fewer than two lines or line 1 or 2 is blank.
std::optional<RemoteCredentials> readCreds(std::istream& in);

// The one HTTP client of the process.
const http::Client& sharedHttp();

inline constexpr const char* noKeysOnStdin =
    "give the access key id and secret on stdin, one per line";

}  // namespace qf::cli
