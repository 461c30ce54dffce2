#include "engine/platform/notifier.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>

extern char** environ;

namespace qf {

DesktopNotifier::DesktopNotifier(std::string program) : program_(std::move(program)) {}

void DesktopNotifier::notify(const std::string& title, const std::string& message) {
  // "--" keeps a title that begins with "-" from being read as an option.
  spawnDetached({program_, "--", title, message});
}

std::optional<pid_t> spawnProgram(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::nullopt;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    posix_spawnattr_destroy(&attr);
    return std::nullopt;
  }

  // The engine blocks SIGINT and SIGTERM in its threads; a child inherits the
  // mask and any ignored signal across exec, so reset both.
  sigset_t empty;
  sigemptyset(&empty);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  bool ready = posix_spawnattr_setsigmask(&attr, &empty) == 0 &&
               posix_spawnattr_setsigdefault(&attr, &defaults) == 0 &&
               posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
  for (int fd = 0; ready && fd <= 2; ++fd) {
    ready = posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                             fd == 0 ? O_RDONLY : O_WRONLY, 0) == 0;
  }

  pid_t pid = -1;
  int rc = ready ? posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ) : -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::nullopt;
  return pid;
}

std::optional<pid_t> spawnDetached(const std::vector<std::string>& argv) {
  auto pid = spawnProgram(argv);
  if (!pid) return std::nullopt;
  try {
    std::thread([p = *pid] {
      while (::waitpid(p, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to reap it: the child stays a zombie until the engine exits,
    // which is harmless for the short-lived engine process.
  }
  return pid;
}

}  // namespace qf
