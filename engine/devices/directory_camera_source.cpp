/*
 * Serves a folder tree as a camera by turning each entry into a local path and doing plain file
 * work on it. Operations on a caller's entry begin with fileURL, which refuses names and folders
 * that could lead out of the root. wholeDigest takes its answer from the queue set up by
 * readAhead, or reads the file itself, and notes the quick key of that read by path. remove
 * compares the file with the entry, and with that note if there is one, just before unlinking it.
 * The queue is shared state: a new readAhead or a remove drops the answers still waiting in it.
 */
#include "engine/devices/directory_camera_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "engine/core/file_digests.h"
#include "engine/core/file_io.h"
#include "engine/core/media_scanner.h"
#include "engine/core/quick_key.h"
#include "engine/core/real_path.h"

namespace qf {
namespace {

// True when a device folder stays below its root: no NUL and no ".."
// component.
bool isSafeFolder(const std::string& folder) {
  if (folder.find('\0') != std::string::npos) return false;
  size_t start = 0;
  // Checks one component between slashes at a time: "/sub/../.." gives "", "sub", then "..", which
  // refuses it. Only a whole component counts, so a folder named "..a" passes. An empty folder
  // passes too and stands for the root.
  while (start <= folder.size()) {
    size_t end = folder.find('/', start);
    if (end == std::string::npos) end = folder.size();
    if (folder.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

CameraError refused(const CameraFileEntry& entry) {
  return CameraError{CameraError::Kind::denied, "refused entry " + entry.folder + "/" + entry.name};
}

}  // namespace

DirectoryCameraSource::DirectoryCameraSource(const std::string& root, std::string model,
                                             MediaRules media)
    : root_(RealPath::orAsGiven(root)), model_(std::move(model)), media_(std::move(media)) {}

std::optional<std::string> DirectoryCameraSource::fileURL(const CameraFileEntry& entry) const {
  if (!isSafeFileName(entry.name) || !isSafeFolder(entry.folder)) return std::nullopt;
  std::string folder = entry.folder;
  // Folders come as listFiles gives them, with a leading slash. With root "/card", "/DCIM" is
  // joined as "DCIM" to "/card", and "/" becomes empty and means the root itself.
  if (!folder.empty() && folder[0] == '/') folder.erase(0, 1);
  std::string dir = folder.empty() ? root_ : fileio::join(root_, folder);
  return fileio::join(dir, entry.name);
}

Result<std::vector<CameraFileEntry>, CameraError> DirectoryCameraSource::listFiles() {
  std::vector<MediaScanner::Found> found;
  MediaScanner::walk(root_, media_, found);
  std::vector<CameraFileEntry> entries;
  entries.reserve(found.size());
  for (const auto& f : found) {
    CameraFileEntry e;
    // The root is resolved and the walk follows no link below it, so the
    // parent is already a real path under the root.
    std::string parent = fileio::parentPath(f.path);
    // With root "/card", the parent "/card/DCIM" becomes "/DCIM". The test for a slash after the
    // root keeps a sibling such as "/card2" from matching by its first letters. Root "/" already
    // ends in that slash, so nothing is cut and "/DCIM" stays whole.
    if (parent == root_) {
      parent.clear();
    } else if (parent.size() > root_.size() && parent.compare(0, root_.size(), root_) == 0 &&
               (root_ == "/" || parent[root_.size()] == '/')) {
      parent.erase(0, root_ == "/" ? 0 : root_.size());
    }
    e.folder = parent.empty() ? "/" : parent;
    e.name = fileio::lastComponent(f.path);
    e.size = f.size;
    e.mtime = f.mtime;
    entries.push_back(std::move(e));
  }
  return entries;
}

Result<std::string, CameraError> DirectoryCameraSource::download(const CameraFileEntry& entry,
                                                                 const std::string& to) {
  downloads_ += 1;
  auto src = fileURL(entry);
  if (!src) return refused(entry);
  // An earlier copy is unlinked before copying, so a link lying at that name is replaced itself;
  // copy_file would otherwise follow it and overwrite its target.
  std::string dest = fileio::join(to, entry.name);
  ::unlink(dest.c_str());
  std::error_code ec;
  std::filesystem::copy_file(*src, dest, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) {
    return CameraError{CameraError::Kind::failed, "copy " + *src + ": " + ec.message()};
  }
  return dest;
}

std::vector<Status<CameraError>> DirectoryCameraSource::remove(const std::vector<CameraFileEntry>& entries) {
  ahead_.reset();
  std::vector<Status<CameraError>> outcomes;
  outcomes.reserve(entries.size());
  // Each pass adds exactly one outcome, whichever branch it takes, so outcome i always belongs to
  // entry i. The checks run right before each unlink, not for the whole list up front.
  for (const auto& entry : entries) {
    const auto path = fileURL(entry);
    if (!path) {
      outcomes.emplace_back(refused(entry));
    } else if (auto why = whyChanged(*path, entry); !why.ok()) {
      outcomes.emplace_back(CameraError{CameraError::Kind::failed, why.error().describe()});
    } else if (why.value()) {
      outcomes.emplace_back(CameraError{CameraError::Kind::changed, *why.value()});
    } else if (::unlink(path->c_str()) != 0) {
      outcomes.emplace_back(CameraError{CameraError::Kind::failed, lastIoError("delete " + *path).describe()});
    } else {
      outcomes.emplace_back(Done{});
    }
  }
  return outcomes;
}

Result<std::optional<std::string>> DirectoryCameraSource::whyChanged(const std::string& path,
                                                                    const CameraFileEntry& entry) const {
  using Why = std::optional<std::string>;
  struct stat st {};
  // lstat looks at a link itself, so a link put in the file's place is not taken for a regular
  // file. The error is worded as a delete because remove passes it on as that entry's outcome.
  if (::lstat(path.c_str(), &st) != 0) return lastIoError("delete " + path);
  if (!S_ISREG(st.st_mode)) return Why("it is no longer a file");
  if (static_cast<int64_t>(st.st_size) != entry.size || (entry.mtime && MediaScanner::mtimeOf(st) != *entry.mtime))
    return Why("it is no longer the file judged (its size or time changed)");
  // A file this source never read whole is judged by size and time alone. For the others the quick
  // key also catches a rewrite that kept both.
  const auto judged = readWhole_.find(path);
  if (judged == readWhole_.end()) return Why();
  const auto key = QuickKey::compute(path, entry.size);
  // A file that cannot be read again yields an error, not a verdict, and remove then keeps it as
  // failed.
  if (!key.ok()) return IoError{key.error().code, "delete " + path + ": it could not be read before: " +
                                                      key.error().describe()};
  if (key.value() != judged->second) return Why("it is no longer the file judged (its quick key changed)");
  return Why();
}

Result<std::string, CameraError> DirectoryCameraSource::contentKey(const CameraFileEntry& entry) {
  auto path = fileURL(entry);
  if (!path) return refused(entry);
  auto key = QuickKey::compute(*path, entry.size);
  if (!key.ok()) return CameraError{CameraError::Kind::failed, key.error().describe()};
  return key.value();
}

void DirectoryCameraSource::readAhead(const std::vector<CameraFileEntry>& entries) {
  ahead_.reset();
  std::deque<std::pair<CameraFileEntry, std::string>> waiting;
  std::vector<std::function<Result<FileDigests::Digests>()>> jobs;
  // waiting and jobs must grow together: the n-th waiting entry is matched to the n-th answer by
  // position alone. A refused entry is therefore left out of both. Each job holds its own copy of
  // path and size, so the caller's list need not outlive this call.
  for (const CameraFileEntry& entry : entries) {
    auto path = fileURL(entry);
    if (!path) continue;
    waiting.emplace_back(entry, *path);
    // Its pages are kept, as wholeDigest keeps them, for the check at its remove.
    jobs.emplace_back([path = *path, size = entry.size] {
      return FileDigests::readFromDevice(path, size, FileDigests::AfterRead::keepPages);
    });
  }
  if (jobs.empty()) return;
  ahead_.reset(new ReadsAhead{std::move(waiting),
                              InOrder<Result<FileDigests::Digests>>(std::move(jobs), readersOfOneDevice(),
                                                                    2 * CpuBound::cores(), CpuBound::cores())});
}

std::optional<Result<FileDigests::Digests>> DirectoryCameraSource::readAheadOf(const CameraFileEntry& entry,
                                                                              const std::string& path) {
  if (!ahead_) return std::nullopt;
  auto& waiting = ahead_->waiting;
  const auto at = std::find_if(waiting.begin(), waiting.end(),
                               [&](const auto& w) { return w.first == entry && w.second == path; });
  // An entry not in the queue leaves it untouched, so asking out of turn costs none of the answers
  // still waiting.
  if (at == waiting.end()) return std::nullopt;
  // Answers come only in queue order. With A, B and C waiting and C asked for, two answers are
  // taken and dropped, and the next one is C's.
  for (auto passed = at - waiting.begin(); passed > 0; --passed) {
    (void)ahead_->reads.next();
    waiting.pop_front();
  }
  auto read = ahead_->reads.next();
  waiting.pop_front();
  if (waiting.empty()) ahead_.reset();
  return read;
}

Result<std::optional<std::string>, CameraError> DirectoryCameraSource::wholeDigest(const CameraFileEntry& entry) {
  auto path = fileURL(entry);
  if (!path) return refused(entry);
  auto ahead = readAheadOf(entry, *path);
  auto read = ahead ? std::move(*ahead)
                    : FileDigests::readFromDevice(*path, entry.size, FileDigests::AfterRead::keepPages);
  if (!read.ok()) return CameraError{CameraError::Kind::failed, read.error().describe()};
  // Only a successful read is noted, under the same path that remove will build from the entry. A
  // later read of the file replaces the note; a failed one leaves it as it was.
  readWhole_[*path] = read.value().quickKey;
  return std::optional<std::string>(read.value().sha256);
}

}  // namespace qf
