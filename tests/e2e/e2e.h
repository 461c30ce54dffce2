// Shared helpers of the end-to-end tests: they run the built quietframe-native.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/core/file_io.h"

#include "engine/core/local_time.h"
#include "tests/support/loop_volume.h"
#include "tests/support/run_process.h"
#include "tests/support/temp_dir.h"

namespace qf::e2e {

inline const std::string kEngine = QUIETFRAME_NATIVE;

// Runs the engine with HOME and QUIETFRAME_STATE under the test's control:
// HOME is `home`; QUIETFRAME_STATE is unset unless opts.env names it.
inline testing::ProcessResult engine(const std::vector<std::string>& args, const std::string& home,
                                     testing::ProcessOptions opts = {}) {
  std::vector<std::string> argv{kEngine};
  argv.insert(argv.end(), args.begin(), args.end());
  opts.env.emplace("HOME", home);
  opts.env.emplace("QUIETFRAME_STATE", std::nullopt);
  return testing::runProcess(argv, opts);
}

// Options whose engine runs read a clock that stood at `localStamp` (an engine
// time stamp) when this was called, and runs on from there: a test's runs land
// on a day and hour of its choosing, in their real order.
inline testing::ProcessOptions clockFrom(const char* localStamp) {
  testing::ProcessOptions opts;
  const double shift = secondsSince1970(*localtime::parseIsoTimestamp(localStamp)) - secondsSince1970(now());
  opts.env.emplace("QUIETFRAME_TEST_CLOCK_SHIFT", std::to_string(shift));
  return opts;
}

// Whether engineWithoutOverride can run here: as root it needs setpriv.
inline bool canDropOverride() { return ::geteuid() != 0 || testing::systemTool("setpriv").has_value(); }

// engine() as a user who cannot read or write past file permissions: as root,
// with the capabilities that bypass them dropped (setpriv, util-linux).
inline testing::ProcessResult engineWithoutOverride(const std::vector<std::string>& args,
                                                    const std::string& home,
                                                    testing::ProcessOptions opts = {}) {
  std::vector<std::string> argv;
  if (::geteuid() == 0)
    argv = {testing::systemTool("setpriv").value_or("setpriv"), "--bounding-set",
            "-dac_override,-dac_read_search"};
  argv.push_back(kEngine);
  argv.insert(argv.end(), args.begin(), args.end());
  opts.env.emplace("HOME", home);
  opts.env.emplace("QUIETFRAME_STATE", std::nullopt);
  return testing::runProcess(argv, opts);
}

// Every file and folder below `root` with its mode, size, time and (for a
// file) content: two pictures that are equal show that nothing there changed.
inline std::map<std::string, std::string> treeFacts(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    std::string facts = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                        std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    if (e.is_regular_file()) facts += " " + fileio::readFile(e.path()).value_or("?");
    out[e.path().string()] = facts;
  }
  return out;
}

}  // namespace qf::e2e
