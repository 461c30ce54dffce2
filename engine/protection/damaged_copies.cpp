/*
 * Turns the manifest's list of damaged copies into one attention item, or into nothing. The list
 * is first narrowed to the copies the command's rule counts; up to three of those left are spelled
 * out, each with the place name worked out from its destination id. The number left after the
 * narrowing, not the number recorded, picks the singular or plural wording.
 */
#include "engine/protection/damaged_copies.h"

#include <algorithm>
#include <vector>

#include "engine/offsite/cloud_client.h"

namespace qf::ProtectionModel {

std::string placeOf(const Config& config, const std::string& destId) {
  if (destId == "archive") return "the archive";
  if (destId == CloudClient::destId) return "Google Photos";
  const bool drive = std::any_of(config.mirrors.begin(), config.mirrors.end(),
                                 [&](const MirrorSpec& m) { return m.id == destId; });
  // An id that is neither the archive, Google Photos nor a configured drive falls through to the
  // offsite wording.
  return (drive ? "backup drive '" : "offsite backup '") + destId + "'";
}

std::optional<AttentionItem> damagedCopiesItem(const Manifest& manifest, const Rule& rule) {
  const Config& config = rule.config();
  std::vector<Manifest::DamagedCopy> found = manifest.damagedCopies();
  // The archive's copy, and those at the destinations of the settings.
  const Requirement anyFile{1, true};
  std::erase_if(found, [&](const Manifest::DamagedCopy& c) { return !rule.counts(c.destId, anyFile); });
  if (found.empty()) return std::nullopt;

  std::string named;
  for (size_t i = 0; i < found.size() && i < 3; ++i) {
    const auto& c = found[i];
    // Keeps the first ten characters, the day; a shorter text is taken whole, since substr from 0
    // does not throw.
    named += (i ? "; " : "") + c.path + " (" + placeOf(config, c.destId) + ": " + c.why + ", found " +
             c.damagedAt.substr(0, 10) + ")";
  }
  // Five copies left give three names and "and 2 more".
  if (found.size() > 3) named += " and " + std::to_string(found.size() - 3) + " more";
  const bool one = found.size() == 1;
  return AttentionItem{"error", "copy_damaged",
                       (one ? std::string("A copy was found damaged and no longer counts: ")
                            : std::to_string(found.size()) + " copies were found damaged and no longer count: ") +
                           named + " \xE2\x80\x94 the next sync or run makes " +
                           (one ? "it again from a sound copy" : "them again from sound copies")};
}

}  // namespace qf::ProtectionModel
