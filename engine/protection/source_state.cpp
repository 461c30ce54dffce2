/*
 * Weighs what the manifest recorded about one quick key against the file's present size and time,
 * strongest evidence first, and maps the result to one state.
 */
#include "engine/protection/source_state.h"

namespace qf::ProtectionModel {

SourceState sourceState(const Manifest& manifest, const std::string& key, int64_t size,
                        const std::optional<Date>& mtime) {
  // A recorded mismatch wins even when size and time still match.
  if (manifest.sourceDiffers(key)) return SourceState::differs;
  if (!mtime) return SourceState::timeUnknown;
  switch (manifest.sourceProof(key, size, mtime->time_since_epoch().count())) {
    case Manifest::SourceProof::same:
      return SourceState::asProven;
    case Manifest::SourceProof::changed:
      return SourceState::changed;
    case Manifest::SourceProof::none:
      break;
  }
  return SourceState::unrecorded;
}

}  // namespace qf::ProtectionModel
