// Manifest: the engine's record of every imported file and every copy made of
// it, one SQLite database file ("manifest.db" in the state directory).
//
// A Manifest opens one such file for the length of one command. Every open
// creates the missing tables, migrates older files and backfills the
// "archive" copy rows (see manifest_schema.h), so a file written by an older
// engine is brought up to date the first time a newer one opens it. The
// connection is hardened on every open (defensive mode, untrusted schema; see
// manifest_connection.h), so a snapshot found on a drive or chosen by the user
// may be opened with Manifest::open as well.
//
// Every statement lives in the manifest's own files (engine/core/manifest*):
// the members below, and the questions by subject in manifest_tags.h,
// manifest_marks.h, manifest_lookups.h, manifest_cloud.h, manifest_archive.h
// and manifest_snapshots.h, which run theirs through manifest_sql.h. Every
// other file asks by name.
//
// Storage rules every statement follows: parameters are
// bound as text (numbers as their decimal text) or NULL for an absent value;
// result columns are read as text, NULL as absent, numbers parsed from that
// text; times are engine time stamps ("yyyy-MM-dd'T'HH:mm:ss.SSSSSS", local
// time) compared and sorted as text. Outside values never go into SQL text.
//
// Queries never fail: an unpreparable statement gives an empty list, 0, false
// or nothing; a step error ends the rows; a row whose required column is NULL
// or whose number column is not a decimal integer is left out of a list. A
// caller cannot tell an empty result from a failed query. Rows of queries
// without ORDER BY come in no promised order.
//
// A statement that meets another connection's lock waits up to the open's
// OpenOptions::lockWait (the commands wait; open(path) does not) and then
// fails (or a query gives what it read). The Manifest opens no
// transaction of its own (but claimUploads, whose check and write must be
// one); callers that need one use begin(), commit() and rollback().
//
// Thread safety: a Manifest takes no lock. One Manifest per command, used by
// one thread at a time; distinct Manifests (even on the same file, even in two
// processes) may be used concurrently, SQLite's file locks arbitrating.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/manifest_connection.h"
#include "engine/core/manifest_error.h"
#include "engine/core/result.h"

namespace qf {

class Manifest {
 public:
  using Error = ManifestError;
  using Param = ManifestConnection::Param;
  using Params = ManifestConnection::Params;
  using Row = ManifestConnection::Row;

  // The clause with which lists leave out files in the library's trash (a
  // "library_marks" row with deleted_at set). It refers to "files" as f.
  static constexpr std::string_view notDeletedClause =
      "NOT EXISTS (SELECT 1 FROM library_marks m\n"
      " WHERE m.quick_key = f.quick_key AND m.deleted_at IS NOT NULL)";

  // ---- Opening -----------------------------------------------------------

  // Opens the database file at `path`, creating it when missing, and brings
  // the schema up to date. Fails with cannotOpen(path) when SQLite cannot open
  // the file (its folder is missing, no permission), and with sql and SQLite's
  // message when a schema statement fails (not a database, read-only, locked
  // by another process's write transaction); statements before the failing
  // one stay applied.
  static Result<std::unique_ptr<Manifest>, Error> open(const std::string& path);
  struct OpenOptions {
    // How long every statement of the connection (the schema statements of
    // the open included) waits for a lock that another process holds before
    // it fails; 0 fails at once.
    std::chrono::milliseconds lockWait{0};
    // Whether the open runs the archive backfill. A reader that must not
    // write (and must not wait for the write lock beside an import) leaves
    // it to the next open that does.
    bool backfill = true;
  };
  static Result<std::unique_ptr<Manifest>, Error> open(const std::string& path,
                                                      const OpenOptions& options);

  ~Manifest();  // closes the connection
  Manifest(const Manifest&) = delete;
  Manifest& operator=(const Manifest&) = delete;

  // A second, read-only connection to a manifest another Manifest of this
  // process has already opened (and so brought up to date): no schema step
  // runs. For readers on another thread. Its statements wait up to
  // `lockWait` for other connections' locks. Fails with cannotOpen(path).
  static Result<std::unique_ptr<Manifest>, Error> openReader(const std::string& path,
                                                            std::chrono::milliseconds lockWait);

  // The file alone as it stands, read-only, without its "-wal" or
  // "-journal" (an immutable open: no locks, no side file read or written):
  // for a file whose side files are not its own (ManifestSideFiles), to be
  // read and never changed. Fails with cannotOpen(path).
  static Result<std::unique_ptr<Manifest>, Error> openAsItStands(const std::string& path);

  // The file given at opening.
  const std::string& path() const { return path_; }
  // How long its statements wait for another connection's lock.
  std::chrono::milliseconds lockWait() const { return lockWait_; }

  // Whether the file holds records of an earlier version than this engine's
  // (ManifestSchema::olderRecords), read as they stand: only a reader, which
  // no open brought up to date, finds them so.
  bool olderRecords() const;

  // ---- Transactions ------------------------------------------------------
  // "BEGIN", "BEGIN IMMEDIATE" (takes the write lock at once, waiting up to
  // the open's lockWait), "COMMIT" and "ROLLBACK" on this connection. Each
  // fails with sql and SQLite's message (a transaction already open, none
  // open, the lock held past the wait).
  Status<Error> begin();
  Status<Error> beginImmediate();
  // "BEGIN" and the read lock taken at once (waiting up to the open's
  // lockWait for another connection's commit): every read until "COMMIT"
  // then sees the same committed state, and none of them fails for a lock.
  // When the lock cannot be had, no transaction is left open.
  Status<Error> beginRead();
  Status<Error> commit();
  Status<Error> rollback();

  // ---- General operations -----------------------------------------------

  // The value of a "meta" key; nothing when the row is missing, its value is
  // NULL or the query fails.
  std::optional<std::string> metaGet(const std::string& key) const;

  // Sets a "meta" key, replacing any earlier value. Fails with sql.
  Status<Error> metaSet(const std::string& key, const std::string& value);

  // The "meta" rows whose key begins with `prefix` (compared byte for byte;
  // no pattern), as (key, value) in key order; rows with a NULL value are
  // left out. Empty when the query fails.
  std::vector<std::pair<std::string, std::string>> metaWithPrefix(const std::string& prefix) const;

  // Copies the whole live database into the file at `destination` (created
  // when missing, its earlier content replaced) with SQLite's online backup,
  // consistent even while the database is in use. Fails with
  // cannotOpen(destination), or with sql and SQLite's reason ("database is
  // locked" while another process writes it); the live database is unchanged
  // in every case and the caller removes a partial destination file.
  Status<Error> snapshot(const std::string& destination) const;

  // SQLite's quick check of the whole file ("PRAGMA quick_check"), waiting
  // up to `wait` for other connections' locks: the problems it lists (and
  // SQLite's message when a damaged page stops it), none when it answers
  // "ok". Fails with sql and SQLite's message when the check could not run
  // (a lock held past the wait, a read error).
  // Reads every page of the file once.
  Result<std::vector<std::string>, Error> quickCheck(std::chrono::milliseconds wait) const;

  // The first damaged page (SQLITE_CORRUPT, SQLITE_NOTADB) a statement of
  // this connection met since it opened, in SQLite's words; nothing when
  // none was (manifest_damage.h). The queries above never fail, so what gives
  // a verdict, a count the user acts on or a delete asks this after its reads.
  std::optional<std::string> damage() const;

  // ---- Files and copies --------------------------------------------------

  struct ImportRecord {
    std::string quickKey;
    std::string sha256;
    int64_t size = 0;
    std::string srcName;
    std::string destPath;
    std::string importedAt;
    std::optional<std::string> verifiedAt;
    std::optional<int64_t> sessionId;
    std::optional<std::string> album;
  };
  // Writes the whole "files" row (replacing one with the same key, all its
  // columns included), then, only when that succeeded, the "archive" copy row
  // (path = destPath, the same digest, size and verification time). No
  // transaction: when the second statement fails the new "files" row stays.
  // Rows at other destinations stay. The row's stored extension and day
  // folder (ManifestSchema::ensureStamps) are written with it. Fails with sql.
  Status<Error> recordImport(const ImportRecord& r);

  struct CopyRecord {
    std::string quickKey;
    std::string destId;
    std::string path;
    std::optional<std::string> sha256;
    int64_t size = 0;
    std::optional<std::string> verifiedAt;
  };
  // Writes the copy row of (quickKey, destId), replacing an earlier one; a
  // digest equal to the file's is stored as NULL (readers take the file's).
  // Fails with sql.
  Status<Error> recordCopy(const CopyRecord& c);

  // Stamps the copy row of (quickKey, destId) verified at `at`; for the
  // "archive" destination also the "files" row. Fails with sql.
  Status<Error> stampVerified(const std::string& quickKey, const std::string& destId,
                              const std::string& at);

  // True when a "files" row has this key; false also when the query fails.
  bool knows(const std::string& quickKey) const;

  // True when some "files" row has this archive path.
  bool destPathTaken(const std::string& destPath) const;

  // Deletes every "files" row, then, only when that succeeded, every
  // "archive" copy row; copies at other destinations stay. Fails with sql.
  Status<Error> deleteFilesForRebuild();

  struct CopyRow {
    std::string quickKey;
    std::string destId;
    std::string path;
    std::optional<std::string> sha256;  // the copy's, else the file's
    int64_t size = 0;                   // the copy's, else the file's
    bool damaged = false;               // found damaged and not proven since
  };
  // Every copy row that has a "files" row.
  std::vector<CopyRow> allCopies() const;

  // One verified copy at a destination, as recorded.
  struct RecordedCopy {
    std::string quickKey;
    std::string path;
    int64_t size = 0;    // the copy's, else the file's
    std::string sha256;  // the copy's, else the file's; "" when the row has none
  };
  // The verified copies at `destId` of the files with these keys (of every
  // file, when `keys` is absent). Never fails: a failed query gives none.
  std::vector<RecordedCopy> verifiedCopiesAt(
      const std::string& destId, const std::optional<std::vector<std::string>>& keys = std::nullopt) const;
  // Every verified copy at `destId` (a backup drive or a remote, whose rows
  // all have a path) to `each`, in the order of their paths, read a page of
  // rows at a time: a drive of a million copies is never held in memory.
  // Each page is read whole before `each` sees its rows, so `each` may change
  // them and commit; `each` returning false stops. Never fails: a failed
  // query ends the walk.
  void eachVerifiedCopyAt(const std::string& destId,
                          const std::function<bool(const RecordedCopy&)>& each) const;
  // Up to `limit` of the verified copies at `destId`, whichever the file
  // gives first. Never fails: a failed query gives none.
  std::vector<RecordedCopy> verifiedCopiesSample(const std::string& destId, int limit) const;

  // The copy of (quickKey, destId) is gone or damaged: its row no longer
  // counts as verified (verified_at becomes NULL), so the file is pending for
  // that destination again, while the row keeps its path for the file (a new
  // copy replaces a damaged one there). Fails with sql.
  Status<Error> markCopyMissing(const std::string& quickKey, const std::string& destId);

  // A read found the copy of (quickKey, destId) not holding the file's
  // proven bytes: its verification is withdrawn at once (verified_at NULL:
  // it counts nowhere and its file is pending for that destination again)
  // and the row says when (`at`, an engine time stamp) and what was found
  // (`why`), until a proven copy replaces it (recordCopy, stampVerified).
  // The row keeps its path, so the next copy goes there. For the archive
  // copy the file's own verification goes too. Fails with sql (a file of an
  // older version without the columns included).
  Status<Error> markCopyDamaged(const std::string& quickKey, const std::string& destId,
                                const std::string& at, const std::string& why);

  // A copy found damaged and not proven since.
  struct DamagedCopy {
    std::string quickKey;
    std::string destId;
    std::string path;       // the copy's, else the file's archive path
    std::string damagedAt;  // when it was found
    std::string why;        // what was found
    bool operator==(const DamagedCopy&) const = default;
  };
  // The copies found damaged (at `destId` only, when given), by destination
  // id, then path. Never fails: a failed query gives none.
  std::vector<DamagedCopy> damagedCopies(const std::optional<std::string>& destId = std::nullopt) const;

  // ---- Source files proven -------------------------------------------------
  // A source file (on a card, a camera, in a folder) whose bytes an import
  // read whole and proved against the file's digest is recorded with its size
  // and modification time at that moment (microseconds since 1970), in
  // "proven_sources". A delete from the source checks that the file there
  // still has them.

  // Records one proven source file; a second record of the same facts
  // changes nothing. Fails with sql.
  Status<Error> recordProvenSource(const std::string& quickKey, int64_t size, int64_t mtimeMicros);

  // How a source file of this key, size and modification time stands: `same`
  // when a proven file had exactly these, `changed` when only other facts
  // were recorded for the key, `none` when nothing was (or the query fails).
  enum class SourceProof { same, changed, none };
  SourceProof sourceProof(const std::string& quickKey, int64_t size, int64_t mtimeMicros) const;

  // ---- Source files found differing ---------------------------------------
  // A source file whose bytes a read found other than its copies' (the read
  // again before a delete, or an import that read a known file whole) is
  // marked in "differing_sources" under its quick key, with the digest of the
  // bytes that read gave: it counts as not imported, on every road, until a
  // read of it agrees with its copies (the mark goes) or two reads agree with
  // each other and its copies are made again from those bytes.
  struct DifferingSource {
    std::optional<std::string> sha256;  // what the read that found it gave
    std::string foundAt;                // engine time stamp
    std::string foundIn;                // the source file's path or name, as told
  };
  // Marks the file of `quickKey`, replacing an earlier mark. Fails with sql.
  Status<Error> markSourceDiffers(const std::string& quickKey, const std::optional<std::string>& sha256,
                                  const std::string& foundAt, const std::string& foundIn);
  // Removes its mark; none is no failure. Fails with sql.
  Status<Error> clearSourceDiffers(const std::string& quickKey);
  // Its mark; nothing when it has none (or the query fails).
  std::optional<DifferingSource> sourceDiffers(const std::string& quickKey) const;
  // Whether any file is marked.
  bool anySourceDiffers() const;
  // Whether the file of `quickKey` counts as imported: the manifest knows it
  // (knows) and no read found its source holding other bytes.
  bool knowsImported(const std::string& quickKey) const;
  // The bytes two reads of the source of `quickKey` agreed on, of digest
  // `sha256`, were written over its archive file and proven at `at`: the
  // record takes that digest, the archive copy counts as proven, every other
  // copy is marked damaged with `why` (the next sync or run makes it again
  // from the archive), the mark goes and the source's `size` and
  // modification time are recorded as proven. One transaction; fails with
  // sql, nothing changed.
  Status<Error> takeTrueBytes(const std::string& quickKey, const std::string& sha256, int64_t size,
                              int64_t mtimeMicros, const std::string& at, const std::string& why);

  struct Stats {
    int64_t files = 0;
    int64_t bytes = 0;
  };
  // The number of "files" rows and the sum of their sizes, deleted and hidden
  // files included; {0, 0} when the query fails.
  Stats stats() const;

  // Verified copies of one file; without the "archive" row when
  // countingArchive is false.
  int64_t verifiedCopiesCount(const std::string& quickKey, bool countingArchive) const;
  // Verified copies at one destination.
  int64_t destVerifiedCount(const std::string& destId) const;
  // The destinations that hold a verified copy of one file, in no set order.
  std::vector<std::string> verifiedDestinations(const std::string& quickKey) const;
  // "files" rows whose archive file was ever proven.
  int64_t verifiedFilesCount() const;

  // ---- Pending lists -----------------------------------------------------
  // The files a destination still lacks: with an archive path, not deleted,
  // and without a verified copy there (a copy row whose verified_at is NULL
  // counts as missing).

  struct PendingRow {
    std::string quickKey;
    std::string sha256;
    int64_t size = 0;
    std::string destPath;
    std::string srcName;
  };
  struct DetailedPendingRow : PendingRow {
    std::optional<std::string> importedAt;
  };
  struct CloudPendingRow : DetailedPendingRow {
    std::optional<std::string> album;
  };
  std::vector<PendingRow> pending(const std::string& destId) const;
  // The one file of pending(destId) with this key, when it is pending there.
  std::optional<PendingRow> pendingFile(const std::string& destId, const std::string& quickKey) const;
  std::vector<DetailedPendingRow> pendingDetailed(const std::string& destId) const;
  // The same for the "gphotos" destination, with the album.
  std::vector<CloudPendingRow> pendingCloudRows() const;

  // ---- Sessions ----------------------------------------------------------

  // Starts a session row (started now) and gives its id. Fails with sql.
  Result<int64_t, Error> createSession(const std::string& kind, const std::string& source,
                                       const std::optional<std::string>& uuid);

  struct SessionCounts {
    int64_t discovered = 0;
    int64_t imported = 0;
    int64_t skipped = 0;
    int64_t errors = 0;
    int64_t bytes = 0;
    int64_t verified = 0;
  };
  // Closes a session: with passThrough, first adds the keys of the session's
  // files to "pass_through" (a failure leaves the session open); then stamps
  // it finished now with the counts; then gives the session's files the
  // import tags of their source ("source_tags" to "library_tags", failures
  // ignored). Fails with sql.
  Status<Error> finishSession(bool passThrough, int64_t id, const SessionCounts& counts);

  // The newest session row; a NULL or unparsable column is absent.
  struct SessionRow {
    std::optional<int64_t> id;
    std::optional<std::string> startedAt;
    std::optional<std::string> kind;
    std::optional<std::string> source;
    std::optional<int64_t> imported;
    std::optional<int64_t> skipped;
    std::optional<int64_t> errors;
    std::optional<int64_t> bytes;
    std::optional<int64_t> verified;
  };
  // Nothing when "sessions" is empty (or the query fails).
  std::optional<SessionRow> lastSessionRow() const;

  // ---- Protection rule and status document -------------------------------


  // One file with the destinations that hold a verified copy of it: the
  // columns the protection rule and every pending list read, gathered in one
  // statement so that a caller needing all of them reads the files once.
  struct CopyStateRow {
    std::string srcName;
    std::optional<std::string> importedAt;
    std::optional<std::string> destPath;
    // Whether the file's row is complete enough for the pending lists (a
    // digest, a decimal size); pending(), pendingDetailed() and
    // pendingCloudRows() leave other rows out.
    bool listable = false;
    std::vector<std::string> verifiedAt;  // destination ids, in no set order
  };
  // Hands `each` every file not deleted, with or without an archive path,
  // in no promised order, in one CopyStateRow
  // reused from file to file. A file has a pending row for destination D
  // exactly when it is listable, has an archive path and D is not in
  // verifiedAt. With `importKey`, only the files whose import time begins
  // with it (ManifestCensus::importKey of the time equals it).
  void forEachCopyState(const std::function<void(const CopyStateRow&)>& each,
                        const std::optional<std::string>& importKey = std::nullopt) const;

  // The same files counted by group (see manifest_census.h): the facts every
  // file of a group shares, and how many files it holds.
  struct CensusGroup {
    std::string extension;
    std::optional<std::string> importKey;   // none: no import time
    std::optional<std::string> captureDay;  // none: no day folder
    bool hasDest = false;
    bool listable = false;
    // The ids of the destinations holding a verified copy, packed as
    // ManifestCensus::splitIds reads them: groups with equal packs hold
    // verified copies in the same places.
    std::string verified;
    int64_t files = 0;
  };
  // Hands `each` every group holding at least one file, in one CensusGroup
  // reused from group to group. Only while keepsCensus().
  void forEachCensusGroup(const std::function<void(const CensusGroup&)>& each) const;
  // Whether the manifest keeps the census (false for a file no open of this
  // engine has brought up to date, such as one opened only to read, unless
  // it is of an earlier version whose engine kept it (olderCensusReadable); and
  // while a row another tool wrote waits for its stored day folder).
  bool keepsCensus() const;

  struct RecentRow {
    std::string destPath;
    std::string srcName;
    int64_t size = 0;
    std::string importedAt;
    std::string quickKey;
  };
  // Files with an archive path, neither deleted nor hidden, newest import
  // first, at most `limit` (a negative limit sets none).
  std::vector<RecentRow> recentRows(int64_t limit) const;

  struct HistoryRow {
    std::string day;  // the import time's first ten characters
    int64_t count = 0;
    int64_t bytes = 0;
  };
  // Files per import day, newest day first, at most `limit` days; deleted and
  // hidden files count.
  std::vector<HistoryRow> historyRows(int64_t limit) const;

  // ---- Files already seen on a camera or in a watched folder --------------
  // "camera" is a camera's model name or a watched folder's cache key; sizes
  // are whole KiB (size / 1024, rounded down), -1 stored for "no size".

  // Creates "camera_files" when missing; a failure is ignored.
  void ensureCameraTable();

  // Without a size: true when any row has (camera, folder, name). With a
  // size S: true when such a row's size_kb differs from S by less than 2.
  // False when the query fails.
  bool cameraSeen(const std::string& camera, const std::string& folder, const std::string& name,
                  std::optional<int64_t> sizeKb) const;

  // Records a sighting at time stamp `at`; a failure is ignored.
  void markCameraSeen(const std::string& camera, const std::string& folder,
                      const std::string& name, std::optional<int64_t> sizeKb,
                      const std::string& at);

  // With a size S: true when a "files" row has this source name and a size
  // whose whole KiB differ from S by less than 2. Without a size: false, no
  // query.
  bool manifestMatch(const std::string& name, std::optional<int64_t> sizeKb) const;

  // ---- Upload claims -----------------------------------------------------
  // A pass claims each file for an offsite destination before it sends it
  // there, so that two passes (of one process or of two) never send the same
  // file to the same destination at once. A claim names its holder (a text
  // the caller chooses, see UploadClaims in engine/offsite) and when it was
  // made; it lives in "upload_claims" until its holder releases it or
  // another holder takes it over.

  struct UploadClaim {
    std::string quickKey;
    std::string destId;
    std::string owner;
    std::string claimedAt;
    bool operator==(const UploadClaim&) const = default;
  };
  // Claims `keys` at `destId` for `owner`, all in one write transaction
  // (BEGIN IMMEDIATE, waiting up to the open's lockWait for other writers).
  // A key is granted unless the file already has a verified copy at
  // `destId`, or another holder's claim stands: `abandoned` is asked about
  // each claim of another holder and says whether it may be taken over. A
  // claim `owner` already holds is granted again with the new time. Gives
  // the keys granted; fails with sql, nothing claimed, when the transaction
  // cannot be had or a write fails.
  Result<std::set<std::string>, Error> claimUploads(
      const std::string& destId, const std::vector<std::string>& keys, const std::string& owner,
      const std::string& at, const std::function<bool(const UploadClaim&)>& abandoned);
  // Drops the claims `owner` holds on `keys` at `destId`. Fails with sql.
  Status<Error> releaseUploads(const std::string& destId, const std::vector<std::string>& keys,
                               const std::string& owner);
  // Drops every claim `owner` holds. Fails with sql.
  Status<Error> releaseAllUploads(const std::string& owner);
  // The claims standing at `destId`, by quick key.
  std::vector<UploadClaim> uploadClaims(const std::string& destId) const;

  // ---- The library's pages (manifest_library_page.cpp) --------------------
  // The browser lists photos with a key and an archive path, newest day first
  // (its day folder, else the day of its import: ManifestSchema::libraryDay),
  // then by name in byte order, then in the order the rows were written. A
  // view: "photos" (neither hidden nor deleted), "hidden" (hidden, not
  // deleted), "deleted" (deleted, not purged), "removed" (purged); any other
  // text lists what "photos" lists.

  struct LibrarySelection {
    std::string view;
    std::vector<std::string> tags;    // normalised; every one on the photo
    std::optional<std::string> pick;  // "picks", "rejects", "unflagged"; else none
    int64_t minStars = 0;             // 1 ... 5; else none
    // Whether anything beyond the view narrows the list.
    bool filtered() const;
  };
  struct LibraryDayCount {
    std::string day;
    int64_t photos = 0;
  };
  // The days of a view with the number of its photos on each, newest first,
  // days without any left out; from the counts the manifest keeps, so the
  // cost follows the number of days, not of photos.
  // With `year`, only the days whose first four characters are `year`.
  std::vector<LibraryDayCount> libraryDays(const std::string& view,
                                           const std::optional<std::string>& year = std::nullopt) const;
  // The same per year (the first four characters of the day, in "day"),
  // from the counts the manifest keeps per year.
  std::vector<LibraryDayCount> libraryYears(const std::string& view) const;
  // The number of photos of a selection: of one tag from the kept tag counts
  // (a few rows), else counted (a marked view's among its marked photos).
  int64_t libraryCount(const LibrarySelection& selection) const;
  // At most `limit` photos of a selection in list order, from the first of
  // day `fromDay` (or of the whole list) on, the first `skip` left out: rows
  // of key, name, size, import time, archive path, deletion time and day. Read
  // along the order index, or for "hidden", "deleted" and "removed" along the
  // kept order of the marked photos, so the cost follows skip + limit (and
  // the photos the filter leaves out), not the library's other photos.
  std::vector<Row> libraryRows(const LibrarySelection& selection,
                               const std::optional<std::string>& fromDay, int64_t skip,
                               int64_t limit) const;
  // How SQLite reads such a page: the detail lines of its query plan (for the
  // tests that hold the page to its index).
  std::vector<std::string> libraryRowsPlan(const LibrarySelection& selection, bool fromDay) const;
  // The destination ids of a file's verified copies, ascending.
  std::vector<std::string> verifiedCopyIds(const std::string& quickKey) const;

 private:
  friend struct ManifestSql;  // manifest_sql.h, the statements of the manifest's own files
  Manifest(std::string path, ManifestConnection::Handle db, std::chrono::milliseconds lockWait);
  // openReader and openAsItStands: no schema step; a later engine's version refused.
  static Result<std::unique_ptr<Manifest>, Error> openReadOnly(const std::string& path,
                                                              ManifestConnection::Access access,
                                                              std::chrono::milliseconds lockWait);

  // Parameters are bound in order to the statement's "?" places; an absent
  // element binds NULL.

  // Runs one statement: prepare, bind, step once, finalize. Succeeds only when
  // the step completes; a statement that yields a row fails, with SQLite's
  // message.
  Status<Error> run(const std::string& sql, const Params& params = {});
  // The rows of one statement, one optional text per result column. Never
  // fails (see above); a NULL column is an absent element, not "".
  std::vector<Row> queryRows(const std::string& sql, const Params& params = {}) const;
  // The same rows handed to `each` one at a time in one Row reused from row
  // to row, for readers of many rows that keep only part of each.
  void forEachRow(const std::string& sql, const Params& params,
                  const std::function<void(const Row&)>& each) const;
  // Runs plain SQL without parameters, possibly several statements. Fails
  // with sql and SQLite's message, or "unknown".
  Status<Error> exec(const std::string& sql);
  // First column of the first row as a decimal integer; 0 otherwise.
  int64_t scalarInt(const std::string& sql, const Params& params = {}) const;

  std::string path_;
  ManifestConnection::Handle db_;
  std::chrono::milliseconds lockWait_;  // the connection's wait for other locks
};

}  // namespace qf
