#include "engine/core/journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "engine/core/file_io.h"

namespace qf::Journal {
namespace {

std::string hiddenFolder(const std::string& root) { return fileio::join(root, ".quietframe"); }

std::string textOrEmpty(const json::Value& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string path(const std::string& root) {
  return fileio::join(hiddenFolder(root), "journal.jsonl");
}

void append(const std::string& root, const json::Value& record) {
  if (!record.is_object()) return;
  fileio::makeDirs(hiddenFolder(root));
  std::string line = json::compact(record) + "\n";
  // O_APPEND and one write per line keep lines whole with several writers.
  int fd = ::open(path(root).c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // A process killed in the middle of its write can leave a line without its
  // end; the next line starts on a line of its own, so that only the torn one
  // is unreadable (read() skips it) and not the next as well. The lock keeps
  // another writer's line from being seen half written here.
  ::flock(fd, LOCK_EX);
  struct stat st {};
  char last = '\n';
  if (::fstat(fd, &st) == 0 && st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
    line.insert(line.begin(), '\n');
  fileio::writeAll(fd, line.data(), line.size());
  ::close(fd);
}

std::map<std::string, Entry> read(const std::string& root) {
  std::map<std::string, Entry> entries;
  std::ifstream in(path(root), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    json::Value v = json::parse(line);
    if (!v.is_object()) continue;
    if (textOrEmpty(v, "type") != "file") continue;
    auto dest = v.find("dest");
    if (dest == v.end() || !dest->is_string()) continue;
    entries[dest->get<std::string>()] =
        Entry{textOrEmpty(v, "imported_at"), textOrEmpty(v, "src_name")};
  }
  return entries;
}

std::vector<json::Value> linesOf(const std::string& root, const std::string& type) {
  std::vector<json::Value> lines;
  std::ifstream in(path(root), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    json::Value v = json::parse(line);
    if (v.is_object() && textOrEmpty(v, "type") == type) lines.push_back(std::move(v));
  }
  return lines;
}

}  // namespace qf::Journal
