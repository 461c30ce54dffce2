// The card steps of the card and watched-folder run, between its uploads and
// its purge: the verdict of every imported source (logged, and stored for a
// card with a volume UUID), the backup of the journal and the records to the
// connected drives, the deletion of protected files from cards, and the
// ejection of the cards that are safe.
//
// Cards are changed only when they are among `cleanCards` (imported without
// an error in this run). A card file is removed only when the copies it has
// reach the need of the protection rule and its whole bytes are known to be
// those of its copies: before the card's verdict, every file the delete may
// take is read whole again from the card, its cached pages dropped first,
// also when this run's import read it, and its quick key and SHA-256
// compared with the record. One whose bytes differ is an error ("ERROR PATH:
// ...") and is judged as differing and named under the verdict; one that
// cannot be read is kept ("kept NAME: it could not be read again: E") and
// the card is not safe. At its unlink the file's size and modification
// time, and its quick key read again (from the pages the second read left:
// a write to the card through this computer since shows in them), must
// still be those judged; one that is no longer the file judged is kept and
// withdraws its card's verdict. Every file kept is named with its reason
// ("kept NAME: REASON"); every delete that keeps a file it meant to take
// says how many went.
//
// Runs on the caller's thread, under the run's state lock; never fails and
// leaves the run's exit code alone (the errors it counts are the caller's
// to add).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/config.h"
#include "engine/core/manifest.h"
#include "engine/core/mirror_spec.h"
#include "engine/core/state_files.h"
#include "engine/core/world.h"
#include "engine/devices/failure_domains.h"
#include "engine/platform/mount_mark.h"
#include "engine/protection/card_safety.h"
#include "engine/runs/source_checks.h"

namespace qf::Runner {

// One imported source of a card run.
struct SourceRecord {
  std::string source;                             // the card or folder path
  // The key the card's verdict is kept under (CardVerdict::cardKey); none
  // for a folder and in a dry run.
  std::optional<std::string> verdictKey;
  // The files as the importer collected them, each with the path it met it
  // at: the delete takes only a file found at its path.
  std::vector<ProtectionModel::CardFile> keys;
  std::optional<int64_t> sessionId;
  int64_t notChosen = 0;                          // files the selection left out
  // The source's files and folders the run could not read or list, by path:
  // those the import named and, on a card, those found on it as the run
  // judges it that the import did not meet. Each keeps the source from being
  // safe, and a card from any delete.
  std::vector<std::string> unread{};
  // Of `unread`, the folders that could not be listed.
  std::set<std::string> unlisted{};
  // The run read nothing of the source: the card went away before its import
  // began, or the source's own folder could not be listed.
  bool notRead = false;
  // The card was gone, or no longer the mount its import began on, when the
  // run judged it: it is not safe, and nothing is deleted from it.
  bool gone = false;
  // The source's import failed (threw): `keys` holds the files it met before
  // that, and the source is not safe.
  bool importFailed = false;
  // Why the read before the delete could not come from the card itself
  // (DeviceCache::whyNotReached); empty when it could, or was not made.
  std::string notReadAgain = {};
  // The card's folders that no run reads, holding media files
  // (MediaScanner::passedOver), as the run first looked at it.
  std::vector<MediaScanner::PassedOver> passedOver{};
  // The card's folder as its import began (platform::mountMark).
  std::optional<platform::MountMark> mount{};
  // The files imported that could not be read again from the card before
  // the delete, by path: the card is not safe, and nothing leaves it.
  std::vector<std::string> unreadAgain{};
  // The card's verdict before this run said a delete had emptied it
  // (CardVerdict::emptied): found empty again, it is told so.
  bool emptiedBefore = false;
};

// Whether a source path is a card (a volume folder) rather than a folder.
bool isCard(const std::string& source);

// What the card run's steps tell the window while they read a card again
// and delete from it: the card, the step ("reading again" or "deleting"),
// the files done of those to do, and the files deleted so far. `force`: the
// count of deletes moved (written at once, so a record a signal leaves holds
// it).
using StepProgress = std::function<void(const std::string& card, const char* phase, int64_t done, int64_t total,
                                        int64_t deleted, bool force)>;

struct CardStepsInput {
  std::vector<MirrorSpec> mirrors;           // the run's connected drives
  std::vector<SourceRecord> records;         // in import order
  std::vector<std::string> cleanCards;       // cards imported without error, in order
  std::optional<std::set<std::string>> only;  // the run's chosen relative paths
  // Ejects one card: nothing on success, else the reason. Empty: DiskInfo::eject
  // with a 30 s time-out.
  std::function<std::optional<std::string>(const std::string&)> eject;
  std::chrono::milliseconds ejectPause{2000};  // between failed attempts
  // What this run learned at a destination that the stored records do not
  // say ("being sent by another run"), by destination id.
  std::map<std::string, std::string> runStates;
  // The last look at the cards before their verdicts, after the read again
  // from them: adds to each record what came on its card or could not be
  // read since (as the run's look before), naming each; gives how many
  // errors it added. Empty: no look.
  std::function<int64_t(std::vector<SourceRecord>&)> lookAgain;
  // Told at each file of the read again and of the delete; empty: nothing.
  StepProgress progress;
};

struct CardStepsResult {
  std::vector<std::pair<std::string, ProtectionModel::CardSafety>> verdicts;  // per record
  bool ejected = false;      // some card was ejected
  bool ejectFailed = false;  // some card stayed mounted after 4 attempts
  // A read met a damaged page of the manifest: the steps stopped there (no
  // verdict told or stored after it, nothing deleted or ejected after it),
  // the damaged sentence logged.
  bool damaged = false;
  // The errors the steps met, each named in a line: files that could not be
  // read again before their verdict or whose bytes, read again, are not
  // their copies', and files a delete meant to take and kept.
  int64_t errors = 0;
  // What the delete did on each card it took files from or meant to.
  struct Delete {
    std::string card;
    int64_t meant = 0;    // the files proven whole before its verdict
    int64_t deleted = 0;  // the unlinks that succeeded
    // Why the files it kept withdrew the card's verdict (withdrawnReason);
    // empty when it kept none, or none for such a reason.
    std::string withdrawn = {};
  };
  std::vector<Delete> deletes{};
};

// What the summary line says of the deletes, per card: " · deleted <n>
// protected file(s) from <name>" when it took all it meant to, " · deleted
// <d> of <m> protected file(s) from <name>" when it kept some, and for a
// card whose verdict was withdrawn " · DO NOT FORMAT <name> — its verdict is
// withdrawn: <reason>". Empty when nothing was deleted or meant to be.
std::string deleteTexts(const CardStepsResult& steps);

// Why files a delete kept withdraw its card's verdict, in words, each
// reason with its count: "backup drive 'qf' went away" (the drives whose
// copies the verdict counted and the delete could not: `lostDrives`; "N
// file(s) lost copies the protection rule asks" when no drive is named),
// "N file(s) changed after it", "N file(s) could not be deleted", joined by
// ", ". Empty when there is no such file.
std::string withdrawnReason(const std::vector<std::string>& lostDrives, int64_t lostCopies, int64_t changed,
                            int64_t failed);

// The verdict line of one source, or nothing when it has no file and none
// was left out. A card's line ends with passedOverText after " · "; a card
// whose only media files lie in such folders gets "DO NOT FORMAT CARD — "
// and that text. `unsupported` is asked for the number of files that are not
// media by the settings only when the source is wholly protected.
// `ownDisk`: the drives whose copies the verdict counted that lie on the
// computer's own disk (onOwnDisk); `oneDevice`: those of the others that lie
// on one device with one another (onOneDevice). The line ends by saying so,
// naming the device each group shares.
std::optional<std::string> verdictLine(const std::string& source, bool card,
                                       const ProtectionModel::CardSafety& safety,
                                       int64_t requiredCopies,
                                       const std::function<int64_t()>& unsupported,
                                       const std::vector<std::string>& ownDisk = {},
                                       const std::vector<FailureDomain::OneDevice>& oneDevice = {});

// Of `drives`, in their order, the ids of those among `leanedOn` whose
// folder lies on the computer's own disk: the device of the archive or of
// "/" (FailureDomain::sameDevice), where one hardware failure takes the copy
// with the archive or the system.
std::vector<std::string> onOwnDisk(const std::string& archive, const std::vector<MirrorSpec>& drives,
                                   const std::set<std::string>& leanedOn);

// Of `drives`, those among `leanedOn` but not in `ownDisk` that lie on one
// device with one another (FailureDomain::drivesOnOneDevice): one hardware
// failure takes their copies together.
std::vector<FailureDomain::OneDevice> onOneDevice(const std::vector<MirrorSpec>& drives,
                                                  const std::set<std::string>& leanedOn,
                                                  const std::vector<std::string>& ownDisk);

// The short verdict the summary line ends with (" · Safe to format this
// card", " · DO NOT FORMAT — 3 photos could not be read (was the card
// removed?)", ...); empty when the source had no file and nothing unread.
// "(was the card removed?)" ends only what is said of a card gone when it
// was judged.
// Then, for a card, passedOverText of its folders after " · " (after " ·
// DO NOT FORMAT" when nothing else is said).
std::string shortVerdict(bool card, const ProtectionModel::CardSafety& safety);
// The same without the folders no run reads.
std::string bareShortVerdict(bool card, const ProtectionModel::CardSafety& safety);

// What a card's verdict says of the folders on it that no run reads and the
// media files they hold ("3 photos in folders that are never read are left
// on the card: LOST.DIR (1), MISC (1), DCIM/.hidden (1) — they go with a
// format"; a trash named as "the system's trash of deleted files"); nothing
// when there are none.
std::optional<std::string> passedOverText(const std::vector<MediaScanner::PassedOver>& folders);

// For a clear of the card at `card` (a road that does not walk it as the
// card run does): passedOverText of its folders no run reads, logged as
// "left on CARD: TEXT"; nothing when `card` is not a card or has none.
std::optional<std::string> tellPassedOver(StateFiles& state, const std::string& card, const MediaRules& rules);

// What the summary line ends with for the run's verdicts (CardStepsResult's
// pairs): the one source's shortVerdict; with several sources, each card's,
// named by its volume folder's name (" · CARD: Safe to format · PULLED: DO
// NOT FORMAT — the card went away before it was read: its photos were not
// imported"), cards with nothing to say and watched folders left out.
// `nameCards`: each card is named also when there is one (another card's
// verdict, not safe, stands: "this card" would not say which).
std::string summaryVerdicts(const std::vector<std::pair<std::string, ProtectionModel::CardSafety>>& verdicts,
                            bool nameCards = false);

// The line under a verdict that names where the unprotected files lack
// copies and what stands in the way (shortfall.h), each destination with
// the number of files:
//     missing copies: <destination> (<n>): <state>[ · ...]
// Files the records do not hold (their archive copy failed) are counted
// first, as "the archive (<n>): not copied, see the errors above", and at no
// other destination. Nothing when no copy is lacking.
std::optional<std::string> missingLine(const Manifest& manifest, const Config& config,
                                       const World& world,
                                       const std::vector<ProtectionModel::Lack>& lacking,
                                       const std::map<std::string, std::string>& runStates);

// The drive copies of the sources' files checked (recheckDriveCopies), then
// verdicts, drive backups, delete (with "delete_from_card_after_import") and
// eject (with "eject_after_import"), in that order. The verdicts and the
// delete count no copy on a drive of the settings that is not among
// input.mirrors (ProtectionModel::awayDrives). Lines:
//   SAFE TO FORMAT <card> — all <n> files have <c> verified copies[ · ...]
//     (each verdict line ends " · the copies on backup '<id>' lie on this
//      computer's own disk, not on a drive of its own" when it counted
//      copies there: onOwnDisk; and " · the copies on backups '<a>' and
//      '<b>' lie on one disk (/dev/<disk>), not on drives of their own"
//      for drives on one device: onOneDevice)
//   DO NOT FORMAT <card> — <n> photos could not be read, the folder <F> could
//       not be listed (was the card removed?)
//     (a card with unread files or unlisted folders, or gone; the counts come
//      from the record, and the question only for a card gone)
//   DO NOT FORMAT <card> — the card went away before it was read: its photos
//       were not imported
//     (the run read nothing of it; "the card could not be read: ..." when it
//      is still there)
//   DO NOT FORMAT <card> — <u> of <n> files not yet protected  (and the like)
//     <name>: <reason>  (each file that is not the one its copies hold:
//                        CardSafety::notAsImported)
//     missing copies: ...  (missingLine, under a verdict that is not safe)
//   ERROR <path>: read again from the card, its bytes differ from its
//     copies' — it stays on the card   (before the verdict)
//   kept <name>: <reason>  (before the verdict: it could not be read again,
//                           or it is not as proven; at the delete: it is no
//                           longer the file judged, could not be read, or
//                           could not be deleted)
//   deleted <n> protected file(s) from <card>
//   deleted <d> of <m> protected file(s) from <card>, <k> kept (named above)
//   the verdict on <card> above is withdrawn:   (a file no longer the one
//     judged: the verdict told and stored again)
//   deleting nothing from <card>: <why>   (import errors, card gone, files unread)
//   ejected <card> / not ejecting <card> — card is not fully protected
//   eject attempt <k> failed for <card>: <reason>
//   eject failed for <card> — still mounted, do not remove
CardStepsResult cardSteps(StateFiles& state, Manifest& manifest, const Config& config,
                          const World& world, const CardStepsInput& input);

}  // namespace qf::Runner
