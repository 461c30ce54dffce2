// The test bed of the card-run tests: a state folder, an archive, a volume
// root named in QUIETFRAME_VOLUMES whose sub-folders stand in for mounted
// cards, and stand-ins for "notify-send" and "udisksctl" first on PATH that
// record their arguments, one line per call.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/json_text.h"
#include "tests/e2e/e2e.h"
#include "tests/support/exif_fixture.h"

namespace qf::e2e {

class CardRunBed : public ::testing::Test {
 protected:
  CardRunBed() {
    fileio::makeDirs(root);
    standIn("notify-send", "notify.log", 0);
    standIn("udisksctl", "udisksctl.log", 0);
  }

  // A program `name` in the bed's bin folder that appends its arguments to
  // `logName` and ends with `status`.
  void standIn(const std::string& name, const std::string& logName, int status) {
    const std::string path = dir.write("bin/" + name,
                                       "#!/bin/sh\necho \"$*\" >> '" + dir / logName + "'\nexit " +
                                           std::to_string(status) + "\n");
    ::chmod(path.c_str(), 0755);
  }

  // Writes config.json: the archive, notifications on, and `more`.
  void settings(json::Value more = json::Value::object()) {
    more["archive"] = archive;
    if (!more.contains("notify")) more["notify"] = true;
    dir.write("state/config.json", json::compact(more));
  }

  // A card under the volume root with `n` photos of distinct bytes.
  std::string card(const std::string& name, int n, const std::string& tag = "") {
    for (int i = 0; i < n; ++i) photo(root + "/" + name, "DCIM/100/IMG_" + std::to_string(i) + ".JPG", tag + name + std::to_string(i));
    fileio::makeDirs(root + "/" + name + "/DCIM");
    return root + "/" + name;
  }

  // One photo file at `folder`/`rel`, made a minute old.
  std::string photo(const std::string& folder, const std::string& rel, const std::string& seed) {
    const std::string path = folder + "/" + rel;
    fileio::makeDirs(fileio::parentPath(path));
    EXPECT_TRUE(fileio::replaceFile(path, testing::fakeJpeg("2024:05:01 10:00:00",
                                                             seed + std::string(3000, 'p')))
                    .ok());
    const std::string touch = "touch -d '-1 minute' '" + path + "'";
    EXPECT_EQ(std::system(touch.c_str()), 0);
    return path;
  }

  testing::ProcessOptions options() const {
    testing::ProcessOptions o;
    o.env["QUIETFRAME_STATE"] = state;
    o.env["QUIETFRAME_VOLUMES"] = root;
    o.env["PATH"] = dir / "bin" + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    for (const auto& [k, v] : extraEnv) o.env[k] = v;
    return o;
  }

  testing::ProcessResult run(const std::vector<std::string>& args) {
    return engine(args, dir / "home", options());
  }

  // Runs the engine with `args`, held at the test point `point`
  // (engine/core/test_points.h); then does `act` (empty when done, else why
  // not) and lets the run go on to its end. A run never held fails the test.
  testing::ProcessResult runHeldAt(const std::string& point, const std::vector<std::string>& args,
                                   const std::function<std::string()>& act) {
    auto o = options();
    o.env["HOME"] = dir / "home";
    o.env["QUIETFRAME_TEST_HOLD"] = point;
    o.env["QUIETFRAME_TEST_RELEASE"] = dir / "release";
    std::filesystem::remove(dir / "release");
    std::vector<std::string> argv{kEngine};
    argv.insert(argv.end(), args.begin(), args.end());
    // Written afresh: a line of an earlier run must not pass for this one's.
    const std::string out = dir / "held.out";
    const std::string err = dir / "held.err";
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    const int pid = testing::startProcess(argv, o, out, err);
    const std::string heldLine = "held at " + point + "\n";
    bool held = false;
    for (int i = 0; i < 3000 && !held; ++i) {
      held = fileio::readFile(err).value_or("").find(heldLine) != std::string::npos;
      if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string acted = held ? act() : "the run was never held at " + point;
    dir.write("release", "");
    testing::ProcessResult r;
    r.status = testing::waitProcess(pid);
    r.out = fileio::readFile(out).value_or("");
    r.err = fileio::readFile(err).value_or("");
    EXPECT_EQ(acted, "") << r.out << r.err;
    return r;
  }

  // After settings(): adds the fake object store `s3` (a FakeS3) as the
  // remote "off" and signs in to the fake Google service `google` (a
  // FakeGphotos), which the bed's later runs reach.
  template <class S3, class Google>
  void connectOffsite(const S3& s3, const Google& google) {
    for (const auto& [name, value] : google.env()) extraEnv[name] = value;
    auto o = options();
    o.input = s3.options().accessKey + "\n" + s3.options().secret + "\n";
    const auto r = engine({"remote", "add", "--remote", "off", "--bucket", "photos", "--region", "us-east-1",
                           "--endpoint", s3.endpoint(), "--path-style"},
                          dir / "home", o);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    auto signIn = options();
    signIn.env["HOME"] = dir / "home";
    const auto signedIn = google.signIn(kEngine, signIn, dir / "setup.out");
    ASSERT_EQ(signedIn.status, 0) << signedIn.out;
  }

  // A fresh state, archive and volume root whose trusted card CARD (two
  // photos) is imported by "run --auto", notifications off. Gives the card.
  std::string importedTrustedCard() {
    for (const std::string& folder : {state, archive, root}) std::filesystem::remove_all(folder);
    const std::string cardPath = card("CARD", 2);
    settings({{"notify", false}});
    dir.write("state/cards.json", R"([{"name":"CARD","match":"name"}])");
    const auto r = run({"run", "--auto"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("2 new ("), std::string::npos) << r.out;
    return cardPath;
  }

  // The user's word that the folder of backup drive `id` is that drive
  // (trust-drive), as after adding a drive to the settings by hand.
  void trustDrive(const std::string& id) {
    const auto r = run({"trust-drive", "--id", id});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }

  // The "safety" of the mounted card `name` in a fresh status document.
  json::Value mountedSafety(const std::string& name) {
    const auto r = run({"status"});
    const json::Value doc = json::parse(r.out);
    if (!doc.is_object()) return "no status document: " + r.out + r.err;
    for (const auto& c : doc["mounted"]) {
      if (c["name"] == name) return c["safety"];
    }
    return "not mounted: " + r.out;
  }

  // The run's summary in `out`: the last line that holds " new (".
  static std::string summaryLineOf(const std::string& out) {
    const size_t at = out.rfind(" new (");
    if (at == std::string::npos) return "";
    const size_t from = out.rfind('\n', at);
    const size_t start = from == std::string::npos ? 0 : from + 1;
    return out.substr(start, out.find('\n', at) - start);
  }

  std::string recorded(const std::string& logName) const {
    return fileio::readFile(dir / logName).value_or("");
  }
  // The log once it holds `text`, or as it is after thirty seconds: the
  // engine starts "notify-send" without waiting for it, so its line may come
  // after the engine has ended.
  std::string recordedOnce(const std::string& logName, const std::string& text) const {
    for (int i = 0; i < 600 && recorded(logName).find(text) == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return recorded(logName);
  }

  // Everything below `folder`, hidden files included (find's lines).
  static std::string everythingBelow(const std::string& folder) {
    return testing::runProcess({"find", folder, "-mindepth", "1"}).out;
  }

  // The files below `folder` (relative paths, sorted), hidden ones left out.
  std::vector<std::string> filesBelow(const std::string& folder) const {
    const auto r = testing::runProcess({"find", folder, "-type", "f", "-not", "-path", "*/.*"});
    std::vector<std::string> out;
    size_t at = 0;
    while (at < r.out.size()) {
      const size_t end = r.out.find('\n', at);
      out.push_back(r.out.substr(at + folder.size() + 1, end - at - folder.size() - 1));
      at = end + 1;
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  testing::TempDir dir;
  const std::string root = dir / "volumes";
  const std::string state = dir / "state";
  const std::string archive = dir / "archive";
  std::map<std::string, std::optional<std::string>> extraEnv;
};

}  // namespace qf::e2e
