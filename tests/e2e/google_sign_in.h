// Signs the engine in to the fake Google service: "cloud setup
// --no-browser" with the browser played by the fake's client.
#pragma once

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "engine/core/file_io.h"
#include "tests/e2e/e2e.h"
#include "tests/fakes/gphotos/fake_gphotos.h"

namespace qf::e2e {

struct GoogleSignIn {
  int status;
  std::string out;   // what the engine printed
  std::string page;  // the page the browser saw
};

// Runs the sign-in for `state` with `home` as HOME, the engine's output going
// to `outFile` (a file of its own per sign-in: an earlier one's address must
// never be read). Without `waitForEnd` the engine is stopped after the
// browser's visit.
inline GoogleSignIn signInThroughFake(const testing::FakeGphotos& fake, const std::string& state,
                                      const std::string& home, const std::string& outFile,
                                      bool favicon = false, bool waitForEnd = true) {
  testing::ProcessOptions o;
  o.env = fake.env();
  o.env["QUIETFRAME_STATE"] = state;
  o.env["HOME"] = home;
  o.input = "  my-client.apps \n\tmy-secret\n";
  const int pid = testing::startProcess({kEngine, "cloud", "setup", "--no-browser"}, o, outFile);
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
  const auto page = authURL.empty() ? testing::ProcessResult{} : fake.browse(authURL, favicon);
  EXPECT_TRUE(page.status == 0 || !waitForEnd) << page.err;
  if (!waitForEnd || authURL.empty() || page.status != 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(pid, SIGTERM);
  }
  const int status = testing::waitProcess(pid);
  return {status, fileio::readFile(outFile).value_or(""), page.out};
}

}  // namespace qf::e2e
