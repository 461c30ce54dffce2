// The copies found damaged (Manifest::damagedCopies), told to people: the
// attention item of the status document that names them, and the name of
// the place each lies in.
//
// Stateless; never fails. Thread safety: that of the Manifest (one thread at
// a time).
#pragma once

#include <optional>
#include <string>

#include "engine/core/config.h"
#include "engine/core/manifest.h"
#include "engine/protection/attention.h"
#include "engine/protection/copy_rule.h"

namespace qf::ProtectionModel {

// "the archive", "backup drive 'ID'", "Google Photos" or "offsite backup
// 'ID'": where a copy of destination `destId` lies.
std::string placeOf(const Config& config, const std::string& destId);

// "copy_damaged", an error: the copies found damaged at the archive and at
// the destinations of the settings that `rule` counts (one elsewhere counts
// nowhere and is never made again), up to three named with their place,
// what was found and when, and how many more:
//   "A copy was found damaged and no longer counts: PATH (PLACE: WHY, found
//    DAY) — the next sync or run makes it again from a sound copy"
//   "N copies were found damaged and no longer count: ...; ...; ... and M
//    more — the next sync or run makes them again from sound copies"
// Nothing when there is none (or the file's version keeps none).
std::optional<AttentionItem> damagedCopiesItem(const Manifest& manifest, const Rule& rule);

}  // namespace qf::ProtectionModel
