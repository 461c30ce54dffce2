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

std::optional<pid_t> spawnProgramWith(const std::vector<std::string>& argv, int stderrFd,
                                      bool ownGroup, int& error) {
  error = EINVAL;
  if (argv.empty()) return std::nullopt;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawnattr_t attr;
  if ((error = posix_spawnattr_init(&attr)) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  if ((error = posix_spawn_file_actions_init(&actions)) != 0) {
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
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  error = posix_spawnattr_setsigmask(&attr, &empty);
  if (!error) error = posix_spawnattr_setsigdefault(&attr, &defaults);
  if (!error && ownGroup) {
    error = posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  if (!error) error = posix_spawnattr_setflags(&attr, flags);
  if (!error) error = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!error) error = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (!error) {
    error = stderrFd >= 0 ? posix_spawn_file_actions_adddup2(&actions, stderrFd, 2)
                          : posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }

  pid_t pid = -1;
  if (!error) error = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (error) return std::nullopt;
  return pid;
}

std::optional<pid_t> spawnProgram(const std::vector<std::string>& argv) {
  int error = 0;
  return spawnProgramWith(argv, -1, false, error);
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
