/*
 * Reads, copies, deletes and fingerprints the files of one attached camera through a gphoto
 * session. Listing, downloading, deleting and key computation each begin with open(), which does
 * nothing once session_ is set, so the first of them pays for connecting and the rest share that
 * session until close(). Work on a single entry then goes through findFile(), which asks the
 * camera afresh instead of relying on the entry's stored size. Downloads and keys each have a
 * second route for when the direct one fails or is unsupported. Errors come back as CameraError
 * values of kind failed.
 */
#include "engine/devices/gphoto_camera_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <thread>

#include "engine/core/file_io.h"
#include "engine/core/quick_key.h"
#include "engine/devices/webcam_suppression.h"

namespace qf {
namespace {

namespace gp = platform::gphoto;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Largest piece downloadViaRead() asks for at once. Each piece gets its own deadline, 68 seconds
// for a full one.
constexpr int64_t kReadChunk = 8 * 1024 * 1024;

CameraError failed(const gp::GpError& e) { return CameraError{CameraError::Kind::failed, e.describe()}; }
CameraError failed(std::string message) { return CameraError{CameraError::Kind::failed, std::move(message)}; }

// A minute of grace plus one second per whole MiB, so large videos are not cut off: 1 GiB gets 60
// + 1024 = 1084 seconds, anything under 1 MiB gets 60. A negative size counts as 0.
gp::Deadline transferDeadline(int64_t bytes) {
  return Steady::now() + 60s + std::chrono::seconds(std::max<int64_t>(bytes, 0) / (1024 * 1024));
}

// The root already ends in a slash, so it is special-cased to give "/DCIM" and not "//DCIM". Also
// used to spell out a file's full path in messages.
std::string childFolder(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// A missing time stays missing; it must not turn into 1970.
std::optional<Date> dateOf(std::optional<std::time_t> t) {
  if (!t) return std::nullopt;
  return std::chrono::time_point_cast<std::chrono::microseconds>(qf::Clock::from_time_t(*t));
}

}  // namespace

GphotoCameraSource::GphotoCameraSource(gp::DetectedCamera device, std::shared_ptr<void> keepAlive)
    : device_(std::move(device)), keepAlive_(std::move(keepAlive)) {}

GphotoCameraSource::~GphotoCameraSource() { close(); }

std::string GphotoCameraSource::model() const {
  // The fallback is for the returned name alone; open() passes the detected model on unchanged,
  // even when empty.
  return device_.model.empty() ? "camera" : device_.model;
}

// Tries in rising steps: as things stand, then with the webcam helpers suspended, then up to three
// times after killing them. Each attempt gets the full timeout anew, so a camera that never
// answers can take five timeouts plus 5.5 seconds of waiting.
Status<CameraError> GphotoCameraSource::open(std::chrono::seconds timeout) {
  if (session_) return Done{};
  auto attempt = [&] { return gp::Session::open(device_.model, device_.port, Steady::now() + timeout); };
  auto s = attempt();
  if (!s.ok()) {
    WebcamSuppressor::suspend();
    std::this_thread::sleep_for(500ms);
    s = attempt();
  }
  if (!s.ok()) {
    WebcamSuppressor::killAll();
    for (auto wait : {500ms, 1500ms, 3000ms}) {
      std::this_thread::sleep_for(wait);
      s = attempt();
      if (s.ok()) break;
    }
    if (!s.ok()) {
      // With no session, close() returns early and would not restore the helpers, so the failing
      // path does it here. After a success they stay suppressed until close().
      WebcamSuppressor::restore();
      return failed(s.error());
    }
  }
  session_ = std::move(s).value();
  return Done{};
}

Result<std::vector<CameraFileEntry>, CameraError> GphotoCameraSource::listFiles() {
  if (auto o = open(180s); !o.ok()) return o.error();
  // One deadline covers the whole walk, not each folder. Any failure drops the entries gathered so
  // far, so a caller never takes a partial list for a complete one.
  const gp::Deadline deadline = Steady::now() + 180s;
  std::vector<CameraFileEntry> entries;
  bool first = true;
  // Depth first: a folder's files, then each of its sub-folders in turn.
  std::vector<std::string> pending{"/"};
  while (!pending.empty()) {
    const std::string folder = pending.back();
    pending.pop_back();
    auto files = session_->files(folder, deadline);
    if (!files.ok()) return failed(files.error());
    auto folders = session_->folders(folder, deadline);
    if (!folders.ok()) return failed(folders.error());
    if (first && std::getenv("QUIETFRAME_DEBUG") != nullptr) {
      // The camera has one catalogue (no separate media list): -1 for it.
      std::cerr << "DEBUG contents=" << files.value().size() + folders.value().size()
                << " mediaFiles=-1\n";
    }
    first = false;
    for (const auto& name : files.value()) {
      auto facts = session_->facts(folder, name, deadline);
      if (!facts.ok()) return failed(facts.error());
      entries.push_back({folder, name.empty() ? "unknown" : name, facts.value().size,
                         dateOf(facts.value().mtime)});
    }
    // Pushed in reverse because the stack pops from the back: for sub-folders A and B, B goes in
    // first and A is visited next, with everything below A coming before B.
    for (auto it = folders.value().rbegin(); it != folders.value().rend(); ++it) {
      pending.push_back(childFolder(folder, *it));
    }
  }
  return entries;
}

// Needs an open session, so callers run open() first. Lists the folder again on each call, and a
// listing that fails is reported like an absent name.
Result<gp::FileFacts, CameraError> GphotoCameraSource::findFile(const CameraFileEntry& entry) {
  const gp::Deadline deadline = Steady::now() + 60s;
  auto names = session_->files(entry.folder, deadline);
  if (!names.ok() || std::find(names.value().begin(), names.value().end(), entry.name) == names.value().end()) {
    return failed("no such file on the camera: " + childFolder(entry.folder, entry.name));
  }
  auto facts = session_->facts(entry.folder, entry.name, deadline);
  if (!facts.ok()) return failed(facts.error());
  return facts.value();
}

Result<std::string, CameraError> GphotoCameraSource::download(const CameraFileEntry& entry,
                                                              const std::string& to) {
  if (auto o = open(180s); !o.ok()) return o.error();
  auto facts = findFile(entry);
  if (!facts.ok()) return facts.error();
  // Must come before the join, since the name is the camera's and could otherwise lead out of the
  // target folder. keyByDownload() cleans up on the strength of this check.
  if (!isSafeFileName(entry.name)) return failed("unsafe file name: " + entry.name);
  const std::string dest = fileio::join(to, entry.name);
  ::unlink(dest.c_str());
  const int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // Any failure here, including a failed open, falls through to reading in pieces, which starts
  // over with an empty file.
  if (fd >= 0 && session_->download(entry.folder, entry.name, fd, transferDeadline(facts.value().size)).ok()) {
    return dest;
  }
  return downloadViaRead(entry, facts.value().size, dest);
}

// Copies by offset: 20 MiB takes reads of 8, 8 and 4 MiB. A total of 0 leaves an empty file and
// succeeds. On failure the partial file stays at dest.
Result<std::string, CameraError> GphotoCameraSource::downloadViaRead(const CameraFileEntry& entry,
                                                                     int64_t total,
                                                                     const std::string& dest) {
  ::unlink(dest.c_str());
  fileio::UniqueFd fd(::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) return failed(lastIoError("open " + dest).describe());
  int64_t offset = 0;
  while (offset < total) {
    const int64_t length = std::min(total - offset, kReadChunk);
    auto chunk = session_->read(entry.folder, entry.name, static_cast<uint64_t>(offset),
                                static_cast<uint64_t>(length), transferDeadline(length));
    if (!chunk.ok()) return failed(chunk.error());
    // An empty piece would leave the offset unchanged and the loop would never end. Short pieces
    // are fine, as the offset moves by what arrived.
    if (chunk.value().empty()) return failed("read " + entry.name + ": no data");
    if (!fileio::writeAll(fd.get(), chunk.value().data(), chunk.value().size())) {
      return failed(lastIoError("write " + dest).describe());
    }
    offset += static_cast<int64_t>(chunk.value().size());
  }
  // Closed explicitly because a write error may surface only at close; the destructor could not
  // report it.
  if (!fd.reset()) return failed(lastIoError("close " + dest).describe());
  return dest;
}

std::vector<Status<CameraError>> GphotoCameraSource::remove(const std::vector<CameraFileEntry>& entries) {
  // The catalogue can only be looked at in a session; without one every
  // entry would seem absent and nothing would be deleted.
  if (auto o = open(180s); !o.ok()) return std::vector<Status<CameraError>>(entries.size(), o.error());
  // First whether the camera holds each entry (Done until its delete), then
  // the deletes.
  std::vector<Status<CameraError>> outcomes;
  outcomes.reserve(entries.size());
  for (const auto& e : entries) {
    auto found = findFile(e);
    if (found.ok()) outcomes.emplace_back(Done{});
    else outcomes.emplace_back(found.error());
  }
  // A camera that refuses one delete (a locked card, a read-only mode)
  // refuses the next ones too, each after its deadline: the first failure
  // ends the deletes, and the files after it are told as not tried.
  std::optional<std::string> failedAt;
  for (size_t i = 0; i < entries.size(); ++i) {
    // An entry not found keeps its own error. With a, b, c where b is absent and deleting a fails,
    // c is told as not tried and b still as missing.
    if (!outcomes[i].ok()) continue;
    const CameraFileEntry& e = entries[i];
    if (failedAt) {
      outcomes[i] = failed("not tried after the camera failed to delete " + *failedAt);
      continue;
    }
    if (auto r = session_->remove(e.folder, e.name, Steady::now() + 60s); !r.ok()) {
      outcomes[i] = failed(r.error());
      failedAt = childFolder(e.folder, e.name);
    }
  }
  return outcomes;
}

Result<std::string, CameraError> GphotoCameraSource::contentKey(const CameraFileEntry& entry) {
  if (auto o = open(180s); !o.ok()) return o.error();
  auto facts = findFile(entry);
  if (!facts.ok()) return facts.error();
  const int64_t size = facts.value().size;
  auto head = session_->read(entry.folder, entry.name, 0,
                             static_cast<uint64_t>(std::min(size, QuickKey::head)),
                             transferDeadline(QuickKey::head));
  // Tested before the general failure, so that a camera without partial reads gets its key from a
  // full download.
  if (!head.ok() && head.error().notSupported()) return keyByDownload(entry, size);
  if (!head.ok()) return failed(head.error());
  // Beyond this size the two ranges cannot overlap and the tail's offset cannot be negative.
  if (size > QuickKey::head + QuickKey::tail) {
    auto tail = session_->read(entry.folder, entry.name, static_cast<uint64_t>(size - QuickKey::tail),
                               QuickKey::tail, transferDeadline(QuickKey::tail));
    if (!tail.ok()) return failed(tail.error());
    return QuickKey::computeFromParts(size, head.value(), std::string_view(tail.value()));
  }
  return QuickKey::computeFromParts(size, head.value(), std::nullopt);
}

Result<std::string, CameraError> GphotoCameraSource::keyByDownload(const CameraFileEntry& entry,
                                                                   int64_t size) {
  auto folder = fileio::makePrivateFolder(fileio::tmpDir(), "quietframe-key-");
  if (!folder.ok()) return failed(folder.error().describe());
  const std::string& dir = folder.value();
  // Wrapped in a lambda so that each early return still reaches the clean-up below; rmdir removes
  // only an empty folder, so the file has to go first.
  auto keyOf = [&]() -> Result<std::string, CameraError> {
    auto path = download(entry, dir);
    if (!path.ok()) return path.error();
    auto k = QuickKey::compute(path.value(), size);
    if (!k.ok()) return failed(k.error().describe());
    return k.value();
  };
  auto key = keyOf();
  // A download goes to the entry's name in the folder, finished or not; a
  // name that would lead out of the folder was refused before anything was
  // written.
  if (isSafeFileName(entry.name)) ::unlink(fileio::join(dir, entry.name).c_str());
  ::rmdir(dir.c_str());
  return key;
}

// Harmless to repeat. The session ends before keepAlive_ is released, and the helpers come back
// last, once the camera is no longer in use here.
void GphotoCameraSource::close() {
  if (!session_) return;
  session_->end(Steady::now() + 5s);
  session_.reset();
  keepAlive_.reset();
  WebcamSuppressor::restore();
}

}  // namespace qf
