// UploadClaims: how the passes that send files offsite keep out of each
// other's way. Before a pass sends a file to a destination it claims the
// file for that destination in the manifest (Manifest::claimUploads); a file
// another pass holds is left to that pass, and a file that has meanwhile
// got its verified copy there is not sent again. The pass drops its claims
// once the files are recorded or have failed.
//
// A claim names the process that made it (ProcessTable::identity), so that
// the claim of a process that was killed is taken over as soon as another
// pass finds its holder gone; a claim older than maxAge is taken over
// whatever its holder, so that a hung process cannot keep a file from its
// copies for ever.
//
// Thread safety: self and abandoned may be called from any thread; claim and
// release follow the manifest's rule (one thread at a time per Manifest).
#pragma once

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "engine/core/local_time.h"
#include "engine/core/manifest.h"

namespace qf::UploadClaims {

inline constexpr std::chrono::hours maxAge{24};

// This process's name in the claims it makes.
const std::string& self();

// Whether another holder's claim may be taken over at `now`: it is older
// than maxAge, or it names a process of another boot or one that no longer
// runs. When this process cannot read its own identity, age alone decides.
bool abandoned(const Manifest::UploadClaim& claim, Date now);

// Claims `keys` at `destId` for this process (now, with abandoned as the
// test); the keys granted, or the manifest's error with nothing claimed.
Result<std::set<std::string>, ManifestError> claim(Manifest& manifest, const std::string& destId,
                                                   const std::vector<std::string>& keys);

// Drops this process's claims of `keys` at `destId`; a failure is ignored
// (a claim left over is taken over once this process has ended).
void release(Manifest& manifest, const std::string& destId, const std::vector<std::string>& keys);

}  // namespace qf::UploadClaims
