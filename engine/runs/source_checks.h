// Before a file leaves a card or camera: is it still the file whose copies
// were proven (ProtectionModel::sourceState, the card verdict's own check),
// and, where the source can be read in place, are its whole bytes, read
// again from the device, those of the copies? Then the deletes of a camera
// or a card cleared as one, each told and counted as it went.
//
// Thread safety: stateless; runs on the caller's thread with the Manifest's
// and the source's rules.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/local_time.h"
#include "engine/core/manifest.h"
#include "engine/core/state_files.h"
#include "engine/devices/camera_source.h"

namespace qf::Runner {

// Why a source file of this quick key, size and modification time must stay,
// although its copies may be proven; nothing when it may go:
//   foundDiffering                                  a read found its bytes not its copies'
//                                                   (Manifest::sourceDiffers)
//   "it changed since it was imported"             other facts were recorded for the key
//   "nothing was recorded of it when it was imported"   no facts at all (an older import)
//   "its modification time cannot be read"          `mtime` is absent
std::optional<std::string> whyKept(const Manifest& manifest, const std::string& key, int64_t size,
                                   const std::optional<Date>& mtime);

// Why a source file of this quick key, whose whole bytes read now have the
// SHA-256 `sha256`, must stay: bytesDiffer when they are not the bytes
// recorded for the key, or "its imported file has no digest to compare it
// with"; nothing when they are the recorded bytes.
std::optional<std::string> whyKeptBytes(const Manifest& manifest, const std::string& key,
                                        const std::string& sha256);
inline constexpr const char* bytesDiffer = "its bytes differ from the imported file with its quick key";
inline constexpr const char* foundDiffering =
    "its bytes differ from its copies' (a read found so): it stays until its true bytes are in its copies";

// Keeps in the records that a read of the source file `where` (its path or
// name), of quick key `key`, gave bytes other than its copies', of digest
// `sha256` (Manifest::markSourceDiffers): every later run and status then
// hold it not imported until its true bytes are its copies'. A mark that
// cannot be written is logged as an error.
void keepDiffering(StateFiles& state, Manifest& manifest, const std::string& key,
                   const std::optional<std::string>& sha256, const std::string& where);

// whyKeptBytes for an entry of `source`, read whole in place from the device
// now (CameraSource::wholeDigest), whether or not this run read it before;
// "it could not be read again: E" when that read fails. Bytes that differ
// are kept in the records (keepDiffering). Nothing from a source that
// offers no such read (a camera over its own link), whose files are judged
// by whyKept alone.
std::optional<std::string> whyKeptWhole(StateFiles& state, Manifest& manifest, CameraSource& source,
                                        const CameraFileEntry& entry, const std::string& key);

// Starts reading ahead (CameraSource::readAhead), side by side, the files of
// `entries` (each with its quick key) whose whole bytes a check is about to
// read: those whyKept lets go by their size and time.
void readAheadWhole(const Manifest& manifest, CameraSource& source,
                    const std::vector<std::pair<CameraFileEntry, std::string>>& entries);

// The steps after a source's import that the window follows: its files
// read again, then deleted.
inline constexpr const char* readingAgainPhase = "reading again";
inline constexpr const char* deletingPhase = "deleting";

// Told as a step goes: the step, the files done of those it takes, and the
// files deleted so far; `force` when that count moved (written at once).
using StepTold = std::function<void(const char* phase, int64_t done, int64_t total, int64_t deleted, bool force)>;

// A StepTold that writes the run's progress record for `source`, of `kind`
// ("camera", "card"), with "phase", "done", "total" and "deleted".
StepTold progressOf(StateFiles& state, const std::string& kind, const std::string& source);

// What the deletes from one source came to, of the protected files they set
// out to delete: each is deleted, kept or gone.
struct Deletes {
  int64_t deleted = 0;  // removed from the source
  int64_t kept = 0;     // still on it: no longer the file imported, or its delete failed
  int64_t failed = 0;   // of `kept`, the files whose delete failed
  int64_t held = 0;     // of `kept`, the files the checks kept (each named with its reason)
  int64_t gone = 0;     // no longer on the source when it was listed again
};

// The files of `candidates` (an entry as listed earlier in this pass, and
// the quick key read from the source in this pass) that may be deleted now.
// The source is listed again; a file that is no longer listed at its folder
// and name is logged "not deleted NAME: it is no longer on MODEL" and counted
// in `tally.gone`; a file whose listed size and time (as now) make whyKept
// give a reason, or whose bytes read again now make whyKeptWhole give one, is
// logged "kept NAME: REASON" and counted in `tally.kept` and `tally.held`. The entries given
// back are those of the new listing. A listing that fails keeps every file
// ("ERROR listing MODEL: E", all counted in `tally.kept`).
std::vector<CameraFileEntry> stillAsImported(
    StateFiles& state, Manifest& manifest, CameraSource& source,
    const std::vector<std::pair<CameraFileEntry, std::string>>& candidates, Deletes& tally,
    const StepTold& told = {});

// Deletes `doomed` from `source` (CameraSource::remove) and counts each
// file's outcome in `tally`: one deleted; one kept as no longer the file
// judged (held), logged "kept NAME: REASON"; or one kept and
// failed, logged "kept NAME: it could not be deleted: E".
// The source deletes them together: `told` hears of none done before, and
// of all after.
void removeEach(StateFiles& state, CameraSource& source, const std::vector<CameraFileEntry>& doomed,
                Deletes& tally, const StepTold& told = {});

}  // namespace qf::Runner
