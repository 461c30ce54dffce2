// The status document's readings of the state directory's own files: the run
// lock, the progress record, the log and the JSON records.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "engine/core/file_io.h"
#include "engine/protection/status_sections.h"

namespace qf::StatusSections {

json::Value fileJSON(const std::string& stateDir, const std::string& name) {
  auto text = fileio::readFile(fileio::join(stateDir, name));
  if (!text) return nullptr;
  json::Value v = json::parse(*text);
  if (v.is_discarded() || !(v.is_object() || v.is_array())) return nullptr;
  return v;
}

bool importing(const std::string& stateDir) {
  const std::string path = fileio::join(stateDir, "lock");
  // Private as every file of the state folder, so that no later command
  // finds it open to others.
  fileio::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  if (fd.get() < 0) return false;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
    ::flock(fd.get(), LOCK_UN);
    return false;
  }
  return true;
}

json::Value lastImportLine(const std::string& logText) {
  // Walks the lines from the end: the first qualifying one met is the last.
  std::string_view text(logText);
  size_t end = text.size();
  while (end > 0) {
    size_t start = text.rfind('\n', end - 1);
    start = start == std::string_view::npos ? 0 : start + 1;
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.find(" new (") != std::string_view::npos &&
        line.find("would import") == std::string_view::npos) {
      return std::string(line);
    }
    if (start == 0) break;
    end = start - 1;
  }
  return nullptr;
}

json::Value lastActivity(const std::string& stateDir) {
  // The summary sought is near the end of a log that may hold megabytes:
  // read growing tails until one holds a qualifying whole line.
  const std::string path = fileio::join(stateDir, "quietframe.log");
  fileio::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) return nullptr;
  const off_t size = st.st_size;
  for (off_t window = 64 * 1024;; window *= 4) {
    const off_t start = window >= size ? 0 : size - window;
    std::string tail(static_cast<size_t>(size - start), '\0');
    const ssize_t got = fileio::preadUpTo(fd.get(), tail.data(), tail.size(), start);
    if (got < 0) return nullptr;
    tail.resize(static_cast<size_t>(got));
    std::string_view whole(tail);
    if (start > 0) {
      // The first line may have begun before the window.
      const size_t newline = whole.find('\n');
      whole = newline == std::string_view::npos ? std::string_view() : whole.substr(newline + 1);
    }
    json::Value line = lastImportLine(std::string(whole));
    if (!line.is_null() || start == 0) return line;
  }
}

json::Value progress(const std::string& stateDir, Date now) {
  auto text = fileio::readFile(fileio::join(stateDir, "progress.json"));
  if (!text) return nullptr;
  json::Value record = json::parse(*text);
  if (record.is_discarded() || !record.is_object()) return nullptr;
  auto updated = record.find("updated_at");
  if (updated == record.end() || !updated->is_number()) return nullptr;
  const double age = secondsSince1970(now) - updated->get<double>();
  if (age > 15) return nullptr;
  return record;
}

}  // namespace qf::StatusSections
