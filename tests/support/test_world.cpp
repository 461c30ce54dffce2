// The world every test process runs in, set up before main() in each test
// program (the build links this file into every program that links
// GoogleTest, see the top CMakeLists.txt):
//
//  - QUIETFRAME_TEST_VOLUMES is empty: the engine and the application watch
//    none of /media/USER, /run/media/USER and /media, only the volume folders
//    a test names (QUIETFRAME_VOLUMES, or QUIETFRAME_TEST_VOLUMES itself).
//  - QUIETFRAME_TEST_MOUNTS is a mount table of one file system at "/", read
//    by the engine and the application in place of the kernel's.
//  - The program runs again with the world's guard preloaded
//    (tests/support/world_guard.cpp), which refuses this computer's volumes
//    to it and to every program it starts. An application test program (one
//    that links Qt) may not read the kernel's mount table either: the
//    application reads the test's. The engine's tests describe their own
//    folders and loop devices from the kernel's table, which the guard gives
//    them without the mounts in /media and /run/media.
//  - A listener fails the test during which the guard refused something.
//
// A value the environment sets already (a test bed, a developer) is kept. The
// world's folder is removed when the program ends.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char* kGuard = QF_WORLD_GUARD;  // the guard library's path, from the build

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

[[noreturn]] void giveUp(const std::string& why) {
  std::fprintf(stderr, "test world: %s\n", why.c_str());
  std::_Exit(70);
}

// Runs this program again, same arguments and environment, with the guard
// preloaded.
[[noreturn]] void againWithGuard() {
  const std::string preload = ::getenv("LD_PRELOAD") ? ::getenv("LD_PRELOAD") : "";
  ::setenv("LD_PRELOAD", (preload.empty() ? kGuard : std::string(kGuard) + ":" + preload).c_str(), 1);
#if defined(__SANITIZE_ADDRESS__)
  // The guard comes before the sanitizer's runtime, which otherwise insists
  // on being first.
  const std::string asan = ::getenv("ASAN_OPTIONS") ? ::getenv("ASAN_OPTIONS") : "";
  ::setenv("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0").c_str(), 1);
#endif
  const std::string cmdline = readAll("/proc/self/cmdline");
  std::vector<std::string> words;
  for (size_t start = 0; start < cmdline.size();) {
    const size_t end = cmdline.find('\0', start);
    words.push_back(cmdline.substr(start, end - start));
    start = end == std::string::npos ? cmdline.size() : end + 1;
  }
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  ::execv("/proc/self/exe", argv.data());
  giveUp("cannot start again with the guard preloaded: " + std::string(std::strerror(errno)));
}

// Lines the guard wrote, counted at each test's start and checked at its end.
class Trips : public ::testing::EmptyTestEventListener {
 public:
  explicit Trips(std::string file) : file_(std::move(file)) {}

  void OnTestStart(const ::testing::TestInfo&) override { seen_ = readAll(file_).size(); }

  void OnTestEnd(const ::testing::TestInfo&) override {
    const std::string all = readAll(file_);
    if (all.size() > seen_) {
      ADD_FAILURE() << "this test reached this computer's volumes or mount table (tests bring their own "
                       "world: QUIETFRAME_VOLUMES, QUIETFRAME_TEST_VOLUMES, QUIETFRAME_TEST_MOUNTS):\n"
                    << all.substr(seen_);
    }
    seen_ = all.size();
  }

 private:
  std::string file_;
  size_t seen_ = 0;
};

std::string worldFolder;
pid_t worldOwner = 0;

void removeWorld() {
  std::error_code ignored;
  // A forked child that exits leaves the world to its parent.
  if (!worldFolder.empty() && ::getpid() == worldOwner) std::filesystem::remove_all(worldFolder, ignored);
}

const bool kWorldSet = [] {
  const std::string me = std::to_string(::getpid());
  const char* owner = ::getenv("QF_TEST_WORLD_PID");
  if (!owner || owner != me) {
    // First start: the world is made, then the program runs again in it.
    std::string folder = (::getenv("TMPDIR") ? ::getenv("TMPDIR") : "/tmp") + std::string("/qf-world.XXXXXX");
    if (!::mkdtemp(folder.data())) giveUp("cannot make " + folder + ": " + std::strerror(errno));
    ::setenv("QF_TEST_WORLD_DIR", folder.c_str(), 1);
    ::setenv("QF_TEST_WORLD_TRIPS", (folder + "/trips").c_str(), 1);
    ::setenv("QF_TEST_WORLD_PID", me.c_str(), 1);
    if (::dlsym(RTLD_DEFAULT, "qVersion")) {
      ::setenv("QF_TEST_WORLD_NO_TABLE", me.c_str(), 1);
    } else {
      ::unsetenv("QF_TEST_WORLD_NO_TABLE");
    }
    ::setenv("QUIETFRAME_TEST_VOLUMES", "", 0);
    const std::string table = folder + "/mountinfo";
    std::ofstream(table) << "1 0 0:1 / / rw - rootfs rootfs rw\n";
    ::setenv("QUIETFRAME_TEST_MOUNTS", table.c_str(), 0);
    againWithGuard();
  }
  if (!::dlopen(kGuard, RTLD_NOW | RTLD_NOLOAD)) giveUp(std::string("the guard is not loaded: ") + kGuard);
  worldFolder = ::getenv("QF_TEST_WORLD_DIR");
  worldOwner = ::getpid();
  std::atexit(removeWorld);
  ::close(::open(::getenv("QF_TEST_WORLD_TRIPS"), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ::testing::UnitTest::GetInstance()->listeners().Append(new Trips(::getenv("QF_TEST_WORLD_TRIPS")));
  return true;
}();

}  // namespace
