/*
 * Names this process in the manifest's claims and decides when a claim may be taken over; claim
 * hands that decision to the manifest as a callback, and release uses the same name to drop what
 * was claimed.
 */
#include "engine/offsite/upload_claims.h"

#include <unistd.h>

#include "engine/core/uuid.h"
#include "engine/platform/process_table.h"

namespace qf::UploadClaims {
namespace {

// "abc/12/3" gives "abc"; a name without a slash is returned whole.
std::string bootOf(const std::string& identity) { return identity.substr(0, identity.find('/')); }

}  // namespace

const std::string& self() {
  // Without /proc the name is still unique (but no other process can tell
  // whether it runs; see abandoned).
  static const std::string name = platform::ProcessTable::identity(::getpid())
                                       .value_or("unknown/" + std::to_string(::getpid()) + "/" +
                                                 newUuid());
  return name;
}

bool abandoned(const Manifest::UploadClaim& claim, Date now) {
  auto at = localtime::parseIsoTimestamp(claim.claimedAt);
  // A time that cannot be read counts as too old, so such a claim cannot block a file for ever.
  if (!at || now - *at > maxAge) return true;
  if (self().starts_with("unknown/")) return false;
  // Tested before the process itself, since process ids are used again after a restart.
  if (bootOf(claim.owner) != bootOf(self())) return true;
  return !platform::ProcessTable::running(claim.owner);
}

Result<std::set<std::string>, ManifestError> claim(Manifest& manifest, const std::string& destId,
                                                   const std::vector<std::string>& keys) {
  // One instant serves as the new claims' time and as the age test for old ones.
  const Date at = now();
  return manifest.claimUploads(destId, keys, self(), localtime::isoTimestamp(at),
                               [at](const Manifest::UploadClaim& c) { return abandoned(c, at); });
}

void release(Manifest& manifest, const std::string& destId, const std::vector<std::string>& keys) {
  (void)manifest.releaseUploads(destId, keys, self());
}

}  // namespace qf::UploadClaims
