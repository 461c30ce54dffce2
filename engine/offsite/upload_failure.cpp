/*
 * Turns errors of the cloud and S3 clients into a kind and a text for people, and keeps the last
 * one for each destination in the manifest. ofCloud and ofS3 do the sorting, remember stores the
 * result as JSON under metaKey, and last reads it back. Both directions go through kindNames, so a
 * kind that was written can be recognised again.
 */
#include "engine/offsite/upload_failure.h"

#include "engine/core/json_text.h"
#include "engine/core/local_time.h"

namespace qf::UploadFailures {
namespace {

using Kind = UploadFailure::Kind;

// These names are stored in manifests: after a change of one, last no longer recognises records
// with the old name. A new kind needs a row here, or nameOf writes it as "service".
constexpr std::pair<Kind, const char*> kindNames[] = {
    {Kind::signIn, "sign_in"},         {Kind::rateLimited, "rate_limited"},
    {Kind::service, "service"},        {Kind::refused, "refused"},
    {Kind::unreachable, "unreachable"}, {Kind::proof, "proof"},
    {Kind::local, "local"},
};

const char* nameOf(Kind kind) {
  for (const auto& [k, name] : kindNames) {
    if (k == kind) return name;
  }
  return "service";
}

// An unknown name gives nothing instead of a default, and last then drops the whole record.
std::optional<Kind> kindNamed(const std::string& name) {
  for (const auto& [k, n] : kindNames) {
    if (name == n) return k;
  }
  return std::nullopt;
}

std::string statusText(long status) {
  return "HTTP " + std::to_string(status) + " from the service";
}

}  // namespace

UploadFailure ofCloud(const CloudError& error) {
  // There is no default label, so a compiler can warn when a new error kind is not handled.
  switch (error.kind) {
    case CloudError::Kind::signInRefused:
      return {Kind::signIn, "needs signing in again (Google refused the sign-in: " + error.text + ")"};
    case CloudError::Kind::notAuthorized:
      // The brackets are left out when there is no reason to put in them.
      return {Kind::signIn,
              "needs signing in again" + (error.text.empty() ? "" : " (" + error.text + ")")};
    case CloudError::Kind::transport:
      return {Kind::unreachable, "no answer from the service (" + error.text + "), will retry"};
    case CloudError::Kind::http:
      // 429 comes first because the next test would take it too. Status 0 stands for no status, so
      // the error's own text is used and "HTTP 0" is never shown.
      if (error.status == 429) return {Kind::rateLimited, "rate limited, will retry"};
      if (error.status != 0) return {Kind::service, statusText(error.status) + ", will retry"};
      return {Kind::service, error.text + ", will retry"};
    // These reach the last return, whose text gets no ", will retry" added.
    case CloudError::Kind::accessDenied:
    case CloudError::Kind::badAddress:
      break;
  }
  return {Kind::local, error.describe()};
}

UploadFailure ofS3(const S3Error& error) {
  switch (error.kind) {
    case S3Error::Kind::http:
      if (error.status == 429) return {Kind::rateLimited, "rate limited, will retry"};
      // Separated from the other statuses because the text names the access key and does not
      // announce a retry: 403 gives "HTTP 403 from the service — the access key was refused".
      if (error.status == 401 || error.status == 403) {
        return {Kind::refused, statusText(error.status) + " — the access key was refused"};
      }
      return {Kind::service, statusText(error.status) + ", will retry"};
    case S3Error::Kind::transport:
      return {Kind::unreachable, "unreachable (" + error.message + "), will retry"};
    case S3Error::Kind::checksumMismatch:
      return {Kind::proof, "the stored copy did not match its checksum, will retry"};
    case S3Error::Kind::missingChecksum:
      return {Kind::proof, "the service reported no checksum to prove the copy, will retry"};
    case S3Error::Kind::badAnswer:
      return {Kind::service, error.describe() + ", will retry"};
    case S3Error::Kind::badURL:
    case S3Error::Kind::file:
      break;
  }
  return {Kind::local, error.describe()};
}

std::string metaKey(const std::string& destId) { return "upload_failure_" + destId; }

void remember(Manifest& manifest, const std::string& destId,
              const std::optional<UploadFailure>& failure) {
  // Stays empty when there is no failure, and last reads empty text as none.
  std::string value;
  if (!failure) {
    // With nothing to clear, the write is skipped, so a pass that goes well after another costs
    // only this read.
    auto stored = manifest.metaGet(metaKey(destId));
    if (!stored || stored->empty()) return;
  } else {
    value = json::compact({{"kind", nameOf(failure->kind)},
                           {"text", failure->text},
                           {"at", localtime::isoTimestamp(now())}});
  }
  (void)manifest.metaSet(metaKey(destId), value);
}

std::optional<UploadFailure> last(const Manifest& manifest, const std::string& destId) {
  auto stored = manifest.metaGet(metaKey(destId));
  if (!stored || stored->empty()) return std::nullopt;
  const json::Value v = json::parse(*stored);
  // Both members are checked before they are read, so a damaged record counts as no failure. "at"
  // is not required, as it is not used here.
  if (!v.is_object() || !v.contains("kind") || !v["kind"].is_string() || !v.contains("text") ||
      !v["text"].is_string()) {
    return std::nullopt;
  }
  auto kind = kindNamed(v["kind"].get<std::string>());
  if (!kind) return std::nullopt;
  return UploadFailure{*kind, v["text"].get<std::string>()};
}

}  // namespace qf::UploadFailures
