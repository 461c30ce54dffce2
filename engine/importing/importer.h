// Importer::importSource: takes every photo and video below one source folder
// into the archive; what counts as one is the caller's MediaRules (the
// settings' for every run, so the verdict and the listing count the same
// files). Each new file is recognised by its quick key and read
// once: its bytes go, through hidden partial files, to its capture-day folder
// in the archive and to every backup drive, hashed on the way. The copies are
// settled in batches (see batch_pipeline.h and import_batch.h): flushed,
// re-read from the device against the source digest, named, journalled and
// only then recorded in the manifest, one transaction per batch, and given a
// thumbnail. Rows lag the copies by at most one batch. With each new file the
// source's size and modification time as listed before it was read are
// recorded (Manifest::recordProvenSource): a delete from the source later
// requires the file there to still have them.
//
// A file's archive and drive name is its name on the source, bytes as they
// are, cut to fit when it is too long for a file system (archiveName); the
// manifest and the journal keep the name it had. A name is passed over when
// its twin (utf8::twinOf, the other name with the same text) is taken, so no
// two archive files share a text. A file already at its natural place or one
// of its alternative names is adopted (recorded without an archive copy)
// only when it proves, read whole, to hold the source's bytes; any other
// file there keeps its place and the copy takes the next free name. A drive
// copy follows the rules of Mirrors::mirrorOne. A file already imported that
// a given drive lacks is copied to that drive in the same pass
// (Mirrors::catchUp). The same photo twice on a card is copied once; the
// second counts as already imported.
//
// A file whose quick key is known but whose size and modification time no
// import proved (a copy of a photo under another name or time, a file
// changed beyond the quick key's reach, a file imported by an older engine)
// is read whole once. With the imported file's bytes, its size and time are
// recorded as proven and it counts as already imported. With other bytes it
// is not imported: "not importing PATH: its bytes differ from the imported
// file DEST with the same quick key" counts as an error, and its path is
// listed in the result's `differing`.
//
// Synchronous: returns when every file is settled and recorded. During the
// pass the manifest is used by the caller's thread and by one helper thread,
// which records the batches, one at a time (the caller must not use it from
// other threads meanwhile); the callbacks are called on the caller's thread,
// except `beforeVerify`. Never fails as a
// whole: each failure is written to standard error as "ERROR ..." and
// counted in `errors`, and the next file is tried. Failures are: a source or
// folder below it that cannot be listed ("reading PATH: REASON"), a file that
// cannot be read, copied, verified or recorded (its proven size and time
// included), a drive folder of `mirrors`
// that does not exist (once per drive, which is then left out), and each
// drive copy that fails ("copying PATH to backup drive ID: REASON"). The
// files that could not be read are also named in the result's `unread`, and
// the folders that could not be listed in its `unlisted`. Each ERROR and
// WARNING line also goes to `log` when the options give one. A pass
// that stops midway leaves every recorded file complete, and every other one
// absent, hidden as a partial file, or present and adoptable by the next pass.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/local_time.h"
#include "engine/core/manifest.h"
#include "engine/core/media_rules.h"
#include "engine/core/mirror_spec.h"
#include "engine/importing/import_result.h"

namespace qf::Importer {

// How far a pass is: the file it is at (from 1) of `total`, and the new files
// copied so far with their bytes. A new file counts as soon as its bytes are
// copied (or an earlier copy of it is adopted), before the batch that proves
// and records it settles; the pass's result counts only what was recorded.
// `recorded` counts the files the records hold now, those found already
// imported among them: what a later pass calls already imported, should this
// one end here. Of those, `imported` are this pass's own new files, recorded,
// and `before` the files it found already imported. `newFound` counts the
// files it found new so far (imported, on their way or failed), and
// `unchecked` the files it has not come to yet: once that is 0, `newFound` is
// every new file of the source (but those that could not be read).
struct Progress {
  int64_t position = 0;
  int64_t total = 0;
  int64_t newFiles = 0;
  int64_t newBytes = 0;
  int64_t recorded = 0;
  int64_t imported = 0;
  int64_t before = 0;
  int64_t newFound = 0;
  int64_t unchecked = 0;
};

// A file of the source as a pass meets it: its path, quick key and name,
// and its size and modification time as listed before it was read.
struct SourceFile {
  std::string path;
  std::string key;
  std::string name;
  int64_t size = 0;
  Date mtime;
};

struct Options {
  std::vector<MirrorSpec> mirrors;         // connected drives each new file goes to
  std::optional<int64_t> sessionId;        // recorded with each file
  bool dryRun = false;                     // report, change nothing
  std::optional<std::string> seenSource;   // watched-folder cache key
  std::string dateMode = "capture";        // "import": file under today's date
  std::function<Date()> clock = now;       // what "today" and a file's age are read from
  std::optional<std::string> album;        // recorded with each file
  std::optional<std::string> thumbsFor;    // the state directory (thumbnails, ownership)
  // The files are the source's own (a card, a folder), not copies of them (a
  // camera's downloads): a read of one from its device is a read of the
  // source, which may settle a file a read found differing from its copies
  // (Manifest::sourceDiffers).
  bool readsItsSource = true;
  // Chosen files, relative to the source, as their text (utf8::textOf).
  std::optional<std::set<std::string>> only;
  // Told of every chosen file, and of unchosen ones already imported.
  std::function<void(const SourceFile&)> collect;
  // Told once per file, first thing, again about once a second while the
  // pass waits for a batch to settle, once every file has been met and once
  // every new file is settled.
  std::function<void(const Progress&)> progress;
  // Told each ERROR and WARNING line the pass writes on standard error, as
  // written (diagnostic.h), on the caller's thread: the caller's log.
  std::function<void(const std::string&)> log;
  // Test seam: called between a file's archive copy (or adoption) and its
  // verification, with the path the bytes are verified at: the hidden
  // partial file of a new copy, the file itself when adopted. Called on a
  // helper thread, one call at a time.
  std::function<void(const std::string&)> beforeVerify;
};

ImportResult importSource(Manifest& manifest, const std::string& source,
                          const std::string& archive, const MediaRules& media,
                          const Options& options);

// The watched-folder cache's folder entry of a file: "/" for the source
// itself, "/sub/dir" below it, the full parent path elsewhere. Both paths are
// given with symbolic links already resolved.
std::string cacheFolder(const std::string& resolvedParent, const std::string& resolvedSource);

}  // namespace qf::Importer
