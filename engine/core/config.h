// Config: the engine's settings, read from "config.json" in the state
// directory, with every default filled in and the sets and lists derived from
// them.
//
// The file is one JSON object. The loader reads the keys below; a key that is
// missing takes its default. Unknown keys are ignored by load and kept by
// update.
//
//   "archive"                 string, path   archive (default: settled, below)
//   "mirrors"                 array of objs  mirrors
//   "remotes"                 array of objs  remotes (RemoteSpec::parse)
//   "required_copies"         integer        requiredCopies, 1
//   "cloud_sync"              boolean        cloudSync, false
//   "cloud_extensions"        array of str   cloudExtensions (normalised)
//   "cloud_auto"              boolean        cloudAuto, true
//   "cloud_workers"           integer        cloudWorkers, 4
//   "cloud_albums"            array of str   cloudAlbums, as written
//   "photos_library"          object         photosLibraryEnabled, ...Album
//   "auto_import"             string         autoImport, "known"
//   "auto_camera_import"      string         autoCameraImport, "known"
//   "eject_after_import"      boolean        ejectAfterImport, false
//   "delete_from_camera_after_import", "delete_from_card_after_import",
//                             boolean        false
//   "notify"                  boolean        notify, true
//   "archive_mode"            string         "staging" exactly, else "library"
//   "trash_days"              integer        trashDays, 30; negatives give 0
//   "extra_extensions", "ignore_extensions"
//                             array of str   normalised extension sets
//   "extra_skip_dirs"         array of str   as written, case kept
//   "folders"                 array of objs  folders
//
// A mirror entry needs string "id" and "path" ("path" tilde-expanded);
// "extensions" (normalised; missing: no set) and "required" (boolean,
// default true). A folder entry needs a non-empty string "path"; "id"
// (string) defaults to the expanded path's last component, "date_from"
// (string) to "capture", and its album is its source route's album
// (source_route.h). A remote entry's members are those of remote_spec.h.
//
// Settings that cannot be read never lower what the engine protects. The
// file is at fault when it exists but cannot be read, is not JSON or is not
// an object, or when a member above is present with another JSON type (null
// included; an array with one element of another type; an integer written
// with a fraction), or an entry lacks "id"/"path" (mirrors), a non-empty
// "path" (folders) or a non-empty "id", "bucket" or "region" (remotes).
// Source-route members are read as source_route.h says and are never at
// fault. Then:
//   - load still answers, for the commands that only read: a member at fault
//     takes its default (an entry at fault is left out), a whole file at
//     fault gives every default; `fault` says why, and one "WARNING: " line
//     goes to standard error;
//   - loadChecked, for every command that imports, uploads, judges or
//     deletes, gives the fault instead, and writes nothing anywhere;
//   - update refuses to change the file, so the user's text is never
//     replaced;
//   - the archive is never settled into such a file.
// No file at all is a first run: every default, nothing at fault.
//
// Every write goes to a uniquely named temporary file in the state directory,
// is flushed, and is renamed over "config.json", so readers see the old file
// or the new one, never a missing or partial file. Engine writers serialise
// their read-change-write cycles on an advisory lock (the hidden file
// ".config.json.lock" beside "config.json"), so two processes that change
// different keys at once both keep their change.
//
// Config is plain data: it never surveys drives or reads keys; what a
// command finds outside its settings is its picture (World, world.h),
// taken once and passed beside it.
//
// Thread safety: Config is a plain value; const operations may run
// concurrently. The static operations are thread-safe; userHome() reads the
// environment and must not race with setenv().
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/folder_source.h"
#include "engine/core/json_text.h"
#include "engine/core/media_rules.h"
#include "engine/core/mirror_spec.h"
#include "engine/core/remote_spec.h"
#include "engine/core/result.h"

namespace qf {

// Whether a library folder belongs to another installation than the one whose
// state directory is given (the library-ownership check). The default archive
// is never taken over from another installation. An empty test (the default
// of load and settleArchive) means LibraryOwner::isForeign.
using ForeignLibraryTest =
    std::function<bool(const std::string& folder, const std::string& stateDir)>;

// Why the settings file cannot be used as it stands.
struct SettingsFault {
  std::string file;    // the settings file's path
  std::string member;  // the member at fault ("mirrors[1].required"); empty: the whole file
  std::string reason;  // "is a string, not an integer", "is not valid JSON (line 3, column 5)"

  // "FILE: \"MEMBER\" REASON", or "FILE REASON" for the whole file.
  std::string describe() const;
  bool operator==(const SettingsFault&) const = default;
};

// Why Config::update wrote nothing.
struct ConfigWriteError {
  enum class Kind {
    damagedFile,  // "config.json" is at fault (see above); detail: SettingsFault::describe()
    badChange,    // the change threw, or left something other than an object
    writeFailed,  // the new file could not be written; the old one stays
  };
  Kind kind = Kind::writeFailed;
  std::string detail;

  std::string describe() const;
};

struct Config {
  std::string archive;
  std::vector<MirrorSpec> mirrors;
  std::vector<RemoteSpec> remotes;
  int64_t requiredCopies = 1;
  bool cloudSync = false;
  std::set<std::string> cloudExtensions;
  bool cloudAuto = true;
  int64_t cloudWorkers = 4;
  std::string autoImport = "known";
  std::string autoCameraImport = "known";
  bool ejectAfterImport = false;
  bool deleteFromCameraAfterImport = false;
  bool deleteFromCardAfterImport = false;
  bool notify = true;
  std::set<std::string> extraExtensions;
  std::set<std::string> ignoreExtensions;
  std::set<std::string> extraSkipDirs;
  std::vector<FolderSource> folders;
  std::vector<std::string> cloudAlbums;
  bool photosLibraryEnabled = false;
  std::optional<std::string> photosLibraryAlbum;
  std::string archiveMode = "library";  // "library" or "staging"
  int64_t trashDays = 30;
  std::optional<std::string> stateDir;  // set by load
  // Why the file could not be used as it stands; set by load. The fields then
  // hold what could be read and the defaults for the rest.
  std::optional<SettingsFault> fault;

  // Every field at its default, with the given archive.
  explicit Config(std::string archive);

  // ---- Reading and writing "config.json" ----

  static constexpr const char* fileName = "config.json";

  // The settings of `stateDir`, for commands that only read. Never fails.
  // When the file is missing, or is an object without "archive", the archive
  // is settled (settleArchive), which writes it back into the file. A file at
  // fault is left as it is: `fault` is set, its archive is the default one
  // (not written) unless a string "archive" could be read, and one line
  // "WARNING: " + fault->describe() + "; ..." goes to standard error.
  static Config load(const std::string& stateDir, const ForeignLibraryTest& isForeign = {});

  // load without the warning, for a caller that reports `fault` itself (the
  // status document, whose reader may take standard error for its output).
  static Config loadAsFound(const std::string& stateDir, const ForeignLibraryTest& isForeign = {});

  // The same for commands that import, upload, judge or delete: a file at
  // fault gives its fault, and nothing is written or printed.
  static Result<Config, SettingsFault> loadChecked(const std::string& stateDir,
                                                   const ForeignLibraryTest& isForeign = {});

  // Rewrites "config.json": reads the whole object (a missing file counts as
  // an empty object), lets `mutate` change it, and writes it back
  // pretty-printed with sorted keys and a final newline. Writes nothing and
  // fails when the existing file is at fault (a warning line goes to
  // standard error), when the change leaves a non-object, or when writing
  // fails.
  static Status<ConfigWriteError> update(const std::string& stateDir,
                                         const std::function<void(json::Value&)>& mutate);

  // The default archive for this state directory: defaultArchive(), or the
  // folder "Quietframe (Website)" beside it when `isForeign` says the default
  // belongs to another installation. When something exists at `stateDir`,
  // the choice is stored as "archive" (as "~/..." below the home folder),
  // unless the file gained an "archive" meanwhile or is at fault.
  static std::string settleArchive(const std::string& stateDir,
                                   const ForeignLibraryTest& isForeign = {});

  // "~/Pictures/Shotferry" when anything exists there (an older version's
  // archive), else "~/Pictures/Quietframe", both expanded.
  static std::string defaultArchive();

  // Tilde expansion: "~" is userHome(); "~/rest" is userHome() joined with
  // rest, without a trailing "/"; anything else ("~user/x", relative paths)
  // is returned unchanged.
  static std::string expand(const std::string& path);

  // The user's home folder: $HOME when it is set and not empty, else the
  // password-database entry of the real user id (looked up once per
  // process), else "/". Trailing slashes are dropped.
  static std::string userHome();

  // ---- Derived sets and lists ----

  // What counts as media: the built-in rules with extraExtensions,
  // ignoreExtensions and extraSkipDirs (MediaRules::withSettings).
  MediaRules media() const;

  // Why the staging area may not run, or nothing. Nothing unless archiveMode
  // is "staging"; then "required_copies must be at least 1" when
  // requiredCopies < 1, else nothing when some configured mirror is required,
  // cloudSync is on, or some configured remote is required, else "no backup
  // drive, Google Photos or offsite backup counts toward safe to format".
  std::optional<std::string> stagingBlocked() const;
  // archiveMode is "staging" and stagingBlocked() is nothing.
  bool stagingActive() const;

  // True when `folder` (symbolic links resolved) is, lies inside or contains
  // the archive, the state directory or any configured mirror's root (each
  // resolved too). Compared as path text, case-sensitive.
  bool folderExcluded(const std::string& folder) const;
  // The watched folders, in order, whose root exists now as a folder and is
  // not excluded.
  std::vector<FolderSource> connectedFolders() const;
};

}  // namespace qf
