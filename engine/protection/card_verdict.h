// CardVerdict: a card's file list kept in the manifest, so that its safety can
// be worked out again later, against the copies that exist by then, without
// reading the card again.
//
// Meta rows, each followed by the card's volume UUID:
//   "card_keys_"    written here: the compact JSON object
//                   {"keys": [[quick key, source name], ...], "not_imported": n,
//                    "listed": [[size, mtime in microseconds, differs] or null, ...]}
//                   "listed" runs beside "keys" (CardFile::listed and
//                   ::differs) and is left out when no file has facts; a
//                   list without it, or whose length is not that of "keys",
//                   is judged without those facts.
//   "card_safety_"  written by the card run: its CardSafety::json() plus
//                   "checked_at" (engine time stamp of its check). Only
//                   "checked_at" is read here.
//
// A namespace of two operations; no state of its own. Neither fails. Thread
// safety: that of the Manifest passed in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/config.h"
#include "engine/core/json_text.h"
#include "engine/core/manifest.h"
#include "engine/core/world.h"
#include "engine/protection/card_safety.h"

namespace qf::CardVerdict {

inline constexpr const char* keysPrefix = "card_keys_";
inline constexpr const char* safetyPrefix = "card_safety_";

// Stores the card's list and not-imported count under "card_keys_" + uuid,
// replacing an earlier list of the same card. A failed write leaves the old
// row (or none) and is not reported.
void remember(Manifest& manifest, const std::string& uuid,
              const std::vector<ProtectionModel::CardFile>& files, int64_t notImported);

// The card's verdict now: cardSafety over the remembered list with `config`
// and the drives that are away now (the copies on them do not count),
// "not_imported" set from the stored count (0 when it is not an integer),
// as CardSafety::json(), plus "checked_at" as stored in "card_safety_" + uuid
// when that row is a JSON object holding it. Nothing when no list is stored,
// it is not a JSON object, or its "keys" is missing or not an array of arrays
// of texts. Inner arrays whose length is not two are skipped.
std::optional<json::Value> current(const Manifest& manifest, const Config& config,
                                   const World& world, const std::string& uuid);

}  // namespace qf::CardVerdict
