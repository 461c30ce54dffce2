// DirectoryCameraSource: a plain folder, or a mounted memory card, handled as a
// camera. Lists the folder's media files with the media scanner, by the
// MediaRules it was made with (the settings' own, so a card cleared as a
// camera holds the same files as the card run and its verdict see),
// "downloads" by copying a file, deletes by removing it, and keys and digests
// a file in place (the digest read from the device, FileDigests::readFromDevice).
//
// An entry's file is root + entry.folder + entry.name. Entries come from
// callers too (a clear plan), so an entry whose name is not a safe file name,
// or whose folder holds a ".." component or a NUL, is refused: download and
// contentKey fail with `denied`, and so does its remove. Nothing outside the
// root is ever read or removed through a refused entry, and nothing outside
// the download folder is written.
//
// Thread-compatible: one caller at a time (downloads is not locked). Holds no
// open files but those it reads ahead; close ends those reads, and the source
// may be used again.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/file_digests.h"
#include "engine/core/in_order.h"
#include "engine/core/media_rules.h"
#include "engine/devices/camera_source.h"

namespace qf {

class DirectoryCameraSource : public CameraSource {
 public:
  // Stores `root` with symbolic links in its path resolved (as given when it
  // cannot be resolved), `model` and `media` unchanged.
  DirectoryCameraSource(const std::string& root, std::string model, MediaRules media);

  std::string model() const override { return model_; }
  // Never fails: an unreadable folder contributes nothing. Each entry's
  // folder is its parent relative to the root ("/DCIM/100CANON"; "/" for the
  // root itself); mtime is always present.
  Result<std::vector<CameraFileEntry>, CameraError> listFiles() override;
  // Counts the call (failed ones included), replaces `to`/entry.name with a
  // copy of the entry's file and returns that path. Fails when the copy fails.
  Result<std::string, CameraError> download(const CameraFileEntry& entry,
                                            const std::string& to) override;
  // Removes each entry's file, going on past a failure, each only while it
  // is still the file judged: a regular file of the entry's size and
  // modification time and, when this source read it whole (wholeDigest), of
  // the quick key of that read, read again now from the pages it kept (a
  // write since shows in them). An entry's outcome is Done when its file was
  // unlinked, `denied` for a refused entry, `changed` (the file kept) when it
  // is no longer the file judged, and `failed` with the system's reason
  // ("delete PATH: Input/output error") when the unlink failed, a file no
  // longer there included.
  std::vector<Status<CameraError>> remove(const std::vector<CameraFileEntry>& entries) override;
  // QuickKey::compute of the file in place with entry.size; fails when the
  // file cannot be read.
  Result<std::string, CameraError> contentKey(const CameraFileEntry& entry) override;
  // The SHA-256 of the file in place, read from the device with its cached
  // pages dropped first (FileDigests::readFromDevice, entry.size as its
  // announced size; its pages are kept for the check at its remove, which
  // compares the quick key of this read); fails when the file cannot be read
  // or is no regular file.
  Result<std::optional<std::string>, CameraError> wholeDigest(const CameraFileEntry& entry) override;
  // Starts reading the entries' files as wholeDigest does, a few side by
  // side (InOrder), ending the reads ahead of an earlier call; a refused
  // entry is left to wholeDigest. The answers wait for wholeDigest, a few at
  // a time. close() and remove() end the reads ahead.
  void readAhead(const std::vector<CameraFileEntry>& entries) override;
  void close() override { ahead_.reset(); }

  const std::string& root() const { return root_; }
  // How many times download was called.
  int64_t downloads() const { return downloads_; }

 private:
  // The entry's local file; nothing for a refused entry.
  std::optional<std::string> fileURL(const CameraFileEntry& entry) const;
  // Why the file at `path` is no longer the one `entry` judged; nothing
  // when it still is. Fails, as a delete of it would, when it cannot be
  // looked at or read.
  Result<std::optional<std::string>> whyChanged(const std::string& path, const CameraFileEntry& entry) const;

  // The answer read ahead for `entry` at `path`, the answers before it
  // dropped; nothing when it is not being read ahead.
  std::optional<Result<FileDigests::Digests>> readAheadOf(const CameraFileEntry& entry, const std::string& path);

  std::string root_;
  std::string model_;
  MediaRules media_;
  int64_t downloads_ = 0;
  // The quick key of each file's last whole read, by path.
  std::map<std::string, std::string> readWhole_;
  // The files being read ahead (readAhead), in the order their answers come.
  struct ReadsAhead {
    std::deque<std::pair<CameraFileEntry, std::string>> waiting;  // (entry, path), answers not yet taken
    InOrder<Result<FileDigests::Digests>> reads;
  };
  std::unique_ptr<ReadsAhead> ahead_;
};

}  // namespace qf
