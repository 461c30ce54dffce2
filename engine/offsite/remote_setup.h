// RemoteSetup: adding, testing and removing remotes.
//
// Adding proves first that the bucket can hold a verified copy: a small probe
// object is uploaded with its SHA-256 checksum, the checksum is read back and
// the object deleted. Only then are the keys stored, the settings entry
// appended (raising "required_copies" for a required remote) and the
// remote's enable time recorded. A refused remote leaves the settings, the
// credentials file and the manifest untouched; a remote is never reported as
// added without its stored keys.
//
// Every failure is one sentence for people, printed unchanged by the command
// line. Thread safety: stateless; the network calls block the caller's
// thread; `add` follows the manifest's rule (one thread at a time per
// Manifest).
#pragma once

#include <optional>
#include <string>

#include "engine/core/json_text.h"
#include "engine/core/manifest.h"
#include "engine/core/result.h"
#include "engine/core/remote_secrets.h"
#include "engine/core/remote_spec.h"
#include "engine/offsite/s3_client.h"
#include "engine/platform/http_client.h"

namespace qf::RemoteSetup {

// The probe's relative path (under the remote's prefix) and content.
inline constexpr const char* probePath = ".quietframe-probe";
inline constexpr const char* probeContent =
    "Quietframe checks it can store verified copies here.\n";

// Uploads, proves and deletes the probe with these keys. Nothing when the
// probe was proven (a failed delete is ignored), else why not.
std::optional<std::string> test(const RemoteSpec& spec, const RemoteCredentials& creds,
                                 const http::Client& session);

// The unfinished multipart uploads under the remote's prefix, for the test:
// nothing when there are none, else "1 unfinished upload is open there,
// started <local time>" (or "N unfinished uploads are open there, the oldest
// started <local time>"), then " — a sync resumes or removes this
// computer's, and removes others once they are a day old"; or "couldn't list
// its unfinished uploads: " and explain of the error.
std::optional<std::string> openUploads(const RemoteSpec& spec, const RemoteCredentials& creds,
                                       const http::Client& session);

// Adds a remote: refuses an id already used by a remote or a backup drive, or
// "archive" or "gphotos"; runs test; stores the keys, appends the settings
// entry (raising "required_copies" when the remote is required) and sets the
// meta row "remote_enabled_at_<id>" to now. Nothing when added, else why not:
// also when the keys or the settings cannot be written (keys stored for a
// remote whose settings entry could not be written are removed again).
std::optional<std::string> add(const std::string& stateDir, Manifest& manifest,
                               const RemoteSpec& spec, const RemoteCredentials& creds,
                               const http::Client& session);

// Removes every settings entry whose "id" is this id and the remote's keys.
// Gives true when a configured remote had the id, false when none did (then
// nothing changes); fails with a sentence when the settings or the keys could
// not be rewritten. Objects, copies rows and meta rows stay.
Result<bool, std::string> remove(const std::string& stateDir, const std::string& id);

// The sentence for an S3 client error.
std::string explain(const S3Error& error, const RemoteSpec& spec);

// The settings entry of a spec: "id", "kind", "bucket", "region", "required"
// always; "prefix" when not empty; "endpoint" when set; "path_style" only as
// true; "extensions" when set, sorted.
json::Value entry(const RemoteSpec& spec);

}  // namespace qf::RemoteSetup
