// A state directory, archive and folder cameras for tests of the camera-like
// runs, with the notifications they post recorded.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iostream>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/config.h"
#include "engine/core/drive_identity.h"
#include "engine/core/file_io.h"
#include "engine/core/json_text.h"
#include "engine/core/manifest.h"
#include "engine/core/manifest_sql.h"
#include "engine/core/state_files.h"
#include "engine/devices/directory_camera_source.h"
#include "tests/support/exif_fixture.h"
#include "tests/support/temp_dir.h"

namespace qf::testing {

// Appends "TITLE: MESSAGE" and a newline to a file for each notification, so
// a run in a child process leaves its notifications for the test to read.
class FileNotifier : public Notifier {
 public:
  explicit FileNotifier(std::string path) : path_(std::move(path)) {}
  void notify(const std::string& title, const std::string& message) override {
    std::lock_guard<std::mutex> hold(mu_);
    const std::string line = title + ": " + message + "\n";
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    fileio::writeAll(fd, line.data(), line.size());
    ::close(fd);
  }

 private:
  std::mutex mu_;
  std::string path_;
};

// Runs `body` in a forked child and gives its result (-1 when it did not end
// normally). A run holds the state directory's lock until its process ends,
// so each run of a test gets a process of its own.
inline int inChild(const std::function<int()>& body) {
  std::cout.flush();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int code = body();
    std::cout.flush();
    ::_exit(code);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A folder handled as a camera whose listing, downloads, key reads, whole
// reads and deletion can be made to fail. Each close appends a line to ROOT + ".closed", so a test sees
// the closes of a run made in a child process.
class FolderCamera : public CameraSource {
 public:
  // Lists what `media` calls media, as a camera whose catalogue holds just
  // those files.
  FolderCamera(const std::string& root, const std::string& model,
               MediaRules media = MediaRules::builtIn())
      : inner_(root, model, std::move(media)), closedFile_(root + ".closed"), wholeFile_(root + ".whole") {}

  std::string model() const override { return inner_.model(); }
  Result<std::vector<CameraFileEntry>, CameraError> listFiles() override {
    if (beforeListing) beforeListing(++listings_);
    if (failList) return CameraError{CameraError::Kind::failed, "the catalogue could not be read"};
    return inner_.listFiles();
  }
  Result<std::string, CameraError> download(const CameraFileEntry& e, const std::string& to) override {
    if (downloadFails.count(e.name)) return CameraError{CameraError::Kind::failed, "transfer broke"};
    return inner_.download(e, to);
  }
  std::vector<Status<CameraError>> remove(const std::vector<CameraFileEntry>& entries) override {
    std::vector<Status<CameraError>> outcomes;
    for (const auto& e : entries) {
      if (failRemove || removeFails.count(e.name)) {
        outcomes.emplace_back(CameraError{CameraError::Kind::denied, "the card is locked"});
      } else {
        outcomes.push_back(inner_.remove({e}).front());
      }
    }
    return outcomes;
  }
  Result<std::string, CameraError> contentKey(const CameraFileEntry& e) override {
    if (keyFails.count(e.name)) return CameraError{CameraError::Kind::failed, "read timed out"};
    return inner_.contentKey(e);
  }
  // Each call appends the name to ROOT + ".whole" (wholeReads).
  Result<std::optional<std::string>, CameraError> wholeDigest(const CameraFileEntry& e) override {
    (void)fileio::replaceFile(wholeFile_, fileio::readFile(wholeFile_).value_or("") + e.name + "\n");
    if (wholeFails.count(e.name)) return CameraError{CameraError::Kind::failed, "the card stopped answering"};
    return inner_.wholeDigest(e);
  }
  // The names read whole so far, one line each.
  std::string wholeReads() const { return fileio::readFile(wholeFile_).value_or(""); }
  void close() override {
    std::string count = fileio::readFile(closedFile_).value_or("");
    (void)fileio::replaceFile(closedFile_, count + "closed\n");
  }
  // How many times the source was closed.
  int closes() const {
    const std::string text = fileio::readFile(closedFile_).value_or("");
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }

  // Called before each listing with its number (from 1).
  std::function<void(int)> beforeListing;
  bool failList = false;
  bool failRemove = false;                // every delete fails
  std::set<std::string> removeFails;      // the deletes of these names fail
  std::set<std::string> keyFails;
  std::set<std::string> downloadFails;
  std::set<std::string> wholeFails;

 private:
  DirectoryCameraSource inner_;
  int listings_ = 0;
  std::string closedFile_;
  std::string wholeFile_;
};

class CameraRunBed {
 public:
  // Settings: the archive below the test folder, notifications on, plus `extra`.
  explicit CameraRunBed(const json::Value& extra = json::Value::object()) { settings(extra); }

  void settings(const json::Value& extra) {
    json::Value config = {{"archive", archive}, {"notify", true}};
    config.update(extra);
    fileio::makeDirs(state);
    ASSERT_TRUE(fileio::replaceFile(fileio::join(state, "config.json"), json::compact(config)).ok());
  }

  // The user's word that the folder of backup drive `id` of the settings is
  // that drive (trust-drive), as after adding a drive by hand.
  void trustDrive(const std::string& id) {
    const Config config = Config::load(state);
    for (const MirrorSpec& m : config.mirrors) {
      if (m.id == id) {
        ASSERT_TRUE(DriveIdentity::trust(m, config.mirrors, state, liveDiskFacts())) << id;
      }
    }
  }

  // A fresh StateFiles of the state directory whose notifications are recorded.
  std::unique_ptr<StateFiles> files() {
    return std::make_unique<StateFiles>(state, std::make_shared<FileNotifier>(dir / "notes"), nullptr);
  }
  // The notifications posted so far, one "TITLE: MESSAGE" line each.
  std::string notes() const { return fileio::readFile(dir / "notes").value_or(""); }

  // A photo of `day` ("yyyy:MM:dd HH:mm:ss") at `rel` below the test folder.
  std::string photo(const std::string& rel, const std::string& day, const std::string& body) {
    return dir.write(rel, fakeJpeg(day, body));
  }

  std::shared_ptr<FolderCamera> camera(const std::string& rel, const std::string& model) {
    fileio::makeDirs(dir / rel);
    return std::make_shared<FolderCamera>(dir / rel, model);
  }

  std::string log() const { return fileio::readFile(fileio::join(state, "quietframe.log")).value_or(""); }
  std::string stateFile(const std::string& name) const { return fileio::join(state, name); }

  std::unique_ptr<Manifest> manifest() const {
    auto m = Manifest::open(fileio::join(state, "manifest.db"));
    EXPECT_TRUE(m.ok());
    return m.ok() ? std::move(m.value()) : nullptr;
  }
  // One column of every row of `sql`, NULL as "NULL".
  std::vector<std::string> column(const std::string& sql) const {
    std::vector<std::string> out;
    for (const auto& row : ManifestSql::rows(*manifest(), sql)) out.push_back(row.at(0).value_or("NULL"));
    return out;
  }

  TempDir dir;
  std::string state = dir / "state";
  std::string archive = dir / "archive";
};

}  // namespace qf::testing
