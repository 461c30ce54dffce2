#include "engine/importing/import_pass.h"

#include <unistd.h>

#include <tuple>

#include "engine/core/exif.h"
#include "engine/core/file_digests.h"
#include "engine/core/file_io.h"
#include "engine/core/manifest_lookups.h"
#include "engine/core/mirror_paths.h"
#include "engine/core/quick_key.h"
#include "engine/core/real_path.h"
#include "engine/core/utf8.h"
#include "engine/importing/diagnostic.h"
#include "engine/importing/mirrors.h"
#include "engine/importing/placement.h"
#include "engine/importing/read_ahead.h"
#include "engine/library/library_marks.h"

namespace qf::Importer {
namespace {

// How many files ahead of the current one the quick keys are worked out.
constexpr size_t readAheadFiles = 16;

// A file of at most this size is read once, whole, with its quick key, and
// its bytes carried to its copy: at most readAheadFiles of them are held.
constexpr int64_t carriedBytes = 1 << 20;

// Whether the file at `candidate` is the same photo as `f`: same size, same
// quick key and, read whole, the same SHA-256 as the source (worked out once,
// into `sourceSha`). The quick key alone reads only part of a file and cannot
// tell a file damaged elsewhere from the photo.
bool sameFileAt(const MediaScanner::Found& f, const std::string& key, const std::string& candidate,
                std::optional<std::string>& sourceSha) {
  auto size = fileio::fileSize(candidate);
  if (!size || *size != f.size) return false;
  auto existingKey = QuickKey::compute(candidate, f.size);
  if (!existingKey.ok() || existingKey.value() != key) return false;
  if (!sourceSha) {
    auto source = QuickKey::fullHash(f.path);
    if (!source.ok()) return false;
    sourceSha = source.value();
  }
  auto existing = QuickKey::fullHash(candidate);
  return existing.ok() && existing.value() == *sourceSha;
}

// Whether an archive name is taken by a file on its way or recorded.
bool takenName(const Manifest& m, const BatchPipeline& pipeline, const std::string& path) {
  return pipeline.holdsDest(path) || m.destPathTaken(path);
}

// Whether the twin of a candidate's name (utf8::twinOf: the other name with
// the same text) is taken or on disk. Such a name stays free, so that no two
// archive files share a text and with it an object key in a remote.
bool twinTaken(const Manifest& m, const BatchPipeline& pipeline, const std::string& candidate) {
  const auto twin = utf8::twinOf(fileio::lastComponent(candidate));
  if (!twin) return false;
  const std::string path = fileio::join(fileio::parentPath(candidate), *twin);
  return takenName(m, pipeline, path) || fileio::exists(path);
}

}  // namespace

// A new file's lookups, asked in one read transaction so that SQLite takes
// and checks the database file's lock once for all of them. They are asked on
// the pass's reader, which a batch being recorded holds up only while it
// commits. The reader's read lock holds that commit back in turn, up to its
// wait for the lock: before a read of a file that may take long, the lookups
// move to the shared connection under the pipeline's lock, which the
// recording thread waits for without a limit. They are asked there from the
// start without a reader, or when it cannot take the read lock in time.
class Lookups {
 public:
  Lookups(Manifest* reader, Manifest& shared, BatchPipeline& pipeline) : shared_(shared), pipeline_(pipeline) {
    if (reader && reader->beginRead().ok()) {
      m_ = reader;
      open_ = true;
    } else {
      holdShared();
    }
  }
  ~Lookups() { end(); }
  Lookups(const Lookups&) = delete;
  Lookups& operator=(const Lookups&) = delete;

  const Manifest& manifest() const { return *m_; }

  // Called before reading a file: the lookups after it are asked on the
  // shared connection.
  void beforeLongRead() {
    if (m_ == &shared_) return;
    end();
    holdShared();
  }

 private:
  void holdShared() {
    hold_ = pipeline_.lockManifest();
    m_ = &shared_;
    open_ = shared_.begin().ok();
  }
  void end() {
    if (open_ && !m_->commit().ok()) (void)m_->rollback();
    open_ = false;
  }

  Manifest& shared_;
  BatchPipeline& pipeline_;
  std::unique_lock<std::mutex> hold_;
  Manifest* m_ = nullptr;
  bool open_ = false;
};

ImportPass::ImportPass(Manifest& manifest, const std::string& source, const std::string& archive,
                       const Options& options, const std::vector<MirrorSpec>& drives,
                       const std::vector<MediaScanner::Found>& found, ImportResult& result)
    : manifest_(manifest),
      source_(source),
      archive_(archive),
      o_(options),
      drives_(drives),
      found_(found),
      result_(result),
      // A reader only where the manifest's statements wait for locks: the
      // recording thread's commit then waits for a lookup's read lock, and
      // a lookup for that commit, instead of failing.
      reader_([&]() -> std::unique_ptr<Manifest> {
        if (options.dryRun || manifest.lockWait().count() <= 0) return nullptr;
        auto opened = Manifest::openReader(manifest.path(), manifest.lockWait());
        return opened.ok() ? std::move(opened).value() : nullptr;
      }()),
      pipeline_(manifest, archive, drives, options, result),
      resolvedSource_(RealPath::orAsGiven(source)),
      byImportDay_(options.dateMode == "import") {
  if (o_.seenSource) manifest_.ensureCameraTable();
  progress_.total = static_cast<int64_t>(found_.size());
  // The quick keys are worked out ahead on a helper thread, except for
  // watched folders: there a file the folder's cache knows is not read at
  // all, so its parts are read ahead only through hints.
  if (!o_.seenSource) keysAhead_.emplace(found_, readAheadFiles, carriedBytes);
}

void ImportPass::run() {
  // A batch settling on a slow device keeps the progress alive meanwhile.
  if (o_.progress) pipeline_.whileWaiting([this] { tell(); });
  for (size_t i = 0; i < found_.size(); ++i) {
    progress_.position = static_cast<int64_t>(i) + 1;
    progress_.unchecked = progress_.total - static_cast<int64_t>(i);
    if (o_.progress) tell();
    readAheadKeyParts(i);
    if (auto p = check(i)) importOne(*p);
  }
  // Every file met: the new ones are all known (and told), then every
  // one recorded.
  progress_.unchecked = 0;
  if (o_.progress) tell();
  importWaiting();
  pipeline_.finish();
  if (o_.progress) tell();
}

void ImportPass::tell() {
  progress_.imported = pipeline_.recorded();
  progress_.before = result_.skipped;
  progress_.recorded = progress_.before + progress_.imported;
  o_.progress(progress_);
}

void ImportPass::readAheadKeyParts(size_t i) {
  if (keysAhead_) return;
  for (; hinted_ < found_.size() && hinted_ <= i + readAheadFiles; ++hinted_)
    ReadAhead::keyParts(found_[hinted_].path, found_[hinted_].size);
}

std::optional<ImportPass::Pending> ImportPass::check(size_t i) {
  const MediaScanner::Found& f = found_[i];
  const std::string name = fileio::lastComponent(f.path);
  Pending p{&f, {}, std::nullopt, std::nullopt};
  if (o_.seenSource && seenOrStillWriting(p, name)) return std::nullopt;

  auto keyResult = keysAhead_ ? keysAhead_->take(i) : QuickKey::computeKeeping(f.path, f.size, carriedBytes);
  if (!keyResult.ok()) {
    diagnostic(o_.log, "reading " + f.path + ": " + keyResult.error().describe());
    ++result_.errors;
    result_.unread.push_back(f.path);
    return std::nullopt;
  }
  p.key = std::move(keyResult.value().key);
  p.bytes = std::move(keyResult.value().bytes);

  if (o_.only && !chosen(p, name)) return std::nullopt;
  if (o_.collect) o_.collect({f.path, p.key, name, f.size, f.mtime});
  return p;
}

// A watched folder's file its cache knows is skipped; one written in the
// last few seconds is left for a later pass.
bool ImportPass::seenOrStillWriting(Pending& p, const std::string& name) {
  const MediaScanner::Found& f = *p.f;
  p.seenFolder = cacheFolder(RealPath::orAsGiven(fileio::parentPath(f.path)), resolvedSource_);
  const bool seen = [&] {
    auto hold = pipeline_.lockManifest();
    return manifest_.cameraSeen(*o_.seenSource, *p.seenFolder, name, f.size / 1024);
  }();
  if (seen) {
    ++result_.skipped;
    return true;
  }
  auto age = o_.clock() - f.mtime;
  if (age < std::chrono::seconds(5)) {
    ++result_.stillWriting;
    note("waiting for " + name + " to finish writing \xE2\x80\x94 a later run imports it");
    return true;
  }
  return false;
}

// Whether the file is among the chosen ones. An unchosen file already
// imported counts as skipped (and is told to `collect`); a chosen one the
// library removed or deleted is brought back.
bool ImportPass::chosen(const Pending& p, const std::string& name) {
  auto hold = pipeline_.lockManifest();
  if (!o_.only->count(utf8::textOf(relativePath(p.f->path, source_)))) {
    if (manifest_.knows(p.key)) {
      if (o_.collect) o_.collect({p.f->path, p.key, name, p.f->size, p.f->mtime});
      ++result_.skipped;
    } else {
      ++result_.notChosen;
    }
    return false;
  }
  if (!o_.dryRun) recoverMarks(p.key);
  return true;
}

void ImportPass::recoverMarks(const std::string& key) {
  switch (LibraryMarks::state(manifest_, key)) {
    case LibraryMarks::State::removed:
      LibraryMarks::forget(manifest_, {key});
      ++result_.recovered;
      break;
    case LibraryMarks::State::deleted:
      LibraryMarks::restore(manifest_, {key});
      ++result_.recovered;
      break;
    default:
      break;
  }
}

// A checked file is skipped when known, else read once into the archive and
// every drive and handed to the pipeline. A file whose key is already on its
// way (the same photo twice on the card) waits in `later_` until that one is
// recorded or has failed, without its bytes: a card of twins would hold them
// all until the end of the pass; if it still needs a copy, it is read again.
void ImportPass::importOne(const Pending& p) {
  const MediaScanner::Found& f = *p.f;
  if (pipeline_.holdsKey(p.key)) {
    later_.push_back(Pending{p.f, p.key, p.seenFolder, std::nullopt});
    return;
  }
  // Whether the file is known and, when it is new, which archive name is
  // free are asked together (Lookups).
  Known known = Known::no;
  std::string natural;
  std::optional<Placed> placed;
  {
    Lookups lookups(reader_.get(), manifest_, pipeline_);
    known = knownAs(lookups.manifest(), p);
    if (known == Known::no) {
      // A file not read whole with its key is read for its capture date.
      if (!p.bytes && !byImportDay_) lookups.beforeLongRead();
      natural = naturalPath(p);
      if (!o_.dryRun) placed = placeNew(lookups, p, natural);
    }
  }
  if (known != Known::no) return skipKnown(p, known);
  ++progress_.newFound;
  if (o_.dryRun) {
    wouldImport(f, natural);
    return;
  }
  if (!placed) {
    diagnostic(o_.log, "copying " + f.path + ": no free name left for " + natural);
    ++result_.errors;
    return;
  }

  // A new file is read whole; so, most likely, is the next one. A small one
  // is read whole with its key already.
  if (!p.bytes) ReadAhead::whole(f.path, f.size);
  if (p.f + 1 != found_.data() + found_.size() && p.f[1].size > carriedBytes)
    ReadAhead::whole(p.f[1].path, p.f[1].size);

  BatchFile b;
  b.source = f.path;
  b.size = f.size;
  b.mtime = f.mtime;
  b.key = p.key;
  b.name = fileio::lastComponent(f.path);
  b.dest = placed->dest;
  b.adopted = placed->sha.has_value();
  b.seenFolder = p.seenFolder;
  if (!openCopies(b)) return;
  if (!copyBytes(b, p, placed->sha)) return;
  ++progress_.newFiles;
  progress_.newBytes += f.size;
  pipeline_.add(std::move(b));
}

void ImportPass::importWaiting() {
  while (!later_.empty()) {
    pipeline_.finish();
    std::vector<Pending> again;
    again.swap(later_);
    for (const Pending& p : again) importOne(p);
  }
}

// Whether the manifest knows the file, and whether an import proved its size
// and time, as `m` (Lookups) tells.
ImportPass::Known ImportPass::knownAs(const Manifest& m, const Pending& p) const {
  if (!m.knows(p.key)) return Known::no;
  // A read found its bytes other than its copies': it is read whole again.
  if (m.sourceDiffers(p.key)) return Known::unproven;
  const auto proof = m.sourceProof(p.key, p.f->size, p.f->mtime.time_since_epoch().count());
  return proof == Manifest::SourceProof::same ? Known::proven : Known::unproven;
}

// A file the manifest knows counts as skipped; a drive that lacks it gets
// its copy now. One whose size and time no import proved is proven first
// (proveKnown); one that is not the imported file is done with there.
void ImportPass::skipKnown(const Pending& p, Known known) {
  if (!o_.dryRun) {
    if (known == Known::unproven && !proveKnown(p)) return;
    if (o_.seenSource) {
      auto hold = pipeline_.lockManifest();
      markSeen(p);
    }
    completeDrives(*p.f, p.key);
  }
  ++result_.skipped;
}

// Reads a known file whole and compares it with the imported file of its
// key. The same bytes: its size and time are recorded as proven, and true.
// Other bytes, or a read that fails: reported and counted, and false. A
// file row without its digest cannot be compared; the file is then taken as
// known, as it always was (true).
//
// A file a read found differing from its copies (Manifest::sourceDiffers)
// is read from its device, past every cache, when the pass reads the source
// itself. When it is the file that was proven (its size and time are the
// recorded ones): bytes that are its copies' end the mark; bytes that are
// those the mark holds (two reads agree, and not with the copies) become its
// copies (takeTrueBytes); other bytes are kept in the mark, and it stays not
// imported. Another file of the same key settles nothing.
bool ImportPass::proveKnown(const Pending& p) {
  const MediaScanner::Found& f = *p.f;
  const int64_t micros = f.mtime.time_since_epoch().count();
  const auto [imported, mark, sameFile] = [&] {
    auto hold = pipeline_.lockManifest();
    return std::tuple(ManifestLookups::fileFacts(manifest_, p.key), manifest_.sourceDiffers(p.key),
                      manifest_.sourceProof(p.key, f.size, micros) == Manifest::SourceProof::same);
  }();
  if (!imported) return true;
  const bool settles = mark && sameFile && o_.readsItsSource;
  std::optional<std::string> sha;
  if (settles) {
    auto read = FileDigests::readFromDevice(f.path, f.size);
    if (!read.ok()) return unreadable(f, read.error());
    sha = read.value().sha256;
  } else {
    ReadAhead::whole(f.path, f.size);
    auto read = QuickKey::fullHash(f.path);
    if (!read.ok()) return unreadable(f, read.error());
    sha = read.value();
  }
  const bool asImported = *sha == imported->sha && f.size == imported->size;
  if (mark && sameFile && !settles) {
    diagnostic(o_.log, "not importing " + f.path + ": a read of it found its bytes differ from its copies' (" +
                           mark->foundAt + "); a run that reads its card or folder itself settles it");
    return differing(f);
  }
  if (settles && !asImported) {
    if (mark->sha256 == sha) return takeTrueBytes(p, *imported, *sha);
    diagnostic(o_.log, "not importing " + f.path + ": read again from its device, its bytes differ from its "
                           "copies' and from the read before");
    auto hold = pipeline_.lockManifest();
    (void)manifest_.markSourceDiffers(p.key, sha, isoTimestamp(o_.clock()), f.path);
    return differing(f);
  }
  if (!asImported) {
    diagnostic(o_.log, "not importing " + f.path + ": its bytes differ from the imported file " +
                           imported->destPath + " with the same quick key");
    return differing(f);
  }
  auto hold = pipeline_.lockManifest();
  if (auto done = manifest_.recordProvenSource(p.key, f.size, micros); !done.ok()) {
    diagnostic(o_.log, "recording the size and time of " + f.path + ": " + done.error().describe());
    ++result_.errors;
  }
  if (settles) {
    if (auto done = manifest_.clearSourceDiffers(p.key); !done.ok()) {
      diagnostic(o_.log, "recording that " + f.path + " holds its copies' bytes again: " + done.error().describe());
      ++result_.errors;
    } else {
      warning(o_.log, f.path + " was read again from its device and holds its copies' bytes: it counts as "
                               "imported again");
    }
  }
  result_.readWhole.push_back(f.path);
  return true;
}

bool ImportPass::differing(const MediaScanner::Found& f) {
  ++result_.errors;
  result_.differing.push_back(f.path);
  return false;
}

bool ImportPass::unreadable(const MediaScanner::Found& f, const IoError& e) {
  diagnostic(o_.log, "reading " + f.path + ": " + e.describe());
  ++result_.errors;
  result_.unread.push_back(f.path);
  return false;
}

// Two reads of the source agree on bytes of digest `sha`, which are not
// those of its copies: a copy of the source, proven to hold them, takes the
// archive file's name; the file the archive held is set aside beside it as
// NAME.damaged (never over another file); the record takes the new digest
// and every other copy is marked damaged, to be made again. Each step that
// fails is reported and leaves the file not imported (false).
bool ImportPass::takeTrueBytes(const Pending& p, const ManifestLookups::FileFacts& imported, const std::string& sha) {
  const MediaScanner::Found& f = *p.f;
  const std::string& dest = imported.destPath;
  const auto fail = [&](const std::string& why) {
    diagnostic(o_.log, "not importing " + f.path + ": two reads agree on bytes other than its copies', but " + why);
    return differing(f);
  };
  if (o_.dryRun) return fail("this is a dry run");
  std::optional<std::string> aside;
  if (fileio::exists(dest)) {
    for (int n = 0; n <= lastAlternative && !aside; ++n) {
      const std::string name = dest + (n == 0 ? std::string(".damaged") : ".damaged_" + std::to_string(n));
      if (fileio::renameFresh(dest, name)) aside = name;
      else if (errno != EEXIST) return fail(lastIoError("set aside " + dest).describe());
    }
    if (!aside) return fail("no free name was left to set " + dest + " aside");
  }
  auto copied = copyProven(f.path, dest, f.size, f.mtime, sha);
  if (!copied.ok()) {
    if (aside) (void)fileio::renameFresh(*aside, dest);
    return fail(copied.error().describe());
  }
  const std::string at = isoTimestamp(o_.clock());
  auto hold = pipeline_.lockManifest();
  if (auto done = manifest_.takeTrueBytes(p.key, sha, f.size, f.mtime.time_since_epoch().count(), at,
                                          "it holds the bytes of a wrong read of its source");
      !done.ok()) {
    // The archive holds what the records say again: the copy this pass
    // wrote goes, the one set aside comes back.
    ::unlink(dest.c_str());
    if (aside) (void)fileio::renameFresh(*aside, dest);
    return fail("they could not be recorded: " + done.error().describe());
  }
  warning(o_.log, f.path + " was read twice from its device with the same bytes, other than its copies': "
                           "they are its copies now (" + dest + ")" +
                           (aside ? "; the copy read wrong is kept as " + *aside : std::string()) +
                           ", and its other copies are made again");
  result_.readWhole.push_back(f.path);
  return true;
}

// The file's place in the archive: its day's folder (by capture date, the
// file's time or today) and its archive name.
std::string ImportPass::naturalPath(const Pending& p) const {
  const MediaScanner::Found& f = *p.f;
  Date date = f.mtime;
  if (byImportDay_) date = o_.clock();
  else if (auto captured = p.bytes ? Exif::captureDateIn(*p.bytes) : Exif::captureDate(f.path)) date = *captured;
  auto [year, day] = dayFolders(date);
  return fileio::join(fileio::join(fileio::join(archive_, year), day),
                      archiveName(fileio::lastComponent(f.path), p.key));
}

void ImportPass::wouldImport(const MediaScanner::Found& f, const std::string& natural) {
  note("would import " + f.path + " -> " + natural);
  ++result_.imported;
  result_.bytes += f.size;
  ++progress_.newFiles;
  progress_.newBytes += f.size;
}

// The natural name and its alternatives in order, up to the first one that
// is free: on disk, among the manifest's archive paths and among the files
// on their way, and so is its twin. A name before it holding this photo (a
// pass stopped between copy and record) is adopted: nothing is copied to the
// archive. Nothing when every name is in use: another photo is never
// replaced. Asked within `lookups`.
std::optional<ImportPass::Placed> ImportPass::placeNew(Lookups& lookups, const Pending& p,
                                                       const std::string& natural) {
  std::optional<std::string> sourceSha;
  for (int n = 0; n <= lastAlternative; ++n) {
    const std::string candidate = alternativeName(natural, n);
    const Manifest& m = lookups.manifest();
    if (takenName(m, pipeline_, candidate) || twinTaken(m, pipeline_, candidate)) continue;
    if (!fileio::exists(candidate)) return Placed{candidate, std::nullopt};
    lookups.beforeLongRead();
    if (sameFileAt(*p.f, p.key, candidate, sourceSha)) return Placed{candidate, sourceSha};
  }
  return std::nullopt;
}

// Opens the partial files of the archive copy (unless adopted) and of each
// drive that takes the file. A drive that cannot is reported and left out;
// false, reported, when the archive copy cannot be opened.
bool ImportPass::openCopies(BatchFile& b) {
  if (!b.adopted) {
    b.archive = openCopy(b.dest);
    if (!b.archive.error.empty()) {
      diagnostic(o_.log, "copying " + b.source + ": " + b.archive.error);
      ++result_.errors;
      return false;
    }
  }
  const std::string rel = relativePath(b.dest, archive_);
  for (const MirrorSpec& drive : drives_) {
    if (!drive.accepts(b.name)) continue;
    if (auto why = driveUnusable(drive)) {
      copyFailed(b.source, drive, "backup drive folder " + drive.root + ": " + *why);
      continue;
    }
    auto natural = MirrorPaths::under(drive.root, rel);
    if (!natural) {
      copyFailed(b.source, drive, rel + " would leave the backup drive folder " + drive.root);
      continue;
    }
    DriveCopy d;
    d.drive = drive;
    d.natural = *natural;
    d.partial = openCopy(*natural);
    if (!d.partial.error.empty()) {
      copyFailed(b.source, drive, d.partial.error, d.partial.noSpace);
      continue;
    }
    b.drives.push_back(std::move(d));
  }
  return true;
}

// Reads the source once into every open partial file, hashing it (a small
// one was read with its key: those bytes are written). An
// adopted file is proven against the digest it was adopted by; a drive copy
// of a source that changed since then fails its proof. False, reported,
// with every partial file removed, when the source or the archive copy fails.
bool ImportPass::copyBytes(BatchFile& b, const Pending& p, const std::optional<std::string>& adoptedSha) {
  std::vector<Partial*> outs;
  if (!b.adopted) outs.push_back(&b.archive);
  for (DriveCopy& d : b.drives) outs.push_back(&d.partial);
  if (!outs.empty()) {
    Result<std::string> sha = p.bytes ? copier_.write(*p.bytes, b.mtime, outs) : copier_.copy(b.source, b.size, b.mtime, outs);
    if (!sha.ok() || (!b.adopted && !b.archive.error.empty())) {
      diagnostic(o_.log, "copying " + b.source + ": " + (sha.ok() ? b.archive.error : sha.error().describe()));
      discard(b.archive);
      for (DriveCopy& d : b.drives) discard(d.partial);
      ++result_.errors;
      if (!sha.ok()) result_.unread.push_back(b.source);
      return false;
    }
    b.sha = sha.value();
  }
  if (b.adopted) b.sha = *adoptedSha;
  return true;
}

// A file imported before that a drive still lacks gets its copy now; the
// source file stands in when neither the archive nor a drive has the bytes
// (the copy is proven against the recorded digest all the same). The files
// on their way are recorded first, so the drive's names and rows are
// current. While the pipeline lives, the manifest is used only under its
// lock (the helper thread records batches in it).
void ImportPass::completeDrives(const MediaScanner::Found& f, const std::string& key) {
  for (const MirrorSpec& drive : drives_) {
    auto row = [&] {
      auto hold = pipeline_.lockManifest();
      return manifest_.pendingFile(drive.id, key);
    }();
    if (!row || !drive.accepts(row->srcName)) continue;
    pipeline_.finish();
    auto hold = pipeline_.lockManifest();
    auto done = Mirrors::catchUp(manifest_, archive_, *row, drive, drives_, o_.sessionId, f.path);
    if (done.kind != Mirrors::CatchUp::Kind::copied) copyFailed(f.path, drive, done.reason, done.noSpace);
    if (done.replaced)
      warning(o_.log, "the copy of " + f.path + " on backup drive " + drive.id +
                          " was found damaged; it is replaced by a proven copy");
  }
}

void ImportPass::markSeen(const Pending& p) {
  manifest_.markCameraSeen(*o_.seenSource, *p.seenFolder, fileio::lastComponent(p.f->path),
                           p.f->size / 1024, isoTimestamp(o_.clock()));
}

Partial ImportPass::openCopy(const std::string& dest) {
  const std::string folder = fileio::parentPath(dest);
  if (cleaned_.insert(folder).second) removeStalePartialsIn(folder);
  return openPartial(dest);
}

// Why `drive` cannot take copies now (Mirrors::unusableRoot), asked at the
// first copy of each batch to it and again when the last answer is a second
// old, not at every copy: the batch's settle checks the drive again before
// any of its copies there is named or recorded, and removes what a drive
// pulled meanwhile left on the bare mount point. So a pulled drive's copies
// go on for at most a batch or a second before they stop.
std::optional<std::string> ImportPass::driveUnusable(const MirrorSpec& drive) {
  const auto at = std::chrono::steady_clock::now();
  auto [it, first] = driveChecks_.try_emplace(drive.id);
  DriveCheck& last = it->second;
  if (first || last.batch != pipeline_.handedOver() || at - last.at >= std::chrono::seconds(1))
    last = DriveCheck{Mirrors::unusableRoot(drive), pipeline_.handedOver(), at};
  return last.why;
}

void ImportPass::copyFailed(const std::string& path, const MirrorSpec& drive, const std::string& why,
                            bool noSpace) {
  if (noSpace && !result_.countNoSpace(drive.id)) return;
  diagnostic(o_.log, "copying " + path + " to backup drive " + drive.id + ": " + why);
  if (!noSpace) ++result_.errors;
}

}  // namespace qf::Importer
