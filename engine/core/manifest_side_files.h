// ManifestSideFiles: whether the "-wal" and "-journal" files beside a
// manifest belong to it, asked before anything opens the manifest.
//
// SQLite takes whatever lies beside a database under those names as the
// database's own: a "-wal" is read and then checkpointed into the file (even
// into a file in rollback-journal mode, which never writes one), and a hot
// "-journal" is played back over it, truncating it to the size the journal
// names. Another database's file, or a stale one of an older copy of the
// manifest, would then replace the records without a word. The rules:
//
//   "-wal"      belongs only to a file in WAL mode (its header's read version
//               is 2). The engine keeps the manifest in rollback-journal mode;
//               beside such a file, beside an empty one or beside none, any
//               "-wal" (even an empty one, which would switch the connection
//               to WAL mode) is not the manifest's.
//   "-journal"  is judged only when SQLite would play it back (hot): it is not
//               empty, its first byte is not zero (a journal whose header was
//               never synced or was zeroed at commit holds nothing to play),
//               and no connection holds the manifest's write lock (that
//               journal is a transaction under way). It belongs when its
//               header is a rollback journal's (magic, a page size and a
//               sector size SQLite accepts) and
//                 - beside an empty manifest: the database it began on was
//                   empty (the interrupted first transaction of a new file);
//                 - when it holds a copy of the first page that SQLite would
//                   play (its checksum sound, before any record that ends the
//                   playback): that copy is a database header whose change
//                   counter is one less than the manifest's, or the very
//                   bytes of the manifest's first page. A journal keeps each
//                   page as it was when its transaction began, and the
//                   interrupted transaction wrote the first page (once, at
//                   its commit) with the counter one up, or not at all.
//               And whatever its shape, a hot journal belongs only when the
//               engine recorded that it wrote it (its owner record, below):
//               a journal without a copy of the first page, one beside a
//               damaged manifest, an older copy's or another program's would
//               otherwise be played back over the records.
// A side file or manifest that cannot be read is left to SQLite as well,
// which then reports it.
//
// The manifest itself is read through SQLite's own file layer, which keeps
// this process's POSIX locks on the file (another connection's) across the
// close; a plain close() of any descriptor of the file would drop them.
//
// The owner record: every connection the engine opens (ManifestConnection)
// writes, when SQLite creates a database's "-journal" for a write the
// connection begins, the file JOURNAL + "-owner" holding the journal's device
// and inode, flushed to the device before any page goes into the journal, and
// removes it when SQLite deletes the journal (at the commit or the rollback).
// A journal that was there before (SQLite opens it to see whether it is hot,
// or to play it back) gets no record. A write the engine was stopped in
// leaves both; nothing else leaves a journal with its record.
//
// Stateless; thread-safe.
#pragma once

#include <optional>
#include <string>

namespace qf::ManifestSideFiles {

// A side file that does not belong to the manifest.
struct Stray {
  std::string file;  // the side file: the manifest's path and "-wal" or "-journal"
  std::string why;   // what shows that it is not the manifest's (one clause)
};

// The first of "-wal", "-journal" beside the manifest at `path` that does
// not belong to it by the rules above; nothing when each belongs or is
// absent. Reads only; changes nothing.
std::optional<Stray> stray(const std::string& path);

// The "-journal" beside the manifest at `path` when it is hot and the
// manifest's own by the rules above (and no "-wal" is a stray): the journal of
// a write of this engine that was stopped halfway, whose pages the manifest
// may hold in part until SQLite plays the journal back. Nothing otherwise.
// Reads only; changes nothing.
std::optional<std::string> interruptedWrite(const std::string& path);

// The owner record of the journal at `journal` (JOURNAL + "-owner").
std::string ownerRecordPath(const std::string& journal);

// Writes the owner record of the journal open at `journal` (its device and
// inode, read from the file now) and flushes it. False when it could not be
// written: the write that would use the journal must not go on.
bool recordOwner(const std::string& journal);

// Removes the owner record of `journal`; failures are ignored.
void dropOwner(const std::string& journal);

// What the user does about `stray`, safe whoever left it. A "-journal" may be
// the interrupted write of another program on these very records, whose
// pages the manifest then holds in part: only that program's rollback makes
// them whole, so that road comes first,
//   "if another program was writing the records (the sqlite3 shell, say),
//   open them once with that program, which rolls its unfinished write back;
//   move FILE away only if it came from elsewhere (the manifest is then
//   checked whole before it is used)"
// A "-wal" is never the interrupted write of this rollback-journal file:
//   "move FILE away (the manifest is then used as it stands)"
std::string remedy(const Stray& stray);

// "the manifest PATH cannot be opened as it is: FILE beside it is not its own
// (WHY) — it was not left by Quietframe, and nothing was done; " and the
// remedy above.
std::string refusalLine(const std::string& path, const Stray& stray);

}  // namespace qf::ManifestSideFiles
