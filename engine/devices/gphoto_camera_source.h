// GphotoCameraSource: the CameraSource of a USB camera (PTP/MTP) reached
// through libgphoto2, one per camera that discovery found.
//
// The first listFiles(), download(), contentKey() or remove() opens the
// session (open()); close() ends it. When the session cannot be opened, the
// desktop's camera services are paused, then stopped, and the request is
// retried (see open()); they are restored when the session ends or open()
// gives up.
//
//   model()       the driver's model name, or "camera" when it has none.
//   listFiles()   every file of the camera, folder by folder depth first (a
//                 folder's files, then its sub-folders); folder is "/" plus the
//                 camera folders joined by "/"; mtime the camera's file date.
//   download()    the camera's own transfer into `to`/entry.name; when that
//                 fails, the bytes are read in 8 MiB ranges instead. Fails when
//                 the file is not on the camera, the name is not a safe file
//                 name, or both ways fail (a partial file then stays).
//   remove()      deletes the matching files, one by one in entry order. An
//                 entry not on the camera fails ("no such file on the camera:
//                 PATH"); the first delete the camera fails ends the deletes,
//                 and each present file after it fails with "not tried after
//                 the camera failed to delete PATH". When no session can be
//                 opened, every entry fails with that error.
//   contentKey()  the quick key from the first 4 MiB and, above 4 MiB + 64 KiB,
//                 the last 64 KiB read over the connection; a driver without
//                 range reads has the file downloaded into a private temporary
//                 folder and keyed there (QuickKey::compute), then removed.
//   close()       ends the session (waiting up to 5 s), drops the keep-alive
//                 object and restores the camera services. Does nothing when no
//                 session is open. Never fails.
//
// Every camera call has a deadline: 180 s to open the session, 180 s for the
// whole listing, 60 s per delete, and for transfers 60 s plus one second per
// MiB of the file's size.
//
// Thread safety: one caller at a time, as for every CameraSource.
#pragma once

#include <chrono>
#include <memory>

#include "engine/devices/camera_source.h"
#include "engine/platform/gphoto.h"

namespace qf {

class GphotoCameraSource : public CameraSource {
 public:
  // `keepAlive` is held for as long as the source is open (released by close()).
  explicit GphotoCameraSource(platform::gphoto::DetectedCamera device,
                              std::shared_ptr<void> keepAlive = {});
  ~GphotoCameraSource() override;

  std::string model() const override;
  Result<std::vector<CameraFileEntry>, CameraError> listFiles() override;
  Result<std::string, CameraError> download(const CameraFileEntry& entry,
                                            const std::string& to) override;
  std::vector<Status<CameraError>> remove(const std::vector<CameraFileEntry>& entries) override;
  Result<std::string, CameraError> contentKey(const CameraFileEntry& entry) override;
  void close() override;

  // Opens the session unless it is open. A failed request is retried once
  // after pausing the camera services (0.5 s later), then up to three times
  // after stopping them (0.5 s, 1.5 s and 3 s later); when the last fails the
  // services are restored and its error is the result.
  Status<CameraError> open(std::chrono::seconds timeout);

 private:
  Result<platform::gphoto::FileFacts, CameraError> findFile(const CameraFileEntry& entry);
  Result<std::string, CameraError> downloadViaRead(const CameraFileEntry& entry, int64_t total,
                                                   const std::string& dest);
  Result<std::string, CameraError> keyByDownload(const CameraFileEntry& entry, int64_t size);

  platform::gphoto::DetectedCamera device_;
  std::shared_ptr<void> keepAlive_;
  std::unique_ptr<platform::gphoto::Session> session_;
};

}  // namespace qf
