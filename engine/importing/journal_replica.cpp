// Mirrors::replicateJournal and replicateState: the archive's journal, and
// with it the records, carried to every drive.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/journal.h"
#include "engine/importing/mirrors.h"

namespace qf::Mirrors {
namespace {

constexpr size_t kChunk = 1 << 20;


// Streams `src` into a uniquely named hidden temporary file beside `dest`,
// flushes it and renames it over `dest`. On failure `dest` is untouched and
// the temporary file is removed.
Status<> replaceByCopy(const std::string& src, const std::string& dest) {
  fileio::UniqueFd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return lastIoError("open " + src);

  const std::string folder = fileio::parentPath(dest);
  std::string tmpl = fileio::join(folder, "." + fileio::lastComponent(dest) + ".XXXXXX.tmp");
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  fileio::UniqueFd out(::mkostemps(name.data(), 4, O_CLOEXEC));
  if (out.get() < 0) return lastIoError("create " + tmpl);
  const std::string tmp(name.data());
  auto fail = [&](IoError err) -> Status<> {
    out.reset();
    ::unlink(tmp.c_str());
    return err;
  };
  if (::fchmod(out.get(), 0644) != 0) return fail(lastIoError("chmod " + tmp));

  std::vector<char> buf(kChunk);
  for (;;) {
    ssize_t n = fileio::readUpTo(in.get(), buf.data(), buf.size());
    if (n < 0) return fail(lastIoError("read " + src));
    if (n == 0) break;
    if (!fileio::writeAll(out.get(), buf.data(), static_cast<size_t>(n)))
      return fail(lastIoError("write " + tmp));
  }
  if (::fsync(out.get()) != 0) return fail(lastIoError("flush " + tmp));
  if (!out.reset()) return fail(lastIoError("close " + tmp));
  if (::rename(tmp.c_str(), dest.c_str()) != 0) return fail(lastIoError("rename " + tmp));
  fileio::syncDirectory(folder);
  return Done{};
}

Status<> replicateTo(const std::string& source, const MirrorSpec& mirror) {
  // Never create the drive's root: a drive that is not mounted must not
  // receive its journal on the disk underneath the mount point.
  struct stat st;
  if (::stat(mirror.root.c_str(), &st) != 0) return lastIoError("open " + mirror.root);
  if (!S_ISDIR(st.st_mode)) return IoError{ENOTDIR, "open " + mirror.root + ": Not a directory"};
  if (auto gone = unusableRoot(mirror)) return IoError{ENOENT, mirror.root + ": " + *gone};
  const std::string target = Journal::path(mirror.root);
  const std::string folder = fileio::parentPath(target);
  if (!fileio::makeDirs(folder)) return lastIoError("create folder " + folder);
  return replaceByCopy(source, target);
}

}  // namespace

void replicateJournal(const std::string& archive, const std::vector<MirrorSpec>& mirrors) {
  const std::string source = Journal::path(archive);
  if (!fileio::exists(source)) return;
  for (const MirrorSpec& mirror : mirrors) {
    auto done = replicateTo(source, mirror);
    if (!done) {
      std::string line = "WARNING: journal replica to " + mirror.root +
                         " failed: " + done.error().describe() + "\n";
      std::fputs(line.c_str(), stderr);
    }
  }
}

void replicateState(Manifest& manifest, const std::string& archive,
                    const std::vector<MirrorSpec>& mirrors,
                    const RecordsToDrives& recordsToDrives) {
  if (mirrors.empty()) return;
  replicateJournal(archive, mirrors);
  if (recordsToDrives) recordsToDrives(manifest, mirrors);
}

}  // namespace qf::Mirrors
