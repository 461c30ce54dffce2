#include "engine/core/drive_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "engine/core/file_io.h"
#include "engine/core/file_lock.h"
#include "engine/core/json_text.h"
#include "engine/core/quick_key.h"
#include "engine/core/real_path.h"
#include "engine/core/uuid.h"

namespace qf::DriveIdentity {
namespace {

constexpr const char* lockName = ".drives.json.lock";

// What is remembered of one drive, by its settings id.
struct Remembered {
  std::string root;  // standardized
  std::string id;
  std::optional<std::string> fileSystem;
  bool trusted = false;  // the user took the folder (trust())
};
using Records = std::map<std::string, Remembered>;

bool isUuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

std::string recordsPath(const std::string& stateDir) { return fileio::join(stateDir, recordsFile); }

// The records of the state directory: none when the file is missing. Only
// the engine writes the file, so anything in it that is not a record is
// damage, and the drives are then not trusted at all.
Result<Records> readRecords(const std::string& stateDir) {
  const std::string path = recordsPath(stateDir);
  if (!fileio::exists(path)) return Records{};
  const auto text = fileio::readFile(path);
  if (!text) return lastIoError("read " + path);
  const json::Value doc = json::parse(*text);
  const auto damaged = IoError{EINVAL, path + " is damaged"};
  if (doc.is_discarded() || !doc.is_object()) return damaged;
  Records out;
  auto drives = doc.find("drives");
  if (drives == doc.end()) return out;
  if (!drives->is_object()) return damaged;
  for (const auto& [name, entry] : drives->items()) {
    auto text = [&entry](const char* key) -> const json::Value* {
      auto it = entry.is_object() ? entry.find(key) : entry.end();
      return entry.is_object() && it != entry.end() && it->is_string() ? &*it : nullptr;
    };
    const json::Value *root = text("root"), *id = text("id"), *fileSystem = text("file_system");
    if (!root || !id) return damaged;
    Remembered r{root->get<std::string>(), id->get<std::string>(), std::nullopt};
    if (fileSystem) r.fileSystem = fileSystem->get<std::string>();
    const auto trusted = entry.is_object() ? entry.find("trusted") : entry.end();
    r.trusted = entry.is_object() && trusted != entry.end() && trusted->is_boolean() && trusted->get<bool>();
    out[name] = std::move(r);
  }
  return out;
}

Status<> writeRecords(const std::string& stateDir, const Records& records) {
  json::Value drives = json::Value::object();
  for (const auto& [name, r] : records) {
    json::Value entry = {{"root", r.root}, {"id", r.id}};
    if (r.fileSystem) entry["file_system"] = *r.fileSystem;
    if (r.trusted) entry["trusted"] = true;
    drives[name] = std::move(entry);
  }
  return fileio::replaceFile(recordsPath(stateDir), json::compact({{"drives", drives}}) + "\n", true, 0600);
}

// The UUID of the file system holding `path`, when its disk gives one.
std::optional<std::string> fileSystemOf(const std::string& path, const DiskFacts& facts) {
  const auto mount = facts.mountOf(path);
  if (!mount || !mount->device) return std::nullopt;
  return facts.fileSystemUuid(*mount->device);
}

// What tells one mounted file system from another: its block device, else
// its type and source (network and memory file systems).
std::optional<std::string> fileSystemKey(const std::string& path, const DiskFacts& facts) {
  const auto mount = facts.mountOf(path);
  if (!mount) return std::nullopt;
  if (mount->device) return "dev:" + *mount->device;
  return mount->fsType + ":" + mount->source;
}

// Whether `root` lies on the file system of a home folder (the system's
// root, the archive, the state folder): the computer's own disk, not a
// drive's. A root whose file system cannot be told counts as one.
bool onHomeFileSystem(const std::string& root, const Evidence& evidence, const DiskFacts& facts) {
  const auto key = fileSystemKey(root, facts);
  if (!key) return true;
  for (const std::string& home : evidence.homes) {
    if (fileSystemKey(home, facts) == key) return true;
  }
  return false;
}

// How many of `sample` lie below `root` and read back, from the device, to
// their recorded size and digest.
size_t soundCopies(const std::string& root, const std::vector<RecordedCopy>& sample) {
  size_t sound = 0;
  for (const RecordedCopy& copy : sample) {
    if (RealPath::within(fileio::standardize(copy.path), fileio::standardize(root)) &&
        QuickKey::verify(copy.path, copy.sha256, copy.size))
      ++sound;
  }
  return sound;
}

// " — REMEDY" of a folder that the user may take as the drive.
std::string remedy(const std::string& question, const std::string& driveId) {
  return " — " + question + " If this folder is the drive: " + trustCommand(driveId);
}

// Writes a new id on the drive at `root` and gives the id the drive carries
// afterwards (another process may have written one first). A file there that
// is not an id is never replaced.
Result<std::string> writeId(const std::string& root) {
  const std::string file = idFile(root);
  const std::string folder = fileio::parentPath(file);
  if (!fileio::makeDirs(folder)) return lastIoError("create folder " + folder);
  fileio::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (fd.get() < 0) {
    if (errno != EEXIST) return lastIoError("create " + file);
    if (auto there = carried(root)) return *there;
    return IoError{EEXIST, file + " is not a drive identity"};
  }
  const std::string id = newUuid();
  const std::string line = id + "\n";
  if (!fileio::writeAll(fd.get(), line.data(), line.size()) || ::fsync(fd.get()) != 0 || !fd.reset()) {
    const IoError failed = lastIoError("write " + file);
    ::unlink(file.c_str());
    return failed;
  }
  fileio::syncDirectory(folder);
  return id;
}

// How one drive is found.
struct Judgement {
  enum class Kind { connected, away, adopt } kind = Kind::away;
  std::string text;               // connected, adopt: the id ("" adopts a new one); away: why
  Away why = Away::unreadable;    // away: which case
};

Judgement away(Away why, std::string text) { return {Judgement::Kind::away, std::move(text), why}; }

// The folder of drive `id` that the user has not taken, on a home's file
// system.
Judgement notYetKnown(const std::string& root, const std::string& id) {
  return away(Away::notPluggedIn, root + " is not yet known as backup drive '" + id + "'" +
                                      remedy("nothing is mounted there?", id));
}

// A drive remembered on a disk of its own, whose folder lies on a home's file
// system now: the disk is not plugged in (the folder is its bare mount point).
bool unplugged(const Remembered& r, const std::string& root, const DiskFacts& facts, bool onHome) {
  return r.fileSystem && onHome && fileSystemOf(root, facts) != r.fileSystem;
}

// The places the folder of drive `m` keeps clear of: those of `evidence`
// and the folder of every other drive of `mirrors`, for copies on a drive
// inside another are no copies of their own.
std::vector<Guarded> placesFor(const MirrorSpec& m, const std::vector<MirrorSpec>& mirrors,
                               const Evidence& evidence) {
  std::vector<Guarded> places = evidence.guarded;
  for (const MirrorSpec& other : mirrors) {
    if (other.id != m.id) places.push_back({other.root, "backup drive '" + other.id + "'"});
  }
  return places;
}

// `sampleRead`: this process read the drive's sample back moments ago and
// found it sound (a first sight judged again under the records' lock).
Judgement judge(const MirrorSpec& m, const std::vector<MirrorSpec>& mirrors, const Records& records,
                const DiskFacts& facts, const Evidence& evidence, bool sampleRead = false) {
  if (auto clashing = clash(m.root, placesFor(m, mirrors, evidence), facts))
    return away(Away::clash, *clashing);
  if (!fileio::isDirectory(m.root)) {
    if (fileio::exists(m.root)) return away(Away::unreadable, m.root + ": " + std::strerror(ENOTDIR));
    return away(Away::notPluggedIn, m.root + ": " + std::strerror(ENOENT));
  }
  const bool onHome = onHomeFileSystem(m.root, evidence, facts);
  const auto carries = carried(m.root);
  const auto own = records.find(m.id);
  if (own != records.end() && own->second.root == fileio::standardize(m.root)) {
    const Remembered& r = own->second;
    if (unplugged(r, m.root, facts, onHome))
      return away(Away::notPluggedIn, "nothing is mounted at " + m.root + " — is the drive plugged in?");
    if (!r.fileSystem && onHome && !r.trusted) return notYetKnown(m.root, m.id);
    if (!carries)
      return away(Away::lostIdentity, "no drive identity at " + m.root + remedy("is the drive mounted?", m.id));
    if (*carries != r.id) return away(Away::otherDrive, m.root + " holds another drive");
    if (r.fileSystem && fileSystemOf(m.root, facts) != r.fileSystem)
      return away(Away::otherDrive, m.root + " is not on the drive's file system");
    return {Judgement::Kind::connected, r.id};
  }
  if (carries) {
    for (const MirrorSpec& other : mirrors) {
      const auto theirs = records.find(other.id);
      if (other.id != m.id && theirs != records.end() && theirs->second.id == *carries)
        return away(Away::otherDrive, m.root + " holds backup drive '" + other.id + "'");
    }
  }
  if (onHome) return notYetKnown(m.root, m.id);
  const Judgement adopt{Judgement::Kind::adopt, carries.value_or("")};
  const auto sample = evidence.recorded && !sampleRead ? evidence.recorded(m.id) : std::vector<RecordedCopy>{};
  if (sample.empty()) return adopt;
  // Most of the sample, read back whole: a folder is not the drive because a
  // file or two of the right size lie at recorded paths.
  const size_t sound = soundCopies(m.root, sample);
  if (sound * 2 > sample.size()) return adopt;
  const std::string held = sound == 0 ? "none of the copies"
                                      : "only " + std::to_string(sound) + " sound of " +
                                            std::to_string(sample.size()) + " sampled copies";
  return away(Away::lostIdentity, m.root + " holds " + held + " recorded for backup drive '" + m.id + "'" +
                                      remedy("is the drive mounted?", m.id));
}

void setAway(Found& f, const Judgement& j) {
  f.away = j.text;
  f.kind = j.why;
  f.needsTrust = j.why == Away::lostIdentity;
}

// Sets up the drives judged `adopt`, under the records' lock: each is judged
// again against the records as they are now (another process may have set it
// up meanwhile), given its id and remembered.
void adopt(std::vector<Found>& found, const std::vector<Judgement>& judged,
           const std::vector<MirrorSpec>& mirrors, const std::string& stateDir,
           const DiskFacts& facts, const Evidence& evidence) {
  fileio::UniqueFd lock(FileLock::await(fileio::join(stateDir, lockName)));
  auto records = readRecords(stateDir);
  bool changed = false;
  for (size_t i = 0; i < found.size(); ++i) {
    if (judged[i].kind != Judgement::Kind::adopt) continue;
    Found& f = found[i];
    if (!records) {
      setAway(f, away(Away::unreadable, records.error().describe()));
      continue;
    }
    Judgement now = judge(f.mirror, mirrors, records.value(), facts, evidence, true);
    if (now.kind == Judgement::Kind::away) {
      setAway(f, now);
      continue;
    }
    if (now.kind == Judgement::Kind::adopt) {
      auto id = now.text.empty() ? writeId(f.mirror.root) : Result<std::string>(now.text);
      if (!id) {
        setAway(f, away(Away::unreadable,
                        "cannot give " + f.mirror.root + " its drive identity: " + id.error().describe()));
        continue;
      }
      now.text = id.value();
      records.value()[f.mirror.id] = {fileio::standardize(f.mirror.root), now.text,
                                      fileSystemOf(f.mirror.root, facts)};
      changed = true;
    }
    f.mirror.identity = now.text;
  }
  if (!changed) return;
  if (auto written = writeRecords(stateDir, records.value()); !written) {
    // The drives carry their ids and are used; the next command remembers them.
    std::fputs(("WARNING: cannot remember the backup drives: " + written.error().describe() + "\n").c_str(),
               stderr);
  }
}

}  // namespace

std::string idFile(const std::string& root) {
  return fileio::join(fileio::join(root, ".quietframe"), "drive_id");
}

std::optional<std::string> carried(const std::string& root) {
  fileio::UniqueFd fd(::open(idFile(root).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return std::nullopt;
  char buf[64];
  const ssize_t n = fileio::readUpTo(fd.get(), buf, sizeof buf);
  if (n < 0) return std::nullopt;
  std::string_view text(buf, static_cast<size_t>(n));
  text = text.substr(0, text.find('\n'));
  if (!isUuid(text)) return std::nullopt;
  return std::string(text);
}

const char* awayName(Away kind) {
  switch (kind) {
    case Away::notPluggedIn: return "not_plugged_in";
    case Away::lostIdentity: return "lost_identity";
    case Away::otherDrive: return "other_drive";
    case Away::clash: return "clash";
    case Away::unreadable: return "unreadable";
  }
  return "unreadable";
}

std::string trustCommand(const std::string& driveId) {
  return "quietframe-native trust-drive --id " + driveId;
}

std::vector<Found> survey(const std::vector<MirrorSpec>& mirrors,
                          const std::optional<std::string>& stateDir, const DiskFacts& facts,
                          const Evidence& evidence) {
  std::vector<Found> found;
  std::vector<Judgement> judged;
  Result<Records> records = stateDir ? readRecords(*stateDir) : Result<Records>(Records{});
  bool toAdopt = false;
  for (const MirrorSpec& m : mirrors) {
    found.push_back({m, std::nullopt});
    found.back().mirror.identity.clear();
    found.back().mirror.root = settledRoot(m.root);
    const MirrorSpec& settled = found.back().mirror;
    judged.push_back(records ? judge(settled, mirrors, records.value(), facts, evidence)
                             : away(Away::unreadable, records.error().describe()));
    const Judgement& j = judged.back();
    if (j.kind == Judgement::Kind::away) setAway(found.back(), j);
    if (j.kind == Judgement::Kind::connected) found.back().mirror.identity = j.text;
    // Without a state directory nothing can be remembered, so nothing is
    // written: the drive is used with the id it carries, if any.
    if (j.kind == Judgement::Kind::adopt && !stateDir) found.back().mirror.identity = j.text;
    toAdopt = toAdopt || (j.kind == Judgement::Kind::adopt && stateDir);
  }
  if (toAdopt) adopt(found, judged, mirrors, *stateDir, facts, evidence);
  return found;
}

namespace {

// Why no drive can be taken at `mirror`'s root, whatever is remembered: a
// clash (with another drive of `mirrors` too), or no folder there.
std::optional<TrustError> badPlace(const MirrorSpec& mirror, const std::vector<MirrorSpec>& mirrors,
                                   const DiskFacts& facts, const Evidence& evidence) {
  using Kind = TrustError::Kind;
  if (auto clashing = clash(mirror.root, placesFor(mirror, mirrors, evidence), facts))
    return TrustError{Kind::clash, *clashing};
  if (!fileio::isDirectory(mirror.root)) {
    const int code = fileio::exists(mirror.root) ? ENOTDIR : ENOENT;
    return TrustError{Kind::noFolder, mirror.root + ": " + std::strerror(code)};
  }
  return std::nullopt;
}

// Why the folder at `mirror`'s root (past badPlace) cannot be taken as that
// drive, by the records as they are; nothing when it can.
std::optional<TrustError> whyNotTaken(const MirrorSpec& mirror, const std::vector<MirrorSpec>& mirrors,
                                      const Records& records, const DiskFacts& facts, const Evidence& evidence) {
  using Kind = TrustError::Kind;
  const auto own = records.find(mirror.id);
  if (own != records.end() &&
      unplugged(own->second, mirror.root, facts, onHomeFileSystem(mirror.root, evidence, facts)))
    return TrustError{Kind::unplugged, "nothing is mounted at " + mirror.root + ": backup drive '" + mirror.id +
                                           "' is a disk of its own, plug it in (to keep its backups "
                                           "elsewhere, remove the drive and add a new one)"};
  if (const auto carries = carried(mirror.root)) {
    for (const MirrorSpec& other : mirrors) {
      const auto theirs = records.find(other.id);
      if (other.id != mirror.id && theirs != records.end() && theirs->second.id == *carries)
        return TrustError{Kind::refused, mirror.root + " holds backup drive '" + other.id + "'"};
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<TrustError> refusal(const MirrorSpec& mirror, const std::vector<MirrorSpec>& mirrors,
                                  const std::optional<std::string>& stateDir, const DiskFacts& facts,
                                  const Evidence& evidence) {
  if (auto bad = badPlace(mirror, mirrors, facts, evidence)) return bad;
  const auto records = stateDir ? readRecords(*stateDir) : Result<Records>(Records{});
  if (!records) return TrustError{TrustError::Kind::unwritten, records.error().describe()};
  return whyNotTaken(mirror, mirrors, records.value(), facts, evidence);
}

Result<std::string, TrustError> trust(const MirrorSpec& mirror, const std::vector<MirrorSpec>& mirrors,
                                      const std::string& stateDir, const DiskFacts& facts,
                                      const Evidence& evidence) {
  using Kind = TrustError::Kind;
  if (auto bad = badPlace(mirror, mirrors, facts, evidence)) return *bad;
  fileio::UniqueFd lock(FileLock::await(fileio::join(stateDir, lockName)));
  auto records = readRecords(stateDir);
  if (!records) return TrustError{Kind::unwritten, records.error().describe()};
  if (auto no = whyNotTaken(mirror, mirrors, records.value(), facts, evidence)) return *no;
  const auto carries = carried(mirror.root);
  auto id = carries ? Result<std::string>(*carries) : writeId(mirror.root);
  if (!id) return TrustError{Kind::unwritten, "cannot give " + mirror.root + " its drive identity: " +
                                                  id.error().describe()};
  records.value()[mirror.id] = {fileio::standardize(mirror.root), id.value(),
                                fileSystemOf(mirror.root, facts), true};
  if (auto written = writeRecords(stateDir, records.value()); !written)
    return TrustError{Kind::unwritten, "cannot remember the backup drive: " + written.error().describe()};
  return id.value();
}

std::optional<std::string> notHeld(const MirrorSpec& mirror) {
  if (mirror.identity.empty() || carried(mirror.root) == mirror.identity) return std::nullopt;
  return "the drive's identity is no longer there (was the drive removed?)";
}

}  // namespace qf::DriveIdentity
