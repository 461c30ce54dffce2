// gphoto: USB cameras (PTP/MTP and the like) through libgphoto2.
//
// Every call takes a deadline: it runs with a context whose cancel check
// answers "cancel" once the deadline has passed, so that a camera that stops
// answering cannot hold its caller for ever. (A driver notices the cancel
// between transfers; each USB transfer has the port's own time-out.)
//
// The list of drivers is loaded once per process, the list of ports afresh for
// every detection. detectUsb() and Session::open() are thread-safe; one
// Session is used by one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/result.h"

struct _Camera;
struct _GPContext;

namespace qf::platform::gphoto {

using Deadline = std::chrono::steady_clock::time_point;

// A libgphoto2 failure: its code (GP_ERROR_...) and words.
struct GpError {
  int code = 0;
  std::string message;  // "list files in /DCIM: Unsupported operation"

  std::string describe() const { return message; }
  bool notSupported() const;  // the driver does not offer the operation
  bool timedOut() const;      // cancelled at its deadline
};

template <class T>
using GpResult = Result<T, GpError>;

// One camera found on a port.
struct DetectedCamera {
  std::string model;  // the driver's model name, e.g. "Canon EOS 90D"
  std::string port;   // e.g. "usb:001,007"

  bool operator==(const DetectedCamera&) const = default;
};

// True for a USB port ("usb:001,007"); disk, serial and network ports are not.
bool isUsbPort(std::string_view port);

// The cameras on USB ports right now. Mass-storage cameras are volumes, not
// cameras, and are never reported; nor is any other kind of port.
GpResult<std::vector<DetectedCamera>> detectUsb(Deadline deadline);

// What the camera says about one file.
struct FileFacts {
  int64_t size = 0;
  std::optional<std::time_t> mtime;  // absent when the camera gives none
};

// An open session with one camera. The destructor ends the session (waiting up
// to 5 s) when end() was not called.
class Session {
 public:
  // Opens `model` on `port` (a model known to the drivers, e.g.
  // "Directory Browse" on "disk:/some/folder" for a folder shown as a camera).
  static GpResult<std::unique_ptr<Session>> open(const std::string& model, const std::string& port,
                                                 Deadline deadline);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Names of the sub-folders and of the files of a camera folder ("/", "/DCIM").
  GpResult<std::vector<std::string>> folders(const std::string& folder, Deadline deadline);
  GpResult<std::vector<std::string>> files(const std::string& folder, Deadline deadline);
  GpResult<FileFacts> facts(const std::string& folder, const std::string& name, Deadline deadline);

  // Writes the whole file to the descriptor `fd`, which the call takes over
  // and closes.
  Status<GpError> download(const std::string& folder, const std::string& name, int fd,
                           Deadline deadline);

  // Up to `length` bytes from `offset` (fewer only at the file's end). Fails
  // with notSupported() when the driver offers no range reads.
  GpResult<std::string> read(const std::string& folder, const std::string& name, uint64_t offset,
                             uint64_t length, Deadline deadline);

  Status<GpError> remove(const std::string& folder, const std::string& name, Deadline deadline);

  // Ends the session; failures are ignored. Later calls fail.
  void end(Deadline deadline);

 private:
  Session() = default;
  struct Context;
  _Camera* camera_ = nullptr;
  std::unique_ptr<Context> context_;
};

}  // namespace qf::platform::gphoto
