#include "engine/core/manifest_side_files.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/manifest_connection.h"

namespace qf::ManifestSideFiles {
namespace {

using Bytes = std::vector<unsigned char>;

constexpr std::array<unsigned char, 8> journalMagic = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
constexpr std::string_view headerString{"SQLite format 3\0", 16};
constexpr size_t headerSize = 100;
constexpr size_t counterAt = 24;   // the file change counter in a database header
constexpr size_t versionAt = 19;   // the read version: 1 rollback journal, 2 WAL
constexpr uint32_t wholeRest = 0xffffffff;  // a record count written without sync

uint32_t be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

bool powerOfTwoWithin(uint32_t n, uint32_t low, uint32_t high) {
  return n >= low && n <= high && (n & (n - 1)) == 0;
}

bool isDatabaseHeader(const unsigned char* bytes) {
  return std::memcmp(bytes, headerString.data(), headerString.size()) == 0;
}

// The largest page SQLite writes, and so the longest copy of the first page
// a journal holds.
constexpr size_t largestPage = 65536;

// What an owner record holds: the journal's device and inode.
std::string ownerText(const struct stat& st) {
  return std::to_string(static_cast<uint64_t>(st.st_dev)) + " " + std::to_string(static_cast<uint64_t>(st.st_ino)) +
         "\n";
}

// The manifest as SQLite's unix file layer reads it.
struct Main {
  int64_t size = 0;
  Bytes start = Bytes(largestPage);  // its first bytes, zeros past the end of the file
  bool writeLocked = false;          // some connection holds RESERVED or more
  const unsigned char* header() const { return start.data(); }
};

// Nothing when the file cannot be opened or read.
std::optional<Main> readMain(const std::string& path) {
  ManifestConnection::prepareLibrary();
  sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  if (!vfs) return std::nullopt;
  // The layer reads URI parameters after the name, so the name is made as
  // SQLite makes its own.
  sqlite3_filename name = sqlite3_create_filename(path.c_str(), (path + "-journal").c_str(), (path + "-wal").c_str(), 0,
                                       nullptr);
  auto* file = static_cast<sqlite3_file*>(sqlite3_malloc(vfs->szOsFile));
  std::optional<Main> found;
  if (name && file) {
    std::memset(file, 0, static_cast<size_t>(vfs->szOsFile));
    int flags = 0;
    if (vfs->xOpen(vfs, name, file, SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_READONLY, &flags) == SQLITE_OK) {
      Main m;
      sqlite3_int64 size = 0;
      int reserved = 0;
      const int read = file->pMethods->xRead(file, m.start.data(), static_cast<int>(m.start.size()), 0);
      if (file->pMethods->xFileSize(file, &size) == SQLITE_OK &&
          file->pMethods->xCheckReservedLock(file, &reserved) == SQLITE_OK &&
          (read == SQLITE_OK || read == SQLITE_IOERR_SHORT_READ)) {
        m.size = size;
        m.writeLocked = reserved != 0;
        found = m;
      }
    }
    if (file->pMethods) file->pMethods->xClose(file);
  }
  sqlite3_free(file);
  sqlite3_free_filename(name);
  return found;
}

// The "-wal": any, unless the manifest is in WAL mode.
std::optional<std::string> walWhy(const std::string& path, const std::optional<Main>& main) {
  struct stat st {};
  if (::lstat((path + "-wal").c_str(), &st) != 0) return std::nullopt;
  if (!fileio::exists(path)) return "there is no manifest beside it";
  if (!main) return std::nullopt;
  if (main->size == 0) return "the manifest is empty";
  if (!isDatabaseHeader(main->header())) return std::nullopt;
  if (main->header()[versionAt] == 2) return std::nullopt;
  return "the manifest keeps a rollback journal, never a write-ahead log";
}

// A rollback journal read as SQLite plays it back.
class Journal {
 public:
  explicit Journal(int fd, int64_t size) : fd_(fd), size_(size) {}

  // Why the header is not a rollback journal's SQLite would play; nothing
  // when it is. Reads the page and sector size.
  std::optional<std::string> headerWhy() {
    std::array<unsigned char, 28> h{};
    if (fileio::preadUpTo(fd_, h.data(), h.size(), 0) != static_cast<ssize_t>(h.size()) ||
        std::memcmp(h.data(), journalMagic.data(), journalMagic.size()) != 0)
      return "it is not a rollback journal";
    originalPages_ = be32(&h[16]);
    sector_ = be32(&h[20]);
    page_ = be32(&h[24]);
    if (!powerOfTwoWithin(page_, 512, 65536) || !powerOfTwoWithin(sector_, 32, 65536))
      return "its header names no page size or sector size SQLite writes";
    return std::nullopt;
  }

  // Pages the database had when the journal's transaction began.
  uint32_t originalPages() const { return originalPages_; }

  // The copy of page 1 that a playback would write, walking segment by
  // segment until the playback would stop; nothing when there is none.
  std::optional<Bytes> firstPage() const {
    const int64_t record = int64_t{page_} + 8;
    for (int64_t at = 0; at + sector_ <= size_;) {
      std::array<unsigned char, 16> h{};
      if (fileio::preadUpTo(fd_, h.data(), h.size(), at) != static_cast<ssize_t>(h.size()) ||
          std::memcmp(h.data(), journalMagic.data(), journalMagic.size()) != 0)
        return std::nullopt;
      int64_t count = be32(&h[8]);
      const uint32_t nonce = be32(&h[12]);
      int64_t offset = at + sector_;
      if (count == wholeRest) count = (size_ - offset) / record;
      Bytes bytes(static_cast<size_t>(record));
      for (int64_t i = 0; i < count; ++i, offset += record) {
        if (fileio::preadUpTo(fd_, bytes.data(), bytes.size(), offset) != static_cast<ssize_t>(bytes.size()))
          return std::nullopt;
        const uint32_t pageNumber = be32(bytes.data());
        if (pageNumber == 0 || checksum(bytes.data() + 4, nonce) != be32(bytes.data() + 4 + page_))
          return std::nullopt;
        if (pageNumber == 1) return Bytes(bytes.begin() + 4, bytes.begin() + 4 + page_);
      }
      // The next segment's header starts on the next sector boundary.
      at = ((offset - 1) / sector_ + 1) * sector_;
    }
    return std::nullopt;
  }

 private:
  // SQLite's record checksum: the segment's nonce plus every 200th byte,
  // counted from the end of the page.
  uint32_t checksum(const unsigned char* data, uint32_t nonce) const {
    uint32_t sum = nonce;
    for (int64_t i = int64_t{page_} - 200; i > 0; i -= 200) sum += data[i];
    return sum;
  }

  int fd_;
  int64_t size_;
  uint32_t originalPages_ = 0;
  uint32_t sector_ = 0;
  uint32_t page_ = 0;
};

std::optional<std::string> shapeWhy(int fd, int64_t size, bool missing, const std::optional<Main>& main);

// Whether the owner record beside the journal at `journal` names the file
// `st` describes.
bool ownerRecorded(const std::string& journal, const struct stat& st) {
  const auto text = fileio::readFile(ownerRecordPath(journal));
  return text && *text == ownerText(st);
}

// The "-journal" open, when SQLite would play it back.
struct HotJournal {
  fileio::UniqueFd fd;
  struct stat st {};
  bool missing = false;  // no manifest beside it
};

std::optional<HotJournal> hotJournal(const std::string& path, const std::optional<Main>& main) {
  HotJournal hot;
  hot.fd = fileio::UniqueFd(::open((path + "-journal").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (hot.fd.get() < 0 || ::fstat(hot.fd.get(), &hot.st) != 0 || !S_ISREG(hot.st.st_mode) || hot.st.st_size == 0)
    return std::nullopt;
  unsigned char first = 0;
  if (fileio::preadUpTo(hot.fd.get(), &first, 1, 0) != 1 || first == 0) return std::nullopt;
  hot.missing = !fileio::exists(path);
  if (!hot.missing && (!main || main->writeLocked)) return std::nullopt;
  return hot;
}

// Why the hot journal `hot` is not the manifest's own, if it is not.
std::optional<std::string> hotJournalWhy(const std::string& path, const HotJournal& hot,
                                         const std::optional<Main>& main) {
  if (auto why = shapeWhy(hot.fd.get(), hot.st.st_size, hot.missing, main)) return why;
  if (!ownerRecorded(path + "-journal", hot.st)) return "Quietframe has no record of writing it";
  return std::nullopt;
}

// The "-journal": judged only when SQLite would play it back.
std::optional<std::string> journalWhy(const std::string& path, const std::optional<Main>& main) {
  const auto hot = hotJournal(path, main);
  return hot ? hotJournalWhy(path, *hot, main) : std::nullopt;
}

// Why the shape of a hot journal shows it is not the manifest's; nothing
// when its shape allows it to be.
std::optional<std::string> shapeWhy(int fd, int64_t size, bool missing, const std::optional<Main>& main) {
  Journal journal(fd, size);
  if (auto why = journal.headerWhy()) return why;
  if (missing || main->size == 0) {
    if (journal.originalPages() == 0) return std::nullopt;
    return "it would restore a database of " + std::to_string(journal.originalPages()) + " pages over " +
           (missing ? "no manifest" : "an empty manifest");
  }
  if (!isDatabaseHeader(main->header())) return std::nullopt;
  const auto page = journal.firstPage();
  if (!page) return std::nullopt;
  if (page->size() < headerSize || !isDatabaseHeader(page->data()))
    return "its copy of the first page is no database header";
  const uint32_t was = be32(page->data() + counterAt);
  const uint32_t now = be32(main->header() + counterAt);
  if (now == was + 1) return std::nullopt;
  // Not written yet, the manifest's first page is still the journal's copy.
  if (now == was && page->size() <= main->start.size() &&
      std::equal(page->begin(), page->end(), main->start.begin()))
    return std::nullopt;
  if (now == was) return "its copy of the first page is not the manifest's: another database";
  return "it began on a database whose change counter was " + std::to_string(was) +
         ", and the manifest's is " + std::to_string(now) + ": another database or an older copy";
}

}  // namespace

std::optional<Stray> stray(const std::string& path) {
  struct stat st {};
  if (::lstat((path + "-wal").c_str(), &st) != 0 && ::lstat((path + "-journal").c_str(), &st) != 0)
    return std::nullopt;
  std::optional<Main> main;
  if (fileio::exists(path)) main = readMain(path);
  if (auto why = walWhy(path, main)) return Stray{path + "-wal", *why};
  if (auto why = journalWhy(path, main)) return Stray{path + "-journal", *why};
  return std::nullopt;
}

std::optional<std::string> interruptedWrite(const std::string& path) {
  struct stat st {};
  if (::lstat((path + "-journal").c_str(), &st) != 0) return std::nullopt;
  std::optional<Main> main;
  if (fileio::exists(path)) main = readMain(path);
  if (walWhy(path, main)) return std::nullopt;
  const auto hot = hotJournal(path, main);
  if (!hot || hotJournalWhy(path, *hot, main)) return std::nullopt;
  return path + "-journal";
}

std::string remedy(const Stray& stray) {
  if (std::string_view(stray.file).ends_with("-wal"))
    return "move " + stray.file + " away (the manifest is then used as it stands)";
  return "if another program was writing the records (the sqlite3 shell, say), open them once with that "
         "program, which rolls its unfinished write back; move " +
         stray.file + " away only if it came from elsewhere (the manifest is then checked whole before it is used)";
}

std::string refusalLine(const std::string& path, const Stray& stray) {
  return "the manifest " + path + " cannot be opened as it is: " + stray.file + " beside it is not its own (" +
         stray.why + ") \xE2\x80\x94 it was not left by Quietframe, and nothing was done; " + remedy(stray);
}

std::string ownerRecordPath(const std::string& journal) { return journal + "-owner"; }

bool recordOwner(const std::string& journal) {
  struct stat st {};
  if (::stat(journal.c_str(), &st) != 0) return false;
  const std::string record = ownerRecordPath(journal);
  const std::string text = ownerText(st);
  fileio::UniqueFd fd(::open(record.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return false;
  // Flushed now: SQLite flushes the journal (and, for a new one, the folder,
  // which holds this record's name too) before it writes the database.
  return fileio::writeAll(fd.get(), text.data(), text.size()) && ::fdatasync(fd.get()) == 0 && fd.reset();
}

void dropOwner(const std::string& journal) { ::unlink(ownerRecordPath(journal).c_str()); }

}  // namespace qf::ManifestSideFiles
