// CameraSource: the interface behind every camera-like source, anything that
// offers photos and videos file by file instead of as a folder to walk: a USB
// camera, a folder or mounted card handled as a camera, and the photo library.
// One file on a source is a CameraFileEntry.
//
// Contract of every implementation (callers rely on it):
//   model()       the source's name; never changes during the source's life.
//                 It is the "camera" key of "camera_files" rows and the key of
//                 the trusted-camera list. Never blocks, never fails.
//   listFiles()   every photo or video the source offers, each once, in the
//                 source's own order (callers keep that order).
//   download(e, to)  copies one file's bytes into the existing folder `to`
//                 and returns the local file's path; normally `to`/e.name.
//                 The source stays unchanged; the caller owns and removes the
//                 downloaded file. An implementation must never write outside
//                 `to`: names reported by a device are outside input and are
//                 checked with isSafeFileName first.
//   remove(es)    deletes the given files from the source, one by one in the
//                 entries' order, and gives one outcome per entry, in that
//                 order: Done for a file it deleted, else why that file was
//                 not deleted (not on the source, a refused entry, the
//                 device's failure, not tried after an earlier failure). Only
//                 a file it deleted is ever Done, so a caller can count and
//                 name what went and what stayed.
//   contentKey(e) the quick key of the file's bytes as they lie on the source
//                 (QuickKey::compute / computeFromParts), equal to the key the
//                 import pipeline computes for the downloaded copy when
//                 e.size is the true size.
//   wholeDigest(e)  the SHA-256 of the file's whole bytes as they lie on the
//                 source now, read in place from the device: pages an earlier
//                 read left in memory are not taken for its bytes (the read
//                 before a file leaves its source). Nothing from a source that
//                 reads its files over a link of its own (a USB camera),
//                 whose files are known by quick key, size and time only.
//                 The default gives nothing.
//   readAhead(es) the entries whose wholeDigest the caller is about to ask
//                 for, in that order: a source that can reads several of them
//                 side by side from now on, and wholeDigest(e) then gives e's
//                 answer once it is read (from the device, as wholeDigest
//                 reads). Only a hint: an entry not among them is read when
//                 asked for; the answers of those passed over are dropped. The
//                 default does nothing.
//   close()       ends the use of the source (sessions end). Never fails.
//                 Callers call it once, when done.
// All operations but model() may block while the device answers; all but
// model(), remove() and close() may fail with a CameraError (remove() gives a
// CameraError per entry).
//
// Thread safety: a source is used by one caller at a time; one operation at a
// time. Implementations may use threads of their own internally.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/local_time.h"
#include "engine/core/result.h"

namespace qf {

// One file on a camera-like source. A plain value.
struct CameraFileEntry {
  std::string folder;         // the file's folder on the device ("/" at the top);
                              // for the photo library, the asset's identifier
  std::string name;           // the file's name
  int64_t size = 0;           // bytes as the device reports them
  std::optional<Date> mtime;  // modification (or creation) date, when known

  bool operator==(const CameraFileEntry&) const = default;
};

// Why a source operation failed.
struct CameraError {
  enum class Kind {
    denied,  // the source refuses the operation (no access, not offered, gone)
    failed,  // the device, transfer or file system failed
    changed,  // (remove) the file is no longer the one judged: kept
  };
  Kind kind = Kind::failed;
  std::string message;  // human-readable detail, e.g. "open /x: No such file"

  std::string describe() const { return message.empty() ? kindName() : message; }
  std::string kindName() const {
    return kind == Kind::denied ? "denied" : kind == Kind::changed ? "changed" : "failed";
  }
};

// True for a name that is safe to create inside a download folder: not empty,
// not "." or "..", without "/" or NUL, and at most 255 bytes long.
inline bool isSafeFileName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
  return name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

class CameraSource {
 public:
  virtual ~CameraSource() = default;

  virtual std::string model() const = 0;
  virtual Result<std::vector<CameraFileEntry>, CameraError> listFiles() = 0;
  virtual Result<std::string, CameraError> download(const CameraFileEntry& entry,
                                                    const std::string& to) = 0;
  // The interface's `delete` (a reserved word in C++).
  virtual std::vector<Status<CameraError>> remove(const std::vector<CameraFileEntry>& entries) = 0;
  virtual Result<std::string, CameraError> contentKey(const CameraFileEntry& entry) = 0;
  virtual Result<std::optional<std::string>, CameraError> wholeDigest(const CameraFileEntry& /*entry*/) {
    return std::optional<std::string>();
  }
  virtual void readAhead(const std::vector<CameraFileEntry>& /*entries*/) {}
  virtual void close() = 0;
};

}  // namespace qf
