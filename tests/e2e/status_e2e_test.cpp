// The "status" command: where it reads from, how it prints, how it fails, and
// what it reports while another process imports into the same state
// directory.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/json_text.h"
#include "engine/core/manifest.h"
#include "engine/core/manifest_sql.h"
#include "tests/e2e/e2e.h"

namespace qf::e2e {
namespace {

namespace fio = qf::fileio;

// The quick key of the n-th fixture file: 64 hexadecimal digits.
std::string keyOf(int n) {
  char buf[65];
  std::snprintf(buf, sizeof buf, "%064x", n);
  return buf;
}

Manifest::ImportRecord importRecord(int n, const std::string& archive) {
  Manifest::ImportRecord r;
  r.quickKey = keyOf(n);
  r.sha256 = std::string(64, 'c');
  r.size = 100;
  r.srcName = "IMG_" + std::to_string(n) + ".JPG";
  r.destPath = archive + "/2024/2024-06-01/" + r.srcName;
  r.importedAt = "2024-06-01T10:00:00.000000";
  r.verifiedAt = "2024-06-01T10:00:01.000000";
  return r;
}

// Writes `files` rows into the database at `db`.
void fillManifest(const std::string& db, int files, const std::string& archive) {
  auto m = Manifest::open(db);
  ASSERT_TRUE(m.ok());
  ASSERT_TRUE(ManifestSql::run(*m.value(), "BEGIN").ok());
  for (int i = 0; i < files; ++i) ASSERT_TRUE(m.value()->recordImport(importRecord(i, archive)).ok());
  ASSERT_TRUE(ManifestSql::run(*m.value(), "COMMIT").ok());
}

int64_t fileCount(const std::string& db) {
  auto m = Manifest::open(db);
  return m.ok() ? m.value()->stats().files : -1;
}

// The document printed, after checking the printed form: the engine's pretty
// JSON of an object (keys sorted), one line feed after the closing brace.
json::Value document(const testing::ProcessResult& r) {
  const json::Value doc = json::parse(r.out);
  EXPECT_FALSE(doc.is_discarded()) << r.out;
  if (doc.is_discarded()) return nullptr;
  EXPECT_TRUE(doc.is_object());
  EXPECT_EQ(r.out, json::pretty(doc) + "\n") << "not the sorted pretty form";
  EXPECT_EQ(doc.size(), 33u);
  return doc;
}

TEST(StatusCommand, CreatesAMissingStateDirectoryWithAnEmptyManifest) {
  testing::TempDir dir;
  const std::string home = dir / "home";  // missing too: ~/.quietframe needs its parents
  auto r = engine({"status"}, home);
  ASSERT_EQ(r.status, 0) << r.err;

  const std::string state = home + "/.quietframe";
  EXPECT_TRUE(fio::isDirectory(state));
  ASSERT_TRUE(fio::exists(state + "/manifest.db"));
  EXPECT_EQ(fileCount(state + "/manifest.db"), 0);
  EXPECT_TRUE(fio::exists(state + "/lock"));

  const json::Value doc = document(r);
  ASSERT_TRUE(doc.is_object());
  EXPECT_EQ(doc["manifest"], json::parse(R"({"files":0,"bytes":0})"));
  EXPECT_EQ(doc["importing"], false);
  EXPECT_EQ(doc["recent"], json::Value::array());
  EXPECT_TRUE(doc["last_session"].is_null());
  // The top-level keys come out in sorted order.
  EXPECT_LT(r.out.find("\"archive\""), r.out.find("\"archive_health\""));
  EXPECT_LT(r.out.find("\"archive_health\""), r.out.find("\"attention\""));
  EXPECT_LT(r.out.find("\"recent\""), r.out.find("\"records_backup\""));
}

TEST(StatusCommand, DbOptionReadsThatDatabaseWithTheStateDirectorysFiles) {
  testing::TempDir dir;
  const std::string state = dir / "state", archive = dir / "archive";
  dir.write("state/config.json", json::compact({{"archive", archive}, {"trash_days", 9}}));
  dir.write("state/cards.json", R"([{"uuid":"AB-12","name":"CARD","match":"uuid"}])");
  dir.write("state/quietframe.log", "2024-06-01 10:00:00 card CARD: 2 new (200 B)\n");
  dir.write("state/last_run.json", R"({"imported":2,"errors":0})");
  dir.write("state/records-backups.json", R"({"copies":{},"problem":"no snapshot"})");
  fillManifest(state + "/manifest.db", 1, archive);
  const std::string other = dir / "elsewhere/other.db";
  fio::makeDirs(dir / "elsewhere");
  fillManifest(other, 2, archive);

  testing::ProcessOptions opts;
  opts.env["QUIETFRAME_STATE"] = state;
  auto r = engine({"status", "--db", other}, dir / "home", opts);
  ASSERT_EQ(r.status, 0) << r.err;
  const json::Value doc = document(r);
  ASSERT_TRUE(doc.is_object());

  // The database named...
  EXPECT_EQ(doc["manifest"], json::parse(R"({"files":2,"bytes":200})"));
  EXPECT_EQ(doc["history"], json::parse(R"([{"date":"2024-06-01","count":2,"bytes":200}])"));
  // ...with the settings and files of the state directory.
  EXPECT_EQ(doc["archive"], archive);
  EXPECT_EQ(doc["library_marks"]["trash_days"], 9);
  EXPECT_EQ(doc["trusted_cards"], json::parse(R"([{"uuid":"AB-12","name":"CARD","match":"uuid"}])"));
  EXPECT_EQ(doc["last_activity"], "2024-06-01 10:00:00 card CARD: 2 new (200 B)");
  EXPECT_EQ(doc["last_run"], json::parse(R"({"imported":2,"errors":0})"));
  EXPECT_EQ(doc["records_backup"].value("problem", json::Value()), "no snapshot")
      << "the records ledger is a state file: " << doc["records_backup"].dump();
  EXPECT_FALSE(fio::exists(dir / "elsewhere/lock"));

  EXPECT_EQ(fileCount(state + "/manifest.db"), 1) << "the state directory's manifest is not touched";
}

TEST(StatusCommand, UnopenableManifestPrintsNoDocument) {
  testing::TempDir dir;
  dir.write("garbage.db", std::string(4096, 'x'));
  const std::vector<std::tuple<const char*, std::string, std::string>> cases = {
      {"not a database", dir / "garbage.db", "file is not a database"},
  };
  for (const auto& [name, db, why] : cases) {
    SCOPED_TRACE(name);
    testing::ProcessOptions opts;
    opts.env["QUIETFRAME_STATE"] = dir / "state";
    auto r = engine({"status", "--db", db}, dir / "home", opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "cannot open manifest " + db + ": " + why + "\n");
  }
  // A path that names no file is no empty library: nothing is made there.
  const std::string missing = dir / "no/such/folder/manifest.db";
  testing::ProcessOptions opts;
  opts.env["QUIETFRAME_STATE"] = dir / "state";
  auto r = engine({"status", "--db", missing}, dir / "home", opts);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "no records at " + missing + "\n");
  EXPECT_FALSE(fileio::exists(dir / "no"));
  EXPECT_EQ(*fio::readFile(dir / "garbage.db"), std::string(4096, 'x'));
}

// ---- while an import runs -----------------------------------------------------------

// A stand-in for an import: a child process that holds the state directory's
// lock and keeps adding rows to the manifest in short transactions until the
// stop file appears. The destructor stops it and waits for it.
class BusyImporter {
 public:
  BusyImporter(const std::string& state, const std::string& archive) : stopFile_(state + "/stop-importer") {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::_exit(importLoop(state, archive, stopFile_, ready[1]));
    }
    ::close(ready[1]);
    char byte = 0;
    ready_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1 && byte == 'r';
    ::close(ready[0]);
  }

  ~BusyImporter() { stop(); }

  bool ready() const { return ready_; }

  // Stops the child; its exit status (0 when every batch was written).
  int stop() {
    if (pid_ <= 0) return status_;
    fio::replaceFile(stopFile_, "stop");
    int raw = 0;
    if (::waitpid(pid_, &raw, 0) == pid_) {
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }
    pid_ = -1;
    return status_;
  }

 private:
  static int importLoop(const std::string& state, const std::string& archive, const std::string& stopFile,
                        int readyFd) {
    const std::string lock = state + "/lock";
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return 10;
    auto opened = Manifest::open(state + "/manifest.db", {std::chrono::seconds(10), true});
    if (!opened.ok()) return 11;
    Manifest& m = *opened.value();
    bool signalled = false;
    // Bounded, so that a parent that never stops it cannot leave it behind.
    for (int batch = 0; batch < 5000 && !fio::exists(stopFile); ++batch) {
      if (!ManifestSql::run(m, "BEGIN").ok()) return 12;
      for (int i = 0; i < 10; ++i) {
        if (!m.recordImport(importRecord(100000 + batch * 10 + i, archive)).ok()) return 13;
      }
      if (!ManifestSql::run(m, "COMMIT").ok()) return 14;
      // An import copies a file between two manifest writes.
      ::usleep(2000);
      if (!signalled) {
        signalled = ::write(readyFd, "r", 1) == 1;
        ::close(readyFd);
      }
    }
    return 0;
  }

  std::string stopFile_;
  pid_t pid_ = -1;
  bool ready_ = false;
  int status_ = -1;
};

TEST(StatusCommand, DuringARunningImportReportsItAndNeverZeros) {
  testing::TempDir dir;
  const std::string state = dir / "state", archive = dir / "archive";
  dir.write("state/config.json", json::compact({{"archive", archive}}));
  constexpr int kBefore = 300;
  fillManifest(state + "/manifest.db", kBefore, archive);

  BusyImporter importer(state, archive);
  ASSERT_TRUE(importer.ready()) << "the importing child did not start";

  testing::ProcessOptions opts;
  opts.env["QUIETFRAME_STATE"] = state;
  int64_t last = kBefore;
  for (int run = 0; run < 6; ++run) {
    SCOPED_TRACE("status run " + std::to_string(run));
    auto r = engine({"status"}, dir / "home", opts);
    ASSERT_EQ(r.status, 0) << r.err;
    const json::Value doc = document(r);
    ASSERT_TRUE(doc.is_object());
    EXPECT_EQ(doc["importing"], true);
    const int64_t files = doc["manifest"]["files"].get<int64_t>();
    EXPECT_GE(files, kBefore);
    EXPECT_GE(files, last) << "rows are only ever added";
    EXPECT_EQ(doc["manifest"]["bytes"].get<int64_t>(), files * 100);
    EXPECT_GE(doc["history"].at(0)["count"].get<int64_t>(), kBefore);
    last = files;
  }

  EXPECT_EQ(importer.stop(), 0);
  // With the run over the lock is free again.
  auto r = engine({"status"}, dir / "home", opts);
  ASSERT_EQ(r.status, 0) << r.err;
  const json::Value doc = document(r);
  ASSERT_TRUE(doc.is_object());
  EXPECT_EQ(doc["importing"], false);
  EXPECT_EQ(doc["manifest"]["files"].get<int64_t>(), fileCount(state + "/manifest.db"));
}

}  // namespace
}  // namespace qf::e2e
