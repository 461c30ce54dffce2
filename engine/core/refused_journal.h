// RefusedJournal: the memory of a "-journal" refused beside a manifest
// (ManifestSideFiles::stray), kept until the file has been checked whole.
//
// A refused journal may be another program's interrupted write of these very
// records. Moved away instead of rolled back by that program, it leaves in
// the file the pages that write had put there: records half written, which
// read like sound ones. The engine cannot tell that journal from a
// stranger's, so it remembers each refusal, and the next opening that finds
// the journal gone checks the whole file before anything is judged, deleted
// or written (StateOpen).
//
// The memory is "manifest-journal-refused.json" in the manifest's folder
// (0600): the manifest it was refused beside, by path, device and inode (as
// ManifestCheck names a file), and the refused journal's device, inode and
// size:
//   {"path": "/home/u/.quietframe/manifest.db", "device": 2049,
//    "inode": 1835021, "journal": {"device": 2049, "inode": 1835090,
//    "size": 1249792}}
// A file put in the manifest's place (a restore, a rebuild) is another file,
// and no memory of the old one speaks for it.
//
// Stateless free functions; thread-safe. A memory that cannot be written or
// removed is no failure of the command: the refusal or the check stands.
#pragma once

#include <string>

namespace qf::RefusedJournal {

inline constexpr const char* fileName = "manifest-journal-refused.json";

// "manifest-journal-refused.json" in the folder of `manifestPath`.
std::string recordPath(const std::string& manifestPath);

// Remembers that `journal` was refused beside the manifest at `manifestPath`;
// the record is written only when it would change.
void remember(const std::string& manifestPath, const std::string& journal);

// Whether a refusal is remembered for the file now at `manifestPath`: a
// record that names it, read whole.
bool remembered(const std::string& manifestPath);

// Removes the memory of the manifest at `manifestPath`.
void forget(const std::string& manifestPath);

}  // namespace qf::RefusedJournal
