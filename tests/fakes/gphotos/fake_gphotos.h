// FakeGphotos: the fake Google service (fake_gphotos.py) run as a process on
// 127.0.0.1 for one test, driven through client.py. For end-to-end tests.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "engine/core/file_io.h"
#include "engine/core/json_text.h"
#include "tests/support/run_process.h"
#include "tests/support/temp_dir.h"

namespace qf::testing {

class FakeGphotos {
 public:
  FakeGphotos() {
    const std::string portFile = dir_ / "port";
    pid_ = startProcess({QF_PYTHON3, script("fake_gphotos.py"), "--port-file", portFile}, {});
    for (int i = 0; i < 3000 && !fileio::exists(portFile); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    base_ = "http://127.0.0.1:" + fileio::readFile(portFile).value_or("0");
  }
  ~FakeGphotos() {
    ::kill(pid_, SIGKILL);
    waitProcess(pid_);
  }
  FakeGphotos(const FakeGphotos&) = delete;
  FakeGphotos& operator=(const FakeGphotos&) = delete;

  const std::string& base() const { return base_; }

  // The endpoint variables that point the engine here.
  std::map<std::string, std::optional<std::string>> env() const {
    return {{"QUIETFRAME_GOOGLE_AUTH_URL", base_ + "/auth"},
            {"QUIETFRAME_GOOGLE_TOKEN_URL", base_ + "/token"},
            {"QUIETFRAME_GOOGLE_REVOKE_URL", base_ + "/revoke"},
            {"QUIETFRAME_GOOGLE_API_BASE", base_ + "/v1"}};
  }

  json::Value state() const {
    return json::parse(client({"get", base_ + "/_ctl/state"}).out);
  }
  void configure(const json::Value& change) const {
    client({"post", base_ + "/_ctl/config", json::compact(change)});
  }
  void expireTokens() const { client({"post", base_ + "/_ctl/expire"}); }
  // The user withdraws the app's access: every grant and its access tokens.
  void revokeAll() const { client({"post", base_ + "/_ctl/revoke_all"}); }

  // The requests of one operation in the log.
  std::vector<json::Value> requests(const std::string& op) const {
    std::vector<json::Value> out;
    const json::Value all = state();
    for (const auto& entry : all["log"]) {
      if (entry["op"] == op) out.push_back(entry);
    }
    return out;
  }

  // What one sign-in gave: the engine's status and output, and the page the
  // browser saw.
  struct SignIn {
    int status = -1;
    std::string out;
    std::string page;
  };

  // Signs `engine` in with "cloud setup --no-browser" (client id and secret
  // on its standard input, `o` its environment), playing the browser on the
  // address it prints; its output goes to `outFile` (a file of its own per
  // sign-in). Without `waitForEnd`, or when the browser failed, the engine
  // is stopped with SIGTERM after a moment.
  SignIn signIn(const std::string& engine, ProcessOptions o, const std::string& outFile,
                bool favicon = false, bool waitForEnd = true) const {
    o.input = "  my-client.apps \n\tmy-secret\n";
    const int pid = startProcess({engine, "cloud", "setup", "--no-browser"}, o, outFile);
    std::string authURL;
    for (int i = 0; i < 3000 && authURL.empty(); ++i) {  // up to a minute on a busy machine
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const std::string out = fileio::readFile(outFile).value_or("");
      const auto at = out.find("auth-url: ");
      if (at != std::string::npos && out.find('\n', at) != std::string::npos) {
        authURL = out.substr(at + 10, out.find('\n', at) - at - 10);
      }
    }
    EXPECT_FALSE(authURL.empty());
    const auto page = authURL.empty() ? ProcessResult{} : browse(authURL, favicon);
    EXPECT_TRUE(page.status == 0 || !waitForEnd) << page.err;
    if (!waitForEnd || authURL.empty() || page.status != 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ::kill(pid, SIGTERM);
    }
    const int status = waitProcess(pid);
    return {status, fileio::readFile(outFile).value_or(""), page.out};
  }

  // Plays the browser: opens the authorization address and follows its
  // redirect to the engine (asking for the site icon first when told).
  ProcessResult browse(const std::string& authURL, bool favicon = false) const {
    std::vector<std::string> args{"browse", authURL};
    if (favicon) args.push_back("--favicon");
    return client(args);
  }

 private:
  static std::string script(const std::string& name) {
    return std::string(QF_FAKE_GPHOTOS_DIR) + "/" + name;
  }
  ProcessResult client(std::vector<std::string> args) const {
    args.insert(args.begin(), {QF_PYTHON3, script("client.py")});
    return runProcess(args);
  }

  TempDir dir_;
  int pid_ = -1;
  std::string base_;
};

}  // namespace qf::testing
