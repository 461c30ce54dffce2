// Whether a file on a card, camera or folder is still the file whose bytes
// an import proved. Its quick key alone cannot tell (it reads the first
// 4 MiB and the last 64 KiB only), so the file must also have the size and
// the modification time that the import recorded when it proved the file's
// bytes (Manifest::sourceProof), and no read of it since may have found its
// bytes other than its copies'. A file rewritten in its middle gets a new
// time. The card verdict and the delete from a card or camera ask this one
// question, so a file the delete keeps is never called protected.
//
// Stateless; thread safety: that of the Manifest passed in.
#pragma once

#include <optional>
#include <string>

#include "engine/core/local_time.h"
#include "engine/core/manifest.h"

namespace qf::ProtectionModel {

enum class SourceState {
  differs,      // a read found its bytes other than its copies' (Manifest::sourceDiffers)
  asProven,     // a proven file of this key had exactly this size and time
  changed,      // other facts were recorded for the key
  unrecorded,   // nothing was recorded for the key (an import by an older engine)
  timeUnknown,  // the file's modification time cannot be read
};

SourceState sourceState(const Manifest& manifest, const std::string& key, int64_t size,
                        const std::optional<Date>& mtime);

}  // namespace qf::ProtectionModel
