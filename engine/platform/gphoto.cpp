/*
 * Turns libgphoto2's C calls into results and ties its handles to C++ objects. Detection and
 * opening share one list of drivers under a mutex, while each builds its own list of ports. A
 * session owns a camera and a context: its file and folder operations set the deadline with
 * until() just before the library call and pass the returned code through outcome(). Once end()
 * has dropped the camera, those operations report a closed session or a general error.
 */
#include "engine/platform/gphoto.h"

#include <gphoto2/gphoto2.h>
#include <unistd.h>

#include <mutex>

namespace qf::platform::gphoto {
namespace {

using Clock = std::chrono::steady_clock;

GpError fail(int code, const std::string& what) {
  return GpError{code, what + ": " + gp_result_as_string(code)};
}

// A context whose cancel check answers "cancel" once its deadline has passed.
struct Ctx {
  GPContext* context = gp_context_new();
  // Starts out as already passed, so a library call made without until() is told to cancel at its
  // first check.
  Deadline deadline = Clock::now();

  // The library keeps this address for the cancel check, so the object must stay where it is; that
  // is why copying is deleted.
  Ctx() { gp_context_set_cancel_func(context, &Ctx::cancel, this); }
  ~Ctx() { gp_context_unref(context); }
  Ctx(const Ctx&) = delete;
  Ctx& operator=(const Ctx&) = delete;

  GPContext* until(Deadline d) {
    deadline = d;
    return context;
  }
  // A call the driver ended early because of the deadline reads as cancelled.
  int outcome(int rc) const {
    // Rewrites failures alone: a call that succeeds just after its deadline still counts as a
    // success.
    return rc < GP_OK && Clock::now() >= deadline ? GP_ERROR_CANCEL : rc;
  }

  static GPContextFeedback cancel(GPContext*, void* data) {
    return Clock::now() >= static_cast<Ctx*>(data)->deadline ? GP_CONTEXT_FEEDBACK_CANCEL
                                                              : GP_CONTEXT_FEEDBACK_OK;
  }
};

// The drivers' abilities, loaded once per process (loading opens every driver).
struct Abilities {
  std::mutex lock;
  CameraAbilitiesList* list = nullptr;
  int loaded = GP_ERROR;
};

Abilities& abilities(GPContext* context) {
  static Abilities a;
  // Held over both the null check and the load, so that of two first callers one loads and the
  // other waits and then finds the list.
  std::lock_guard guard(a.lock);
  if (a.list == nullptr) {
    gp_abilities_list_new(&a.list);
    a.loaded = gp_abilities_list_load(a.list, context);
  }
  return a;
}

struct PortList {
  GPPortInfoList* list = nullptr;
  // Keeps the load's code, since a constructor has no return value; users check it before they
  // search the list.
  int loaded = GP_ERROR;
  PortList() {
    gp_port_info_list_new(&list);
    loaded = gp_port_info_list_load(list);
  }
  ~PortList() { gp_port_info_list_free(list); }
  PortList(const PortList&) = delete;
  PortList& operator=(const PortList&) = delete;
};

struct ListHolder {
  CameraList* list = nullptr;
  ListHolder() { gp_list_new(&list); }
  ~ListHolder() { gp_list_unref(list); }
  ListHolder(const ListHolder&) = delete;
  ListHolder& operator=(const ListHolder&) = delete;

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    const int n = gp_list_count(list);
    for (int i = 0; i < n; ++i) {
      const char* name = nullptr;
      // The name points into the list, so it is copied here, before the holder releases the list.
      if (gp_list_get_name(list, i, &name) == GP_OK && name != nullptr) out.emplace_back(name);
    }
    return out;
  }
};

}  // namespace

bool isUsbPort(std::string_view port) { return port.starts_with("usb:"); }

bool GpError::notSupported() const { return code == GP_ERROR_NOT_SUPPORTED; }
// outcome() gives this code to late failures too, so a driver that reports the cancel as some
// other error is still recognised.
bool GpError::timedOut() const { return code == GP_ERROR_CANCEL; }

// A named type of its own lets the header declare it without knowing Ctx, which is local to this
// source file.
struct Session::Context : Ctx {};

GpResult<std::vector<DetectedCamera>> detectUsb(Deadline deadline) {
  Ctx ctx;
  Abilities& a = abilities(ctx.until(deadline));
  if (a.loaded < GP_OK) return fail(a.loaded, "load camera drivers");
  PortList ports;
  if (ports.loaded < GP_OK) return fail(ports.loaded, "load ports");
  ListHolder found;
  int rc;
  {
    // abilities() has released the lock by now, and the shared list is used again here. The
    // results go to a local list, so reading them below needs no lock.
    std::lock_guard guard(a.lock);
    rc = ctx.outcome(gp_abilities_list_detect(a.list, ports.list, found.list, ctx.until(deadline)));
  }
  if (rc < GP_OK) return fail(rc, "detect cameras");
  std::vector<DetectedCamera> cameras;
  const int n = gp_list_count(found.list);
  for (int i = 0; i < n; ++i) {
    const char* model = nullptr;
    const char* port = nullptr;
    gp_list_get_name(found.list, i, &model);
    gp_list_get_value(found.list, i, &port);
    if (model == nullptr || port == nullptr) continue;
    if (!isUsbPort(port)) continue;
    cameras.push_back({model, port});
  }
  return cameras;
}

GpResult<std::unique_ptr<Session>> Session::open(const std::string& model, const std::string& port,
                                                 Deadline deadline) {
  // The constructor is private, so std::make_unique cannot call it.
  std::unique_ptr<Session> s(new Session());
  s->context_ = std::make_unique<Context>();
  Abilities& a = abilities(s->context_->until(deadline));
  if (a.loaded < GP_OK) return fail(a.loaded, "load camera drivers");
  CameraAbilities ab{};
  {
    std::lock_guard guard(a.lock);
    const int index = gp_abilities_list_lookup_model(a.list, model.c_str());
    if (index < GP_OK) return fail(index, "find driver for " + model);
    // Copies the driver's description into ab, which is used after the lock is released.
    gp_abilities_list_get_abilities(a.list, index, &ab);
  }
  PortList ports;
  if (ports.loaded < GP_OK) return fail(ports.loaded, "load ports");
  const int p = gp_port_info_list_lookup_path(ports.list, port.c_str());
  if (p < GP_OK) return fail(p, "find port " + port);
  GPPortInfo info;
  // The info refers to an entry of ports, so ports has to live until the camera has been given it.
  if (int rc = gp_port_info_list_get_info(ports.list, p, &info); rc < GP_OK) return fail(rc, "find port " + port);

  // From here on, an early return leaves the camera to the session's destructor, which releases it
  // through end().
  if (int rc = gp_camera_new(&s->camera_); rc < GP_OK) return fail(rc, "new camera");
  if (int rc = gp_camera_set_abilities(s->camera_, ab); rc < GP_OK) return fail(rc, "set driver");
  if (int rc = gp_camera_set_port_info(s->camera_, info); rc < GP_OK) return fail(rc, "set port");
  const int rc = s->context_->outcome(gp_camera_init(s->camera_, s->context_->until(deadline)));
  if (rc < GP_OK) {
    gp_camera_unref(s->camera_);
    // Cleared so that the destructor's end() neither exits a session that did not open nor
    // releases the camera twice.
    s->camera_ = nullptr;
    return fail(rc, "open session with " + model);
  }
  return s;
}

Session::~Session() { end(Clock::now() + std::chrono::seconds(5)); }

void Session::end(Deadline deadline) {
  // Makes a second call harmless: the destructor comes here even after an explicit end().
  if (camera_ == nullptr) return;
  gp_camera_exit(camera_, context_->until(deadline));
  gp_camera_unref(camera_);
  camera_ = nullptr;
}

GpResult<std::vector<std::string>> Session::folders(const std::string& folder, Deadline deadline) {
  if (camera_ == nullptr) return GpError{GP_ERROR, "session closed"};
  ListHolder list;
  const int rc = context_->outcome(
      gp_camera_folder_list_folders(camera_, folder.c_str(), list.list, context_->until(deadline)));
  if (rc < GP_OK) return fail(rc, "list folders in " + folder);
  return list.names();
}

GpResult<std::vector<std::string>> Session::files(const std::string& folder, Deadline deadline) {
  if (camera_ == nullptr) return GpError{GP_ERROR, "session closed"};
  ListHolder list;
  const int rc = context_->outcome(
      gp_camera_folder_list_files(camera_, folder.c_str(), list.list, context_->until(deadline)));
  if (rc < GP_OK) return fail(rc, "list files in " + folder);
  return list.names();
}

GpResult<FileFacts> Session::facts(const std::string& folder, const std::string& name,
                                   Deadline deadline) {
  if (camera_ == nullptr) return GpError{GP_ERROR, "session closed"};
  CameraFileInfo info{};
  const int rc = context_->outcome(gp_camera_file_get_info(camera_, folder.c_str(), name.c_str(),
                                                           &info, context_->until(deadline)));
  if (rc < GP_OK) return fail(rc, "read facts of " + name);
  FileFacts facts;
  // The field bits tell which values the camera filled in. Without the size bit the size stays 0,
  // and a time of 0 or less counts as none.
  if (info.file.fields & GP_FILE_INFO_SIZE) facts.size = static_cast<int64_t>(info.file.size);
  if ((info.file.fields & GP_FILE_INFO_MTIME) && info.file.mtime > 0) facts.mtime = info.file.mtime;
  return facts;
}

Status<GpError> Session::download(const std::string& folder, const std::string& name, int fd,
                                  Deadline deadline) {
  CameraFile* file = nullptr;
  // The descriptor passes to the file object when this succeeds; on failure it is still ours and
  // has to be closed here.
  if (int rc = gp_file_new_from_fd(&file, fd); rc < GP_OK) {
    ::close(fd);
    return fail(rc, "download " + name);
  }
  // A closed session does not return early as in the other operations, because the unref below
  // must still run to close the descriptor.
  int rc = camera_ == nullptr ? GP_ERROR
                              : context_->outcome(gp_camera_file_get(camera_, folder.c_str(), name.c_str(),
                                                                     GP_FILE_TYPE_NORMAL, file,
                                                                     context_->until(deadline)));
  gp_file_unref(file);  // closes fd
  if (rc < GP_OK) return fail(rc, "download " + name);
  return Done{};
}

GpResult<std::string> Session::read(const std::string& folder, const std::string& name,
                                    uint64_t offset, uint64_t length, Deadline deadline) {
  if (camera_ == nullptr) return GpError{GP_ERROR, "session closed"};
  std::string bytes(length, '\0');
  uint64_t got = 0;
  // The driver may return less than asked. For 100 bytes from offset 1000, a first answer of 60
  // leads to a second request for 40 from 1060. A length of 0 returns an empty string without
  // asking the camera.
  while (got < length) {
    // Goes in as the number of bytes wanted and comes back as the number received.
    uint64_t n = length - got;
    const int rc = context_->outcome(gp_camera_file_read(camera_, folder.c_str(), name.c_str(),
                                                         GP_FILE_TYPE_NORMAL, offset + got,
                                                         bytes.data() + got, &n,
                                                         context_->until(deadline)));
    if (rc < GP_OK) return fail(rc, "read " + name);
    if (n == 0) break;  // end of file
    got += n;
  }
  // Drops the unfilled tail: if the file ends after 60 of 100 bytes, 60 are returned.
  bytes.resize(got);
  return bytes;
}

Status<GpError> Session::remove(const std::string& folder, const std::string& name,
                                Deadline deadline) {
  if (camera_ == nullptr) return GpError{GP_ERROR, "session closed"};
  const int rc = context_->outcome(
      gp_camera_file_delete(camera_, folder.c_str(), name.c_str(), context_->until(deadline)));
  if (rc < GP_OK) return fail(rc, "delete " + name);
  return Done{};
}

}  // namespace qf::platform::gphoto
